// The GUI parts of the program. Until the bootstrap state machine is linked
// in, its stand-in runs a worker that finishes at once, so the program shows
// nothing and exits cleanly.
#include <atomic>
#include <memory>

#include "bootstrapper/main_log.h"
#include "bootstrapper/worker_controller.h"
#include "core/thread/thread.h"
#include "ui/app/gui_parts.h"
#include "ui/string_table.h"

namespace Bootstrapper {

namespace {

// Accepts the GUI's requests and drops those that need the state machine. Queries get neutral
// answers, such as no install context and zero free space.
class StandInBootstrap : public GuiBootstrap {
 public:
  explicit StandInBootstrap(WorkerController& controller) : controller_(controller) {}
  ~StandInBootstrap() override {
    // The worker uses this object through a plain pointer, so the destructor waits for it before
    // the members go away. The record is null if no start was tried.
    if (record_) {
      Korvath::Thread::WaitForThread(record_, 10000);
      Korvath::Thread::ReleaseThread(record_);
    }
  }

  bool IsSetupMode() const override { return false; }
  bool StartWorkerThread() override {
    // Set before the thread exists: the worker may clear the flag before CreateThread returns, and
    // a later store would leave it true for good.
    running_ = true;
    if (Korvath::Thread::CreateThread(&StandInBootstrap::Entry, this, &record_, "Bootstrapper", 0))
      return true;
    // No worker runs to clear the flag in this case.
    running_ = false;
    return false;
  }
  bool IsWorkerRunning() const override { return running_; }
  void RequestExit() override {}
  void ContinueWithLocale(const std::string& locale) override {
    // The string table is the only place that holds the locale here; GetLocale reads it back from
    // there.
    StringTable::Instance().SetLanguage(locale);
  }
  void SetEulaAccepted(bool) override {}
  void SetUpdateAccepted(bool) override {}
  void SetUpdateRequested(bool) override {}
  void SetLaunchRequested(const std::string&) override {}
  std::string GetLocale() override { return StringTable::Instance().GetCurrentLanguage(); }
  std::string GetGameUid() override { return std::string(); }
  int32_t GetInstalledAgentVersion(int32_t) override { return 0; }
  bool HasInstallContext() override { return false; }
  void SetShortcut(const std::string&) override {}
  void SetGameDir(const std::string&) override {}
  void FinalizeInstallForm() override {}
  uint64_t GetFreeSpaceForPath(const std::string&) override { return 0; }

 private:
  static uint32_t Entry(void* parameter) {
    auto* self = static_cast<StandInBootstrap*>(parameter);
    ZORV_LOG(GetMainLog(), zorv::log::kWarning)
        << "The bootstrap state machine is not part of this build; nothing to do";
    // Marked before running_ drops, so a thread that sees IsWorkerRunning answer false finds the
    // finish already marked.
    self->controller_.MarkWorkerFinished();
    self->running_ = false;
    return 0;
  }

  WorkerController& controller_;
  Korvath::Thread::ThreadRecord* record_ = nullptr;
  // Atomic because the worker clears it while another thread may be reading it.
  std::atomic<bool> running_{false};
};

}  // namespace

GuiParts MakeProgramGuiParts() {
  GuiParts parts;
  parts.makeBootstrap = [](WorkerController& controller) {
    return std::make_shared<StandInBootstrap>(controller);
  };
  return parts;
}

}  // namespace Bootstrapper
