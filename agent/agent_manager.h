// The agent client as the rest of the program sees it: the operations of
// the manager, in the order of its virtual table. The implementation is
// AgentManagerImpl; callers hold it through this interface.
//
// "Queued" operations may be called from any thread: they run on the
// "Policy Handler Thread" in call order (at once when called on it).
// "Direct" operations run on the caller's thread. No operation throws;
// failures reach the listeners through OnError.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agent/agent_listener.h"
#include "agent/agent_types.h"
#include "agent/records_forward.h"

namespace Agent {

class GameResource;
class InstallContext;

class AgentManager {
 public:
  virtual ~AgentManager() = default;

  // Calls `notify` once for every listener, in the order they were added.
  virtual void NotifyListeners(const std::function<void(AgentListener*)>& notify) = 0;
  // Removes `listener`; later callbacks no longer reach it.
  virtual void RemoveListener(AgentListener* listener) = 0;

  // Registers the games-list policy (unless passive) and starts the policy
  // thread once; calls queued before it then run in call order. Direct.
  virtual void Start() = 0;
  // Ends the policy thread (ending any wait on the agent at once, a request
  // in flight included; the thread is waited for at most
  // kStopThreadWaitMs), then says goodbye to the agent. Queued calls not yet
  // run are dropped: to cancel a job at the agent first, call its Abort or
  // Cancel operation and wait (bounded) for its OnOperationStatus "not
  // running". Direct; never from a listener callback.
  virtual void Stop() = 0;

  // Asks for the games list again unless it ran within the last 100 ms.
  virtual void RefreshGames() = 0;
  // Updates the agent itself.
  virtual void UpdateAgent() = 0;
  // Installs or updates the game. `exclusive` cancels what the other games
  // run; otherwise only their background downloads.
  virtual void UpdateGame(const std::string& uid, bool exclusive) = 0;
  // Cancels the install or update as the user's choice.
  virtual void CancelUpdate(const std::string& uid) = 0;
  // Cancels the install or update.
  virtual void AbortUpdate(const std::string& uid) = 0;
  // Launches the game through the agent with `binaryType` and `arguments`;
  // a version check follows.
  virtual void LaunchGame(const std::string& uid, const std::string& binaryType,
                          const std::vector<std::string>& arguments) = 0;
  // LaunchGame with no binary type and no arguments.
  virtual void LaunchGame(const std::string& uid) = 0;
  virtual void SetBackgroundDownload(const std::string& uid, bool enable) = 0;
  virtual void CancelBackfill(const std::string& uid) = 0;
  virtual void AbortBackfill(const std::string& uid) = 0;
  // Checks the game's version again.
  virtual void CheckVersion(const std::string& uid) = 0;
  // Uninstalls the game and, unless passive, deletes its install resource.
  virtual void UninstallGame(const std::string& uid) = 0;
  // Repairs the game; `exclusive` cancels what the other games run.
  virtual void RepairGame(const std::string& uid, bool exclusive) = 0;
  virtual void CancelRepair(const std::string& uid) = 0;
  virtual void AbortRepair(const std::string& uid) = 0;
  // Asks the agent for a shortcut of the game titled `title`.
  virtual void CreateShortcut(const std::string& uid, const std::string& title) = 0;
  // Cancels every operation of the game that is not a background one.
  virtual void CancelGameOperations(const std::string& uid) = 0;
  // The game's install answers become `answers`; the install sends them
  // when it needs them. Always queued, also on the policy thread.
  virtual void SetInstallAnswers(const std::string& uid,
                                 const Scoped<LocalRequestInfo>& answers) = 0;
  // Merges an answers object ("game_dir", "eula", ...) into the game's
  // answers; the install sends them when they are to be sent.
  virtual void SubmitInstallForm(const std::string& uid, const ParsedData& form) = 0;
  // Opts the agent into beta feedback once; the result is logged. Direct
  // (the request itself is queued).
  virtual void SetBetaOptIn(bool value) = 0;
  // Registers an install of `product` from `patchUrl`; nothing when the
  // patch URL is empty.
  virtual void RegisterInstall(const std::string& product, const std::string& patchUrl,
                               const std::string& localeHint, const std::string& regionHint,
                               const std::string& installDir, const std::string& uid) = 0;
  // Registers an existing install with the caller's instructions (a JSON
  // object's text; "uid" is added).
  virtual void RegisterExistingInstall(const std::string& uid, const std::string& instructions) = 0;
  // Registers `context` under its GetProductUid and queues the install.
  // False, with nothing registered, queued or called on the context, when a
  // context is already registered for the uid or the game is installed.
  // The context must stay alive until Stop returned: a call into it may
  // still run on the policy thread while RemoveInstallContext returns.
  // Direct.
  virtual bool SetInstallContext(InstallContext* context) = 0;
  // Forgets `context` when it is the one registered for its uid; later
  // events no longer reach it. Direct.
  virtual void RemoveInstallContext(InstallContext* context) = 0;
  // Starts the install of the game with these instructions.
  virtual void InstallGame(const std::string& uid, const std::string& patchUrl,
                           const std::string& product, const std::string& dataset,
                           const std::string& extra, InstallType type) = 0;
  // The game's record, or null. Direct, any thread; other threads read its
  // details and answers through GameData::Details and Answers.
  virtual Scoped<GameResource> FindGame(const std::string& uid) = 0;
  // The game's record, made when missing. Direct, any thread.
  virtual Scoped<GameResource> GetOrCreateGame(const std::string& uid) = 0;
  // The agent's version and session text after connecting; when the agent
  // cannot be reached, OnError (target "agent", code 1 or 2) on the caller's
  // thread and the texts as they are (possibly empty). Direct.
  virtual std::string GetAgentVersion() = 0;
  virtual std::string GetAgentSession() = 0;
  // The user id of the last handshake (no connect). Direct.
  virtual std::string GetAgentUserId() = 0;
  // Passive: no automatic polling. Direct; before Start.
  virtual void SetPassiveMode(bool passive) = 0;
  // Sends `body` to `path` ("POST", or "GET" when empty) once; `callback`
  // (may be empty) gets 0, the error body's number or kSimpleRequestFailed,
  // on the policy thread.
  virtual void SendRequest(const std::string& path, const std::string& body,
                           const std::function<void(int)>& callback) = 0;

  // Games-loaded tracking; policy thread.
  virtual void OnGameListReceived(const std::vector<std::string>& uids) = 0;
  virtual void CheckGamesLoaded() = 0;
  virtual void OnGameLoaded(const std::string& uid) = 0;
};

}  // namespace Agent
