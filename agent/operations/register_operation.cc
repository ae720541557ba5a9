/*
 * Registers an install with the agent and asks it for shortcuts. SetInstructions and SetTitle
 * store the caller's text and trigger the operation, whose start request is then built from it. A
 * registration answer either names a path, which is polled until the agent reports it registered,
 * or finishes the job at once. Both ways end in Finish, which has the games list and the game's
 * record fetched again if the answer names a result.
 */
#include "agent/operations/register_operation.h"

#include "agent/agent_events.h"
#include "agent/agent_log.h"
#include "agent/messages/base_message.h"
#include "agent/operations/operation_kinds.h"
#include "agent/records/server_data.h"
#include "contrib/cajun/json/exception.h"
#include "contrib/cajun/json/getters.h"
#include "contrib/cajun/json/reader.h"
#include "contrib/cajun/json/writer.h"

namespace Agent {

namespace {}  // namespace

// ---- Register ----

void RegisterOperation::BuildInitialRequest(AgentRequest& request) {
  json::Object body;
  // The URL wins when both are set; the text is then not looked at.
  if (!instructionsUrl.empty()) {
    body.Insert(json::Object::Member("instructions_url", json::String(instructionsUrl)));
  } else if (!instructionsText.empty()) {
    try {
      json::Reader::Read(instructionsText, body);
    } catch (const json::Exception&) {
      ZORV_LOG(GetAgentLog(), zorv::log::kWarning)
          << "Register: the install instructions of " << uid << " are not a JSON object";
      // Drops whatever was read before the error, so no half of the instructions is sent.
      body = json::Object();
    }
  }
  // Assigning through FindOrInsert replaces a "uid" the instructions may already hold.
  if (includeUid) body.FindOrInsert("uid") = json::String(uid);
  request.method = "POST";
  request.path = GetStaticPath();
  WriteBody(body, request);
}

void RegisterOperation::Finish(const ParsedData& answer) {
  // Done even without a "result_uri"; only the refresh below is skipped then.
  state = kOperationDone;
  std::string result;
  if (!json::TryGetString(answer.object, "result_uri", result)) return;
  resultPath = result;
  {
    Scoped<ServerData> details = gameData->details;
    // The lock is held for this one write and released before the policies are triggered.
    Korvath::Lock::ScopedSection hold(details->lock);
    details->loaded = false;
  }
  if (policyHandler) policyHandler->TriggerPolicy(PolicyKey(kGamesListPolicyKey));
  TriggerRecord();
}

void RegisterOperation::OnInitialResponse(int, const ParsedData& answer) {
  if (ReadResponsePath(answer, currentPath)) {
    state = kOperationPoll;
    SetOwnPeriod(kPollMs);
  } else {
    // An answer without a path to poll is taken as the final one.
    Finish(answer);
  }
  flags = kOperationProgressChanged;
}

void RegisterOperation::OnPollResponse(int, const ParsedData& answer) {
  // A missing "status" counts as still waiting. A number other than 1008 or 1009 changes neither
  // state nor flags, so the job is simply polled again.
  int32_t status = kStillWaiting;
  json::TryGetInt(answer.object, "status", status);
  if (status == kStillWaiting) {
    lastStatusCode = kStillWaiting;
    flags = kOperationStatusOnly;
  } else if (status == kRegistered) {
    Finish(answer);
    SetOwnPeriod(kNeverPeriodMs);
    flags = kOperationProgressChanged;
  }
}

bool RegisterOperation::OnErrorBody(AgentEvents& events, const json::Object&, int) {
  MarkDone();
  SetOwnPeriod(kNeverPeriodMs);
  events.ReportOperationStatus(uid, kOpRegister, kStatusNotRunning);
  return true;
}

void RegisterOperation::Report(AgentEvents& events) {
  if (state == kOperationDone) {
    events.ReportOperationStatus(uid, kOpRegister, kStatusNotRunning);
    return;
  }
  if (lastStatusCode == kStillWaiting) events.ReportStatusCode(uid, kStillWaiting);
  events.ReportOperationStatus(uid, kOpRegister, kStatusRunning);
}

void RegisterOperation::SetInstructions(int dataType, const std::string& text) {
  if (state == kOperationDone) {
    // An old URL left here would outrank a new text in BuildInitialRequest.
    instructionsText.clear();
    instructionsUrl.clear();
    resultPath.clear();
    state = kOperationNew;
  }
  // While a registration is under way, new instructions are dropped and nothing is triggered.
  if (state != kOperationNew) return;
  if (dataType == kInstructionsJson) {
    instructionsText = text;
  } else if (dataType == kInstructionsUrl) {
    instructionsUrl = text;
  }
  Trigger();
}

// ---- Create shortcut ----

int CreateShortcutOperation::GetResultCode() {
  // Without this a second SetTitle would send nothing, as a done operation builds no request.
  if (state == kOperationDone) state = kOperationNew;
  return kMessageBuild;
}

void CreateShortcutOperation::BuildInitialRequest(AgentRequest& request) {
  // The title is the caller's text: written as a JSON string, never pasted.
  json::Object body;
  body.Insert(json::Object::Member("uid", json::String(uid)));
  body.Insert(json::Object::Member("title", json::String(title)));
  request.method = "POST";
  request.path = GetStaticPath();
  WriteBody(body, request);
}

void CreateShortcutOperation::SetTitle(const std::string& newTitle) {
  // Stored before the trigger, so the request that becomes due carries the new title.
  title = newTitle;
  Trigger();
}

}  // namespace Agent
