// The states of the bootstrap state machine and the reasons for a restart,
// with their log names, and the process-wide name of the current state.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace Bootstrapper {

enum BootstrapState : int32_t {
  STATE_INVALID_PROGRESS_STATE = -1,
  STATE_CHECK_ENVIRONMENT = 0,
  STATE_RUN_AS_TEMPORARY = 1,
  STATE_EXTRACT_AGENT = 2,
  STATE_START_AGENT = 3,
  STATE_CHECK_AGENT = 4,
  STATE_UPDATE_AGENT = 5,
  STATE_CHECK_CLIENT = 6,
  STATE_UPDATE_CLIENT = 7,
  STATE_LAUNCH_CLIENT = 8,
  STATE_CHECK_UNREGISTERED_CLIENT = 9,
  STATE_INSTALL_CLIENT = 10,
  STATE_SELECT_LANGUAGE = 11,
  STATE_TRIGGER_RESTART = 12,
  STATE_EXITING = 13,
};

enum RestartReason : int32_t {
  RESTART_RUN_SETUP = 0,
  RESTART_RUN_ORIGINAL = 1,
  RESTART_ELEVATE = 2,
};

// The enumerator text; "Unknown" for any other value.
const char* GetStateNameText(int32_t state);
const char* GetRestartReasonNameText(int32_t reason);

// The name of the state the main loop is in, read by the analytics error
// report from any thread. Both take the process-wide analytics lock.
void SetCurrentStateName(const std::string& name);
std::string GetCurrentStateName();
// The same for a caller that holds the analytics lock already.
std::string GetCurrentStateNameUnlocked();

}  // namespace Bootstrapper
