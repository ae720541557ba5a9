/*
 * Checks the name tables at and just beyond their ends, and the name shared through the setter and
 * both getters.
 */
#include "bootstrapper/bootstrap/bootstrap_state.h"

#include <gtest/gtest.h>

#include <sstream>

#include "bootstrapper/bootstrap/bootstrap.h"

namespace Bootstrapper {
namespace {

TEST(StateNames, EnumeratorTextsAndUnknown) {
  EXPECT_STREQ("STATE_CHECK_ENVIRONMENT", GetStateNameText(STATE_CHECK_ENVIRONMENT));
  EXPECT_STREQ("STATE_CHECK_UNREGISTERED_CLIENT",
               GetStateNameText(STATE_CHECK_UNREGISTERED_CLIENT));
  EXPECT_STREQ("STATE_EXITING", GetStateNameText(STATE_EXITING));
  EXPECT_STREQ("STATE_INVALID_PROGRESS_STATE", GetStateNameText(-1));
  // The last state is 13, so 14 is the first value past the table.
  EXPECT_STREQ("Unknown", GetStateNameText(14));
  EXPECT_STREQ("Unknown", GetStateNameText(-2));
  std::ostringstream out;
  Bootstrap::GetRestartReasonName(out, RESTART_ELEVATE);
  // 3 is one past RESTART_ELEVATE. Both texts go into one stream, so they appear joined.
  Bootstrap::GetRestartReasonName(out, 3);
  EXPECT_EQ("RESTART_ELEVATEUnknown", out.str());
}

TEST(StateNames, CurrentStateNameIsShared) {
  SetCurrentStateName("STATE_LAUNCH_CLIENT");
  EXPECT_EQ("STATE_LAUNCH_CLIENT", GetCurrentStateName());
  // No other thread is running here, so reading without the lock is fine.
  EXPECT_EQ("STATE_LAUNCH_CLIENT", GetCurrentStateNameUnlocked());
}

}  // namespace
}  // namespace Bootstrapper
