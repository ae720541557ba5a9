// Text widgets: the plain label, the status line with its alternate
// (warning) look, and the link that opens a page or runs its callback.
#pragma once

#include <functional>
#include <string>

#include "ui/drawing/text_draw.h"
#include "ui/widgets/text_widget.h"

namespace ui {

class Label : public TextWidget {
 public:
  Label() : TextWidget(13) {}

  void Draw(HDC dc) override;
  // The lines of its text, inside the bounds.
  bool DrawnArea(Rect* area) const override;
  bool IsInteractive() const override { return false; }

  void SetColour(const Colour& value);

  Colour colour{1, 1, 1, 1};
  TextLayout layout;
};

class Status : public Label {
 public:
  void Draw(HDC dc) override;
  bool DrawnArea(Rect* area) const override;
  void SetAlternate(bool value);

  bool alternate = false;
  HBITMAP image = nullptr;
  Colour alternateColour{1, 1, 1, 1};
  Rect imageBox;  // its y, w and h place the image; x is not used
};

class Link : public Label {
 public:
  enum State { kNormal = 1, kPressed = 2, kHovered = 4 };

  void Draw(HDC dc) override;
  // The bounds, and the image box after the text's end.
  bool DrawnArea(Rect* area) const override;
  // As Label, and the URL from its key.
  void RefreshText() override;
  bool IsInteractive() const override { return true; }
  // The click callback when set; otherwise the URL in the user's browser.
  void Activate() override;
  void OnMouseDown(float x, float y) override;
  void OnMouseUp(float x, float y) override;
  void OnMouseEnter(float x, float y) override;
  void OnMouseLeave(float x, float y) override;
  bool TracksHover() const override { return true; }
  // Also mirrors the image box within the link's height.
  void FlipVertical(float height) override;

  void SetState(int32_t value);
  void SetUrl(const std::string& value) { url = value; }
  // The colour the link draws in for its state.
  const Colour& CurrentColour() const;

  Colour hilightColour{1, 1, 1, 1};
  Colour downColour{1, 1, 1, 1};
  Colour visitedColour{1, 1, 1, 1};
  int32_t state = kNormal;
  bool visited = false;
  std::function<void(Link&)> click;
  HBITMAP image = nullptr;
  Rect imageBox;
  std::string urlKey;
  std::string url;
};

}  // namespace ui
