/*
 * Drives one message at a time through its states until it finishes, fails or the client stops.
 * The usual path is build, send, parse, answer, an optional report, then finished; each step sets
 * the state that the next pass of the loop in RunMessage acts on. Failed sends, status 401 and
 * retried 400 or 405 answers return to the build state, so they share one pause and one limit on
 * sends. The request, response and parsed answer are members passed between steps, so runs must
 * not overlap.
 */
#include "agent/messages/message_processor.h"

#include "agent/agent_log.h"
#include "agent/messages/payload_readers.h"

namespace Agent {

using zorv::log::kError;
using zorv::log::kWarning;

MessageProcessor::MessageProcessor(AgentServer* server, AgentEvents* events,
                                   const std::atomic<bool>* stopping)
    : server_(server), events_(events), stopping_(stopping) {
  wake_.Create();
  // Returns false when the client is stopping, checked before and after the wait, so a stop during
  // the pause also prevents the resend.
  pause = [this](uint32_t ms) {
    if (stopping_->load()) return false;
    Korvath::Lock::Event::Wait(&wake_, ms);
    return !stopping_->load();
  };
  pathExists = [this](const std::string& path) {
    return !path.empty() && server_->launcher().platform.fileExists(path);
  };
}

// A step that returns true ends the run. The stop flag is looked at between steps, so a stopped
// run can leave the message in a middle state without OnFinished.
void MessageProcessor::RunMessage(const Scoped<BaseMessage>& message) {
  sends_ = 0;
  try {
    while (!stopping_->load()) {
      if (ProcessStep(*message)) return;
    }
  } catch (const AgentLaunchException& failure) {
    // The exception's text is used as the path of the agent's executable, not as a message to
    // show.
    ReportUnreachable(*message, failure.what());
  } catch (const std::exception& failure) {
    // A fault of this client (a body that could not be built, memory): the
    // run ends, the thread goes on.
    ZORV_LOG(GetAgentLog(), kError)
        << "Agent request " << message->GetPath() << " ended: " << failure.what();
    message->MarkFailed(*events_);
    // The loop has been left, so the step from failed to finished is made by hand; without it a
    // message marked failed would miss OnFinished.
    if (message->state == kMessageFailed) message->state = kMessageFinished;
    if (message->IsFinished()) message->OnFinished();
  }
}

void MessageProcessor::ReportUnreachable(BaseMessage& message, const std::string& exePath) {
  AgentErrorData error;
  error.target = kAgentTarget;
  // The file's presence separates the two errors: an agent that exists but does not answer, and
  // one that is not there. An empty path counts as not there.
  error.code = pathExists(exePath) ? kErrorAgentUnreachable : kErrorAgentMissing;
  error.details["filename"] = exePath;
  events_->ReportError(error);
  if (message.OnLaunchFailure()) message.Report(*events_);
}

bool MessageProcessor::PauseBeforeResend() {
  uint32_t ms = kFirstResendPauseMs;
  // Doubles once per send after the first: with a first pause of P, one send gives P, two give 2P
  // and three give 4P, up to the maximum. The loop stops at that maximum, so a high count does not
  // keep doubling.
  for (int n = 1; n < sends_ && ms < kMaxResendPauseMs; ++n) ms *= 2;
  if (ms > kMaxResendPauseMs) ms = kMaxResendPauseMs;
  return pause(ms);
}

void MessageProcessor::Reconnect() {
  server_->MarkDisconnected();
  server_->Connect();
}

// True ends the run, either because the sends are used up or because the client is stopping. The
// first send of a run has no pause.
bool MessageProcessor::BuildRequest(BaseMessage& message) {
  if (sends_ > 0) {
    if (sends_ >= kMaxSendsPerRun) {
      ZORV_LOG(GetAgentLog(), kError)
          << "Agent request " << message.GetPath() << " given up after " << sends_ << " tries";
      ReportUnreachable(message, server_->GetAgentExePath());
      return true;
    }
    if (!PauseBeforeResend()) return true;
  }
  request_ = AgentRequest();
  message.BuildRequest(request_);
  server_->PrepareRequest(request_);
  message.state = kMessageSend;
  return false;
}

bool MessageProcessor::SendRequest(BaseMessage& message) {
  response_.Clear();
  // Counted before the outcome is known, so failed dispatches also use up the limit and lengthen
  // the pause.
  ++sends_;
  int result = server_->Dispatch(request_, response_);
  // A request cut short by the stop: the connection is not at fault, and
  // nothing is to be reported.
  if (result != DISPATCH_SENT && stopping_->load()) return true;
  if (result != DISPATCH_SENT) {
    ZORV_LOG(GetAgentLog(), kWarning)
        << "Agent request " << request_.method << " " << request_.path << " failed";
    server_->ToggleTransport();
    message.state = kMessageBuild;
    Reconnect();
    return false;
  }
  HandleStatus(message, response_.status);
  return false;
}

// Only picks the next state; the loop carries it out. Statuses not named here, such as 302 or 500,
// mark the message failed instead of sending it again.
void MessageProcessor::HandleStatus(BaseMessage& message, uint32_t status) {
  if (status >= 200 && status <= 299) {
    message.state = kMessageParse;
  } else if (status == 400 || status == 405) {
    if (message.CanRetry()) {
      message.state = kMessageBuild;
    } else {
      AgentErrorData error;
      error.target = kAgentTarget;
      error.code = kErrorBadRequest;
      events_->ReportError(error);
      message.state = kMessageFinished;
    }
  } else if (status == 401) {
    message.state = kMessageBuild;
    Reconnect();
  } else if (status == 404) {
    message.OnNotFound(*events_);
  } else {
    ZORV_LOG(GetAgentLog(), kWarning)
        << "Agent request " << request_.method << " " << request_.path << ": status " << status;
    message.MarkFailed(*events_);
  }
}

void MessageProcessor::ParseAnswer(BaseMessage& message) {
  std::string error;
  if (!ParsePayload(response_.body, answer_, &error)) {
    ZORV_LOG(GetAgentLog(), kWarning)
        << "Agent answer to " << request_.path << " refused: " << error;
    message.MarkFailed(*events_);
    return;
  }
  message.state = kMessageAnswer;
}

// A 2xx answer can still carry an error body, so that is tested first. ParseResponse has to move
// the state on: if it stayed at the answer state, the loop would handle the same answer again.
void MessageProcessor::HandleAnswer(BaseMessage& message) {
  int code = 0;
  if (GetErrorBodyCode(answer_.object, &code)) {
    message.ParseError(*events_, answer_.object);
    message.state = kMessageFinished;
  } else {
    message.ParseResponse(static_cast<int>(response_.status), answer_);
  }
}

void MessageProcessor::ReportResult(BaseMessage& message) {
  switch (message.GetReportKind()) {
    case kReportGameList:
      events_->ReportGameList(message.Uids());
      break;
    case kReportOwn:
      message.Report(*events_);
      break;
    default:
      break;
  }
  message.state = kMessageFinished;
}

bool MessageProcessor::ProcessStep(BaseMessage& message) {
  switch (message.state) {
    case kMessageNotStarted:
      message.Begin();
      return false;
    case kMessageBuild:
      return BuildRequest(message);
    case kMessageSend:
      return SendRequest(message);
    case kMessageParse:
      ParseAnswer(message);
      return false;
    case kMessageAnswer:
      HandleAnswer(message);
      return false;
    case kMessageReport:
      ReportResult(message);
      return false;
    case kMessageFinished:
      if (message.IsFinished()) message.OnFinished();
      return true;
    // Failed passes through finished, so OnFinished is also reached after a failure.
    case kMessageFailed:
      message.state = kMessageFinished;
      return false;
    default:
      // A state no step handles would spin the run: end it.
      ZORV_LOG(GetAgentLog(), kError)
          << "Agent request " << message.GetPath() << " in unknown state " << message.state;
      return true;
  }
}

}  // namespace Agent
