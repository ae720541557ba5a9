/*
 * Blends a bitmap through a temporary memory context, choosing per-pixel alpha by the bitmap's own
 * bit depth.
 */
#include "ui/drawing/image_draw.h"

#include "ui/drawing/gdi_objects.h"

namespace ui {

void DrawImageRegion(HDC dc, HBITMAP image, int dx, int dy, int dw, int dh, int sx, int sy, int sw,
                     int sh, uint8_t alpha) {
  if (!image || dw <= 0 || dh <= 0) return;
  BITMAP description = {};
  if (GetObjectW(image, sizeof(description), &description) == 0) return;
  MemoryDC source(CreateCompatibleDC(dc));
  if (!source) return;
  // Leaves scope before the memory context does, so the bitmap is free again when that context is
  // deleted; a bitmap can be selected into only one context at a time.
  SelectedObject selected(source.Get(), image);
  // AlphaBlend refuses per-pixel alpha for a source without an alpha channel.
  const BYTE format = description.bmBitsPixel == 32 ? AC_SRC_ALPHA : 0;
  const BLENDFUNCTION blend = {AC_SRC_OVER, 0, alpha, format};
  AlphaBlend(dc, dx, dy, dw, dh, source.Get(), sx, sy, sw, sh, blend);
}

void DrawImage(HDC dc, HBITMAP image, int x, int y, int w, int h) {
  DrawImageRegion(dc, image, x, y, w, h, 0, 0, w, h, 255);
}

}  // namespace ui
