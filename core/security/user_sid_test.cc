/*
 * Checks the SID lookup on the test process itself, on a child started from the same executable,
 * and on an id for which the lookup must fail.
 */
#include "core/security/user_sid.h"

#include <string>

#include <gtest/gtest.h>

#include "core/base/win32.h"

namespace {

using Korvath::Win32::GetCurrentUserSid;
using Korvath::Win32::GetProcessUserSid;

TEST(UserSid, TheCurrentUserHasAStringSid) {
  const std::string sid = GetCurrentUserSid();
  EXPECT_EQ(0u, sid.rfind("S-1-5-", 0)) << sid;
  std::string same;
  ASSERT_TRUE(GetProcessUserSid(GetCurrentProcessId(), same));
  EXPECT_EQ(sid, same);
}

TEST(UserSid, AnotherProcessOfTheSameUserHasTheSameSid) {
  wchar_t self[MAX_PATH * 4];
  ASSERT_NE(0u, GetModuleFileNameW(nullptr, self, MAX_PATH * 4));
  std::wstring cmd = std::wstring(L"\"") + self + L"\" --gtest_list_tests";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // A suspended child already has its token but runs no code, so it cannot exit before the query.
  ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                             nullptr, &si, &pi));
  std::string sid;
  const bool ok = GetProcessUserSid(pi.dwProcessId, sid);
  // The child is ended before the assertions, because a failing ASSERT_TRUE returns at once and
  // would leave it suspended.
  TerminateProcess(pi.hProcess, 0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ASSERT_TRUE(ok);
  EXPECT_EQ(GetCurrentUserSid(), sid);
}

TEST(UserSid, AProcessThatDoesNotExistGivesFalseAndLeavesTheOutput) {
  std::string sid = "kept";
  EXPECT_FALSE(GetProcessUserSid(0xFFFFFFF0u, sid));
  EXPECT_EQ("kept", sid);
}

}  // namespace
