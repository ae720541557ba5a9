/*
 * Keeps the selection of single widgets and of their groups consistent. A change enters through
 * SetSelected, which stores it, calls the widget's callback and then passes it to
 * Selector::Handle. Handle may deselect other members, which sends them through the same path
 * before the group's callback reports the new member.
 */
#include "ui/widgets/selectable.h"

#include <algorithm>

#include "ui/drawing/image_draw.h"

namespace ui {

bool Selector::IsMember(const Selectable& member) const {
  return std::find(members.begin(), members.end(), &member) != members.end();
}

void Selector::Handle(Selectable& member) {
  if (member.selected) {
    if (!multiselect) {
      // Deselecting re-enters here and finds the member already gone.
      while (!selected.empty()) {
        Selectable* previous = selected.back();
        // Removed before SetSelected, whose nested Handle call then has nothing left to erase.
        selected.pop_back();
        // The member itself may already be listed; it must stay selected and is added again below.
        if (previous != &member) previous->SetSelected(false);
      }
    }
    selected.push_back(&member);
  } else {
    selected.erase(std::remove(selected.begin(), selected.end(), &member), selected.end());
  }
  if (selectionChanged) selectionChanged(member);
}

void Selectable::Draw(HDC dc) {
  const int x = static_cast<int>(imageBounds.x), y = static_cast<int>(imageBounds.y);
  const int w = static_cast<int>(imageBounds.w), h = static_cast<int>(imageBounds.h);
  if (backgroundImage) DrawImage(dc, backgroundImage, x, y, w, h);
  if (selected && selectedImage) DrawImage(dc, selectedImage, x, y, w, h);
  if (label) label->Draw(dc);
}

void Selectable::RefreshText() {
  if (label) label->RefreshText();
}

void Selectable::FlipVertical(float height) {
  Layer::FlipVertical(height);
  imageBounds.y = height - imageBounds.y - imageBounds.h;
  if (label) label->FlipVertical(height);
}

void Selectable::AttachTracker(ChangeTracker* tracker) {
  Layer::AttachTracker(tracker);
  if (label) label->AttachTracker(tracker);
}

void Selectable::SetSelected(bool value) {
  if (selected == value) return;
  // Stored before the callbacks, so a nested call with the same value returns at once.
  selected = value;
  MarkChanged();
  if (selectionChanged) selectionChanged(*this);
  if (selector) selector->Handle(*this);
}

void Selectable::SetSelector(Selector* value) {
  if (selector == value) return;
  selector = value;
  if (selector && !selector->IsMember(*this)) {
    selector->AddMember(*this);
    // Runs for an unselected member too, so joining a group also triggers the group's callback.
    selector->Handle(*this);
  }
}

void Selectable::ComputeGeometry() {
  imageBounds = relativeImageBounds_;
  imageBounds.x += bounds.x;
  imageBounds.y += bounds.y;
  // Sizes are measured from the widget's corner: own width 100, image right edge 20 and label
  // right edge 120 give 120.
  float right = std::max(ownWidth_, relativeImageBounds_.Right());
  float bottom = std::max(ownHeight_, relativeImageBounds_.Bottom());
  if (label) {
    Rect labelBounds = relativeLabelBounds_;
    labelBounds.x += bounds.x;
    labelBounds.y += bounds.y;
    label->bounds = labelBounds;
    right = std::max(right, relativeLabelBounds_.Right());
    bottom = std::max(bottom, relativeLabelBounds_.Bottom());
  }
  bounds.w = right;
  bounds.h = bottom;
  MarkChanged();
}

void Selectable::MoveTo(float x, float y) {
  bounds.x = x;
  bounds.y = y;
  ComputeGeometry();
}

void ListItem::SetSelected(bool value) {
  if (selected == value) return;
  // Set before the base call, so the callbacks already see the new colour.
  if (label) label->SetColour(value ? selectedColour : normalColour);
  Selectable::SetSelected(value);
}

}  // namespace ui
