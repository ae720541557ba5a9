// The base of the agent's long-running jobs for one game: start (or attach
// to) the job, answer its questions, poll it, cancel it. Each operation is
// run by an OperationMessage under a policy keyed by the operation; all of
// it happens on the "Policy Handler Thread".
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

#include "agent/connection/agent_request.h"
#include "agent/agent_types.h"
#include "agent/records/game_data.h"
#include "agent/messages/policy.h"
#include "agent/messages/policy_handler.h"
#include "agent/records_forward.h"
#include "contrib/cajun/json/object.h"
#include "core/util/ref_counted.h"

namespace Agent {

class AgentEvents;

enum OperationState : int {
  kOperationNew = 0,     // start the job
  kOperationAttach = 1,  // watch a job the agent already runs
  kOperationAnswer = 2,  // send the install answers
  kOperationPoll = 3,
  kOperationDone = 5,
  kOperationFailed = 6,  // uninstall only
  kOperationCancel = 7,  // cancel requested
};

// Report bits of the last answer.
enum OperationFlags : int {
  kOperationDetailsChanged = 1,
  kOperationProgressChanged = 2,
  kOperationNews = 4,  // playability or version news
  kOperationAnswersAccepted = 8,
  kOperationStatusOnly = 16,
};

class Operation : public Korvath::Lock::RefCounted {
 public:
  // `firstState` is kOperationNew, or kOperationAttach for an operation the
  // agent listed.
  Operation(const std::string& uid, const Scoped<GameData>& gameData, bool background,
            int firstState);
  ~Operation() override = default;

  virtual AgentOpType GetType() { return kOpIgnored; }
  virtual const char* GetName() = 0;
  virtual const char* GetStaticPath() = 0;
  // HTTP 404: the message's next state; the base starts over.
  virtual int Reset();
  // An error body; true when the kind handled it.
  virtual bool OnErrorBody(AgentEvents& events, const json::Object& object, int code);
  virtual void OnInitialResponse(int status, const ParsedData& answer) {}
  virtual void OnAttachResponse(int status, const ParsedData& answer) {}
  virtual void OnFormResponse(int status, const ParsedData& answer) {}
  virtual void OnPollResponse(int status, const ParsedData& answer) {}
  virtual void OnCancelResponse(int status, const ParsedData& answer);
  // The agent could not be reached: done, back to the kind's interval.
  virtual bool RescheduleNow();
  // "POST" on the current path with {"uid": <uid>}.
  virtual void BuildInitialRequest(AgentRequest& request);
  virtual void BuildAttachRequest(AgentRequest& request) { BuildPollRequest(request); }
  virtual void BuildFormRequest(AgentRequest&) {}
  virtual void BuildPollRequest(AgentRequest& request);
  virtual void BuildCancelRequest(AgentRequest& request);
  // The message's first state: skip (6) when done, else send (1).
  virtual int GetResultCode();
  virtual void Report(AgentEvents& events) = 0;
  virtual bool CancelByUser();
  // False when done; otherwise the next run sends "DELETE" on the current
  // path. A job the agent never named has nothing to cancel: it is done at
  // once.
  virtual bool Cancel();
  // HTTP 400 or 405: true sends again (two retries over the operation's
  // life); false ends the operation.
  virtual bool RetryOrGiveUp();
  virtual void MarkDone() { state = kOperationDone; }
  virtual uint32_t GetIntervalMs() { return kNeverPeriodMs; }

  // The static path in state 0, the agent's path otherwise.
  const char* CurrentPath();
  // "<uid> <name>", built on first use.
  const PolicyKey& GetPolicyKey();
  // SetPeriod of the operation's own policy, when it has a handler.
  void SetOwnPeriod(uint32_t ms);
  // Makes the operation's own policy due, when it has a handler.
  void Trigger();
  // Makes the game's record be fetched again, when it has a handler.
  void TriggerRecord();
  // `body` as the JSON writer's text into `requestBody`, which `request`
  // then sends.
  void WriteBody(const json::Object& body, AgentRequest& request);

  const std::string uid;
  int state;
  std::string currentPath;
  std::string requestBody;
  int flags = 0;
  bool background;
  bool cancelledByUser = false;
  int retryCount = 0;
  int retryLimit = 1;
  int noRetry = 0;
  Scoped<PolicyHandler> policyHandler;
  Scoped<GameData> gameData;

 private:
  std::optional<PolicyKey> policyKey_;
};

// An operation the client does not run: done from the start, sends nothing.
class IgnoredOperation : public Operation {
 public:
  IgnoredOperation(const std::string& uid, const Scoped<GameData>& gameData)
      : Operation(uid, gameData, true, kOperationDone) {}
  const char* GetName() override { return "ignored"; }
  const char* GetStaticPath() override { return "/"; }
  int Reset() override;
  int GetResultCode() override { return 6; }
  void Report(AgentEvents&) override {}
  bool Cancel() override { return false; }
};

}  // namespace Agent
