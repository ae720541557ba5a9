// Where the window goes: its first position and its moves when a screen of
// another size is shown. Pure functions, so that tests need no window.
#pragma once

#include <cstdint>

namespace Bootstrapper {

struct WindowPlacement {
  int x = 0, y = 0, width = 0, height = 0;
  bool move = false;  // false: keep the position, change only the size
};

// Centred horizontally, at a third from the top; 50 for a negative
// coordinate (a screen smaller than the window).
void InitialWindowPosition(int screenWidth, int screenHeight, int windowWidth, int windowHeight,
                           int* x, int* y);

// The window at (left, top) of `width` × `height` takes the size
// `newWidth` × `newHeight`: an axis that grows is re-centred around the old
// extent (never above or left of the screen's edge); an axis that does not
// grow keeps its coordinate. The window moves only when an axis grows.
WindowPlacement FitWindow(int left, int top, int width, int height, int newWidth, int newHeight);

}  // namespace Bootstrapper
