/*
 * Turns state and restart numbers into their log texts through range-checked tables, and keeps one
 * state name for the whole process behind the analytics lock.
 */
#include "bootstrapper/bootstrap/bootstrap_state.h"

#include <mutex>

#include "analytics/events.h"

namespace Bootstrapper {

namespace {

// Indexed by the enumerator value, so the order must match BootstrapState from 0 to 13, with
// STATE_EXITING last.
const char* const kStateNames[] = {
    "STATE_CHECK_ENVIRONMENT", "STATE_RUN_AS_TEMPORARY",
    "STATE_EXTRACT_AGENT",     "STATE_START_AGENT",
    "STATE_CHECK_AGENT",       "STATE_UPDATE_AGENT",
    "STATE_CHECK_CLIENT",      "STATE_UPDATE_CLIENT",
    "STATE_LAUNCH_CLIENT",     "STATE_CHECK_UNREGISTERED_CLIENT",
    "STATE_INSTALL_CLIENT",    "STATE_SELECT_LANGUAGE",
    "STATE_TRIGGER_RESTART",   "STATE_EXITING",
};

const char* const kRestartNames[] = {"RESTART_RUN_SETUP", "RESTART_RUN_ORIGINAL",
                                     "RESTART_ELEVATE"};

// A local static is built on first use. The reference is unguarded, so callers must hold the lock.
std::string& CurrentStateName() {
  static std::string name;
  return name;
}

}  // namespace

const char* GetStateNameText(int32_t state) {
  if (state == STATE_INVALID_PROGRESS_STATE) return "STATE_INVALID_PROGRESS_STATE";
  if (state >= 0 && state <= STATE_EXITING) return kStateNames[state];
  return "Unknown";
}

const char* GetRestartReasonNameText(int32_t reason) {
  if (reason >= 0 && reason <= RESTART_ELEVATE) return kRestartNames[reason];
  return "Unknown";
}

void SetCurrentStateName(const std::string& name) {
  std::lock_guard<std::mutex> lock(Analytics::GetAnalyticsLock());
  CurrentStateName() = name;
}

std::string GetCurrentStateName() {
  std::lock_guard<std::mutex> lock(Analytics::GetAnalyticsLock());
  return CurrentStateName();
}

// The lock is a std::mutex and not recursive, so a caller that holds it must not use the locking
// getter.
std::string GetCurrentStateNameUnlocked() { return CurrentStateName(); }

}  // namespace Bootstrapper
