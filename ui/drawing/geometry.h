// The value types of the widget library: rectangles and colours in floats.
#pragma once

namespace ui {

// Client coordinates of the window.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  float Right() const { return x + w; }
  float Bottom() const { return y + h; }
  bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
  bool operator!=(const Rect& o) const { return !(*this == o); }
  bool Empty() const { return w <= 0 || h <= 0; }
  // Whether the two overlap (an empty rectangle meets nothing).
  bool Meets(const Rect& o) const {
    return !Empty() && !o.Empty() && x < o.Right() && o.x < Right() && y < o.Bottom() &&
           o.y < Bottom();
  }
  // The smallest rectangle holding both; an empty one adds nothing.
  Rect United(const Rect& o) const;
};

// Red, green, blue, alpha, each 0..1.
struct Colour {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Colour& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const Colour& o) const { return !(*this == o); }
};

}  // namespace ui
