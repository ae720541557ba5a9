/*
 * Keeps the widgets of a screen in drawing order and repaints them. Append connects each widget to
 * the screen's tracker; Draw and DrawArea reset it once painting is done.
 */
#include "ui/screens/screen.h"

namespace ui {

Layer* Screen::FindWidget(const std::string& id) const {
  auto found = index_.find(id);
  return found == index_.end() ? nullptr : found->second;
}

Layer* Screen::Append(std::unique_ptr<Layer> widget) {
  Layer* added = widget.get();
  added->AttachTracker(tracker_.get());
  added->SetTopLevel();
  widgets_.push_back(std::move(widget));
  if (!added->id.empty()) index_[added->id] = added;
  tracker_->MarkAll();
  return added;
}

void Screen::Draw(HDC dc) {
  for (const auto& widget : widgets_) {
    if (widget->visible) widget->Draw(dc);
  }
  tracker_->Reset();
}

void Screen::DrawArea(HDC dc, const Rect& clip) {
  Rect drawn;
  for (const auto& widget : widgets_) {
    if (!widget->visible) continue;
    // Only a widget that knows its drawn area can be skipped; one whose DrawnArea returns false is
    // drawn.
    if (widget->DrawnArea(&drawn) && !drawn.Meets(clip)) continue;
    widget->Draw(dc);
  }
  tracker_->Reset();
}

void Screen::RefreshText() {
  for (const auto& widget : widgets_) widget->RefreshText();
}

}  // namespace ui
