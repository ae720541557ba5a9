/*
 * Paints text by way of one scratch bitmap that all calls share. DrawLabelText and DrawLinkText
 * convert the UTF-8 text and hand over to DrawTextInto, which works out the part that needs
 * painting, lets GDI draw there, rewrites the pixels in place and blends them into the target. The
 * scratch bitmap is a static without a lock and keeps the pixels of earlier texts, so each draw
 * clears the part it uses. LabelTextArea predicts the painted area by measuring with the same
 * TextFormat flags as the drawing.
 */
#include "ui/drawing/text_draw.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/system/text.h"
#include "ui/drawing/bitmap.h"
#include "ui/drawing/font_cache.h"
#include "ui/drawing/gdi_objects.h"
#include "ui/drawing/image_draw.h"

namespace ui {
namespace {

bool LayoutFlag(const TextLayout& layout, size_t index) {
  return index < layout.size() && layout[index];
}

// Truncates: 0.5 gives 127 and 1 gives 255. Expects 0 to 1, since the mask keeps only the low
// eight bits.
uint8_t ToByte(float value) { return static_cast<uint8_t>(static_cast<int>(value * 255) & 255); }

// The scratch bitmap of the text renderer. It only grows, in each axis on its
// own, so that labels of different shapes do not re-create it in turn.
Bitmap* TextBitmap(HDC dc, int width, int height) {
  static std::unique_ptr<Bitmap>* scratch = new std::unique_ptr<Bitmap>();
  Bitmap* current = scratch->get();
  if (!current || current->Width() < width || current->Height() < height) {
    // After 200 × 30, a request for 100 × 60 gives 200 × 60, which then serves both shapes.
    const int w = current ? std::max(current->Width(), width) : width;
    const int h = current ? std::max(current->Height(), height) : height;
    // Frees the old bitmap first, so that the two never take up memory at the same time.
    scratch->reset();
    scratch->reset(new Bitmap(dc, w, h));
    current = scratch->get();
  }
  return current->Valid() ? current : nullptr;
}

}  // namespace

UINT TextFormat(const TextLayout& layout) {
  UINT format = DT_NOCLIP | DT_WORDBREAK;
  if (LayoutFlag(layout, 0)) format |= DT_SINGLELINE;
  if (LayoutFlag(layout, 1)) format |= DT_CENTER;
  // DrawTextW honours DT_VCENTER only together with DT_SINGLELINE, so this entry needs entry 0 to
  // have an effect.
  if (LayoutFlag(layout, 2)) format |= DT_VCENTER;
  if (LayoutFlag(layout, 3)) format |= DT_PATH_ELLIPSIS;
  return format;
}

void DrawTextInto(HDC dc, const std::wstring& text, HFONT font, const Colour& colour,
                  const Rect& rect, const TextLayout& layout, HBITMAP image, const Rect& imageBox) {
  // Sizes truncate to whole pixels, so a height of 0.5 becomes 0 and nothing is drawn.
  const int w = static_cast<int>(rect.w);
  const int h = static_cast<int>(rect.h);
  // An empty text leaves every pixel as it was; skip the work.
  if (w <= 0 || h <= 0 || (text.empty() && !image)) return;
  const int x = static_cast<int>(rect.x);
  const int y = static_cast<int>(rect.y);

  // Only the part of the rectangle inside the target's clip box is drawn
  // (a window paints only what changed); a mirrored target is drawn whole.
  RECT visible = {0, 0, w, h};
  RECT clip;
  if (GetLayout(dc) == 0 && GetClipBox(dc, &clip) != ERROR) {
    // Moves the clip box into the rectangle's own coordinates: with x = 10, w = 150 and a clip
    // from 50 to 100, columns 40 to 90 are visible.
    visible.left = std::max(0, static_cast<int>(clip.left) - x);
    visible.top = std::max(0, static_cast<int>(clip.top) - y);
    visible.right = std::min(w, static_cast<int>(clip.right) - x);
    visible.bottom = std::min(h, static_cast<int>(clip.bottom) - y);
  }
  // Guards only the text; the image is placed separately and may lie outside the rectangle, so it
  // is still drawn when this is false.
  const bool textVisible = visible.left < visible.right && visible.top < visible.bottom;

  MemoryDC memory(CreateCompatibleDC(dc));
  if (!memory) return;
  SetLayout(memory.Get(), GetLayout(dc));
  SetMapMode(memory.Get(), MM_TEXT);
  Bitmap* scratch = TextBitmap(dc, w, h);
  if (!scratch) return;
  SelectedObject selectedBitmap(memory.Get(), scratch->Handle());
  SelectedObject selectedFont(memory.Get(), font);
  // White on black makes each colour channel a measure of how far the glyph covers the pixel.
  SetTextColor(memory.Get(), RGB(255, 255, 255));
  SetBkColor(memory.Get(), RGB(0, 0, 0));
  const UINT format = TextFormat(layout);
  const BYTE alpha = static_cast<BYTE>(static_cast<int>(colour.a * 255));

  if (textVisible) {
    // Only the visible part of the w × h corner is drawn into and read back,
    // so only it is cleared.
    const int stride = scratch->Width() * 4;
    const int vw = visible.right - visible.left, vh = visible.bottom - visible.top;
    for (int row = visible.top; row < visible.bottom; ++row) {
      // Rows are stored bottom-up and the stride is that of the whole scratch bitmap, not of w: in
      // a bitmap 60 high, row 0 is stored row 59.
      std::memset(scratch->Pixels() + static_cast<size_t>(scratch->Height() - 1 - row) * stride +
                      static_cast<size_t>(visible.left) * 4,
                  0, static_cast<size_t>(vw) * 4);
    }
    // DT_NOCLIP lets glyphs run past their rectangle; this keeps them within the pixels that were
    // just cleared and are converted below.
    IntersectClipRect(memory.Get(), visible.left, visible.top, visible.right, visible.bottom);
    // The scratch bitmap is bottom-up, so its top-left w × h area is the last
    // h rows; drawing at (0, 0) of the context lands there.
    RECT area = {0, 0, w, h};
    DrawTextW(memory.Get(), text.c_str(), static_cast<int>(text.size()), &area, format);
    SelectClipRgn(memory.Get(), nullptr);
    // GDI may batch its drawing; without the flush the loop below could read pixels that are not
    // written yet.
    GdiFlush();

    // White-on-black coverage into premultiplied colour; one pass over the
    // visible part.
    const uint8_t blue = ToByte(colour.b), green = ToByte(colour.g), red = ToByte(colour.r);
    for (int row = visible.top; row < visible.bottom; ++row) {
      uint8_t* p = scratch->Pixels() + static_cast<size_t>(scratch->Height() - 1 - row) * stride +
                   static_cast<size_t>(visible.left) * 4;
      for (int column = 0; column < vw; ++column, p += 4) {
        const unsigned coverage = p[0];
        // Since byte * coverage >> 8 never exceeds coverage, the result is valid premultiplied
        // colour: 127 at coverage 255 gives 126.
        p[0] = static_cast<uint8_t>(blue * coverage >> 8);
        p[1] = static_cast<uint8_t>(green * coverage >> 8);
        p[2] = static_cast<uint8_t>(red * coverage >> 8);
        p[3] = static_cast<uint8_t>(coverage);
      }
    }
    // The constant alpha fades the text as a whole, on top of the alpha of each pixel.
    const BLENDFUNCTION blend = {AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
    AlphaBlend(dc, x + visible.left, y + visible.top, vw, vh, memory.Get(), visible.left,
               visible.top, vw, vh, blend);
  }
  if (image) {
    RECT measured = {0, 0, w, h};
    // DT_CALCRECT measures without drawing. It needs the font still selected in the memory
    // context.
    DrawTextW(memory.Get(), text.c_str(), static_cast<int>(text.size()), &measured,
              DT_CALCRECT | format);
    const int textWidth = measured.right - measured.left;
    const int boxX = static_cast<int>(imageBox.x);
    const int imageX =
        LayoutFlag(layout, 1) ? x + boxX + (textWidth + w) / 2 : x + boxX + textWidth;
    const int imageY = y + static_cast<int>(imageBox.y);
    const int bw = static_cast<int>(imageBox.w), bh = static_cast<int>(imageBox.h);
    DrawImageRegion(dc, image, imageX, imageY, bw, bh, 0, 0, bw, bh, alpha);
  }
}

Rect LabelTextArea(const std::string& text, float size, const std::string& face, const Rect& rect,
                   const TextLayout& layout) {
  // With these flags the glyphs need not start at the top-left corner or keep their measured
  // length, so the measurement below would not bound them.
  if (LayoutFlag(layout, 1) || LayoutFlag(layout, 2) || LayoutFlag(layout, 3)) return rect;
  const int w = static_cast<int>(rect.w), h = static_cast<int>(rect.h);
  std::wstring wide;
  if (w <= 0 || h <= 0 || text.empty() || !Korvath::System::ToUtf16(text, &wide)) return Rect();
  static HDC measuring = CreateCompatibleDC(nullptr);
  // Where measuring fails, the whole rectangle is the answer: too large an area only costs extra
  // painting, too small a one would leave stale pixels.
  if (!measuring) return rect;
  SelectedObject selectedFont(measuring, GetFont(face, size));
  RECT measured = {0, 0, w, h};
  if (!DrawTextW(measuring, wide.c_str(), static_cast<int>(wide.size()), &measured,
                 DT_CALCRECT | TextFormat(layout)))
    return rect;
  constexpr float kMargin = 1;
  // The width gets the margin twice and the height once, capped by the rectangle: a measured width
  // of 30 in a rectangle 150 wide gives 32.
  Rect area = {rect.x, rect.y, std::min(rect.w, measured.right + 2 * kMargin),
               std::min(rect.h, measured.bottom + kMargin)};
  return area;
}

void DrawLabelText(HDC dc, const std::string& text, float size, const std::string& face,
                   const Colour& colour, const Rect& rect, const TextLayout& layout) {
  DrawLinkText(dc, text, size, face, colour, rect, layout, nullptr, Rect());
}

void DrawLinkText(HDC dc, const std::string& text, float size, const std::string& face,
                  const Colour& colour, const Rect& rect, const TextLayout& layout, HBITMAP image,
                  const Rect& imageBox) {
  std::wstring wide;
  if (!Korvath::System::ToUtf16(text, &wide)) return;
  DrawTextInto(dc, wide, GetFont(face, size), colour, rect, layout, image, imageBox);
}

}  // namespace ui
