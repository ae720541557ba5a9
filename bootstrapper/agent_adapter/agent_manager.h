// The setup's adapter to the agent client: the state machine's agent work on
// the worker thread, the listener callbacks of the client's "Policy Handler
// Thread" stored in two result slots (the agent's and the game's), and the
// install context of one game install. Logs to "BSAgentManager".
//
// Threads: the AgentAdapter operations run on the worker, the listener
// callbacks on the policy thread (OnError also on the worker while it
// starts the agent), the install-form setters on the GUI thread. Every wait
// is on a slot's or the context's auto-reset event in 100 ms steps, tests
// the controller's quit flag after each step, and is bounded: an agent that
// stops answering ends the wait with an error.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/agent_listener.h"
#include "agent/agent_manager.h"
#include "agent/connection/agent_server.h"
#include "core/util/scoped_ref.h"
#include "bootstrapper/agent_adapter/agent_result_slot.h"
#include "bootstrapper/base/collaborators.h"
#include "bootstrapper/settings/command_line.h"
#include "bootstrapper/locale/geoip.h"
#include "bootstrapper/locator/locator.h"
#include "bootstrapper/base/worker_controller.h"
#include "core/log/log.h"

namespace Bootstrapper {

class SimpleInstallContext;

// The agent's own uid.
extern const char kAgentUid[];  // "korvath_update_agent"

// How long the agent may stay silent: a wait for an answer (the game
// record, a version check, a registration, a launch) or for the next sign
// of an operation's progress ends after it.
constexpr uint64_t kAgentAnswerTimeoutMs = 120000;
constexpr uint64_t kAgentSilenceTimeoutMs = 300000;
constexpr uint32_t kAgentWaitStepMs = 100;
// The install answers are sent again after this long without a change.
constexpr uint64_t kAnswersResendMs = 5000;

// The "BSAgentManager" log source.
const zorv::log::Source& GetAgentManagerLog();

// What the adapter is built over; the defaults reach the agent client and
// the system.
struct AgentManagerPlatform {
  // Makes the agent client over `server` with `listener` registered.
  std::function<std::unique_ptr<Agent::AgentManager>(
      const Agent::Scoped<Agent::AgentServer>& server, Agent::AgentListener* listener)>
      makeManager;
  // Registers a secret that must never leave the process (the agent's token).
  std::function<void(const std::string& secret)> registerSecret;
  std::function<uint64_t()> nowMs;  // monotonic
  std::function<GeoIpResult()> queryGeoIp;
};
AgentManagerPlatform DefaultAgentManagerPlatform();

// What the adapter reads of the settings.
struct AgentManagerSettings {
  std::string agentPublisher;  // the subject every started Agent.exe is signed by
  bool isHalvaneTool = false;
};

class AgentManager : public AgentAdapter, public Agent::AgentListener {
 public:
  // `controller` (whose quit flag ends the launch's wait; may be null),
  // `locator` and `commandLine` outlive the adapter.
  AgentManager(WorkerController* controller, std::shared_ptr<Locator> locator,
               const InstallerCommandLine& commandLine, AgentManagerSettings settings,
               AgentManagerPlatform platform = DefaultAgentManagerPlatform());
  // Stops the agent client (ending its waits), then frees the context.
  ~AgentManager() override;
  AgentManager(const AgentManager&) = delete;
  AgentManager& operator=(const AgentManager&) = delete;

  // AgentAdapter (worker thread).
  void StartAgent(int32_t transport, const std::string& sessionHash) override;
  void UpdateAgent(WorkerController& controller) override;
  bool IsClientInstalled(WorkerController& controller) override;
  bool IsClientUpToDate(WorkerController& controller) override;
  void UpdateClient(WorkerController& controller) override;
  bool RepairClient(WorkerController& controller) override;
  void RegisterInstall(WorkerController& controller) override;
  void RegisterExistingInstall(WorkerController& controller, const std::string& folder) override;
  void InstallClient(WorkerController& controller, const std::string& patchUrl,
                     const std::string& locale, const std::string& region, bool useDefaultFolder,
                     const std::string& tomePath) override;
  void LaunchClient(bool install, const std::string& launchBinaryType) override;
  void ResetAgentResult() override { agentSlot_.Reset(); }
  std::string GetAgentUserId() const override;

