/*
 * Carries one request and its answer between an operation and the agent. BuildRequest picks the
 * builder by the operation's state and remembers that state, and ParseResponse hands the answer to
 * the handler matching it, so the two must run in this order. Error bodies go to ParseError, while
 * OnNotFound, MarkFailed and OnLaunchFailure deal with other failures and set the message's next
 * state.
 */
#include "agent/operations/operation_message.h"

#include "agent/agent_events.h"
#include "agent/messages/payload_readers.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {

namespace {

// The agent's error code whose free text is shown to the user.
constexpr int kErrorWithMessage = 2600;

}  // namespace

void OperationMessage::BuildRequest(AgentRequest& request) {
  // Kept apart from the operation's state, which may change before the answer comes: after a
  // Cancel during a poll the state is 7, but the answer still belongs to OnPollResponse.
  builtState_ = operation_->state;
  switch (builtState_) {
    case kOperationNew:
      operation_->BuildInitialRequest(request);
      break;
    case kOperationAttach:
      operation_->BuildAttachRequest(request);
      break;
    case kOperationAnswer:
      operation_->BuildFormRequest(request);
      break;
    case kOperationPoll:
      operation_->BuildPollRequest(request);
      break;
    case kOperationCancel:
      operation_->BuildCancelRequest(request);
      break;
    default:
      break;
  }
}

void OperationMessage::ParseResponse(int status, const ParsedData& answer) {
  // Cleared first, so that the flags tested at the end come from this answer.
  operation_->flags = 0;
  switch (builtState_) {
    case kOperationNew:
      operation_->OnInitialResponse(status, answer);
      break;
    case kOperationAttach:
      operation_->OnAttachResponse(status, answer);
      break;
    case kOperationAnswer:
      operation_->OnFormResponse(status, answer);
      break;
    case kOperationPoll:
      operation_->OnPollResponse(status, answer);
      break;
    case kOperationCancel:
      operation_->OnCancelResponse(status, answer);
      break;
    default:
      break;
  }
  state = operation_->flags ? kMessageReport : kMessageFinished;
}

void OperationMessage::ParseError(AgentEvents& events, const json::Object& object) {
  int code = 0;
  GetErrorBodyCode(object, &code);
  if (operation_->OnErrorBody(events, object, code)) return;
  AgentErrorData error;
  error.target = operation_->uid;
  error.code = code;
  ReadErrorDetails(object, error.details);
  if (code == kErrorWithMessage) {
    std::string text;
    if (json::TryGetString(object, "error_message", text)) {
      error.message = TrimBlanks(text);
      error.details["error_message"] = error.message;
    }
  }
  events.ReportError(error);
  operation_->MarkDone();
}

void OperationMessage::EndWithError(AgentEvents& events, int code) {
  AgentErrorData error;
  error.target = operation_->uid;
  error.code = code;
  events.ReportError(error);
  operation_->SetOwnPeriod(operation_->GetIntervalMs());
  // Virtual on purpose of the queue in ExecuteOperation, which drops the failed launch here.
  operation_->MarkDone();
}

void OperationMessage::OnNotFound(AgentEvents& events) {
  state = operation_->Reset();
  // Starting over after the starting request itself was not found would
  // send it again at once, for ever.
  if (state == kMessageNotStarted && builtState_ == kOperationNew) {
    EndWithError(events, kErrorBadRequest);
    state = kMessageFinished;
  }
}

void OperationMessage::MarkFailed(AgentEvents& events) {
  // Both tests are needed: a failed poll or cancel gives no error event, and an operation that has
  // already left the new state is not ended a second time.
  if (builtState_ == kOperationNew && operation_->state == kOperationNew) {
    EndWithError(events, kErrorBadRequest);
  }
  state = kMessageFailed;
}

bool OperationMessage::OnLaunchFailure() {
  state = kMessageFinished;
  // The flags of an earlier answer must not be reported again.
  operation_->flags = 0;
  return operation_->RescheduleNow();
}

}  // namespace Agent
