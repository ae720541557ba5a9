// The Win32 shell of the GUI controller: one layered popup window, the
// message loop, painting the active screen into a cached 32-bit frame bitmap
// handed to UpdateLayeredWindow, and mouse and keyboard input turned into
// widget events and controller actions.
//
// Threads: everything runs on the thread that constructs the object and
// calls Run (the GUI thread), except the worker thread that Run starts.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/base/win32.h"
#include "ui/app/gui_controller.h"
#include "ui/drawing/bitmap.h"
#include "ui/drawing/gdi_objects.h"

namespace Bootstrapper {

class Win32App : public GuiController {
 public:
  // The calls that would block or depend on the machine; tests swap them.
  struct Platform {
    int (*MessageBoxW)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
    int (*GetSystemMetrics)(int index);
    // The folder dialog: `path` in/out as ChooseFolder.
    bool (*PickFolder)(HWND owner, std::string& path, const std::string& folderName,
                       const std::string& title, const std::string& okLabel);
  };
  static const Platform& DefaultPlatform();

  explicit Win32App(GuiDependencies parts, const Platform& platform = DefaultPlatform());
  ~Win32App() override;

  // Registers the class, creates the window, starts the worker and pumps
  // messages until WM_QUIT. Returns the exit code: WM_QUIT's parameter, or 1
  // when the class, the window or the worker could not be made (after a
  // message box).
  int Run();
  // The first two steps of Run; false (exit code 1) after the message box.
  bool CreateMainWindow();
  // Pumps messages until WM_QUIT; returns its parameter.
  int RunMessageLoop();

  HWND Window() const { return window_; }
  int ExitCode() const { return exitCode_; }
  // The frame of the last paint; null before the first.
  const ui::Bitmap* Frame() const { return frame_.get(); }
  // Paints the active screen into the frame and onto the window, even when
  // nothing changed.
  void Paint();
  // How many frames were painted (for the idle benchmark and tests).
  int PaintCount() const { return paintCount_; }
  // How many of them covered the window only in part.
  int PartialPaintCount() const { return partialPaintCount_; }
  // The interval the window's timer was last set to.
  uint32_t TimerInterval() const { return timerInterval_; }
  // Also the bootstrap text's next change.
  uint32_t NextTickDelay() override;

  // The controller's window operations.
  void FitToScreen() override;
  bool ChooseFolder(std::string& path, const std::string& folderName) override;
  void ShowBootstrapProgress() override;
  void ShowError() override;
  // Paints when the active screen changed since its last paint: only the
  // changed area when the frame still holds the rest.
  void Invalidate() override;
  void FatalMessage() override;
  void Close() override;
  void SetTitle() override;
  void UserQuit() override;
  void DragBy(float x, float y) override;
  void Minimize() override;

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  // Posts a tick message unless one is on its way; any thread.
  void RequestTick() override;
  // A tick, then the timer set to the next one.
  void RunTick();
  // The bootstrap screen's text: the status text and the moving dots.
  std::string BootstrapText() const;
  // Paints `area` (window coordinates, inside the frame) or, when null, all.
  void PaintFrame(const RECT* area);
  void OnCreate();
  void OnPress(float x, float y);
  void OnRelease(float x, float y);
  void OnMove(float x, float y);
  void OnCaptureChanged();
  void OnMouseLeave();

  const Platform& platform_;
  int exitCode_ = 0;
  int clientWidth_ = 496;
  int clientHeight_ = 176;
  DWORD extendedStyle_ = WS_EX_LAYERED;
  DWORD style_ = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
  COLORREF textColour_ = RGB(255, 255, 255);
  HWND window_ = nullptr;
  int windowWidth_ = 0;
  int windowHeight_ = 0;
  std::string lastShownErrorCode_;
  uint32_t lastBootstrapTextRefresh_ = 0;
  bool bootstrapTextShown_ = false;
  bool trackingMouseLeave_ = false;
  int dragOriginX_ = 0;
  int dragOriginY_ = 0;
  std::unique_ptr<ui::Bitmap> frame_;
  ui::FontResource font_;
  bool closed_ = false;
  bool fitting_ = false;
  int paintCount_ = 0;
  int partialPaintCount_ = 0;
  // The screen the frame holds; another one is painted whole.
  const ui::Screen* framedScreen_ = nullptr;
  uint32_t timerInterval_ = 0;
  std::atomic<bool> tickPosted_{false};
};

}  // namespace Bootstrapper
