// The setup's worker: decides between setup and launcher mode, runs the
// bootstrap state machine on the thread "Bootstrapper", recovers from the
// failures it can and hands a final error to the GUI controller.
//
// Threads: constructed and destroyed on the GUI thread, which also calls
// SetLocale, SetNextState and the user-choice setters; Run (and everything
// it calls) runs on the worker thread. The next state and the user-choice
// flags are atomic; the launch binary type is complete before
// SetLaunchRequested publishes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "bootstrapper/base/collaborators.h"
#include "bootstrapper/bootstrap/bootstrap_state.h"
#include "bootstrapper/settings/command_line.h"
#include "bootstrapper/errors/exceptions.h"
#include "bootstrapper/locator/locator.h"
#include "bootstrapper/base/worker_controller.h"

namespace Korvath {
namespace Thread {
struct ThreadRecord;
}
}  // namespace Korvath

namespace Bootstrapper {

class Bootstrap;

// What the Bootstrap is built from. An empty factory takes the program's own
// implementation.
struct BootstrapDependencies {
  const InstallerCommandLine* commandLine = &g_commandLine;
  BootstrapSettings settings = GetProductSettings();
  std::function<std::shared_ptr<Locator>(const InstallerOptions&, const BootstrapSettings&)>
      makeLocator;
  std::function<std::unique_ptr<AgentUpdateRecord>(WorkerController*, std::shared_ptr<Locator>)>
      makeRelaunchRecord;
  std::function<std::unique_ptr<AgentAdapter>(Bootstrap&)> makeAgentManager;
  std::function<std::shared_ptr<BootstrapAnalytics>()> makeAnalytics;
  // Reads the program's embedded data block; false when it has none.
  std::function<bool(EmbeddedDataBlock*)> readEmbeddedData;
  // How long the destruction waits for the worker thread.
  uint32_t workerJoinMilliseconds = 60000;
};

class Bootstrap {
 public:
  // Builds its collaborators, decides the mode and the first state (on the GUI
  // thread, inside the controller's construction). `controller` outlives
  // the Bootstrap.
  explicit Bootstrap(WorkerController* controller,
                     BootstrapDependencies dependencies = BootstrapDependencies());
  // Waits for the worker thread (bounded), then releases its collaborators. A
  // worker that does not end within the wait still uses them: the process
  // then ends at once, so that nothing is freed under it.
  ~Bootstrap();
  Bootstrap(const Bootstrap&) = delete;
  Bootstrap& operator=(const Bootstrap&) = delete;

  // Makes `locale` current: the Locator forgets what it built from the old
  // one, and every error catalog selects it.
  void SetLocale(const std::string& locale);

  // The worker thread's entry (`parameter` is the Bootstrap); returns 0.
  static uint32_t ThreadEntry(void* parameter);
  // Starts ThreadEntry as the thread "Bootstrapper"; false when it could
  // not be started. The Bootstrap keeps the record.
  bool StartWorkerThread();
  // Takes over the record of a worker thread started elsewhere.
  void SetWorkerThread(Korvath::Thread::ThreadRecord* record);

  // The worker body: start-up work, the main loop, the final error.
  void Run();
  void RunMainLoop();
  // The exception policy: returns when the failure is recovered (the next
  // state is set), throws the exception that ends the run otherwise.
  void HandleStateException(const BootstrapperException& e);
  // The converted exception and whether it was converted; throws for the
  // agent codes that always end the run.
  std::pair<BootstrapperException, bool> ConvertException(const BootstrapperException& e) const;
  void PostExceptionToController(const BootstrapperException& e);
  // Records the wish to restart; the main loop performs it next.
  void TriggerRestart(RestartReason reason);
  void PerformRestart();

  const std::string& GetLogDirectory();
  static void GetStateName(std::ostream& out, int32_t state);
  static void GetRestartReasonName(std::ostream& out, int32_t reason);

  // Next state; every write is seen by the main loop, even one that names
  // the state already running.
  void SetNextState(BootstrapState state);
  BootstrapState GetNextState() const;
  BootstrapState GetCurrentState() const { return currentState_; }

  // Written by the GUI.
  void SetEulaAccepted(bool value) { eulaAccepted_.store(value, std::memory_order_release); }
  void SetUpdateAccepted(bool value) { updateAccepted_.store(value, std::memory_order_release); }
  void SetUpdateRequested(bool value) { updateRequested_.store(value, std::memory_order_release); }
  // `launchBinaryType` is stored before the flag, which publishes it.
  void SetLaunchRequested(const std::string& launchBinaryType);
  bool IsWorkerRunning() const { return workerRunning_.load(std::memory_order_acquire); }

