/*
 * Decodes a PNG through libpng into a DIB section. DecodePng checks the signature, sets up libpng,
 * lets DecodeRows write the pixels straight into the bitmap, then frees the libpng structures and
 * either premultiplies the result or deletes it. The steps share one DecodeState, which libpng
 * hands back to the callbacks as error pointer and I/O pointer. An error raised while DecodeRows
 * reads jumps back to its start, so success and failure meet in the same cleanup.
 */
#include "ui/drawing/png_decode.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace ui {
namespace {

constexpr size_t kSignatureSize = 8;

// Everything a decode owns, kept outside the function that calls setjmp so
// that a longjmp out of libpng skips no C++ destructor and the cleanup finds
// every allocation.
struct DecodeState {
  CRead* source;
  png_structp png;
  png_infop info;
  HBITMAP bitmap;
  uint8_t* pixels;
  // Row pointers into the bitmap's memory; only the array itself is allocated, with malloc.
  png_bytep* rows;
  png_uint_32 width;
  png_uint_32 height;
  char message[128];
};

// libpng's error handler: records the message and returns to the setjmp of
// DecodeRows, never unwinding through libpng's C frames.
void OnPngError(png_structp png, png_const_charp message) {
  DecodeState* state = static_cast<DecodeState*>(png_get_error_ptr(png));
  std::strncpy(state->message, message ? message : "", sizeof(state->message) - 1);
  state->message[sizeof(state->message) - 1] = 0;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void ReadFromSource(png_structp png, png_bytep data, png_size_t length) {
  DecodeState* state = static_cast<DecodeState*>(png_get_io_ptr(png));
  // Read returns a signed 32-bit count, so a longer request could not be compared with it. A short
  // read is an error because libpng expects the whole length.
  if (!state->source || length > 0x7FFFFFFF ||
      state->source->Read(data, static_cast<uint32_t>(length)) != static_cast<int32_t>(length)) {
    png_error(png, kPngReadError);
  }
}

// The libpng calls; returns false after png_error. Only plain data lives in
// this frame.
bool DecodeRows(DecodeState* state) {
  png_structp png = state->png;
  png_infop info = state->info;
  // Must come before the calls below, since an error jumps here. Results go into the state and not
  // into locals, whose changed values would be indeterminate after the jump.
  if (setjmp(png_jmpbuf(png))) return false;

  png_set_read_fn(png, state, &ReadFromSource);
  // DecodePng has already consumed these 8 bytes from the source.
  png_set_sig_bytes(png, static_cast<int>(kSignatureSize));
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  if (bitDepth == 16) png_set_strip_16(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8 ||
      png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_expand(png);
  }
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  png_set_bgr(png);
  // Opaque images get a full alpha channel too: AlphaBlend needs 32 bits per
  // pixel for per-pixel alpha.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  double fileGamma = 0;
  if (png_get_gAMA(png, info, &fileGamma)) png_set_gamma(png, 2.2, fileGamma);
  png_read_update_info(png, info);

  // Read again because the transformations changed the layout; what follows relies on 4 bytes per
  // pixel and no row padding.
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  const png_size_t rowBytes = png_get_rowbytes(png, info);
  if (bitDepth != 8 || png_get_channels(png, info) != 4 || colorType != PNG_COLOR_TYPE_RGB_ALPHA ||
      rowBytes != static_cast<png_size_t>(width) * 4) {
    png_error(png, kPngUnsupported);
  }
  state->width = width;
  state->height = height;

  BITMAPINFO bitmapInfo = {};
  bitmapInfo.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bitmapInfo.bmiHeader.biWidth = static_cast<LONG>(width);
  // A negative height makes the section top-down, so row 0 is at the start of the memory.
  bitmapInfo.bmiHeader.biHeight = -static_cast<LONG>(height);
  bitmapInfo.bmiHeader.biPlanes = 1;
  bitmapInfo.bmiHeader.biBitCount = 32;
  bitmapInfo.bmiHeader.biCompression = BI_RGB;
  bitmapInfo.bmiHeader.biSizeImage = static_cast<DWORD>(rowBytes * height);
  void* bits = nullptr;
  state->bitmap = CreateDIBSection(nullptr, &bitmapInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!state->bitmap || !bits) png_error(png, kPngDibFailed);
  state->pixels = static_cast<uint8_t*>(bits);

  state->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (!state->rows) png_error(png, kPngOutOfMemory);
  for (png_uint_32 row = 0; row < height; ++row) state->rows[row] = state->pixels + rowBytes * row;

  png_read_image(png, state->rows);
  // Damage after the image data can still fail the decode here.
  png_read_end(png, nullptr);
  return true;
}

// Scales colour by alpha as AlphaBlend expects, rounding down: 200 with alpha 51 becomes 200 * 51
// / 255 = 40, and alpha 0 clears the colour.
void Premultiply(uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i, pixels += 4) {
    const unsigned alpha = pixels[3];
    if (alpha == 255) continue;
    pixels[0] = static_cast<uint8_t>(pixels[0] * alpha / 255);
    pixels[1] = static_cast<uint8_t>(pixels[1] * alpha / 255);
    pixels[2] = static_cast<uint8_t>(pixels[2] * alpha / 255);
  }
}

}  // namespace

HBITMAP DecodePng(CRead& source, std::string* error) {
  uint8_t signature[kSignatureSize];
  if (source.Read(signature, kSignatureSize) != static_cast<int32_t>(kSignatureSize) ||
      png_sig_cmp(signature, 0, kSignatureSize) != 0) {
    if (error) *error = "not a PNG";
    return nullptr;
  }

  DecodeState state = {};
  state.source = &source;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &OnPngError, &OnPngWarning);
  if (!state.png) {
    if (error) *error = "png_create_read_struct failed";
    return nullptr;
  }
  state.info = png_create_info_struct(state.png);
  // Noted now because png_destroy_read_struct clears the pointer, and the choice of message below
  // still needs it.
  const bool hadInfo = state.info != nullptr;
  const bool decoded = hadInfo && DecodeRows(&state);

  png_destroy_read_struct(&state.png, hadInfo ? &state.info : nullptr, nullptr);
  std::free(state.rows);
  if (!decoded) {
    if (state.bitmap) DeleteObject(state.bitmap);
    if (error) *error = hadInfo ? state.message : "png_create_info_struct failed";
    return nullptr;
  }
  Premultiply(state.pixels, static_cast<size_t>(state.width) * state.height);
  if (error) error->clear();
  return state.bitmap;
}

}  // namespace ui
