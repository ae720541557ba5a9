/*
 * Draws the text widgets and reports the area each may touch, so that a change repaints no more
 * than needed. Setters return early on an equal value and otherwise mark that area. Link keeps its
 * look in state, which the mouse handlers set after Layer has updated pressed and hovered.
 */
#include "ui/widgets/label.h"

#include "streaming/url/browser.h"
#include "ui/drawing/image_draw.h"
#include "ui/widgets/widget_hooks.h"

namespace ui {

void Label::Draw(HDC dc) { DrawTextIn(dc, colour, bounds, layout); }

bool Label::DrawnArea(Rect* area) const {
  *area = TextArea(bounds, layout);
  return true;
}

void Label::SetColour(const Colour& value) {
  if (colour == value) return;
  colour = value;
  MarkAreaChanged();
}

void Status::Draw(HDC dc) {
  if (!alternate) {
    Label::Draw(dc);
    return;
  }
  if (!image) {
    DrawTextIn(dc, alternateColour, bounds, layout);
    return;
  }
  DrawImage(dc, image, static_cast<int>(bounds.x), static_cast<int>(bounds.y + imageBox.y),
            static_cast<int>(imageBox.w), static_cast<int>(imageBox.h));
  // The text gives up the image's width plus a gap of 4: bounds x 10, w 200 with an image 16 wide
  // put the text at 30, 180 wide.
  Rect textBounds = bounds;
  textBounds.x += imageBox.w + 4;
  textBounds.w -= imageBox.w + 4;
  DrawTextIn(dc, alternateColour, textBounds, layout);
}

bool Status::DrawnArea(Rect* area) const {
  // Covers both looks, so SetAlternate marks enough whichever one was on screen.
  const Rect image = {bounds.x, bounds.y + imageBox.y, imageBox.w, imageBox.h};
  *area = bounds.United(image);
  return true;
}

void Status::SetAlternate(bool value) {
  if (alternate == value) return;
  alternate = value;
  MarkAreaChanged();
}

const Colour& Link::CurrentColour() const {
  // Pressed and hovered win over visited, which shows only in the normal state.
  if (state == kPressed) return downColour;
  if (state == kHovered) return hilightColour;
  return visited ? visitedColour : colour;
}

void Link::Draw(HDC dc) {
  if (image) {
    DrawLinkText(dc, text, size, face, CurrentColour(), bounds, layout, image, imageBox);
  } else {
    DrawTextIn(dc, CurrentColour(), bounds, layout);
  }
}

bool Link::DrawnArea(Rect* area) const {
  // The image follows the text's end, which lies within the width.
  const Rect image = {bounds.x + imageBox.x, bounds.y + imageBox.y, bounds.w + imageBox.w,
                      imageBox.h};
  *area = bounds.United(image);
  return true;
}

void Link::RefreshText() {
  Label::RefreshText();
  // Without a key, a URL given through SetUrl survives the refresh.
  if (!urlKey.empty()) url = ResolveWidgetText(urlKey);
}

void Link::Activate() {
  if (click) {
    click(*this);
  } else {
    Korvath::URL::OpenInBrowser(url);
  }
}

void Link::OnMouseDown(float x, float y) {
  Layer::OnMouseDown(x, y);
  SetState(kPressed);
}

void Link::OnMouseUp(float x, float y) {
  // May run Activate, so the click callback runs before the look changes.
  Layer::OnMouseUp(x, y);
  SetState(hovered ? kHovered : kNormal);
}

void Link::OnMouseEnter(float x, float y) {
  Layer::OnMouseEnter(x, y);
  SetState(kHovered);
}

void Link::OnMouseLeave(float x, float y) {
  Layer::OnMouseLeave(x, y);
  if (!pressed) SetState(kNormal);
}

void Link::FlipVertical(float height) {
  Layer::FlipVertical(height);
  // The box is relative to the link, so it mirrors within bounds.h: height 20, y 2, h 10 give 8.
  imageBox.y = bounds.h - imageBox.y - imageBox.h;
}

void Link::SetState(int32_t value) {
  if (state == value) return;
  state = value;
  MarkAreaChanged();
}

}  // namespace ui
