/*
 * Measures how long one full paint of a screen takes. The widgets are put together by hand with
 * plain coloured bitmaps, so no resources, hooks or image files take part. Screen, bitmaps and
 * target are set up once, and the timed loop just clears the target and draws.
 */
#include <benchmark/benchmark.h>

#include <memory>

#include "ui/drawing/bitmap.h"
#include "ui/drawing/gdi_objects.h"
#include "ui/screens/screen.h"
#include "ui/widgets/image_widget.h"
#include "ui/widgets/label.h"
#include "ui/widgets/progress.h"

namespace {

HBITMAP Solid(int width, int height, uint32_t pixel) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // Rows of 32-bit pixels have no padding, so the bitmap can be filled as one array.
  for (int i = 0; i < width * height; ++i) static_cast<uint32_t*>(bits)[i] = pixel;
  return bitmap;
}

// One paint of a screen the size of the install form: the background, a
// progress bar and six lines of text, into the window's 32-bit frame.
void BM_PaintInstallScreen(benchmark::State& state) {
  ui::Screen screen;
  auto* frame = static_cast<ui::Frame*>(screen.Append(std::make_unique<ui::Frame>()));
  frame->bounds = {0, 0, 738, 468};
  frame->image = Solid(738, 468, 0xFF1D2430);
  auto* progress = static_cast<ui::Progress*>(screen.Append(std::make_unique<ui::Progress>()));
  progress->bounds = {48, 266, 642, 22};
  progress->barRange = {6, 6, 630, 10};
  progress->leadBox = {-51, -9, 60, 28};
  progress->emptyImage = Solid(642, 22, 0xFF0B0E13);
  progress->fullImage = Solid(642, 22, 0xFFF48C3A);
  // Half transparent, with colours no larger than the alpha, so the lead has to be blended.
  progress->leadImage = Solid(60, 28, 0x80806040);
  progress->percent = 0.5;
  for (int i = 0; i < 6; ++i) {
    auto* label = static_cast<ui::Label*>(screen.Append(std::make_unique<ui::Label>()));
    // The lines start at 80 to 230; the last ends at 252, above the bar at 266.
    label->bounds = {48, 80.0f + 30 * i, 642, 22};
    label->text = "Installing Voidmarch: Ashen Tide... (63%)";
    label->face = "Tahoma";
    label->layout = {true, false, true};
  }
  ui::MemoryDC dc(CreateCompatibleDC(nullptr));
  ui::Bitmap target(dc.Get(), 738, 468);
  ui::SelectedObject selected(dc.Get(), target.Handle());
  for (auto _ : state) {
    target.Clear();
    screen.Draw(dc.Get());
    // GDI may batch calls; flushing counts their work in this iteration.
    GdiFlush();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaintInstallScreen)->Unit(benchmark::kMillisecond);

}  // namespace
