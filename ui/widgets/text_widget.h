// The text part of the widgets that show one text (labels and buttons): the
// text and its key, the font face and its key, the size, and the code that
// resolves, lays out and draws them.
#pragma once

#include <string>

#include "core/base/win32.h"
#include "ui/drawing/geometry.h"
#include "ui/drawing/text_draw.h"
#include "ui/widgets/layer.h"

namespace ui {

class TextWidget : public Layer {
 public:
  // text = the text hook of the key when the key is not empty (a text set
  // directly with an empty key survives); face = the resolved face key, or
  // the interface face. Marks where the old and the new text draw.
  void RefreshText() override;

  // The drawn text, set directly (the key stays as it is).
  void SetText(const std::string& value);
  void SetTextKey(const std::string& value) { textKey = value; }

  std::string textKey;
  std::string text;
  std::string faceKey;
  std::string face;
  float size;

 protected:
  explicit TextWidget(float defaultSize) : size(defaultSize) {}

  // The text in its face and size, in `colour` inside `rect`.
  void DrawTextIn(HDC dc, const Colour& colour, const Rect& rect, const TextLayout& layout) const;
  // Where DrawTextIn of the same arguments can draw.
  Rect TextArea(const Rect& rect, const TextLayout& layout) const;
};

}  // namespace ui
