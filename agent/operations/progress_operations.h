// The background jobs of an installed game that report progress: a repair
// and a background download ("backfill").
#pragma once

#include <stdint.h>

#include <string>

#include "agent/records/install_progress.h"
#include "agent/operations/operation.h"

namespace Agent {

// What repair and background download share: skipped for a game that is
// not installed, started again once done, polled every 500 ms.
class ProgressOperation : public Operation {
 public:
  static constexpr uint32_t kPollMs = 500;

  ProgressOperation(const std::string& uid, const Scoped<GameData>& gameData, int firstState)
      : Operation(uid, gameData, true, firstState), progress(new InstallProgressInfo) {}

  int GetResultCode() override;

  Scoped<InstallProgressInfo> progress;
  int lastStatus = kStatusNotRunning;

 protected:
  // The status of the job as a report gives it: ended (done or cancel
  // requested), by the user's choice or not, or running.
  OperationStatus EndedStatus() const;
  // ReportError while the agent holds the job paused by an error;
  // ReportErrorCleared once that error is gone.
  void ReportPausedError(AgentEvents& events);
};

class RepairOperation : public ProgressOperation {
 public:
  RepairOperation(const std::string& uid, const Scoped<GameData>& gameData, int firstState)
      : ProgressOperation(uid, gameData, firstState) {}

  AgentOpType GetType() override { return kOpRepair; }
  const char* GetName() override { return "repair"; }
  const char* GetStaticPath() override { return "/repair"; }
  void OnInitialResponse(int status, const ParsedData& answer) override;
  void OnPollResponse(int status, const ParsedData& answer) override;
  void OnCancelResponse(int status, const ParsedData& answer) override;
  bool OnErrorBody(AgentEvents& events, const json::Object& object, int code) override;
  void Report(AgentEvents& events) override;
  void MarkDone() override;

  // Whether the game was playable when the repair was asked for.
  bool wasPlayable = false;
};

class BackfillOperation : public ProgressOperation {
 public:
  BackfillOperation(const std::string& uid, const Scoped<GameData>& gameData, int firstState)
      : ProgressOperation(uid, gameData, firstState) {}

  AgentOpType GetType() override { return kOpBackfill; }
  const char* GetName() override { return "backfill"; }
  const char* GetStaticPath() override { return "/backfill"; }
  // After an error: resumes the agent's job; otherwise starts it with
  // `enable`.
  void BuildInitialRequest(AgentRequest& request) override;
  void OnInitialResponse(int status, const ParsedData& answer) override;
  void OnPollResponse(int status, const ParsedData& answer) override;
  bool OnErrorBody(AgentEvents& events, const json::Object& object, int code) override;
  void Report(AgentEvents& events) override;
  void MarkDone() override;

  bool enable = true;
};

}  // namespace Agent
