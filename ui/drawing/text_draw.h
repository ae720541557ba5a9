// Drawing interface texts: rendered white on black into a scratch bitmap,
// turned into premultiplied colour with the coverage as alpha, and blended
// into the target.
#pragma once

#include <string>
#include <vector>

#include "core/base/win32.h"
#include "ui/drawing/geometry.h"

namespace ui {

// Text layout flags by position: single line, centred horizontally,
// centred vertically, path ellipsis. Missing entries count as false.
using TextLayout = std::vector<bool>;

// Draws `text` with `font` in `colour` (its alpha fades the whole text)
// inside `rect` (at most its integer size; nothing when that is empty).
// With an image, the box's part of it follows the end of the text: after
// the centred text when the layout centres horizontally, else after the
// text's last character; at rect.y + box.y. GUI thread.
void DrawTextInto(HDC dc, const std::wstring& text, HFONT font, const Colour& colour,
                  const Rect& rect, const TextLayout& layout, HBITMAP image, const Rect& imageBox);

// The UTF-8 text in the font of `face` at `size` (a text that is not valid
// UTF-8 draws nothing).
void DrawLabelText(HDC dc, const std::string& text, float size, const std::string& face,
                   const Colour& colour, const Rect& rect, const TextLayout& layout);
void DrawLinkText(HDC dc, const std::string& text, float size, const std::string& face,
                  const Colour& colour, const Rect& rect, const TextLayout& layout, HBITMAP image,
                  const Rect& imageBox);

// The part of `rect` that DrawLabelText of the same arguments can touch, with
// a pixel of margin for antialiasing: the measured text's lines from the
// top-left corner, or all of `rect` for a layout that centres or shortens
// the text. GUI thread.
Rect LabelTextArea(const std::string& text, float size, const std::string& face, const Rect& rect,
                   const TextLayout& layout);

// The DrawTextW format of a layout.
UINT TextFormat(const TextLayout& layout);

}  // namespace ui
