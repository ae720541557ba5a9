/*
 * Makes the operation for a type and implements two kinds, the version check and the game launch.
 * Both post a start request, take the job's path from the answer through ReadResponsePath and poll
 * that path until an answer shows that the job is over. The handlers note what happened in `flags`
 * or in private members, and Report turns that into events afterwards. A finished check starts
 * again when its policy runs, while launches are taken from the `pending` queue, whose front entry
 * stays there until its request has been answered or given up.
 */
#include "agent/operations/operation_kinds.h"

#include "agent/agent_events.h"
#include "agent/agent_log.h"
#include "agent/messages/base_message.h"
#include "agent/operations/install_operation.h"
#include "agent/operations/progress_operations.h"
#include "agent/operations/register_operation.h"
#include "agent/operations/uninstall_operation.h"
#include "agent/connection/transport.h"
#include "contrib/cajun/json/getters.h"
#include "contrib/cajun/json/writer.h"

namespace Agent {

namespace {

// The agent's progress state of a finished version check.
constexpr int32_t kVersionChecked = 1004;
// The agent's error that a version check is not possible now.
constexpr int kVersionNotAvailable = 2426;

}  // namespace

// `path` is written on success alone; when the member is missing or the path is refused, the
// caller's earlier value stays in place.
bool ReadResponsePath(const ParsedData& answer, std::string& path) {
  std::string text;
  if (!json::TryGetString(answer.object, "response_uri", text)) return false;
  if (!IsSafeAgentPath(text.c_str())) {
    ZORV_LOG(GetAgentLog(), zorv::log::kWarning) << "Operation: refused the agent's job path";
    return false;
  }
  path = text;
  return true;
}

Scoped<Operation> MakeOperation(AgentOpType type, const std::string& uid,
                                const Scoped<GameData>& gameData, bool isNew) {
  // Register takes no first state, so `isNew` makes no difference to it.
  const int first = isNew ? kOperationNew : kOperationAttach;
  switch (type) {
    case kOpVersion:
      return new VersionOperation(uid, gameData, first);
    case kOpExecute:
      return new ExecuteOperation(uid, gameData, first);
    case kOpInstall:
      return new InstallOperation(uid, gameData, first);
    case kOpRepair:
      return new RepairOperation(uid, gameData, first);
    case kOpUninstall:
      return new UninstallOperation(uid, gameData, first);
    case kOpDeleteInstallResource:
      return new DeleteInstallResourceOperation(uid, gameData, first);
    case kOpBackfill:
      return new BackfillOperation(uid, gameData, first);
    case kOpRegister:
      return new RegisterOperation(uid, gameData);
    case kOpCreateShortcut:
      return new CreateShortcutOperation(uid, gameData, first);
    default:
      // "move", "modify" and names not known are not run.
      return Scoped<Operation>();
  }
}

// ---- Version ----

int VersionOperation::GetResultCode() {
  const ServerFields details = gameData->details->Snapshot();
  if (!details.installed || details.updateMethod == kUpdateUnknown) {
    // Nothing to check; whoever waits for the check must see it end.
    MarkDone();
    return kMessageFinished;
  }
  // Unlike the base, a done check is not skipped: when the policy runs again after kRecheckMs,
  // state 5 goes back to 0 and the start request is sent anew.
  if (state == kOperationDone) state = kOperationNew;
  return kMessageBuild;
}

void VersionOperation::OnInitialResponse(int status, const ParsedData& answer) {
  // The status is tested first, so a 202 ends the check even when it names a path, and
  // `currentPath` is left alone.
  if (status == 200 && ReadResponsePath(answer, currentPath)) {
    state = kOperationPoll;
    SetOwnPeriod(kPollMs);
    return;
  }
  // No job to poll: the check ends here and runs again at its interval.
  ZORV_LOG(GetAgentLog(), zorv::log::kWarning)
      << "Version: the agent started no check for " << uid << " (HTTP " << status << ")";
  MarkDone();
  SetOwnPeriod(kRecheckMs);
}

void VersionOperation::OnPollResponse(int, const ParsedData& answer) {
  int32_t agentState = 0;
  // An unfinished job changes nothing: {"state": 1001} leaves the state at poll and the flags at
  // 0, so nothing is reported and the next poll follows after kPollMs.
  if (!json::TryGetInt(answer.object, "state", agentState) || agentState != kVersionChecked) return;
  bool playable = false;
  const bool hasPlayable = json::TryGetBool(answer.object, "playable", playable);
  bool needsRebase = false;
  const bool hasRebase = json::TryGetBool(answer.object, "needs_rebase", needsRebase);
  std::string localVersion;
  const bool hasLocal = json::TryGetString(answer.object, "local_version", localVersion);
  if (hasPlayable && !playable) flags |= kOperationNews;
  const ServerFields details = gameData->details->Snapshot();
  if (playable != details.playable || (hasLocal && localVersion != details.localVersion) ||
      (hasRebase && needsRebase != details.needsRebase)) {
    TriggerRecord();
  }
  if (UpdateServerData(answer.object, *gameData->details)) flags |= kOperationDetailsChanged;
  MarkDone();
  SetOwnPeriod(kRecheckMs);
}

bool VersionOperation::OnErrorBody(AgentEvents&, const json::Object&, int code) {
  MarkDone();
  // Returning true makes ParseError stop, so this code is not reported. Other codes return false
  // and become an error event there.
  if (code == kVersionNotAvailable) return true;
  SetOwnPeriod(kRecheckMs);
  return false;
}

void VersionOperation::Report(AgentEvents& events) {
  if (flags & kOperationDetailsChanged) events.ReportGameData(uid, gameData);
  if (flags & kOperationNews) {
    // Reads the record again because OnPollResponse has updated it by now; an answer with
    // "current_version" 8 is reported as 8.
    events.ReportVersion(uid, std::to_string(gameData->details->Snapshot().currentVersion));
  }
}

void VersionOperation::Refresh() {
  if (state == kOperationDone) state = kOperationNew;
  Trigger();
}

// ---- Execute ----

int ExecuteOperation::GetResultCode() {
  if (state == kOperationNew && pending.empty()) {
    MarkDone();
    return kMessageFinished;
  }
  return Operation::GetResultCode();
}

void ExecuteOperation::BuildInitialRequest(AgentRequest& request) {
  json::Object body;
  body.Insert(json::Object::Member("uid", json::String(uid)));
  // Needs a queued launch, which GetResultCode checks before anything is sent. The entry is read
  // here but not removed, so that the answer or a failure can still take it off the queue.
  const GameSession& launch = *pending.front();
  if (!launch.launchArguments.empty()) {
    json::Array arguments;
    for (const std::string& argument : launch.launchArguments) {
      arguments.Insert(json::String(argument));
    }
    body.Insert(json::Object::Member("launch_arguments", arguments));
  }
  if (!launch.binaryType.empty()) {
    body.Insert(json::Object::Member("binary_type", json::String(launch.binaryType)));
  }
  if (launch.run64bit) body.Insert(json::Object::Member("run64bit", json::Boolean(true)));
  request.method = "POST";
  request.path = GetStaticPath();
  WriteBody(body, request);
}

void ExecuteOperation::OnInitialResponse(int, const ParsedData& answer) {
  // Must come before StartNext, which would otherwise find the launch just answered and post it a
  // second time.
  pending.pop_front();
  if (ReadResponsePath(answer, currentPath)) {
    state = kOperationPoll;
    SetOwnPeriod(kPollMs);
  } else {
    // Launched, but there is no session to watch.
    launchedBlind_ = true;
    // Set directly because the state is still new at this point: MarkDone would take another entry
    // off the queue and lose a launch that was not yet sent.
    state = kOperationDone;
  }
  // With another launch queued this puts the state back to new, replacing the poll or done state
  // chosen above. The next request is then a POST, and the path just stored is not polled.
  StartNext();
  flags |= kOperationStatusOnly;
}

void ExecuteOperation::OnAttachResponse(int status, const ParsedData& answer) {
  if (status != 200) return;
  ReadSessions(answer);
  if (sessions.empty()) return;
  state = kOperationPoll;
  SetOwnPeriod(kPollMs);
  flags |= kOperationDetailsChanged;
}

void ExecuteOperation::OnPollResponse(int, const ParsedData& answer) {
  ReadSessions(answer);
  // Entries without a positive pid were left out by ReadSessions, so {"s1": {"pid": 0}} counts as
  // no session and ends the watch.
  if (!sessions.empty()) return;
  flags |= kOperationStatusOnly;
  state = kOperationDone;
  SetOwnPeriod(kNeverPeriodMs);
}

int ExecuteOperation::Reset() {
  // The state tells the two kinds of 404 apart: in state new the launch itself was refused, while
  // during polling the session has merely ended and no error is noted.
  if (state == kOperationNew && !pending.empty()) {
    launchRefused_ = true;
    pending.pop_front();
  }
  sessions.clear();
  state = kOperationDone;
  SetOwnPeriod(kNeverPeriodMs);
  // Asking for a report instead of a new start keeps OnNotFound from ending the operation with an
  // error of its own.
  return kMessageReport;
}

void ExecuteOperation::MarkDone() {
  // The front entry belongs to the request in flight only while the state is new. In the other
  // states it is a launch still waiting, which must stay queued.
  if (state == kOperationNew && !pending.empty()) pending.pop_front();
  state = kOperationDone;
}

void ExecuteOperation::Report(AgentEvents& events) {
  if (launchRefused_) {
    launchRefused_ = false;
    AgentErrorData error;
    error.target = uid;
    error.code = kErrorBadRequest;
    events.ReportError(error);
  }
  if (launchedBlind_) {
    // Cleared so that a later report does not repeat it. The general status below still follows,
    // so a lone launch without a path gives running and then not running.
    launchedBlind_ = false;
    events.ReportOperationStatus(uid, kOpExecute, kStatusRunning);
  }
  events.ReportOperationStatus(uid, kOpExecute,
                               state != kOperationDone ? kStatusRunning : kStatusNotRunning);
}

void ExecuteOperation::StartNext() {
  if (pending.empty()) return;
  state = kOperationNew;
  Trigger();
}

void ExecuteOperation::ReadSessions(const ParsedData& answer) {
  sessions.clear();
  for (const std::string& name : answer.memberNames) {
    json::Object::const_iterator member = answer.object.Find(name);
    // Members that are not objects are skipped: {"s1": {"pid": 4242}, "x": 3} yields one session.
    if (member == answer.object.End() || !member->element.IsObject()) continue;
    Scoped<GameSession> session(new GameSession);
    if (ReadSession(member->element.CastToObject(), *session) && session->pid > 0) {
      sessions.push_back(session);
    }
  }
}

}  // namespace Agent
