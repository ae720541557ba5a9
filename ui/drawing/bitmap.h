// A 32-bit DIB section to draw into and to blend from: the window's frame
// buffer and the text renderer's scratch space.
#pragma once

#include <cstdint>

#include "core/base/win32.h"
#include "ui/drawing/gdi_objects.h"

namespace ui {

// GUI thread only. Owns its bitmap handle.
class Bitmap {
 public:
  // A bottom-up 32-bit DIB section of `width` × `height` for `dc` (null: the
  // screen), all pixels 0. Valid() is false when the section could not be
  // made; every drawing call then draws nothing.
  Bitmap(HDC dc, int width, int height);
  virtual ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // The whole bitmap at (x, y) in its own size, with constant `alpha`
  // (0..255) and, for 32 bits per pixel, per-pixel alpha.
  virtual void Draw(HDC dc, int x, int y, uint8_t alpha) const;
  // The source rectangle blended into the destination rectangle with
  // per-pixel alpha.
  virtual void DrawRegion(HDC dc, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                          uint8_t alpha) const;
  virtual void DrawStretched(HDC dc, int dx, int dy, int dw, int dh, uint8_t alpha) const;
  virtual void DrawAt(HDC dc, int x, int y, uint8_t alpha) const;

  // Makes every pixel transparent black.
  void Clear();
  // The same for the pixels of [left, right) × [top, bottom), counted from
  // the top-left corner and cut to the bitmap.
  void ClearRect(int left, int top, int right, int bottom);

  bool Valid() const { return handle_.IsValid(); }
  HBITMAP Handle() const { return handle_.Get(); }
  int Width() const { return section_.dsBm.bmWidth; }
  int Height() const { return section_.dsBm.bmHeight; }
  int BitsPerPixel() const { return section_.dsBm.bmBitsPixel; }
  // Rows bottom-up, 4 bytes per pixel in blue, green, red, alpha order.
  uint8_t* Pixels() const { return pixels_; }
  // The pixel at (x, y) counted from the top-left corner.
  uint32_t PixelAt(int x, int y) const;

 private:
  GdiObject<HBITMAP> handle_;
  DIBSECTION section_ = {};
  int32_t reserved_[2] = {-1, 0};
  uint8_t* pixels_ = nullptr;
};

}  // namespace ui
