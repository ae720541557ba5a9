// The progress bar: an empty bar, the full bar up to the progress, and a
// lead image riding on the full bar's end.
#pragma once

#include "ui/widgets/layer.h"

namespace ui {

class Progress : public Layer {
 public:
  void Draw(HDC dc) override;
  // The bounds, and the lead wherever it rides along the bar.
  bool DrawnArea(Rect* area) const override;

  // 0..1.
  void SetPercent(double value);

  double percent = 0;
  Rect leadBox;   // relative to the bar's x and y
  Rect barRange;  // relative to the widget's x and y
  HBITMAP emptyImage = nullptr;
  HBITMAP fullImage = nullptr;
  HBITMAP leadImage = nullptr;
};

}  // namespace ui
