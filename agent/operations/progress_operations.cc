/*
 * Runs the repair and the background download of an installed game, from the first request to the
 * events that tell of the end. The answer handlers move the state, update progress and game data
 * and raise flags; Report then turns flags and state into events. lastStatus holds the status last
 * reported, so Report sends a status event only when it changes. A finished job gets the never
 * period and needs a new trigger to run again.
 */
#include "agent/operations/progress_operations.h"

#include "agent/agent_events.h"
#include "agent/messages/base_message.h"
#include "agent/operations/operation_kinds.h"
#include "contrib/cajun/json/writer.h"

namespace Agent {

// ---- Shared ----

int ProgressOperation::GetResultCode() {
  if (!gameData->details->Snapshot().installed) return kMessageFinished;
  // Back to new before the request is built; a job left in the done state would send nothing.
  if (state == kOperationDone) state = kOperationNew;
  return kMessageBuild;
}

OperationStatus ProgressOperation::EndedStatus() const {
  // A requested cancel already counts as ended, before the agent has answered it.
  if (state != kOperationDone && state != kOperationCancel) return kStatusRunning;
  return cancelledByUser ? kStatusCancelled : kStatusNotRunning;
}

void ProgressOperation::ReportPausedError(AgentEvents& events) {
  // Both branches test one copy, so an update in between cannot pair an old error with a new
  // paused value.
  const ProgressFields now = progress->Snapshot();
  // An error that has not paused the job matches neither branch. For example, 3201 with paused is
  // reported, and a later 0 with 3201 as the previous error reports it cleared.
  if (now.error > 0 && now.paused) {
    AgentErrorData error;
    error.target = uid;
    error.code = now.error;
    // GetResultCode lets no request through for a game that is not installed.
    error.gameInstalled = true;
    events.ReportError(error);
  } else if (now.error == 0 && now.previousError >= 1) {
    events.ReportErrorCleared(uid, now.previousError);
  }
}

// ---- Repair ----

void RepairOperation::OnInitialResponse(int status, const ParsedData& answer) {
  if (status == 200) {
    state = kOperationPoll;
    SetOwnPeriod(kPollMs);
  }
  ReadResponsePath(answer, currentPath);
  flags |= kOperationStatusOnly;
}

void RepairOperation::OnPollResponse(int, const ParsedData& answer) {
  if (UpdateProgress(answer.object, *progress)) flags |= kOperationProgressChanged;
  if (UpdateServerData(answer.object, *gameData->details)) flags |= kOperationDetailsChanged;
  // Only the state is set: MarkDone would clear the running progress before Report has read it.
  // Report deals with the other two end codes itself.
  if (progress->Snapshot().state == kProgressFinishedRepair) state = kOperationDone;
}

void RepairOperation::OnCancelResponse(int, const ParsedData&) {
  MarkDone();
  flags |= kOperationDetailsChanged | kOperationProgressChanged;
}

bool RepairOperation::OnErrorBody(AgentEvents& events, const json::Object&, int) {
  events.ReportRepairFailed(uid);
  MarkDone();
  // Set along with the direct status event below, so a later Report does not send the same end
  // twice.
  lastStatus = kStatusNotRunning;
  events.ReportProgress(uid, kOpRepair, progress);
  events.ReportOperationStatus(uid, kOpRepair, kStatusNotRunning);
  // False lets the caller go on to report the error itself.
  return false;
}

void RepairOperation::MarkDone() {
  ClearRunningProgress(*progress);
  state = kOperationDone;
  SetOwnPeriod(kNeverPeriodMs);
}

void RepairOperation::Report(AgentEvents& events) {
  if (state >= kOperationPoll) {
    if (flags & kOperationProgressChanged) events.ReportProgress(uid, kOpRepair, progress);
    if (flags & kOperationDetailsChanged) events.ReportGameData(uid, gameData);
    const int progressState = progress->Snapshot().state;
    // The agent ends a repair with 1004, 1009 or 1100; each is its end.
    if (progressState == kProgressFinished || progressState == kProgressFinishedRegister ||
        (progressState == kProgressFinishedRepair && state == kOperationDone)) {
      state = kOperationDone;
      // The second argument is true only if the game was playable when the repair was asked for
      // and no longer is.
      events.ReportRepairComplete(uid, wasPlayable && !gameData->details->Snapshot().playable);
      TriggerRecord();
    }
  }
  // Taken after the block above, which may just have set the state to done; the last run thus
  // reports completion and ended status together.
  const OperationStatus status = EndedStatus();
  if (status != lastStatus) {
    lastStatus = status;
    events.ReportOperationStatus(uid, kOpRepair, status);
    if (status == kStatusRunning) events.ReportRepairStarted(uid);
  }
  ReportPausedError(events);
  // Must stay last, since it clears the progress read above.
  if (state == kOperationDone || state == kOperationCancel) MarkDone();
}

// ---- Background download ----

void BackfillOperation::BuildInitialRequest(AgentRequest& request) {
  json::Object body;
  // A resume needs both an error and a known job path: after error 3201 at "/backfill/u4/1",
  // {"paused": false} is posted to that path. Otherwise the job is started with uid and `enable`.
  if (progress->Snapshot().error != 0 && !currentPath.empty()) {
    body.Insert(json::Object::Member("paused", json::Boolean(false)));
    request.path = currentPath.c_str();
  } else {
    body.Insert(json::Object::Member("uid", json::String(uid)));
    body.Insert(json::Object::Member("background_download", json::Boolean(enable)));
    request.path = CurrentPath();
  }
  request.method = "POST";
  WriteBody(body, request);
}

void BackfillOperation::OnInitialResponse(int status, const ParsedData& answer) {
  if (status == 200) {
    state = kOperationPoll;
    SetOwnPeriod(kPollMs);
  } else if (status == 400) {
    MarkDone();
  }
  // The path serves the polls and also a later resume after an error.
  ReadResponsePath(answer, currentPath);
  flags |= kOperationStatusOnly;
}

void BackfillOperation::OnPollResponse(int, const ParsedData& answer) {
  if (UpdateProgress(answer.object, *progress)) flags |= kOperationProgressChanged;
  if (UpdateServerData(answer.object, *gameData->details)) flags |= kOperationDetailsChanged;
  switch (progress->Snapshot().state) {
    case kProgressFinishedUpdate:
      MarkDone();
      break;
    case kProgressFinishedRegister:
      TriggerRecord();
      MarkDone();
      break;
    case kProgressFinishedRepair:
      state = kOperationDone;
      break;
    default:
      break;
  }
}

bool BackfillOperation::OnErrorBody(AgentEvents& events, const json::Object&, int) {
  MarkDone();
  lastStatus = kStatusNotRunning;
  events.ReportOperationStatus(uid, kOpBackfill, kStatusNotRunning);
  events.ReportProgress(uid, kOpBackfill, progress);
  return false;
}

void BackfillOperation::MarkDone() {
  {
    Korvath::Lock::ScopedSection hold(progress->lock);
    // Otherwise ReportPausedError could still announce a cleared error for a job that has ended.
    // The progress itself is kept, so Report can send the final values.
    progress->previousError = 0;
  }
  state = kOperationDone;
  SetOwnPeriod(kNeverPeriodMs);
}

void BackfillOperation::Report(AgentEvents& events) {
  const OperationStatus status = EndedStatus();
  if (status != lastStatus) {
    lastStatus = status;
    events.ReportOperationStatus(uid, kOpBackfill, status);
    if (status == kStatusRunning) events.ReportBackfillStarted(uid);
    // Inside the status change, so one end is announced once.
    if (state == kOperationDone) events.ReportBackfillComplete(uid);
  }
  // Relies on the numeric order of the states; done lies above the limit too, so the last poll's
  // progress still goes out.
  if (state > kOperationAnswer) {
    if (flags & kOperationProgressChanged) events.ReportProgress(uid, kOpBackfill, progress);
    if (flags & kOperationDetailsChanged) events.ReportGameData(uid, gameData);
  }
  ReportPausedError(events);
}

}  // namespace Agent
