// Image widgets: a plain image, and the frame (a screen's background) whose
// box drags the window.
#pragma once

#include <functional>

#include "ui/widgets/layer.h"

namespace ui {

class Image : public Layer {
 public:
  // The image's top-left part of the widget's size, unscaled.
  void Draw(HDC dc) override;
  bool DrawnArea(Rect* area) const override {
    *area = bounds;
    return true;
  }
  bool IsInteractive() const override { return false; }

  HBITMAP image = nullptr;
};

class Frame : public Image {
 public:
  // Inside the bounds and inside the box (both in window coordinates).
  bool Contains(float x, float y) const override;
  bool IsInteractive() const override { return true; }
  // While pressed: the drag callback with the point.
  void OnMouseMove(float x, float y) override;

  Rect box;
  std::function<void(float x, float y)> drag;
};

}  // namespace ui
