// The receiver of everything the agent client library learns: game records,
// progress, operation status and errors.
//
// Callbacks run on the manager's "Policy Handler Thread", except OnError sent
// by the manager's GetAgentVersion and GetAgentSession when the agent cannot
// be reached (the caller's thread); an implementation must therefore be safe
// against those two threads. Strings and vectors live only for the call;
// Scoped arguments may be copied to keep them. Every callback has an empty
// body, so an implementer overrides only what it needs. The order of the
// callbacks is fixed.
#pragma once

#include <string>
#include <vector>

#include "agent/agent_types.h"
#include "agent/records_forward.h"

namespace Agent {

class AgentListener {
 public:
  virtual ~AgentListener() = default;

  // Every game of the first games list has had its game record answered.
  virtual void OnGamesLoaded() {}
  // A register operation is still waiting (code 1008).
  virtual void OnStatusCode(const std::string& uid, int code) {}
  virtual void OnError(const AgentErrorData& error) {}
  // An error code changed away from `previousCode`, which is no longer current.
  virtual void OnErrorCleared(const std::string& uid, int previousCode) {}
  // The agent accepted the install-form answers.
  virtual void OnInstallFormAccepted(const std::string& uid) {}
  virtual void OnOperationProgress(const std::string& uid, AgentOpType type,
                                   const Scoped<InstallProgressInfo>& progress) {}
  virtual void OnOperationStatus(const std::string& uid, AgentOpType type, OperationStatus status) {
  }
  // Every games-list answer: the uids of the list, in order.
  virtual void OnGameListChanged(const std::vector<std::string>& uids) {}
  virtual void OnGameDataUpdated(const std::string& uid, const Scoped<GameData>& data) {}
  virtual void OnGameRemoved(const std::string& uid) {}
  // A version check found the game not playable.
  virtual void OnVersionInfo(const std::string& uid, const std::string& currentVersion) {}
  virtual void OnInstallStarted(const std::string& uid, bool freshInstall) {}
  // An install or update finished, for every uid but "voidmarch".
  virtual void OnUpdateComplete(const std::string& uid, bool freshInstall) {}
  virtual void OnInstallFailed(const std::string& uid, bool freshInstall) {}
  virtual void OnPlayable(const std::string& uid) {}
  virtual void OnNotPlayable(const std::string& uid) {}
  virtual void OnBackfillStarted(const std::string& uid) {}
  virtual void OnBackfillComplete(const std::string& uid) {}
  virtual void OnPlayableChanged(const std::string& uid) {}
  // An install or update of "voidmarch" finished.
  virtual void OnUpdateResult(const std::string& uid, const std::string& currentVersion) {}
  // Kept for the order of the callbacks; never called.
  virtual void OnReserved(const std::string& uid, int value) {}
  virtual void OnRepairStarted(const std::string& uid) {}
  // `lostPlayability`: playable when the repair was asked for, not now.
  virtual void OnRepairComplete(const std::string& uid, bool lostPlayability) {}
  virtual void OnRepairFailed(const std::string& uid) {}
};

}  // namespace Agent
