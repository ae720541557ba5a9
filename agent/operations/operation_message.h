// Runs an operation's requests: builds by the operation's state, hands the
// answer to the handler of the state the request was built in, and reports
// through the operation.
#pragma once

#include "agent/messages/base_message.h"
#include "agent/operations/operation.h"
#include "agent/records_forward.h"

namespace Agent {

class OperationMessage : public BaseMessage {
 public:
  explicit OperationMessage(const Scoped<Operation>& operation) : operation_(operation) {}

  const char* GetPath() override { return operation_->CurrentPath(); }
  void BuildRequest(AgentRequest& request) override;
  void ParseResponse(int status, const ParsedData& answer) override;
  // Reports for the operation's game and ends the operation, unless the
  // kind handles the error.
  void ParseError(AgentEvents& events, const json::Object& object) override;
  int GetReportKind() override { return kReportOwn; }
  void Begin() override { state = operation_->GetResultCode(); }
  void Report(AgentEvents& events) override { operation_->Report(events); }
  // HTTP 404: the operation's Reset; when that starts over after the
  // starting request itself, the operation ends with an error instead.
  void OnNotFound(AgentEvents& events) override;
  // An unexpected status or an answer that is not JSON: a started job is
  // polled again at its next run; one that could not be started ends with
  // an error.
  void MarkFailed(AgentEvents& events) override;
  bool CanRetry() override { return operation_->RetryOrGiveUp(); }
  bool OnLaunchFailure() override;

  const Scoped<Operation>& operation() const { return operation_; }

 private:
  // ReportError for the operation's game with `code`, then MarkDone.
  void EndWithError(AgentEvents& events, int code);

  Scoped<Operation> operation_;
  int builtState_ = kOperationNew;
};

}  // namespace Agent
