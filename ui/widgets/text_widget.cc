/*
 * Resolves a widget's text and face from their keys and passes them to the shared label drawing
 * code.
 */
#include "ui/widgets/text_widget.h"

#include <utility>

#include "ui/widgets/interface_face.h"
#include "ui/widgets/widget_hooks.h"

namespace ui {

void TextWidget::RefreshText() {
  std::string newText = textKey.empty() ? text : ResolveWidgetText(textKey);
  std::string newFace = faceKey.empty() ? GetInterfaceFace() : ResolveWidgetText(faceKey);
  // Nothing is marked when both are unchanged, which spares a repaint.
  if (newText == text && newFace == face) return;
  MarkAreaChanged();  // where the old text was
  text = std::move(newText);
  face = std::move(newFace);
  // The drawn area can depend on text and face, so the new one is marked only after both are
  // stored.
  MarkAreaChanged();
}

void TextWidget::SetText(const std::string& value) {
  if (text == value) return;
  MarkAreaChanged();  // where the old text was
  text = value;
  MarkAreaChanged();
}

void TextWidget::DrawTextIn(HDC dc, const Colour& colour, const Rect& rect,
                            const TextLayout& layout) const {
  DrawLabelText(dc, text, size, face, colour, rect, layout);
}

Rect TextWidget::TextArea(const Rect& rect, const TextLayout& layout) const {
  return LabelTextArea(text, size, face, rect, layout);
}

}  // namespace ui
