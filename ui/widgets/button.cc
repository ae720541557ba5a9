/*
 * Draws the image and text colour that belong to the button's state, and moves that state with the
 * mouse. Each handler lets Layer update pressed and hovered first, then picks the look from them.
 */
#include "ui/widgets/button.h"

#include "ui/drawing/image_draw.h"

namespace ui {

void Button::Draw(HDC dc) {
  // The disabled look is the start value, so it also serves a state without a case.
  HBITMAP image = imageDisabled;
  const Colour* colour = &textColourDisabled;
  switch (state) {
    case kUp:
      image = imageUp;
      colour = &textColourUp;
      break;
    case kDown:
      image = imageDown;
      colour = &textColourDown;
      break;
    case kHover:
      image = imageHover;
      colour = &textColourHover;
      break;
  }
  DrawImage(dc, image, static_cast<int>(bounds.x), static_cast<int>(bounds.y),
            static_cast<int>(bounds.w), static_cast<int>(bounds.h));
  if (!text.empty()) DrawTextIn(dc, *colour, bounds, TextLayout{true, true, true});
}

void Button::Activate() {
  if (click) click(*this);
}

void Button::OnMouseDown(float x, float y) {
  if (state == kDisabled) return;
  Layer::OnMouseDown(x, y);
  SetState(kDown);
}

void Button::OnMouseUp(float x, float y) {
  if (state == kDisabled) return;
  Layer::OnMouseUp(x, y);
  SetState(hovered ? kHover : kUp);
}

void Button::OnMouseEnter(float x, float y) {
  if (state == kDisabled) return;
  Layer::OnMouseEnter(x, y);
  SetState(kHover);
}

void Button::OnMouseLeave(float x, float y) {
  if (state == kDisabled) return;
  Layer::OnMouseLeave(x, y);
  // A button held down keeps its down look outside the bounds; the release then picks kUp because
  // hovered is false.
  if (!pressed) SetState(kUp);
}

void Button::SetState(int32_t value) {
  if (state == value) return;
  state = value;
  MarkAreaChanged();
}

}  // namespace ui
