// The base of every request to the agent: the steps of one kind of request
// and the handling of its answer. The message processor drives a message
// through its states on the "Policy Handler Thread"; nothing here is
// touched by another thread.
#pragma once

#include <string>
#include <vector>

#include "agent/connection/agent_request.h"
#include "agent/agent_types.h"
#include "contrib/cajun/json/object.h"
#include "core/util/ref_counted.h"

namespace Agent {

class AgentEvents;

// The states of a message run.
enum MessageState : int {
  kMessageNotStarted = 0,
  kMessageBuild = 1,
  kMessageSend = 2,
  kMessageParse = 3,
  kMessageAnswer = 4,
  kMessageReport = 5,
  kMessageFinished = 6,
  kMessageFailed = 7,  // ends without a report
};

// What the processor does in the report state.
enum ReportKind : int {
  kReportNothing = 0,
  kReportGameList = 1,  // ReportGameList with Uids()
  kReportOwn = 2,       // the message's Report
};

class BaseMessage : public Korvath::Lock::RefCounted {
 public:
  ~BaseMessage() override = default;

  // The path the request is sent to; valid until the message changes.
  virtual const char* GetPath() { return "/"; }
  // Fills method, path and body of a request that was reset. The strings
  // stay owned by the message.
  virtual void BuildRequest(AgentRequest& request);
  // A 2xx answer that is not an error body; sets the next state.
  virtual void ParseResponse(int status, const ParsedData& answer);
  // An error body: reports it for no game in particular.
  virtual void ParseError(AgentEvents& events, const json::Object& object);
  virtual int GetReportKind() { return kReportNothing; }
  // Makes the message start from its first state at its next run.
  virtual void Rearm() { state = kMessageNotStarted; }
  virtual void Begin() { state = kMessageBuild; }
  virtual void Report(AgentEvents& events) = 0;
  // HTTP 404.
  virtual void OnNotFound(AgentEvents&) { state = kMessageFailed; }
  // An unexpected status, an answer that is not JSON, a fault of the run.
  virtual void MarkFailed(AgentEvents&) { state = kMessageFailed; }
  // HTTP 400 or 405: true sends the request again.
  virtual bool CanRetry() { return false; }
  virtual const std::string& Text() const { return text_; }
  // The agent could not be reached; true when the message still reports.
  virtual bool OnLaunchFailure() {
    state = kMessageFailed;
    return false;
  }
  virtual bool IsFinished() { return state == kMessageFinished; }
  virtual void OnFinished() {}
  // The uids reported with kReportGameList.
  virtual const std::vector<std::string>& Uids() const;

  int state = kMessageNotStarted;

 private:
  std::string text_;
};

// The "error" number of an answer when it marks an error body: 1, 2 or
// 2100 to 3003 after truncation. False for any other answer.
bool GetErrorBodyCode(const json::Object& object, int* code);

}  // namespace Agent
