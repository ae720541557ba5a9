/*
 * Applies the agent's poll answers to a shared progress record and clears the running figures once
 * an operation has ended. Tables pair JSON member names with fields, so members of one type share
 * one loop or call, and the rest are read one by one in between. Both writers hold the record's
 * lock from start to end, and readers on other threads take a copy under the same lock.
 */
#include "agent/records/install_progress.h"

#include "agent/messages/payload_readers.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {

namespace {

// Member pointers let one loop reach the right field of whichever record is passed; a further int
// member needs a field and a row here.
const MemberField<ProgressFields, int> kIntMembers[] = {
    {"state", &ProgressFields::state},
    {"error", &ProgressFields::error},
    {"time_playable", &ProgressFields::timePlayable},
    {"time_complete", &ProgressFields::timeComplete},
    {"download_rate", &ProgressFields::downloadRate},
};

const MemberField<ProgressFields, double> kDoubleMembers[] = {
    {"progress", &ProgressFields::progress},
    {"playable_progress", &ProgressFields::playableProgress},
};

const MemberField<ProgressFields, bool> kBoolMembers[] = {
    {"paused", &ProgressFields::paused},
    {"update_applied", &ProgressFields::updateApplied},
    {"critical_update", &ProgressFields::criticalUpdate},
};

const MemberField<ProgressFields, uint64_t> kUnsigned64Members[] = {
    {"download_remaining", &ProgressFields::downloadRemaining},
    {"size", &ProgressFields::size},
};

const MemberField<ProgressFields, std::vector<uint64_t>> kUnsigned64ArrayMembers[] = {
    {"download_total", &ProgressFields::downloadTotal},
    {"download_current", &ProgressFields::downloadCurrent},
    {"update_total", &ProgressFields::updateTotal},
    {"update_current", &ProgressFields::updateCurrent},
};

}  // namespace

ProgressFields InstallProgressInfo::Snapshot() const {
  Korvath::Lock::ScopedSection hold(lock);
  // Returning the base type leaves out the lock and the reference-counted part. The copy is
  // complete before `hold` releases the lock.
  return *this;
}

bool UpdateProgress(const json::Object& object, InstallProgressInfo& record) {
  Korvath::Lock::ScopedSection hold(record.lock);
  // Set on each call, even without an "error" member, and not counted as a change. If 5 is stored
  // and 0 arrives, this becomes 5; the next answer makes it 0.
  record.previousError = record.error;
  bool changed = false;
  for (const auto& member : kIntMembers) {
    int32_t value;
    if (json::TryGetInt(object, member.name, value)) {
      AssignChanged(static_cast<int>(value), record.*member.field, changed);
    }
  }
  json::Object::const_iterator details = object.Find("error_details");
  if (details != object.End() && details->element.IsObject()) {
    // A member that is not a string ends the read; what was read before it
    // is kept.
    std::map<std::string, std::string> read;
    // The map is built apart and compared as a whole, so details missing from the new answer do
    // not linger in the record.
    ReadErrorDetails(object, read);
    AssignChanged(read, record.errorDetails, changed);
  }
  UpdateMembers(object, kDoubleMembers, json::TryGetDouble, record, changed);
  UpdateMembers(object, kUnsigned64Members, ReadUnsigned64, record, changed);
  std::string message;
  if (json::TryGetString(object, "error_message", message)) {
    AssignChanged(message, record.errorMessage, changed);
  }
  // Compared as a whole too: one differing threshold replaces the list.
  std::vector<double> thresholds;
  if (ReadDoubleArray(object, "thresholds", thresholds)) {
    AssignChanged(thresholds, record.thresholds, changed);
  }
  UpdateMembers(object, kBoolMembers, json::TryGetBool, record, changed);
  UpdateMembers(object, kUnsigned64ArrayMembers, ReadUnsigned64Array, record, changed);
  return changed;
}

void ClearRunningProgress(InstallProgressInfo& record) {
  // One hold covers all the resets, so a Snapshot sees either the running values or the cleared
  // ones, not a mix.
  Korvath::Lock::ScopedSection hold(record.lock);
  // The error fields are not touched, so how the operation ended can still be read afterwards.
  record.state = kProgressIdle;
  record.downloadRate = 0;
  record.downloadRemaining = 0;
  record.progress = 0;
  record.playableProgress = 0;
  record.timePlayable = 0;
  record.timeComplete = 0;
  record.updateApplied = false;
  record.criticalUpdate = false;
}

}  // namespace Agent
