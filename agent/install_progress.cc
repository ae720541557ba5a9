/*
 * Merges an agent progress answer into a locked record and hands out copies of it. The tables pair
 * JSON member names with fields of one type, and UpdateProgress walks them, reading each value and
 * storing it through Assign. A member that is absent or cannot be read leaves its field as it was,
 * so a partial answer updates only what it carries. One `changed` flag gathers the result of all
 * the stores.
 */
#include "agent/install_progress.h"

#include "agent/payload_readers.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {

namespace {

// A JSON name and a pointer to the field it fills. To read another integer, add a row to the table
// below; the loop in UpdateProgress needs no change.
struct IntMember {
  const char* name;
  int ProgressFields::*field;
};

const IntMember kIntMembers[] = {
    {"state", &ProgressFields::state},
    {"error", &ProgressFields::error},
    {"time_playable", &ProgressFields::timePlayable},
    {"time_complete", &ProgressFields::timeComplete},
    {"download_rate", &ProgressFields::downloadRate},
};

struct DoubleMember {
  const char* name;
  double ProgressFields::*field;
};

const DoubleMember kDoubleMembers[] = {
    {"progress", &ProgressFields::progress},
    {"playable_progress", &ProgressFields::playableProgress},
};

struct BoolMember {
  const char* name;
  bool ProgressFields::*field;
};

const BoolMember kBoolMembers[] = {
    {"paused", &ProgressFields::paused},
    {"update_applied", &ProgressFields::updateApplied},
    {"critical_update", &ProgressFields::criticalUpdate},
};

struct Unsigned64Member {
  const char* name;
  uint64_t ProgressFields::*field;
};

const Unsigned64Member kUnsigned64Members[] = {
    {"download_remaining", &ProgressFields::downloadRemaining},
    {"size", &ProgressFields::size},
};

struct Unsigned64ArrayMember {
  const char* name;
  std::vector<uint64_t> ProgressFields::*field;
};

const Unsigned64ArrayMember kUnsigned64ArrayMembers[] = {
    {"download_total", &ProgressFields::downloadTotal},
    {"download_current", &ProgressFields::downloadCurrent},
    {"update_total", &ProgressFields::updateTotal},
    {"update_current", &ProgressFields::updateCurrent},
};

// Sets `changed` on a difference but never clears it, so one flag can pass through many calls and
// stay true after a single real change.
template <typename T>
void Assign(const T& value, T& field, bool& changed) {
  if (field == value) return;
  field = value;
  changed = true;
}

}  // namespace

// Returns only the ProgressFields part of the record, without its lock. The copy is complete
// before `hold` is released, so it cannot mix the values of two updates.
ProgressFields InstallProgressInfo::Snapshot() const {
  Korvath::Lock::ScopedSection hold(lock);
  return *this;
}

bool UpdateProgress(const json::Object& object, InstallProgressInfo& record) {
  Korvath::Lock::ScopedSection hold(record.lock);
  // Must come before the integer loop, which may overwrite `error`. With error 0 and an answer
  // carrying 2110, previousError becomes 0 and error 2110; a following answer without "error"
  // makes both 2110. This store does not set `changed`.
  record.previousError = record.error;
  bool changed = false;
  for (const IntMember& member : kIntMembers) {
    // Left uninitialised on purpose of the pattern used throughout: it is read only after the
    // reader has returned true.
    int32_t value;
    if (json::TryGetInt(object, member.name, value)) {
      Assign(static_cast<int>(value), record.*member.field, changed);
    }
  }
  json::Object::const_iterator details = object.Find("error_details");
  if (details != object.End() && details->element.IsObject()) {
    // A member that is not a string ends the read; what was read before it
    // is kept.
    std::map<std::string, std::string> read;
    // Takes the whole answer, not the member found above. The result starts empty and replaces the
    // stored map, so keys from an earlier error do not linger.
    ReadErrorDetails(object, read);
    Assign(read, record.errorDetails, changed);
  }
  for (const DoubleMember& member : kDoubleMembers) {
    double value;
    if (json::TryGetDouble(object, member.name, value)) Assign(value, record.*member.field, changed);
  }
  for (const Unsigned64Member& member : kUnsigned64Members) {
    uint64_t value;
    if (ReadUnsigned64(object, member.name, value)) Assign(value, record.*member.field, changed);
  }
  std::string message;
  if (json::TryGetString(object, "error_message", message)) {
    Assign(message, record.errorMessage, changed);
  }
  std::vector<double> thresholds;
  if (ReadDoubleArray(object, "thresholds", thresholds)) {
    Assign(thresholds, record.thresholds, changed);
  }
  for (const BoolMember& member : kBoolMembers) {
    bool value;
    if (json::TryGetBool(object, member.name, value)) Assign(value, record.*member.field, changed);
  }
  // Arrays are replaced as a whole, never merged by element; a difference in length or in one
  // element counts as a change.
  for (const Unsigned64ArrayMember& member : kUnsigned64ArrayMembers) {
    std::vector<uint64_t> values;
    if (ReadUnsigned64Array(object, member.name, values)) {
      Assign(values, record.*member.field, changed);
    }
  }
  return changed;
}

}  // namespace Agent
