/*
 * Takes one install or update from its first request through the agent's form and the progress
 * polls to its end. GetResultCode decides before each run whether to send a request or only
 * report; the response handlers then move `state`, set `flags` and choose the period, and Report
 * turns these into events. Report must come after the handlers, and it closes an ended operation
 * through MarkDone. The states are compared by size, so their numeric order matters.
 */
#include "agent/operations/install_operation.h"

#include "agent/agent_events.h"
#include "agent/records/install_answers.h"
#include "agent/operations/operation_kinds.h"
#include "agent/messages/payload_readers.h"
#include "contrib/cajun/json/array.h"
#include "contrib/cajun/json/getters.h"
#include "contrib/cajun/json/writer.h"

namespace Agent {

const char kAgentUpdateUid[] = "korvath_update_agent";

namespace {

// Progress states of a running install.
constexpr int kProgressPlayable = 1002;
constexpr int kProgressNeedsRecord = 1003;

bool IsFinishedState(int state) {
  return state == kProgressFinished || state == kProgressFinishedUpdate;
}

// 1004 is left out: it is an end, not work in progress.
bool IsWorkingState(int state) { return (state >= 1001 && state <= 1003) || state == 1005; }

}  // namespace

// `freshInstall` is stored rather than asked each time, because polls may update the game's
// details while the reports still have to tell how the install began.
InstallOperation::InstallOperation(const std::string& uid, const Scoped<GameData>& gameData,
                                   int firstState)
    : Operation(uid, gameData, false, firstState),
      form(new InstallForm),
      progress(new InstallProgressInfo),
      freshInstall(!gameData->details->Snapshot().installed) {}

bool InstallOperation::GameInstalled() const { return gameData->details->Snapshot().installed; }

const char* InstallOperation::GetStaticPath() { return GameInstalled() ? "/update" : "/install"; }

int InstallOperation::GetResultCode() {
  // The switch to polling waits for the next run, so that the report of the run that got the
  // answer still sees the old state. After accepted answers, for example, it reports the
  // acceptance but no running status yet.
  if (pendingPoll == kOperationPoll && state < kOperationPoll) {
    pendingPoll = 0;
    state = kOperationPoll;
  }
  switch (state) {
    case kOperationNew:
      // Without instructions a game that is not installed cannot be
      // installed: the report asks for them.
      return !GameInstalled() && instructionsPatchUrl.empty() ? kMessageReport : kMessageBuild;
    case kOperationPoll:
      // The end is already known, so no further poll is sent; Report finds the finished progress
      // and announces it.
      if (IsFinishedState(progress->Snapshot().state)) {
        state = kOperationDone;
        TriggerRecord();
        return kMessageReport;
      }
      return kMessageBuild;
    case kOperationDone:
      MarkDone();
      return kMessageFinished;
    default:
      return kMessageBuild;
  }
}

void InstallOperation::BuildInitialRequest(AgentRequest& request) {
  json::Object body;
  body.Insert(json::Object::Member("uid", json::String(uid)));
  if (!GameInstalled()) {
    body.Insert(json::Object::Member("instructions_patch_url", json::String(instructionsPatchUrl)));
    body.Insert(json::Object::Member("instructions_product", json::String(instructionsProduct)));
    json::Array dataset;
    // The entries have no names and are told apart by position: type, platform, uid, dataset, for
    // example "disk", "win", "u4", "enUS".
    dataset.Insert(json::String(InstallTypeName(installType)));
    dataset.Insert(json::String("win"));
    dataset.Insert(json::String(uid));
    dataset.Insert(json::String(instructionsDataset));
    body.Insert(json::Object::Member("instructions_dataset", dataset));
  }
  request.method = "POST";
  request.path = GetStaticPath();
  WriteBody(body, request);
}

void InstallOperation::BuildFormRequest(AgentRequest& request) {
  // Holds one record for the whole write, even if SetAnswers puts another in its place.
  Scoped<LocalRequestInfo> answers = gameData->answers;
  WriteAnswers(*answers, requestBody);
  request.method = "POST";
  request.path = currentPath.c_str();
  request.body = requestBody.c_str();
  request.bodyLength = static_cast<uint32_t>(requestBody.size());
}

// An answer without a form object leaves the current form in place.
void InstallOperation::TakeForm(const ParsedData& answer) {
  json::Object::const_iterator member = answer.object.Find("form");
  if (member == answer.object.End() || !member->element.IsObject()) return;
  // Filled completely before it takes the place of the old one.
  Scoped<InstallForm> fresh(new InstallForm);
  ReadForm(member->element.CastToObject(), *fresh);
  form = fresh;
}

void InstallOperation::OnInitialResponse(int status, const ParsedData& answer) {
  // 200 means nothing is asked and polling can follow; 201 brings a form to answer. Any other
  // status leaves `state` alone, so the first request is built again on the next run.
  if (status == 200) {
    pendingPoll = kOperationPoll;
    SetOwnPeriod(kPollMs);
  } else if (status == 201) {
    state = kOperationAnswer;
    TakeForm(answer);
  }
  ReadResponsePath(answer, currentPath);
  flags |= kOperationStatusOnly;
}

void InstallOperation::OnAttachResponse(int status, const ParsedData& answer) {
  if (status == 201) {
    state = kOperationAnswer;
    TakeForm(answer);
  } else if (status == 200) {
    state = kOperationPoll;
    SetOwnPeriod(kPollMs);
    // An attached job answers with its progress at once, so this answer is handled as a poll and
    // `state` moves now, not through `pendingPoll`.
    OnPollResponse(status, answer);
  }
  flags |= kOperationStatusOnly;
}

void InstallOperation::OnFormResponse(int status, const ParsedData& answer) {
  if (status == 200) {
    flags |= kOperationAnswersAccepted;
    pendingPoll = kOperationPoll;
    SetOwnPeriod(kPollMs);
  } else {
    // The agent asks again: wait for new answers.
    TakeForm(answer);
    // Stops the same answers from being sent over and over; the next run needs a trigger, such as
    // the one in Restart.
    SetOwnPeriod(kNeverPeriodMs);
  }
  flags |= kOperationStatusOnly;
}

void InstallOperation::OnPollResponse(int, const ParsedData& answer) {
  if (UpdateProgress(answer.object, *progress)) flags |= kOperationProgressChanged;
  bool playable = false;
  // Compared before UpdateServerData below, which is given the same details to change.
  if (json::TryGetBool(answer.object, "playable", playable) &&
      playable != gameData->details->Snapshot().playable) {
    flags |= kOperationNews;
  }
  if (UpdateServerData(answer.object, *gameData->details)) flags |= kOperationDetailsChanged;
}

void InstallOperation::OnCancelResponse(int, const ParsedData&) {
  double done, playableDone;
  {
    Korvath::Lock::ScopedSection hold(progress->lock);
    // MarkDone clears the running progress; the two fractions are kept aside and put back, so a
    // cancelled install still shows how far it came.
    done = progress->progress;
    playableDone = progress->playableProgress;
  }
  MarkDone();
  {
    Korvath::Lock::ScopedSection hold(progress->lock);
    progress->progress = done;
    progress->playableProgress = playableDone;
  }
  // Assigned, not added: whatever this run had flagged before is dropped.
  flags = kOperationDetailsChanged;
}

bool InstallOperation::OnErrorBody(AgentEvents& events, const json::Object&, int) {
  // Must come before MarkDone, which works out `freshInstall` anew.
  events.ReportInstallFailed(uid, freshInstall);
  MarkDone();
  // Set by hand because the status is reported right here; Report would otherwise see a change and
  // report it again.
  lastStatus = kStatusNotRunning;
  events.ReportOperationStatus(uid, kOpInstall, kStatusNotRunning);
  events.ReportProgress(uid, kOpInstall, progress);
  return false;
}

// May run more than once for the same end, since both Report and GetResultCode call it.
// `pendingPoll` has to be cleared: left set, it would make a later Restart jump from the first
// request straight to polling.
void InstallOperation::MarkDone() {
  pendingPoll = 0;
  state = kOperationDone;
  ClearRunningProgress(*progress);
  lastPlayable = false;
  freshInstall = !GameInstalled();
  SetOwnPeriod(GetIntervalMs());
}

void InstallOperation::Restart() {
  cancelledByUser = false;
  if (state == kOperationDone) {
    // The records are replaced by new objects, so holders of the old form or progress keep what
    // they had. With the patch URL cleared, a game that is not installed asks for its instructions
    // again.
    if (!gameData->details->Snapshot().loaded) {
      gameData->SetAnswers(new LocalRequestInfo);
      form = new InstallForm;
      instructionsPatchUrl.clear();
      progress = new InstallProgressInfo;
      freshInstall = true;
      lastPlayable = false;
    }
    state = kOperationNew;
    // A finished operation is back on its long interval and would otherwise start late.
    Trigger();
  } else if (state == kOperationCancel) {
    state = kOperationPoll;
    Trigger();
  } else if (state == kOperationAnswer) {
    Trigger();
  }
}

void InstallOperation::SetInstructions(const std::string& patchUrl, const std::string& product) {
  instructionsPatchUrl = patchUrl;
  instructionsProduct = product;
  Trigger();
}

void InstallOperation::SetDataset(const std::string& dataset) {
  instructionsDataset = dataset;
  Trigger();
}

void InstallOperation::SetExtra(const std::string& extra) {
  instructionsExtra = extra;
  Trigger();
}

void InstallOperation::Report(AgentEvents& events) {
  if (state == kOperationNew && instructionsPatchUrl.empty()) events.ReportInstructionsNeeded(uid);
  // Once the agent accepted the answers its form is no longer asked.
  if (state == kOperationAnswer && !(flags & kOperationAnswersAccepted)) {
    events.ReportInstallForm(uid, form);
  }
  const bool installed = GameInstalled();
  if (state == kOperationPoll) {
    if (flags & kOperationProgressChanged) events.ReportProgress(uid, kOpInstall, progress);
    if (flags & kOperationDetailsChanged) events.ReportGameData(uid, gameData);
    if (flags & kOperationNews) events.ReportPlayableChanged(uid);
    const ProgressFields now = progress->Snapshot();
    // A fresh install never counts as playable here; for an update only a change is reported, so
    // state 1002 in two polls gives one event.
    const bool playableNow = now.state == kProgressPlayable && !freshInstall;
    if (playableNow != lastPlayable) {
      lastPlayable = playableNow;
      if (playableNow) {
        events.ReportPlayable(uid);
      } else {
        events.ReportNotPlayable(uid);
      }
    }
    if (now.state == kProgressNeedsRecord && !installed) TriggerRecord();
    // From 0 to 3201 reports the error, from 3201 to 0 clears it, and from one error to another
    // does both, the clearing first.
    if (now.error != now.previousError) {
      if (now.previousError != 0) events.ReportErrorCleared(uid, now.previousError);
      if (now.error != 0) {
        AgentErrorData error;
        error.target = uid;
        error.code = now.error;
        error.details = now.errorDetails;
        error.message = TrimBlanks(now.errorMessage);
        error.gameInstalled = installed;
        events.ReportError(error);
      }
    }
  }
  if (flags & kOperationAnswersAccepted) events.ReportFormAccepted(uid);
  if (state > kOperationAnswer) {
    if (IsFinishedState(progress->Snapshot().state)) {
      // Set before the status is worked out below, so the same report also tells that the
      // operation no longer runs.
      state = kOperationDone;
      events.ReportInstallFinished(
          uid, std::to_string(gameData->details->Snapshot().currentVersion), freshInstall);
      TriggerRecord();
    }
    const bool ended = state == kOperationDone || state == kOperationCancel;
    const int status =
        ended ? (cancelledByUser ? kStatusCancelled : kStatusNotRunning) : kStatusRunning;
    // Each status is reported once, when it differs from the last one told.
    if (status != lastStatus) {
      lastStatus = status;
      events.ReportOperationStatus(uid, kOpInstall, static_cast<OperationStatus>(status));
    }
    if (status == kStatusRunning && IsWorkingState(progress->Snapshot().state) &&
        !startedReported) {
      startedReported = true;
      events.ReportInstallStarted(uid, freshInstall);
    }
  }
  // Last, because it clears the progress and renews `freshInstall`, which the reports above read.
  if (state == kOperationDone || state == kOperationCancel) MarkDone();
}

// Begins attached with its path already known, so no first request has to supply one.
AgentUpdateOperation::AgentUpdateOperation()
    : InstallOperation(kAgentUpdateUid, new GameData(kAgentUpdateUid), kOperationAttach) {
  currentPath = "/agent";
}

}  // namespace Agent
