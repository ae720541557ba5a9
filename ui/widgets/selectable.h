// Selectable widgets (check boxes, radio buttons, list items), the selector
// that keeps a group's selection, and the panel that lays out generated
// radio buttons.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contrib/cajun/json/object.h"
#include "ui/widgets/label.h"
#include "ui/widgets/layer.h"

namespace ui {

class Selectable;

// A group of selectables. Unless multiselect, selecting a member deselects
// the others, so a group of radio buttons keeps one selected.
class Selector : public Layer {
 public:
  // A member changed: keeps the selected list, then calls the callback.
  void Handle(Selectable& member);
  // Adds a member (no check for duplicates).
  void AddMember(Selectable& member) { members.push_back(&member); }
  bool IsMember(const Selectable& member) const;

  std::function<void(Selectable&)> selectionChanged;
  bool multiselect = false;
  std::vector<Selectable*> members;   // not owned
  std::vector<Selectable*> selected;  // in order of selection
};

class Selectable : public Layer {
 public:
  // Background image, selected image (when selected), then the label.
  void Draw(HDC dc) override;
  void RefreshText() override;
  // Also mirrors the image bounds and the label.
  void FlipVertical(float height) override;
  void AttachTracker(ChangeTracker* tracker) override;

  // Stores a change, calls the widget's callback, then its selector's.
  virtual void SetSelected(bool value);
  // Joins `selector`, which then handles the widget's current state.
  void SetSelector(Selector* selector);

  // The image and label bounds in window coordinates, and the widget's size
  // grown to cover them, from their bounds relative to the widget. Run after
  // reading and after every move.
  void ComputeGeometry();
  // Moves the widget and recomputes its geometry.
  void MoveTo(float x, float y);
  // Sets the bounds relative to the widget (as a resource writes them).
  void SetRelativeImageBounds(const Rect& value) { relativeImageBounds_ = value; }
  void SetRelativeLabelBounds(const Rect& value) { relativeLabelBounds_ = value; }
  // The widget's own size before it grows to cover image and label.
  void SetOwnSize(float w, float h) {
    ownWidth_ = w;
    ownHeight_ = h;
  }

  std::string value;
  std::string selectorId;
  Rect imageBounds;  // window coordinates
  std::function<void(Selectable&)> selectionChanged;
  Selector* selector = nullptr;
  HBITMAP backgroundImage = nullptr;
  HBITMAP selectedImage = nullptr;
  std::unique_ptr<Label> label;  // bounds in window coordinates
  bool selected = false;

 private:
  Rect relativeImageBounds_;
  Rect relativeLabelBounds_;
  float ownWidth_ = 0;
  float ownHeight_ = 0;
};

class Checkbox : public Selectable {
 public:
  void Activate() override { SetSelected(!selected); }
};

class RadioButton : public Selectable {
 public:
  void Activate() override {
    if (!selected) SetSelected(true);
  }
};

class ListItem : public Selectable {
 public:
  void Activate() override {
    if (!selected) SetSelected(true);
  }
  // Also shows the label in the selected or the normal colour.
  void SetSelected(bool value) override;

  Colour normalColour{1, 1, 1, 1};
  Colour selectedColour{1, 1, 1, 1};
};

// Lays out radio buttons generated from its template (the screen builder
// fills it); draws nothing itself.
class RadioButtonPanel : public Layer {
 public:
  bool IsInteractive() const override { return false; }

  json::Object radioButtonTemplate;
  // Its callback is the panel's selection callback.
  Selector selector;
  float horizontalPadding = 0;
  float verticalPadding = 0;
};

}  // namespace ui
