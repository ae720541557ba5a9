#include "ui/widgets/progress.h"

#include <algorithm>

#include "ui/drawing/image_draw.h"

namespace ui {

void Progress::Draw(HDC dc) {
  const float x = bounds.x, y = bounds.y, w = bounds.w, h = bounds.h;
  DrawImage(dc, emptyImage, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
            static_cast<int>(h));
  const float p = static_cast<float>(percent);
  if (p <= 0) return;
  const float c = std::min(p * barRange.w + barRange.x, w);
  DrawImageRegion(dc, fullImage, static_cast<int>(x), static_cast<int>(y), static_cast<int>(c),
                  static_cast<int>(h), 0, 0, static_cast<int>(c), static_cast<int>(h), 255);
  if (p >= 1) return;
  // The lead is cut on its left so that it never reaches left of the bar.
  const float f = std::max(barRange.x, leadBox.x + c);
  const float e = leadBox.w + leadBox.x + c - f;
  DrawImageRegion(dc, leadImage, static_cast<int>(x + f),
                  static_cast<int>(y + leadBox.y + barRange.y), static_cast<int>(e),
                  static_cast<int>(leadBox.h), static_cast<int>(leadBox.w - e), 0,
                  static_cast<int>(e), static_cast<int>(leadBox.h), 255);
}

bool Progress::DrawnArea(Rect* area) const {
  // The lead's left edge never passes the bar's start; its right edge
  // follows the full bar's end, at most the width.
  const Rect lead = {bounds.x + barRange.x, bounds.y + leadBox.y + barRange.y,
                     bounds.w - barRange.x + std::max(0.0f, leadBox.x + leadBox.w), leadBox.h};
  *area = bounds.United(lead);
  return true;
}

void Progress::SetPercent(double value) {
  if (percent == value) return;
  percent = value;
  MarkAreaChanged();
}

}  // namespace ui
