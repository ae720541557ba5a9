/*
 * Supplies the default steps of a job: building its requests, cancelling it, ending it and
 * counting its retries. CurrentPath picks the path from the state, so the state must be right
 * before a request is built. A cancel answer, an agent out of reach and spent retries end the job
 * the same way: the kind's own interval is set, then MarkDone runs, which a subclass may extend.
 */
#include "agent/operations/operation.h"

#include "contrib/cajun/json/writer.h"

namespace Agent {

Operation::Operation(const std::string& uid, const Scoped<GameData>& gameData, bool background,
                     int firstState)
    : uid(uid), state(firstState), background(background), gameData(gameData) {}

int Operation::Reset() {
  state = kOperationNew;
  return 0;
}

int IgnoredOperation::Reset() {
  state = kOperationDone;
  return 6;
}

bool Operation::OnErrorBody(AgentEvents&, const json::Object&, int) { return false; }

void Operation::OnCancelResponse(int, const ParsedData&) {
  SetOwnPeriod(GetIntervalMs());
  MarkDone();
  // A nonzero value makes ParseResponse ask for a report, whatever status the DELETE got.
  flags = kOperationStatusOnly;
}

bool Operation::RescheduleNow() {
  SetOwnPeriod(GetIntervalMs());
  MarkDone();
  return true;
}

void Operation::BuildInitialRequest(AgentRequest& request) {
  // The uid comes from the agent's games list: written, never pasted.
  json::Object body;
  body.Insert(json::Object::Member("uid", json::String(uid)));
  request.method = "POST";
  request.path = CurrentPath();
  WriteBody(body, request);
}

void Operation::WriteBody(const json::Object& body, AgentRequest& request) {
  requestBody.clear();
  json::Writer::Write(body, requestBody);
  // The request borrows this buffer, so `requestBody` must stay unchanged until the request has
  // been sent.
  request.body = requestBody.c_str();
  request.bodyLength = static_cast<uint32_t>(requestBody.size());
}

void Operation::BuildPollRequest(AgentRequest& request) {
  request.method = "GET";
  request.path = CurrentPath();
}

void Operation::BuildCancelRequest(AgentRequest& request) {
  request.method = "DELETE";
  request.path = CurrentPath();
}

int Operation::GetResultCode() { return state == kOperationDone ? 6 : 1; }

bool Operation::CancelByUser() {
  cancelledByUser = true;
  return Cancel();
}

bool Operation::Cancel() {
  if (state == kOperationDone) return false;
  if (state == kOperationNew || currentPath.empty()) {
    // Nothing runs at the agent yet; a DELETE would go to the agent's root.
    MarkDone();
    return true;
  }
  state = kOperationCancel;
  return true;
}

bool Operation::RetryOrGiveUp() {
  if (noRetry == 0) {
    // The count before this call is what gets compared: with the default limit of 1, the first two
    // calls see 0 and 1 and return true, the third sees 2 and ends the job.
    const int before = retryCount++;
    if (retryLimit >= before) return true;
  }
  SetOwnPeriod(GetIntervalMs());
  MarkDone();
  return false;
}

const char* Operation::CurrentPath() {
  return state == kOperationNew ? GetStaticPath() : currentPath.c_str();
}

const PolicyKey& Operation::GetPolicyKey() {
  // GetName is pure virtual in this class, so the base constructor could not build the key. The
  // version check of uid u4 gets "u4 Version".
  if (!policyKey_) policyKey_.emplace(uid + " " + GetName());
  return *policyKey_;
}

void Operation::SetOwnPeriod(uint32_t ms) {
  if (policyHandler) policyHandler->SetPeriod(GetPolicyKey(), ms);
}

void Operation::Trigger() {
  if (policyHandler) policyHandler->TriggerPolicy(GetPolicyKey());
}

void Operation::TriggerRecord() {
  if (policyHandler) policyHandler->TriggerPolicy(gameData->key);
}

}  // namespace Agent
