// Progress of an install, update, repair or background download, read from
// the agent's poll answers.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "contrib/cajun/json/object.h"
#include "core/lock/lock.h"
#include "core/util/ref_counted.h"

namespace Agent {

// The agent's progress states in use.
enum ProgressState {
  kProgressIdle = 1000,
  kProgressFinished = 1004,
  kProgressFinishedRegister = 1009,
  kProgressFinishedRepair = 1100,
  kProgressFinishedUpdate = 1200,
};

// All zero or empty when made.
struct ProgressFields {
  int state = 0;                                    // "state"
  int error = 0;                                    // "error"
  std::map<std::string, std::string> errorDetails;  // "error_details"
  double progress = 0;                              // "progress"
  double playableProgress = 0;                      // "playable_progress"
  int timePlayable = 0;                             // "time_playable"
  int timeComplete = 0;                             // "time_complete"
  int downloadRate = 0;                             // "download_rate"
  uint64_t downloadRemaining = 0;                   // "download_remaining"
  std::string errorMessage;                         // "error_message"
  std::vector<double> thresholds;                   // "thresholds"
  bool paused = false;                              // "paused"
  bool updateApplied = false;                       // "update_applied"
  bool criticalUpdate = false;                      // "critical_update"
  uint64_t size = 0;                                // "size"
  std::vector<uint64_t> downloadTotal;              // "download_total"
  std::vector<uint64_t> downloadCurrent;            // "download_current"
  std::vector<uint64_t> updateTotal;                // "update_total"
  std::vector<uint64_t> updateCurrent;              // "update_current"
  int previousError = 0;                            // `error` as it was before the latest update
};

// Updated in place on the policy thread and handed to listeners, which may
// keep it: writers hold `lock`, and other threads read through Snapshot.
class InstallProgressInfo : public Korvath::Lock::RefCounted, public ProgressFields {
 public:
  InstallProgressInfo() = default;
  // A copy of the values, taken under the lock; any thread.
  ProgressFields Snapshot() const;

  mutable Korvath::Lock::CriticalSection lock;
};

// `previousError` := `error`; then every member of the table that is
// present with its kind is compared with the record and assigned when it
// differs. Returns true when anything changed.
bool UpdateProgress(const json::Object& object, InstallProgressInfo& record);

// An operation ended: the state becomes idle (1000) and the rate, the
// remaining bytes, both progress values, both times and the update flags
// are cleared; the rest is kept.
void ClearRunningProgress(InstallProgressInfo& record);

}  // namespace Agent
