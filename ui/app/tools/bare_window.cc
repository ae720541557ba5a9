// The floor of a first frame here: a program that only creates a layered
// popup of the setup window's first size and place, draws it once with
// UpdateLayeredWindow, and waits until it is closed (or for --quit-after).
//
//   bare_window.exe [--quit-after=<ms>]
#include <cstdlib>
#include <cwchar>

#include "core/base/win32.h"
#include "ui/app/tools/program_run.h"
#include "ui/drawing/gdi_objects.h"

namespace {

// A fixed size in pixels, used alike for the window, the bitmap and the size passed to
// UpdateLayeredWindow; the three have to agree.
constexpr int kWidth = 496;
constexpr int kHeight = 176;

// The timer with id 1, set at the end of wWinMain, closes the window just as WM_CLOSE does.
// WM_DESTROY then posts the quit message that ends the loop.
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE || (message == WM_TIMER && wParam == 1)) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
  UINT quitAfter = 0;
  // The option's text is 13 characters long, so the number starts at option + 13. Text that is not
  // a number reads as 0, which sets no timer.
  if (const wchar_t* option = wcsstr(commandLine, L"--quit-after="))
    quitAfter = static_cast<UINT>(wcstoul(option + 13, nullptr, 10));
  WNDCLASSEXW windowClass = {sizeof windowClass};
  windowClass.lpfnWndProc = Procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = ProgramRun::kClassName;
  if (!RegisterClassExW(&windowClass)) return 1;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
  // On a 1920 x 1080 screen the window goes to x = (1920 - 496) / 2 = 712 and y = (1080 - 176) / 3
  // = 301.
  const int y = (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 3;
  HWND window = CreateWindowExW(WS_EX_LAYERED, ProgramRun::kClassName, L"bare", WS_POPUP, x, y,
                                kWidth, kHeight, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;

  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 32, BI_RGB};
  void* bits = nullptr;
  // Declared outside the block so that the bitmap outlives the DC it is selected into.
  ui::GdiObject<HBITMAP> frame;
  {
    const ui::ScreenDC screen(GetDC(nullptr));
    const ui::MemoryDC memory(CreateCompatibleDC(screen.Get()));
    frame.Reset(CreateDIBSection(screen.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!frame) return 1;
    // The alpha byte is 0xFF, so premultiplied and plain colour are the same and AC_SRC_ALPHA
    // shows it opaque.
    for (int i = 0; i < kWidth * kHeight; ++i) static_cast<uint32_t*>(bits)[i] = 0xFF3A6EA5;
    const ui::SelectedObject selected(memory.Get(), frame.Get());
    ShowWindow(window, SW_SHOWNOACTIVATE);
    POINT source = {0, 0};
    SIZE size = {kWidth, kHeight};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(window, nullptr, nullptr, &size, memory.Get(), &source, 0, &blend,
                        ULW_ALPHA);
  }
  if (quitAfter) SetTimer(window, 1, quitAfter, nullptr);

  // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
