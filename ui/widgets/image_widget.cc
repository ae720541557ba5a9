/*
 * Draws an image at its widget's bounds, and passes mouse moves on a frame to its drag callback.
 */
#include "ui/widgets/image_widget.h"

#include "ui/drawing/image_draw.h"

namespace ui {

void Image::Draw(HDC dc) {
  DrawImage(dc, image, static_cast<int>(bounds.x), static_cast<int>(bounds.y),
            static_cast<int>(bounds.w), static_cast<int>(bounds.h));
}

bool Frame::Contains(float x, float y) const {
  return Layer::Contains(x, y) && x >= box.x && x < box.x + box.w && y >= box.y &&
         y < box.y + box.h;
}

void Frame::OnMouseMove(float x, float y) {
  // Layer sets pressed on mouse down and clears it on release.
  if (pressed && drag) drag(x, y);
}

}  // namespace ui
