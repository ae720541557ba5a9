// A 32-bit bitmap selected into a memory context: what the window paints
// into, for pixel checks without a screen.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ui/drawing/bitmap.h"
#include "ui/drawing/gdi_objects.h"

namespace UiTest {

class Canvas {
 public:
  Canvas(int width, int height)
      : dc_(CreateCompatibleDC(nullptr)),
        bitmap_(dc_.Get(), width, height),
        selected_(dc_.Get(), bitmap_.Handle()) {
    SetBkMode(dc_.Get(), TRANSPARENT);
  }
  HDC Dc() const { return dc_.Get(); }
  ui::Bitmap& Bitmap() { return bitmap_; }
  // Blue, green, red, alpha of the pixel at (x, y) from the top-left.
  uint8_t Blue(int x, int y) const { return Byte(x, y, 0); }
  uint8_t Green(int x, int y) const { return Byte(x, y, 1); }
  uint8_t Red(int x, int y) const { return Byte(x, y, 2); }
  uint8_t Alpha(int x, int y) const { return Byte(x, y, 3); }
  uint32_t Pixel(int x, int y) const {
    GdiFlush();
    return bitmap_.PixelAt(x, y);
  }
  // The largest alpha inside the rectangle, and the number of pixels with
  // any alpha.
  uint8_t MaxAlpha(int x0, int y0, int x1, int y1) const {
    uint8_t best = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) best = std::max<uint8_t>(best, Alpha(x, y));
    return best;
  }
  int Covered(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += Alpha(x, y) != 0;
    return n;
  }

 private:
  uint8_t Byte(int x, int y, int i) const { return static_cast<uint8_t>(Pixel(x, y) >> (8 * i)); }
  ui::MemoryDC dc_;
  ui::Bitmap bitmap_;
  ui::SelectedObject selected_;
};

// A top-down 32-bit DIB of one premultiplied colour, or a 24-bit one.
inline HBITMAP SolidImage(int width, int height, uint8_t b, uint8_t g, uint8_t r, uint8_t a,
                          int bits = 32) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bits);
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  const int stride = ((width * bits / 8) + 3) & ~3;
  for (int y = 0; y < height; ++y) {
    uint8_t* p = static_cast<uint8_t*>(pixels) + y * stride;
    for (int x = 0; x < width; ++x) {
      *p++ = b;
      *p++ = g;
      *p++ = r;
      if (bits == 32) *p++ = a;
    }
  }
  return bitmap;
}

}  // namespace UiTest
