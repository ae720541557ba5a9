// Measures what a user waits for: from starting a program to the first frame
// of its window on screen, whichever process of the run draws it (the
// program may copy itself and restart). The screen is read where the setup
// window first appears (centred, at a third of the height) until it differs
// from what was there before; then the run's windows are asked to close.
//
//   first_frame.exe <program> [arguments...]
//
// Prints "first frame after <ms> ms" on standard output. Exit code 0; 2
// when nothing appeared within 30 s, 5 when the program could not start.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/base/win32.h"
#include "ui/app/tools/program_run.h"
#include "ui/drawing/gdi_objects.h"

namespace {

constexpr int kWindowWidth = 496;
constexpr int kWindowHeight = 176;
// Inside the first window and inside the smaller bootstrap screen it turns into.
constexpr int kProbeX = 40, kProbeY = 24, kProbeWidth = 64, kProbeHeight = 24;
constexpr DWORD kBoundMs = 30000;

// A DIB section of the probe's size for `screen`; `bits` receives its pixels.
HBITMAP CreateProbeBitmap(HDC screen, void** bits) {
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kProbeWidth, kProbeHeight, 1, 32, BI_RGB};
  return CreateDIBSection(screen, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

class Probe {
 public:
  Probe()
      : x_((GetSystemMetrics(SM_CXSCREEN) - kWindowWidth) / 2 + kProbeX),
        y_((GetSystemMetrics(SM_CYSCREEN) - kWindowHeight) / 3 + kProbeY),
        screen_(GetDC(nullptr)),
        memory_(CreateCompatibleDC(screen_.Get())),
        bitmap_(CreateProbeBitmap(screen_.Get(), &bits_)),
        selected_(memory_.Get(), bitmap_.Get()) {}
  bool Valid() const { return bits_ != nullptr; }
  std::vector<uint32_t> Read() {
    BitBlt(memory_.Get(), 0, 0, kProbeWidth, kProbeHeight, screen_.Get(), x_, y_, SRCCOPY);
    GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits_);
    std::vector<uint32_t> pixels(p, p + kProbeWidth * kProbeHeight);
    for (uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
    return pixels;
  }

 private:
  int x_ = 0, y_ = 0;
  ui::ScreenDC screen_;
  ui::MemoryDC memory_;
  void* bits_ = nullptr;  // before bitmap_, which fills it
  ui::GdiObject<HBITMAP> bitmap_;
  ui::SelectedObject selected_;
};

double NowMs() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return count.QuadPart * 1000.0 / frequency.QuadPart;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 5;
  Probe probe;
  if (!probe.Valid()) return 5;
  const std::vector<uint32_t> before = probe.Read();
  const double start = NowMs();
  PROCESS_INFORMATION process = {};
  if (!ProgramRun::Start(argc - 1, argv + 1, &process)) return 5;
  double shown = 0;
  while (NowMs() - start < kBoundMs) {
    if (probe.Read() != before) {
      shown = NowMs();
      break;
    }
    Sleep(1);
  }
  if (shown)
    printf("first frame after %.0f ms\n", shown - start);
  else
    printf("no frame within %lu ms\n", kBoundMs);
  fflush(stdout);
  ProgramRun::CloseWindows(2000, kBoundMs);
  WaitForSingleObject(process.hProcess, kBoundMs);
  CloseHandle(process.hProcess);
  return shown ? 0 : 2;
}
