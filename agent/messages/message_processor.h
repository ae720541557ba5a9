// Drives messages through their states on the "Policy Handler Thread": one
// shared request, response and parsed answer serve every message.
//
// A run resends when the agent asks for it (401, a 400 or 405 the message
// may retry, a 404 that starts the message over) or when a request failed
// on every transport. Such resends are paced and bounded: before the n-th
// resend of a run the processor pauses kFirstResendPauseMs doubled n-1
// times (at most kMaxResendPauseMs), and a run that would send more than
// kMaxSendsPerRun requests ends as if the agent could not be reached. The
// policy then runs the message again at its next due time.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>

#include "agent/agent_events.h"
#include "agent/connection/agent_request.h"
#include "agent/connection/agent_server.h"
#include "agent/agent_types.h"
#include "agent/messages/base_message.h"
#include "agent/records_forward.h"
#include "core/lock/lock.h"

namespace Agent {

constexpr uint32_t kFirstResendPauseMs = 250;
constexpr uint32_t kMaxResendPauseMs = 5000;
constexpr int kMaxSendsPerRun = 6;

class MessageProcessor {
 public:
  // `server`, `events` and `stopping` outlive the processor. `stopping` is
  // the manager's flag; whoever sets it calls Wake.
  MessageProcessor(AgentServer* server, AgentEvents* events, const std::atomic<bool>* stopping);

  // Runs one message to its end: until a step ends the run or `stopping`.
  void RunMessage(const Scoped<BaseMessage>& message);
  // One state step; true when the run ended.
  bool ProcessStep(BaseMessage& message);

  // Ends a pause at once; any thread.
  void Wake() { wake_.Signal(); }

  // Waits `ms` before a resend; false when the run must end (stopping). The
  // default waits on the wake event; tests record instead of sleeping.
  std::function<bool(uint32_t ms)> pause;
  // Whether a file or folder exists; the default asks the system.
  std::function<bool(const std::string& path)> pathExists;

  // The shared records, for tests.
  const AgentRequest& request() const { return request_; }
  const ParsedData& answer() const { return answer_; }

 private:
  bool PauseBeforeResend();
  // The agent could not be reached: ReportError for "agent", then the
  // message's own handling.
  void ReportUnreachable(BaseMessage& message, const std::string& exePath);
  void Reconnect();

  // The steps of ProcessStep, one per message state. Those that return a
  // bool return true when the run ended.
  // Build: gives up after kMaxSendsPerRun sends, pauses before a resend,
  // builds the request and prepares it on the connection.
  bool BuildRequest(BaseMessage& message);
  // Send: dispatches the request; a failed dispatch toggles the transport
  // and reconnects, a received status goes to HandleStatus.
  bool SendRequest(BaseMessage& message);
  // The next state for an answer's HTTP status.
  void HandleStatus(BaseMessage& message, uint32_t status);
  // Parse: reads the answer's body as JSON.
  void ParseAnswer(BaseMessage& message);
  // Answer: an error body, or the message's own reading of the answer.
  void HandleAnswer(BaseMessage& message);
  // Report: reports the games list or the message's own events.
  void ReportResult(BaseMessage& message);

  AgentServer* server_;
  AgentEvents* events_;
  const std::atomic<bool>* stopping_;
  Korvath::Lock::Event wake_;
  AgentRequest request_;
  AgentResponse response_;
  ParsedData answer_;
  int sends_ = 0;  // requests sent in the current run
};

}  // namespace Agent
