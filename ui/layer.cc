/*
 * Turns mouse events into widget state: a click counts only when press and release both reach an
 * interactive layer and the release lies inside it. The setters mark a change only when the value
 * differs.
 */
#include "ui/layer.h"

namespace ui {

bool Layer::Contains(float x, float y) const {
  return x >= bounds.x && x < bounds.x + bounds.w && y >= bounds.y && y < bounds.y + bounds.h;
}

void Layer::OnMouseDown(float x, float y) {
  if (IsInteractive()) pressed = true;
}

void Layer::OnMouseUp(float x, float y) {
  if (IsInteractive() && Contains(x, y) && pressed) Activate();
  pressed = false;
}

void Layer::OnMouseEnter(float x, float y) {
  if (IsInteractive()) hovered = true;
}

void Layer::OnMouseLeave(float x, float y) { hovered = false; }

void Layer::FlipVertical(float height) {
  // With height 100, y = 10 and h = 20 become y = 70.
  bounds.y = height - bounds.y - bounds.h;
  MarkChanged();
}

void Layer::SetVisible(bool value) {
  if (visible == value) return;
  visible = value;
  MarkChanged();
}

void Layer::SetBounds(const Rect& value) {
  if (bounds == value) return;
  bounds = value;
  MarkChanged();
}

}  // namespace ui
