/*
 * Hands closures from whatever thread posts them to the thread inside Pump, through a vector
 * guarded by mutex_ and an event that cuts the wait short. PostClosure and MarkWorkerFinished
 * change the shared state first and signal afterwards. Pump returns on a pass that took no
 * closures once finished_ is set. An error or a quit request sets a flag and does not stop Pump.
 */
#include "bootstrapper/bootstrap/headless_controller.h"

#include "bootstrapper/base/main_log.h"

namespace Bootstrapper {

// An auto-reset event: a signal sent while closures run is kept, so the next wait returns at once.
HeadlessController::HeadlessController() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

HeadlessController::~HeadlessController() = default;

void HeadlessController::PostClosure(std::function<void()> closure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closures_.push_back(std::move(closure));
  }
  if (wake_) SetEvent(wake_.Get());
}

void HeadlessController::SetProgress(float fraction, ProgressZone zone) {
  ZORV_LOG(GetMainLog(), zorv::log::kDebug)
      << "Progress: zone=" << static_cast<int>(zone) << " fraction=" << fraction;
}

void HeadlessController::RequestState(UIState state) {
  if (state == UISTATE_RUNNING_LANGUAGE_SELECTION || state == UISTATE_RUNNING_INSTALL_INIT ||
      state == UISTATE_RUNNING_UPDATE_INIT || state == UISTATE_RUNNING_INTERSTITIAL) {
    ZORV_LOG(GetMainLog(), zorv::log::kWarning)
        << "No window to ask the user; quitting. state=" << static_cast<int>(state);
    RequestQuit();
  }
}

void HeadlessController::PostError(const std::string& codeText, const std::string& message,
                                   bool fatal) {
  ZORV_LOG(GetMainLog(), zorv::log::kError)
      << "Error: code=" << codeText << " fatal=" << (fatal ? 1 : 0) << " message=" << message;
  hasError_ = true;
}

void HeadlessController::MarkWorkerFinished() {
  finished_ = true;
  if (wake_) SetEvent(wake_.Get());
}

void HeadlessController::Pump() {
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The swap empties the queue under the lock and the closures run outside it, so a closure
      // may itself call PostClosure without deadlock.
      batch.swap(closures_);
    }
    for (auto& closure : batch) closure();
    if (finished_ && batch.empty()) return;
    if (wake_)
      WaitForSingleObject(wake_.Get(), 100);
    else
      Sleep(1);
  }
}

}  // namespace Bootstrapper