  // AgentAdapter (GUI thread).
  bool HasInstallContext() const override;
  void SetShortcut(bool all) override;
  void SetGameDir(const std::string& folder) override;
  void FinalizeInstallForm() override;

  // The two launch lists of the desktop application, handed to
  // LaunchApplication. Worker thread.
  void LaunchForPlay(const std::string& binaryType);
  void LaunchForInstall(const std::string& binaryType);
  // Launches the game through the agent; throws error 94 for a conflict and
  // 93 for any other failure.
  void LaunchApplication(const std::vector<std::string>& arguments, const std::string& binaryType);

  // Agent::AgentListener (policy thread).
  void OnStatusCode(const std::string& uid, int code) override;
  void OnError(const Agent::AgentErrorData& error) override;
  void OnErrorCleared(const std::string& uid, int previousCode) override;
  void OnOperationProgress(const std::string& uid, Agent::AgentOpType type,
                           const Agent::Scoped<Agent::InstallProgressInfo>& progress) override;
  void OnOperationStatus(const std::string& uid, Agent::AgentOpType type,
                         Agent::OperationStatus status) override;
  void OnGameDataUpdated(const std::string& uid,
                         const Agent::Scoped<Agent::GameData>& data) override;
  void OnGameRemoved(const std::string& uid) override;
  void OnUpdateComplete(const std::string& uid, bool freshInstall) override;
  void OnRepairComplete(const std::string& uid, bool lostPlayability) override;
  void OnUpdateResult(const std::string& uid, const std::string& version) override;

  // For tests.
  AgentResultSlot& GameSlot() { return gameSlot_; }
  AgentResultSlot& AgentSlot() { return agentSlot_; }
  const std::string& GetGameUid() const { return gameUid_; }
  const std::string& GetAgentSession() const { return agentSession_; }
  int32_t GetInstallMode() const { return installMode_; }
  Agent::AgentManager* Manager() { return manager_.get(); }
  SimpleInstallContext* InstallContext();

  // Throws the slot's error as an AgentException when its code is not 0.
  void ThrowIfError(AgentResultSlot& slot);
  // Impediments (800 to 810) are logged once per code and never thrown;
  // any other code is thrown.
  void HandleImpediment(AgentResultSlot& slot);
  // Follows an operation's progress until the slot is complete or the user
  // quits; returns the quit flag.
  bool TrackProgress(WorkerController& controller, ProgressZone zone, AgentResultSlot& slot,
                     const std::atomic<double>& progress);

 private:
  // The slot a uid's results go to; null for other uids.
  AgentResultSlot* SlotFor(const std::string& uid);
  bool IsAgentUid(const std::string& uid) const;
  bool IsGameUid(const std::string& uid) const;
  // Waits one step for `slot`'s event; false on quit.
  bool Step(WorkerController& controller, AgentResultSlot& slot, bool* signalled);
  // Throws when the agent stayed silent past `timeoutMs` since `since`.
  void CheckSilence(uint64_t since, uint64_t timeoutMs, const char* what);
  void StartUpdate(WorkerController& controller);
  // After a quit during an install, update or repair: asks the agent to
  // cancel it and gives the request a bounded moment to leave.
  void CancelOnQuit(bool repair);

  std::mutex lock_;
  WorkerController* controller_;
  std::shared_ptr<Locator> locator_;
  const InstallerCommandLine& commandLine_;
  AgentManagerSettings settings_;
  AgentManagerPlatform platform_;
  std::string gameUid_;
  std::string agentSession_;
  mutable std::mutex userIdLock_;
  std::string agentUserId_;
  std::atomic<double> agentProgress_{0};
  std::atomic<double> gameProgress_{0};
  AgentResultSlot gameSlot_;
  AgentResultSlot agentSlot_;
  int32_t installMode_ = 0;
  std::unique_ptr<Agent::AgentManager> manager_;
  // Made on the worker, read by the GUI thread.
  std::unique_ptr<SimpleInstallContext> installContext_;
  std::atomic<SimpleInstallContext*> installContextSeen_{nullptr};
};

}  // namespace Bootstrapper
