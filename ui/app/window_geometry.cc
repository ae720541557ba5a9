/*
 * Computes window coordinates without touching a real window: one function gives the first
 * position, and the other runs each axis through the same helper and asks for a move if either
 * axis grows.
 */
#include "ui/app/window_geometry.h"

namespace Bootstrapper {

void InitialWindowPosition(int screenWidth, int screenHeight, int windowWidth, int windowHeight,
                           int* x, int* y) {
  *x = (screenWidth - windowWidth) / 2;
  *y = (screenHeight - windowHeight) / 3;
  if (*x < 0) *x = 50;
  if (*y < 0) *y = 50;
}

namespace {

int Recentre(int origin, int extent, int newExtent, bool* grows) {
  *grows = newExtent > extent;
  if (!*grows) return origin;
  // Half the growth goes to each side: origin 300 with 400 growing to 600 gives 200. A fraction is
  // dropped, so growth by 201 gives 199.
  const int moved = static_cast<int>(origin - (newExtent - extent) * 0.5);
  return moved < 0 ? 0 : moved;
}

}  // namespace

WindowPlacement FitWindow(int left, int top, int width, int height, int newWidth, int newHeight) {
  WindowPlacement p;
  bool widthGrows = false;
  bool heightGrows = false;
  p.x = Recentre(left, width, newWidth, &widthGrows);
  p.y = Recentre(top, height, newHeight, &heightGrows);
  p.width = newWidth;
  p.height = newHeight;
  p.move = widthGrows || heightGrows;
  return p;
}

}  // namespace Bootstrapper
