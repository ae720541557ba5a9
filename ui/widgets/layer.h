// The base of every widget of a screen, and the change flag that lets the
// window skip painting a screen that did not change.
//
// Widgets run on the GUI thread only. The window calls Contains, Draw,
// IsInteractive, the mouse handlers and TracksHover; the controller calls
// RefreshText, FlipVertical and the setters, and installs callbacks.
#pragma once

#include <string>

#include "core/base/win32.h"
#include "ui/drawing/geometry.h"

namespace ui {

// Whether a screen needs painting, and where. The screen owns it; its
// widgets mark it whenever something they draw changes.
struct ChangeTracker {
  bool changed = true;
  bool whole = true;  // the whole screen; else only `area` changed
  Rect area;
  void MarkAll() {
    changed = true;
    whole = true;
  }
  void Mark(const Rect& drawn) {
    area = changed ? area.United(drawn) : drawn;
    changed = true;
  }
  void Reset() {
    changed = false;
    whole = false;
    area = Rect();
  }
};

class Layer {
 public:
  Layer() = default;
  virtual ~Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Right and bottom edges are outside.
  virtual bool Contains(float x, float y) const;
  virtual void Draw(HDC dc) {}
  // Re-resolves the widget's texts through the text hook.
  virtual void RefreshText() {}
  virtual bool IsInteractive() const { return true; }
  // The widget's action: a click, a toggle, a selection.
  virtual void Activate() {}
  virtual void OnMouseDown(float x, float y);
  // Activates when released inside after a press on the widget.
  virtual void OnMouseUp(float x, float y);
  virtual void OnMouseMove(float x, float y) {}
  virtual void OnMouseEnter(float x, float y);
  virtual void OnMouseLeave(float x, float y);
  virtual bool TracksHover() const { return false; }
  // Mirrors the widget top to bottom within a height.
  virtual void FlipVertical(float height);

  // Joins the change flag of the screen that owns the widget.
  virtual void AttachTracker(ChangeTracker* tracker) { tracker_ = tracker; }
  // The screen holds the widget itself (not inside another widget), so its
  // drawn area is in the screen's coordinates.
  void SetTopLevel() { topLevel_ = true; }
  // The window area that Draw may touch; false when the widget cannot say.
  virtual bool DrawnArea(Rect* area) const { return false; }
  // Marks the owning screen for painting, all of it.
  void MarkChanged() {
    if (tracker_) tracker_->MarkAll();
  }

  void SetVisible(bool value);
  void SetBounds(const Rect& value);

  Rect bounds;
  bool visible = true;
  std::string id;
  std::string action;
  bool pressed = false;
  bool hovered = false;

 protected:
  // Marks only the widget's drawn area for painting when it can say what
  // that is, else the whole screen.
  void MarkAreaChanged();

  ChangeTracker* tracker_ = nullptr;

 private:
  bool topLevel_ = false;
};

}  // namespace ui
