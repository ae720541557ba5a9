// The bridge between the worker that runs the bootstrap state machine and the
// window: the UI state, the progress zone and overall progress, the status
// text, the posted error, the screen cache and the queue of closures that
// other threads post for the GUI thread. The window's timer calls Tick.
//
// Threads: construction, Tick, every closure, every screen change and the
// window operations run on the GUI thread. The operations of
// WorkerController, SetWaitingForAgent and IsQuitRequested may be called
// from any thread; they touch only atomics, the closure queue and the fields
// guarded by the controller lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "bootstrapper/base/worker_controller.h"
#include "core/lock/lock.h"
#include "core/util/thread_safe_queue.h"
#include "ui/app/gui_dependencies.h"
#include "ui/app/install_form.h"
#include "ui/screens/screen.h"

namespace ui {
class Selectable;
}

namespace Bootstrapper {

class GuiController : public WorkerController {
 public:
  // Creates the Bootstrap through `parts`, installs the text hooks and
  // chooses the interface face. GUI thread, before the window exists.
  explicit GuiController(GuiDependencies parts);
  ~GuiController() override;
  GuiController(const GuiController&) = delete;
  GuiController& operator=(const GuiController&) = delete;

  virtual ProgressZone GetZone();

  // The window's operations.
  virtual void FitToScreen() = 0;
  // `path` in: the current location; out, on true: the chosen folder joined
  // with `folderName`.
  virtual bool ChooseFolder(std::string& path, const std::string& folderName) = 0;
  virtual void ShowBootstrapProgress() = 0;
  virtual void ShowError() = 0;
  virtual void Invalidate() = 0;
  virtual void FatalMessage() = 0;
  virtual void Close() = 0;
  virtual void SetTitle() = 0;
  virtual void UserQuit() = 0;
  virtual void DragBy(float x, float y) = 0;
  virtual void Minimize() = 0;

  // WorkerController: any thread.
  void PostClosure(std::function<void()> closure) override;
  void SetProgress(float fraction, ProgressZone zone) override;
  void RequestState(UIState state) override;
  void PostError(const std::string& codeText, const std::string& message, bool fatal) override;
  void MarkWorkerFinished() override;
  void MarkRestartPending() override;
  bool IsQuitRequested() const override;
  void RequestQuit() override;
  // Posts itself to the GUI thread when called elsewhere.
  void PrepareUpdateScreen() override;
  void SetWaitingForAgent(bool value) override;

  const std::shared_ptr<GuiBootstrap>& GetBootstrap() const { return bootstrap_; }

  // GUI thread.
  // Applies a requested state, runs the automatic transitions, the queued
  // closures, the status text and the screen refresh. A call made while a
  // tick runs (a modal loop inside it) returns at once.
  void Tick();
  void SetState(UIState state);
  void ProcessQueuedClosures();
  void UpdateStatusText();
  // Skipped (not blocked) while another thread holds the controller lock.
  void RefreshScreen();
  void Shutdown();
  void SendStatePageView();
  // How long the window may wait after this tick before the next one: until
  // the tick would next change something by itself (the start delay, the
  // quit grace, the shutdown's wait for the worker), at most kIdleTickMs.
  // What other threads hand over wakes the window through RequestTick.
  virtual uint32_t NextTickDelay();
  static constexpr uint32_t kIdleTickMs = 1000;

  // Screens (GUI thread). GetScreen builds on first use; never null.
  ui::Screen* GetScreen(const std::string& name);
  void ShowScreen(const std::string& name);
  void ShowErrorScreen();
  // Resolves "{key}" texts through the resource map, then the string table.
  std::string ResolveText(const std::string& text) const;
  void SetInstallLocationInfo(const InstallLocationInfo& info) override;
  void ApplyInstallLocationInfo(const InstallLocationInfo& info);
  void OnEnterKey();
  void BindActions(ui::Screen& screen);
  void OnLanguageSelected(ui::Selectable& item);

  // Read-outs for the window and for tests.
  UIState GetCurrentState() const { return currentState_; }
  UIState GetRequestedState() const { return requestedState_.load(std::memory_order_acquire); }
  ui::Screen* GetActiveScreen() const { return activeScreen_; }
  const std::string& GetActiveScreenName() const { return activeScreenName_; }
  const std::string& GetStatusText() const { return statusText_; }
  float GetProgress();
  // The posted error's code text and message (under the lock).
  std::string GetErrorCodeText();
  std::string GetErrorMessage();
  bool IsErrorFatal();
  const std::string& GetLaunchText() const { return launchText_; }
  // The window title for the mode.
  std::string GetWindowTitle() const;
  // The locale of the redirect service's pages: the Locator's current one,
  // or, before the language is chosen, the language the window shows.
  std::string GetPageLocale() const;
  // The error help page of `codeText` from the settings; empty when they
  // name none.
  std::string GetErrorPageUrl(const std::string& codeText) const;

 protected:
  // The GUI thread's own copy of the settings.
  const GuiSettings& Settings() const { return settings_; }
  // Monotonic milliseconds, 32 bits (wraps like the tick counter).
  static uint32_t NowMs();
  // Asks the window for a tick soon, from any thread: every operation of
  // another thread that the tick must see calls it. The controller alone
  // does nothing (its tests tick it themselves).
  virtual void RequestTick() {}

  Korvath::Lock::CriticalSection lock_;

 private:
  bool ErrorPosted();
  // The tick's automatic switch: only when no other state was requested
  // since the current one was applied.
  void AutoTransition(UIState state);
  void InstallAction();
  void ChooseInstallFolder();
  void OnEulaChanged();
  void OpenLicencePage();
  void OpenAppPage();
  void OnErrorLink();
  void PassInterstitial();
  void RefreshInstallProgress(ui::Screen& screen);

  GuiDependencies parts_;
  GuiSettings settings_;
  std::shared_ptr<GuiAnalytics> analytics_;
  std::shared_ptr<GuiBootstrap> bootstrap_;

  ProgressZone zone_ = ZONE_VERSIONCHECK;  // under lock_
  float progress_ = 0.0f;                  // under lock_
  std::atomic<bool> quitRequested_{false};
  std::string errorCodeText_;  // under lock_
  std::string errorMessage_;   // under lock_
  bool errorFatal_ = false;    // under lock_
  std::atomic<bool> waitingForAgent_{false};
  std::atomic<bool> workerFinished_{false};
  std::atomic<bool> restartPending_{false};
  int32_t installValidationCode_ = 0;  // under lock_
  std::string statusText_;
  std::string installFolderName_;  // under lock_
  std::unordered_map<std::string, std::unique_ptr<ui::Screen>> screens_;
  ui::Screen* activeScreen_ = nullptr;
  std::string activeScreenName_;
  UIState currentState_ = UISTATE_RUNNING_INVISIBLE;
  std::atomic<UIState> requestedState_{UISTATE_RUNNING_INVISIBLE};
  uint32_t startTime_ = 0;
  std::atomic<uint32_t> quitTime_{0};
  Korvath::Util::ThreadSafeQueue<std::function<void()>> closures_;
  std::deque<std::function<void()>> drained_;
  std::function<void()> pendingInstallClosure_;
  bool interstitialPassed_ = false;
  uint32_t startDelay_ = 0;
  std::string launchText_;
  bool inTick_ = false;
  DWORD guiThreadId_ = 0;
};

}  // namespace Bootstrapper
