// The push button with its four looks.
#pragma once

#include <functional>
#include <string>

#include "ui/widgets/text_widget.h"

namespace ui {

class Button : public TextWidget {
 public:
  Button() : TextWidget(0) {}

  // A disabled button ignores the mouse.
  enum State { kDisabled = 1, kUp = 2, kDown = 4, kHover = 8 };

  // The image and text colour of the state at the bounds; the text single
  // line, centred both ways.
  void Draw(HDC dc) override;
  // Image and text are drawn inside the bounds.
  bool DrawnArea(Rect* area) const override {
    *area = bounds;
    return true;
  }
  void Activate() override;
  void OnMouseDown(float x, float y) override;
  void OnMouseUp(float x, float y) override;
  void OnMouseEnter(float x, float y) override;
  void OnMouseLeave(float x, float y) override;
  bool TracksHover() const override { return true; }

  void SetState(int32_t value);

  int32_t state = kDisabled;
  std::function<void(Button&)> click;
  Colour textColourUp{1, 1, 1, 1};
  Colour textColourDown{1, 1, 1, 1};
  Colour textColourHover{1, 1, 1, 1};
  Colour textColourDisabled{1, 1, 1, 1};
  HBITMAP imageUp = nullptr;
  HBITMAP imageHover = nullptr;
  HBITMAP imageDown = nullptr;
  HBITMAP imageDisabled = nullptr;
};

}  // namespace ui
