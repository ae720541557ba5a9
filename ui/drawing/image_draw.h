// Blending decoded images into a device context.
#pragma once

#include <cstdint>

#include "core/base/win32.h"

namespace ui {

// Blends the source rectangle of `image` into the destination rectangle,
// with constant `alpha` and, for 32-bit images, per-pixel premultiplied
// alpha; other images blend as opaque. A null image, or a source rectangle
// outside the image, draws nothing. GUI thread.
void DrawImageRegion(HDC dc, HBITMAP image, int dx, int dy, int dw, int dh, int sx, int sy, int sw,
                     int sh, uint8_t alpha);

// The top-left w × h of `image` at (x, y), unscaled, fully opaque.
void DrawImage(HDC dc, HBITMAP image, int x, int y, int w, int h);

}  // namespace ui
