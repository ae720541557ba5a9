// A controller without a window, for runs before the window exists: it runs
// posted closures on the thread that calls Pump, logs what a screen would
// show, and quits where a screen would wait for the user.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bootstrapper/base/worker_controller.h"
#include "core/util/scoped_handle.h"

namespace Bootstrapper {

class HeadlessController : public WorkerController {
 public:
  HeadlessController();
  ~HeadlessController() override;
  HeadlessController(const HeadlessController&) = delete;
  HeadlessController& operator=(const HeadlessController&) = delete;

  void PostClosure(std::function<void()> closure) override;
  void SetProgress(float fraction, ProgressZone zone) override;
  // A state that waits for the user (language, install form) quits instead.
  void RequestState(UIState state) override;
  void PostError(const std::string& codeText, const std::string& message, bool fatal) override;
  void MarkWorkerFinished() override;
  void MarkRestartPending() override {}
  bool IsQuitRequested() const override { return quit_.load(); }
  void RequestQuit() override { quit_ = true; }
  void PrepareUpdateScreen() override { RequestQuit(); }

  // Runs queued closures until the worker has finished (caller's thread).
  void Pump();
  bool HasError() const { return hasError_.load(); }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> closures_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> hasError_{false};
  Korvath::Util::ScopedHandle wake_;
};

}  // namespace Bootstrapper
