// The reporting interface through which messages and operations tell the
// manager what happened. The manager turns each event into listener
// callbacks or calls of the uid's install context; events marked "filtered"
// are dropped for the uids "voidmarch" and "client" (IsFilteredUid). Called
// on the "Policy Handler Thread". The order of the events is fixed.
#pragma once

#include <string>
#include <vector>

#include "agent/agent_types.h"
#include "agent/records_forward.h"

namespace Agent {

class AgentEvents {
 public:
  virtual ~AgentEvents() = default;

  virtual void ReportError(const AgentErrorData& error) = 0;
  virtual void ReportStatusCode(const std::string& uid, int code) = 0;
  virtual void ReportErrorCleared(const std::string& uid, int previousCode) = 0;
  virtual void ReportProgress(const std::string& uid, AgentOpType type,
                              const Scoped<InstallProgressInfo>& progress) = 0;
  virtual void ReportGameData(const std::string& uid, const Scoped<GameData>& data) = 0;
  virtual void ReportPlayableChanged(const std::string& uid) = 0;                      // filtered
  virtual void ReportVersion(const std::string& uid, const std::string& version) = 0;  // filtered
  // The install context's OnInstallFormFinished, then OnInstallFormAccepted.
  virtual void ReportFormAccepted(const std::string& uid) = 0;
  virtual void ReportOperationStatus(const std::string& uid, AgentOpType type,
                                     OperationStatus status) = 0;
  virtual void ReportInstallStarted(const std::string& uid, bool freshInstall) = 0;  // filtered
  // "voidmarch": OnUpdateResult with the version; else OnUpdateComplete (filtered).
  virtual void ReportInstallFinished(const std::string& uid, const std::string& version,
                                     bool freshInstall) = 0;
  // Filtered only when `freshInstall` is false.
  virtual void ReportInstallFailed(const std::string& uid, bool freshInstall) = 0;
  virtual void ReportPlayable(const std::string& uid) = 0;          // filtered
  virtual void ReportNotPlayable(const std::string& uid) = 0;       // filtered
  virtual void ReportBackfillStarted(const std::string& uid) = 0;   // filtered
  virtual void ReportBackfillComplete(const std::string& uid) = 0;  // filtered
  // The install context's OnInstallFormRequested, when one is registered.
  virtual void ReportInstallForm(const std::string& uid, const Scoped<InstallForm>& form) = 0;
  // The install context's OnInstructionsRequested, when one is registered.
  virtual void ReportInstructionsNeeded(const std::string& uid) = 0;
  virtual void ReportGameRemoved(const std::string& uid) = 0;
  virtual void ReportGameList(const std::vector<std::string>& uids) = 0;
  virtual void ReportGameLoaded(const std::string& uid) = 0;
  virtual void ReportRepairStarted(const std::string& uid) = 0;                         // filtered
  virtual void ReportRepairComplete(const std::string& uid, bool lostPlayability) = 0;  // filtered
  virtual void ReportRepairFailed(const std::string& uid) = 0;                          // filtered
};

}  // namespace Agent
