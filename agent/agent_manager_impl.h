// The agent manager: one record per game, the policy handler and its
// "Policy Handler Thread", the queue of calls moved onto that thread, and
// the fan-out of the messages' and operations' events to the listeners.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent/agent_events.h"
#include "agent/agent_listener.h"
#include "agent/agent_manager.h"
#include "agent/connection/agent_server.h"
#include "agent/games/game_resource.h"
#include "agent/install_context.h"
#include "agent/listener_registry.h"
#include "agent/messages/message_processor.h"
#include "agent/operations/operation.h"
#include "agent/messages/policy_handler.h"
#include "agent/records_forward.h"
#include "core/lock/lock.h"
#include "core/thread/thread.h"
#include "core/util/scoped_handle.h"
#include "core/util/thread_safe_queue.h"

namespace Agent {

constexpr uint32_t kGamesListPeriodMs = 300000;
// RefreshGames does nothing when the list ran within this time.
constexpr uint32_t kRefreshGamesWithinMs = 100;
// How long Stop waits for the policy thread after telling it to end (every
// wait on that thread ends on the stop; this bounds a request in flight).
constexpr uint32_t kStopThreadWaitMs = 30000;

// The calls behind the manager; empty members reach the system.
struct AgentManagerPlatform {
  // AllowSetForegroundWindow for the agent's process before a launch.
  std::function<void(int pid)> allowForeground;
  // Monotonic microseconds for the policy handler.
  PolicyHandler::NowFunction now = nullptr;
};

class AgentManagerImpl : public AgentManager,
                         public ListenerRegistry<AgentListener>,
                         public GameDirectory,
                         public AgentEvents {
 public:
  // Works over `server` (not null), which it releases at Stop. Queues the
  // beta opt-in, which runs after Start.
  explicit AgentManagerImpl(const Scoped<AgentServer>& server,
                            const AgentManagerPlatform& platform = {});
  // Stops first.
  ~AgentManagerImpl() override;
  AgentManagerImpl(const AgentManagerImpl&) = delete;
  AgentManagerImpl& operator=(const AgentManagerImpl&) = delete;

  // AgentManager.
  void NotifyListeners(const std::function<void(AgentListener*)>& notify) override;
  void RemoveListener(AgentListener* listener) override;
  void Start() override;
  void Stop() override;
  void RefreshGames() override;
  void UpdateAgent() override;
  void UpdateGame(const std::string& uid, bool exclusive) override;
  void CancelUpdate(const std::string& uid) override;
  void AbortUpdate(const std::string& uid) override;
  void LaunchGame(const std::string& uid, const std::string& binaryType,
                  const std::vector<std::string>& arguments) override;
  void LaunchGame(const std::string& uid) override;
  void SetBackgroundDownload(const std::string& uid, bool enable) override;
  void CancelBackfill(const std::string& uid) override;
  void AbortBackfill(const std::string& uid) override;
  void CheckVersion(const std::string& uid) override;
  void UninstallGame(const std::string& uid) override;
  void RepairGame(const std::string& uid, bool exclusive) override;
  void CancelRepair(const std::string& uid) override;
  void AbortRepair(const std::string& uid) override;
  void CreateShortcut(const std::string& uid, const std::string& title) override;
  void CancelGameOperations(const std::string& uid) override;
  void SetInstallAnswers(const std::string& uid, const Scoped<LocalRequestInfo>& answers) override;
  void SubmitInstallForm(const std::string& uid, const ParsedData& form) override;
  void SetBetaOptIn(bool value) override;
  void RegisterInstall(const std::string& product, const std::string& patchUrl,
                       const std::string& localeHint, const std::string& regionHint,
                       const std::string& installDir, const std::string& uid) override;
  void RegisterExistingInstall(const std::string& uid, const std::string& instructions) override;
  bool SetInstallContext(InstallContext* context) override;
  void RemoveInstallContext(InstallContext* context) override;
  void InstallGame(const std::string& uid, const std::string& patchUrl, const std::string& product,
                   const std::string& dataset, const std::string& extra, InstallType type) override;
  Scoped<GameResource> FindGame(const std::string& uid) override;
  Scoped<GameResource> GetOrCreateGame(const std::string& uid) override;
  std::string GetAgentVersion() override;
  std::string GetAgentSession() override;
  std::string GetAgentUserId() override;
  void SetPassiveMode(bool passive) override;
  void SendRequest(const std::string& path, const std::string& body,
                   const std::function<void(int)>& callback) override;
  void OnGameListReceived(const std::vector<std::string>& uids) override;
  void CheckGamesLoaded() override;
  void OnGameLoaded(const std::string& uid) override;

  // AgentEvents; policy thread.
  void ReportError(const AgentErrorData& error) override;
  void ReportStatusCode(const std::string& uid, int code) override;
  void ReportErrorCleared(const std::string& uid, int previousCode) override;
  void ReportProgress(const std::string& uid, AgentOpType type,
                      const Scoped<InstallProgressInfo>& progress) override;
  void ReportGameData(const std::string& uid, const Scoped<GameData>& data) override;
  void ReportPlayableChanged(const std::string& uid) override;
  void ReportVersion(const std::string& uid, const std::string& version) override;
  void ReportFormAccepted(const std::string& uid) override;
  void ReportOperationStatus(const std::string& uid, AgentOpType type,
                             OperationStatus status) override;
  void ReportInstallStarted(const std::string& uid, bool freshInstall) override;
  void ReportInstallFinished(const std::string& uid, const std::string& version,
                             bool freshInstall) override;
  void ReportInstallFailed(const std::string& uid, bool freshInstall) override;
  void ReportPlayable(const std::string& uid) override;
  void ReportNotPlayable(const std::string& uid) override;
  void ReportBackfillStarted(const std::string& uid) override;
  void ReportBackfillComplete(const std::string& uid) override;
  void ReportInstallForm(const std::string& uid, const Scoped<InstallForm>& form) override;
  void ReportInstructionsNeeded(const std::string& uid) override;
  void ReportGameRemoved(const std::string& uid) override;
  void ReportGameList(const std::vector<std::string>& uids) override;
  void ReportGameLoaded(const std::string& uid) override;
  void ReportRepairStarted(const std::string& uid) override;
  void ReportRepairComplete(const std::string& uid, bool lostPlayability) override;
  void ReportRepairFailed(const std::string& uid) override;

  // True on the "Policy Handler Thread".
  bool OnPolicyThread() const;
  // The install context registered for `uid`, or null. Any thread.
  InstallContext* FindInstallContext(const std::string& uid);

  // For tests: the processor's pause and path seams, the handler's clock.
  MessageProcessor& processor() { return processor_; }
  const Scoped<PolicyHandler>& policyHandler() const { return policyHandler_; }

 private:
  // Runs `work` at once on the policy thread, else queues it and wakes the
  // thread.
  void Queue(std::function<void()> work);
  // Queues `work` even on the policy thread.
  void Enqueue(std::function<void()> work);
  void RunClosures();
  static uint32_t ThreadMain(void* parameter);

  // Policy-thread halves of the queued operations.
  void DoRefreshGames();
  void DoUpdateAgent();
  void DoLaunchGame(const std::string& uid, const std::string& binaryType,
                    const std::vector<std::string>& arguments);
  void DoRegisterInstall(const std::string& product, const std::string& patchUrl,
                         const std::string& localeHint, const std::string& regionHint,
                         const std::string& installDir, const std::string& uid);
  void DoInstallGame(const std::string& uid, const std::string& patchUrl,
                     const std::string& product, const std::string& dataset,
                     const std::string& extra, InstallType type);
  void DoSendRequest(const std::string& path, const std::string& body,
                     const std::function<void(int)>& callback);
  // Operation `type` of the game of `uid`, made when missing.
  Scoped<Operation> Op(const std::string& uid, AgentOpType type);
  // Whether the game of `uid` (made when missing) has an operation of `type`.
  bool HasOperation(const std::string& uid, AgentOpType type);
  // Cancel (or CancelByUser) of operation `type`; triggers when it changed.
  void CancelOp(const std::string& uid, AgentOpType type, bool byUser);
  // The background downloads of every game but "voidmarch", before an
  // operation of type `before` (install or launch).
  void CancelBackgroundDownloads(AgentOpType before);
  // The interruptible operations of every game but "voidmarch" and `uid`.
  void CancelInterruptibleOfOthers(const std::string& uid);
  std::vector<Scoped<GameResource>> Games();
  // `notify` for every listener, unless `uid` is filtered.
  void NotifyUnfiltered(const std::string& uid, const std::function<void(AgentListener*)>& notify);
  // OnError on the caller's thread for a failed Connect.
  void ReportLaunchFailure(const AgentLaunchException& failure);
  // The connection, or null after Stop.
  Scoped<AgentServer> Server();
  // The connection after a Connect whose failure went to OnError.
  Scoped<AgentServer> ConnectedServer();

  AgentManagerPlatform platform_;
  std::atomic<bool> stopping_{false};
  std::map<PolicyKey, Scoped<GameResource>> games_;
  Korvath::Lock::CriticalSection gamesLock_;
  Scoped<AgentServer> server_;
  Korvath::Lock::CriticalSection serverLock_;  // guards the server_ pointer itself
  Scoped<PolicyHandler> policyHandler_;
  MessageProcessor processor_;
  Korvath::Thread::ThreadRecord* thread_ = nullptr;
  // Manual-reset; set by Stop, it ends a pipe exchange in flight.
  Korvath::Util::ScopedHandle pipeQuit_;
  std::atomic<uint32_t> threadId_{0};
  Scoped<Operation> agentUpdate_;
  std::map<std::string, InstallContext*> contexts_;
  Korvath::Lock::CriticalSection contextsLock_;
  Korvath::Util::ThreadSafeQueue<std::function<void()>> closures_;
  std::deque<std::function<void()>> running_;
  bool gameListSeen_ = false;
  bool gamesLoadedReported_ = false;
  std::map<std::string, bool> loaded_;
  std::atomic<bool> passiveMode_{false};
  std::atomic<bool> betaOptInDone_{false};
};

}  // namespace Agent