  bool IsSetupMode() const { return setupMode_ != 0; }
  const std::shared_ptr<Locator>& GetLocator() const { return locator_; }
  AgentAdapter& GetAgentManager() { return *agentManager_; }
  const std::string& GetSessionHash() const { return sessionHash_; }
  bool IsSessionGenerated() const { return sessionGenerated_; }
  const std::string& GetEmbeddedData() const { return embeddedData_; }
  RestartReason GetRestartReason() const { return restartReason_; }

  // State of the machine, for the handlers' callers and tests.
  struct Flags {
    bool clientWorkPending = false;
    bool agentReady = false;
    bool verifyAgent = false;
    bool agentUpdateFailed = false;
    bool clientUpdateFailed = false;
    bool unregisteredChecked = false;
    int32_t unregisteredRetries = 0;
    bool agentUpdateDone = false;
    bool agentUpdateWanted = false;
    bool clientUpdateDone = false;
    int32_t exceptionCount = 0;
  };
  Flags& GetFlags() { return flags_; }
  // Sets the state the exception policy judges by (tests of the policy).
  void SetCurrentStateForTest(BootstrapState state) { currentState_ = state; }

  // The state handlers.
  void CheckEnvironment();
  void RunAsTemporary();
  void ExtractAgent();
  void CheckAgent();
  void CheckClient();
  void UpdateClient();
  void LaunchClient();
  void CheckUnregisteredClient();
  void InstallClient();
  void WriteLegacyRegistryValues();

 private:
  void DecideMode();
  void DispatchState(BootstrapState state);
  void StartUp();
  void EnsureServiceDataFolder();
  void SetUpLogging();
  void SetSessionHash(const std::string& embeddedSession);
  void RetryAgentExtraction(const BootstrapperException& x);
  void HandleAgentUpdateFailure(const BootstrapperException& x);
  void HandleLaunchFailure(const BootstrapperException& x);
  // Polls every 1 ms until `done` holds or the user quits; false on quit.
  bool WaitUntil(const std::function<bool()>& done);
  bool IsQuitRequested() const;
  const InstallerOptions& Options() const { return commandLine_->Options(); }

  std::shared_ptr<Locator> locator_;
  std::unique_ptr<AgentUpdateRecord> relaunchRecord_;
  std::unique_ptr<AgentAdapter> agentManager_;
  std::shared_ptr<BootstrapAnalytics> analytics_;
  WorkerController* controller_;
  const InstallerCommandLine* commandLine_;
  BootstrapSettings settings_;
  std::function<bool(EmbeddedDataBlock*)> readEmbeddedData_;
  uint32_t workerJoinMilliseconds_;
  BootstrapState currentState_ = STATE_INVALID_PROGRESS_STATE;
  // The next state in the low 32 bits, a count of writes in the high ones.
  std::atomic<uint64_t> nextState_;
  uint32_t seenWrites_ = 0;
  RestartReason restartReason_ = RESTART_RUN_SETUP;
  std::atomic<bool> eulaAccepted_{false};
  std::atomic<bool> updateAccepted_{false};
  std::atomic<bool> updateRequested_{false};
  std::atomic<bool> launchRequested_{false};
  Flags flags_;
  std::string logDirectory_;
  std::string launchBinaryType_;
  std::string sessionHash_;
  bool sessionGenerated_ = false;
  std::string embeddedData_;
  // Keeps the temporary copy unchanged from the copy until it is started.
  void* tempCopyHolder_ = nullptr;
  Korvath::Thread::ThreadRecord* workerThread_ = nullptr;
  std::atomic<bool> workerRunning_{false};
  int32_t setupMode_ = 0;
};

// Creates the folder and its parents as a shared data folder. On failure,
// when the path is not a folder and `raiseOnFullDisk` is set: throws error 12
// for a full disk, else returns false. True in every other case.
bool CreateDirectoryChecked(const std::string& path, bool raiseOnFullDisk);
// Makes `path` a folder (a file in its place is deleted first); whether it
// is one afterwards.
bool EnsureDirectory(const std::string& path);
// A new session hash: the FNV-1a hash of a new UUID's text in decimal.
std::string CreateSessionHash();

// Starts `program` with the rebuilt arguments of `commandLine`, elevated or
// not, and logs it; true when the process was started. Does not wait.
bool Respawn(const std::string& program, const InstallerCommandLine& commandLine, bool elevate);

}  // namespace Bootstrapper
