// A built screen: its widgets in drawing order, indexed by id.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/widgets/layer.h"

namespace ui {

// GUI thread only. Owns its widgets.
class Screen {
 public:
  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The widget indexed under `id`, or null.
  Layer* FindWidget(const std::string& id) const;
  // The same when it is a `T`, else null.
  template <typename T>
  T* Find(const std::string& id) const {
    return dynamic_cast<T*>(FindWidget(id));
  }

  // Appends a widget (drawn after the others, hit first) and indexes it
  // under its id when that is not empty; a later widget of the same id
  // replaces the earlier entry. Returns the widget.
  Layer* Append(std::unique_ptr<Layer> widget);
  // Indexes a widget under another key (generated radio buttons use their
  // value).
  void Index(const std::string& key, Layer* widget) { index_[key] = widget; }

  // Every visible widget draws itself, in order; the screen then counts as
  // painted until one of its widgets changes.
  void Draw(HDC dc);
  // The same for the widgets that may draw into `clip` (the caller clips the
  // context to it); the others are skipped.
  void DrawArea(HDC dc, const Rect& clip);
  // Every widget re-resolves its texts.
  void RefreshText();

  // Whether something was changed since the last Draw (true before the
  // first). A caller that changes fields directly calls Invalidate.
  bool NeedsRedraw() const { return tracker_->changed; }
  // What changed: false when the whole screen must be painted, else true
  // with the union of the changed widgets' drawn areas.
  bool ChangedArea(Rect* area) const {
    if (tracker_->whole) return false;
    *area = tracker_->area;
    return true;
  }
  void Invalidate() { tracker_->MarkAll(); }
  // Counts the screen as painted (what changed is not on the window).
  void MarkPainted() { tracker_->Reset(); }

  const std::vector<std::unique_ptr<Layer>>& Widgets() const { return widgets_; }

  Layer* pressed = nullptr;  // the widget of the last left-button press
  Layer* hovered = nullptr;
  std::string name;

 private:
  std::unique_ptr<ChangeTracker> tracker_ = std::make_unique<ChangeTracker>();
  std::vector<std::unique_ptr<Layer>> widgets_;
  std::map<std::string, Layer*> index_;
};

}  // namespace ui
