// Decoding PNG images into DIB sections that AlphaBlend draws directly.
#pragma once

#include <string>

#include "core/base/win32.h"
#include "ui/drawing/byte_source.h"

namespace ui {

// The messages a failed decode records.
constexpr const char kPngReadError[] = "Read Error";
constexpr const char kPngUnsupported[] = "unsupported PNG format.";
constexpr const char kPngDibFailed[] = "DIB creation failed.";
constexpr const char kPngOutOfMemory[] = "PNG loading failed : out of memory";

// Decodes the PNG that `source` holds into a top-down 32-bit DIB section:
// blue, green, red, alpha, with the colour premultiplied by alpha. Images
// without transparency get alpha 255, so that every image blends with
// per-pixel alpha. Returns none on any failure (not a PNG, damaged, an
// unsupported layout, no memory), having freed whatever it allocated; the
// message of libpng or of the decoder then goes to `error` when given.
// The caller owns the bitmap (DeleteObject). Reentrant: any thread.
HBITMAP DecodePng(CRead& source, std::string* error = nullptr);

}  // namespace ui
