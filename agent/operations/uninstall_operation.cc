/*
 * Carries a game's removal from the DELETE request through polling to the final event. The first
 * answer either names a path to poll or, with status 200, ends the work at once; polling then goes
 * on until the agent says the uninstall is complete. State decides what is sent and reported, and
 * the game data is replaced with fresh records on completion by poll or when the game is unknown.
 */
#include "agent/operations/uninstall_operation.h"

#include "agent/agent_events.h"
#include "agent/messages/base_message.h"
#include "agent/records/install_answers.h"
#include "agent/operations/operation_kinds.h"
#include "agent/records/server_data.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {

int UninstallOperation::GetResultCode() {
  // Failure is final: Restart leaves this state alone, so a later trigger ends here without a
  // request.
  if (state == kOperationFailed) return kMessageFinished;
  return Operation::GetResultCode();
}

void UninstallOperation::Forget() {
  gameData->SetDetails(new ServerData);
  gameData->SetAnswers(new LocalRequestInfo);
}

int UninstallOperation::Reset() {
  state = kOperationFailed;
  // The records are cleared before the report is asked for, so listeners already see the game as
  // gone.
  Forget();
  SetOwnPeriod(kNeverPeriodMs);
  return kMessageReport;
}

void UninstallOperation::BuildInitialRequest(AgentRequest& request) {
  request.method = "DELETE";
  request.path = ownPath.c_str();
}

void UninstallOperation::OnInitialResponse(int status, const ParsedData& answer) {
  if (ReadResponsePath(answer, currentPath)) {
    state = kOperationPoll;
    SetOwnPeriod(kPollMs);
  } else if (status == 200) {
    // Any other status without a response path leaves the state as it was.
    state = kOperationDone;
  }
  flags |= kOperationDetailsChanged;
}

void UninstallOperation::OnPollResponse(int, const ParsedData& answer) {
  bool complete = false;
  // An answer without a boolean here changes nothing, and the next poll asks again.
  if (!json::TryGetBool(answer.object, "uninstall_complete", complete)) return;
  if (complete) {
    state = kOperationDone;
    Forget();
    SetOwnPeriod(kNeverPeriodMs);
  }
  flags = kOperationProgressChanged;
}

void UninstallOperation::Report(AgentEvents& events) {
  // Done alone is not enough: the removal is announced when the details also say not installed,
  // which holds after Forget.
  if (state == kOperationDone && !gameData->details->Snapshot().installed) {
    events.ReportGameRemoved(uid);
  } else if (state == kOperationFailed) {
    AgentErrorData error;
    error.target = uid;
    error.code = kErrorUninstallNotFound;
    events.ReportError(error);
  }
}

void UninstallOperation::Restart() {
  if (state == kOperationDone) state = kOperationNew;
  Trigger();
}

int DeleteInstallResourceOperation::GetResultCode() { return kMessageBuild; }

int DeleteInstallResourceOperation::Reset() {
  // Back to new instead of failed, so a 404 neither blocks a later deletion nor reports anything.
  state = kOperationNew;
  return kMessageFinished;
}

void DeleteInstallResourceOperation::BuildInitialRequest(AgentRequest& request) {
  request.method = "DELETE";
  request.path = ownPath.c_str();
}

}  // namespace Agent
