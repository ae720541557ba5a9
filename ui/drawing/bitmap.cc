/*
 * Wraps a 32-bit DIB section that code can write as memory and GDI can blend from. The constructor
 * either sets the handle, the section data and the pixel pointer together or leaves all three
 * empty, and in that empty state drawing does nothing and pixel reads give 0. DrawAt and
 * DrawStretched end in DrawRegion, while Draw blends by itself. ClearRect and PixelAt turn
 * top-down coordinates into the bottom-up rows of the memory.
 */
#include "ui/drawing/bitmap.h"

#include <algorithm>
#include <cstring>

namespace ui {

Bitmap::Bitmap(HDC dc, int width, int height) {
  if (width <= 0 || height <= 0) return;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
  void* bits = nullptr;
  handle_.Reset(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!handle_) return;
  if (GetObjectW(handle_.Get(), sizeof(section_), &section_) != sizeof(section_) || !bits) {
    // Undoing both makes this failure look like a failed creation: no handle, size 0 × 0 and no
    // pixels.
    handle_.Reset();
    section_ = {};
    return;
  }
  pixels_ = static_cast<uint8_t*>(bits);
}

Bitmap::~Bitmap() = default;

void Bitmap::Draw(HDC dc, int x, int y, uint8_t alpha) const {
  if (!handle_) return;
  MemoryDC source(CreateCompatibleDC(dc));
  if (!source) return;
  // Declared after the context, so it is destroyed first and the bitmap is deselected before the
  // context is deleted.
  SelectedObject selected(source.Get(), handle_.Get());
  const BLENDFUNCTION blend = {AC_SRC_OVER, 0, alpha,
                               static_cast<BYTE>(BitsPerPixel() == 32 ? AC_SRC_ALPHA : 0)};
  AlphaBlend(dc, x, y, Width(), Height(), source.Get(), 0, 0, Width(), Height(), blend);
}

void Bitmap::DrawRegion(HDC dc, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                        uint8_t alpha) const {
  if (!handle_) return;
  MemoryDC source(CreateCompatibleDC(dc));
  if (!source) return;
  SelectedObject selected(source.Get(), handle_.Get());
  const BLENDFUNCTION blend = {AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
  AlphaBlend(dc, dx, dy, dw, dh, source.Get(), sx, sy, sw, sh, blend);
}

void Bitmap::DrawStretched(HDC dc, int dx, int dy, int dw, int dh, uint8_t alpha) const {
  DrawRegion(dc, dx, dy, dw, dh, 0, 0, Width(), Height(), alpha);
}

void Bitmap::DrawAt(HDC dc, int x, int y, uint8_t alpha) const {
  DrawStretched(dc, x, y, Width(), Height(), alpha);
}

void Bitmap::Clear() {
  if (pixels_)
    std::memset(pixels_, 0, static_cast<size_t>(BitsPerPixel()) * Height() * Width() / 8);
}

void Bitmap::ClearRect(int left, int top, int right, int bottom) {
  if (!pixels_ || BitsPerPixel() != 32) return;
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, Width());
  bottom = std::min(bottom, Height());
  // Rows are stored bottom-up: in a bitmap 20 wide and 10 high, y 0 and left 2 start at byte (9 *
  // 20 + 2) * 4 = 728. The test of left against right keeps an inverted rectangle from becoming a
  // huge unsigned length.
  for (int y = top; y < bottom && left < right; ++y)
    std::memset(pixels_ + (static_cast<size_t>(Height() - 1 - y) * Width() + left) * 4, 0,
                static_cast<size_t>(right - left) * 4);
}

uint32_t Bitmap::PixelAt(int x, int y) const {
  if (!pixels_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
  const uint8_t* p = pixels_ + (static_cast<size_t>(Height() - 1 - y) * Width() + x) * 4;
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

}  // namespace ui
