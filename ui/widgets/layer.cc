/*
 * Provides the shared widget behaviour: hit testing, the press and hover flags, and marking the
 * screen for repaint. A click is a press followed by a release inside the same widget.
 */
#include "ui/widgets/layer.h"

namespace ui {

Rect Rect::United(const Rect& o) const {
  // An empty rectangle is skipped, or its position would stretch the union.
  if (o.Empty()) return *this;
  if (Empty()) return o;
  Rect r;
  r.x = x < o.x ? x : o.x;
  r.y = y < o.y ? y : o.y;
  r.w = (Right() > o.Right() ? Right() : o.Right()) - r.x;
  r.h = (Bottom() > o.Bottom() ? Bottom() : o.Bottom()) - r.y;
  return r;
}

void Layer::MarkAreaChanged() {
  if (!tracker_) return;
  Rect area;
  // A nested widget's area may not be in screen coordinates, so it marks the whole screen.
  if (topLevel_ && DrawnArea(&area))
    tracker_->Mark(area);
  else
    tracker_->MarkAll();
}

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
  // In a height of 100, y 10 with h 20 becomes 70.
  bounds.y = height - bounds.y - bounds.h;
  MarkChanged();
}

void Layer::SetVisible(bool value) {
  if (visible == value) return;
  visible = value;
  MarkAreaChanged();
}

void Layer::SetBounds(const Rect& value) {
  if (bounds == value) return;
  // Marks the old place as well, so that what was drawn there is cleared.
  MarkAreaChanged();
  bounds = value;
  MarkAreaChanged();
}

}  // namespace ui
