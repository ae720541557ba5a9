/*
 * Runs the elevation answers against a scripted platform. The Elevation fixture swaps fakes into
 * the SecurityApi table; they take their script from g_machine and count in it what they open,
 * close and are asked. A test changes g_machine, calls a function and compares the answer, and the
 * fixture's destructor then checks that libraries and service handles are balanced. The last test
 * uses no fixture and so meets the real platform.
 */
#include "core/security/elevation.h"

#include <string.h>

#include <gtest/gtest.h>

#include "core/security/security_api.h"
#include "core/util/scoped_override.h"

namespace Korvath {
namespace Win32 {
namespace {

// What the fake platform plays.
struct FakeMachine {
  bool shell32 = true;
  bool adminExport = true;
  bool admin = false;
  bool ntdllExport = true;
  DWORD flags = 1;
  // A negative value makes the flags query count as failed, whatever flags holds.
  LONG flagsStatus = 0;
  bool manager = true;
  bool service = true;
  DWORD startType = SERVICE_DEMAND_START;

  // Shows how far IsElevationPossible got: 0 means that it ended before calling the flags export.
  int flagsAsked = 0;
  int libraries = 0;       // loaded minus freed
  int serviceHandles = 0;  // opened minus closed
};
FakeMachine g_machine;

// Made-up handle values that the fakes compare and hand back; nothing reads through them.
HMODULE const kShell32 = reinterpret_cast<HMODULE>(0x5100);
HMODULE const kNtdll = reinterpret_cast<HMODULE>(0x7700);
SC_HANDLE const kManager = reinterpret_cast<SC_HANDLE>(0x100);
SC_HANDLE const kService = reinterpret_cast<SC_HANDLE>(0x200);

BOOL WINAPI FakeIsUserAnAdmin() { return g_machine.admin; }
LONG NTAPI FakeQueryFlags(DWORD* flags) {
  ++g_machine.flagsAsked;
  *flags = g_machine.flags;
  return g_machine.flagsStatus;
}

HMODULE WINAPI FakeLoadLibraryW(LPCWSTR name) {
  if (_wcsicmp(name, L"shell32.dll") != 0 || !g_machine.shell32) return nullptr;
  ++g_machine.libraries;
  return kShell32;
}
BOOL WINAPI FakeFreeLibrary(HMODULE module) {
  --g_machine.libraries;
  return module == kShell32;
}
HMODULE WINAPI FakeGetModuleHandleW(LPCWSTR name) {
  return _wcsicmp(name, L"ntdll.dll") == 0 ? kNtdll : nullptr;
}
FARPROC WINAPI FakeGetProcAddress(HMODULE module, LPCSTR name) {
  // An export asked for by ordinal arrives as a small integer in the name pointer. IS_INTRESOURCE
  // has to be settled before strcmp, which would otherwise read from address 680.
  if (module == kShell32 && IS_INTRESOURCE(name) && reinterpret_cast<uintptr_t>(name) == 680 &&
      g_machine.adminExport)
    return reinterpret_cast<FARPROC>(FakeIsUserAnAdmin);
  if (module == kNtdll && !IS_INTRESOURCE(name) && strcmp(name, "RtlQueryElevationFlags") == 0 &&
      g_machine.ntdllExport)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(FakeQueryFlags));
  return nullptr;
}
SC_HANDLE WINAPI FakeOpenSCManagerW(LPCWSTR, LPCWSTR, DWORD) {
  if (!g_machine.manager) return nullptr;
  ++g_machine.serviceHandles;
  return kManager;
}
SC_HANDLE WINAPI FakeOpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  if (manager != kManager || wcscmp(name, L"seclogon") != 0 || !g_machine.service ||
      !(access & SERVICE_QUERY_CONFIG))
    return nullptr;
  ++g_machine.serviceHandles;
  return kService;
}
BOOL WINAPI FakeQueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size,
                                    LPDWORD needed) {
  // The record plus 64 bytes, so the size differs from the bare structure. The sizing call with
  // size 0 is refused and told this number; the second call passes it back and succeeds.
  const DWORD full = sizeof(QUERY_SERVICE_CONFIGW) + 64;
  if (service != kService) return FALSE;
  if (size < full) {
    *needed = full;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memset(config, 0, size);
  config->dwStartType = g_machine.startType;
  return TRUE;
}
BOOL WINAPI FakeCloseServiceHandle(SC_HANDLE) {
  --g_machine.serviceHandles;
  return TRUE;
}

class Elevation : public ::testing::Test {
 protected:
  // api_ is declared before swap_, so the table of fakes is complete when swap_ receives it.
  Elevation() : api_(MakeApi()), swap_(GetSecurityApi(), api_) { g_machine = FakeMachine(); }
  // Runs after each test of the fixture. A balance other than 0 means that something opened since
  // g_machine was last reset was left open or closed twice.
  ~Elevation() override {
    EXPECT_EQ(0, g_machine.libraries);
    EXPECT_EQ(0, g_machine.serviceHandles);
  }
  static SecurityApi MakeApi() {
    // Starts from the current table, so entries not replaced below keep their functions.
    SecurityApi api = GetSecurityApi();
    api.LoadLibraryW = FakeLoadLibraryW;
    api.FreeLibrary = FakeFreeLibrary;
    api.GetModuleHandleW = FakeGetModuleHandleW;
    api.GetProcAddress = FakeGetProcAddress;
    api.OpenSCManagerW = FakeOpenSCManagerW;
    api.OpenServiceW = FakeOpenServiceW;
    api.QueryServiceConfigW = FakeQueryServiceConfigW;
    api.CloseServiceHandle = FakeCloseServiceHandle;
    return api;
  }
  SecurityApi api_;
  Util::ScopedOverride<SecurityApi> swap_;
};

TEST_F(Elevation, AdministratorTestComesFromShell32Ordinal680) {
  const struct {
    bool shell32, adminExport, admin, needed;
  } cases[] = {
      {true, true, true, false},
      {true, true, false, true},
      {true, false, true, true},  // no export: not an administrator
      {false, true, true, true},  // no library: not an administrator
  };
  for (const auto& c : cases) {
    g_machine.shell32 = c.shell32;
    g_machine.adminExport = c.adminExport;
    g_machine.admin = c.admin;
    EXPECT_EQ(c.needed, IsElevationNeeded()) << c.shell32 << c.adminExport << c.admin;
  }
}

TEST_F(Elevation, PossibleFollowsAdministratorSecondaryLogonAndFlags) {
  const struct {
    bool admin;
    bool service;
    DWORD startType;
    bool ntdllExport;
    DWORD flags;
    LONG status;
    bool possible;
    int flagsAsked;
  } cases[] = {
      {true, false, 0, true, 1, 0, true, 1},  // administrators skip the service test
      {true, true, SERVICE_DISABLED, true, 1, 0, true, 1},
      {true, true, SERVICE_DEMAND_START, false, 1, 0, false, 0},  // no export: flags 0
      {true, true, SERVICE_DEMAND_START, true, 6, 0, false, 1},   // bit 0 clear
      {true, true, SERVICE_DEMAND_START, true, 1, -1, false, 1},  // failing call: flags 0
      {false, true, SERVICE_DISABLED, true, 1, 0, false, 0},      // flags never asked
      {false, false, 0, true, 1, 0, false, 0},
      {false, true, SERVICE_DEMAND_START, true, 1, 0, true, 1},
      {false, true, SERVICE_AUTO_START, true, 7, 0, true, 1},
      {false, true, SERVICE_AUTO_START, true, 0, 0, false, 1},
  };
  for (const auto& c : cases) {
    // A fresh machine for each row starts flagsAsked at 0, so the count compared below belongs to
    // this row alone. A non-administrator with SERVICE_DISABLED, for example, is refused by the
    // service test and the count stays 0.
    g_machine = FakeMachine();
    g_machine.admin = c.admin;
    g_machine.service = c.service;
    g_machine.startType = c.startType;
    g_machine.ntdllExport = c.ntdllExport;
    g_machine.flags = c.flags;
    g_machine.flagsStatus = c.status;
    // The pointer difference is the row's index, printed when the check fails.
    EXPECT_EQ(c.possible, IsElevationPossible()) << &c - cases;
    EXPECT_EQ(c.flagsAsked, g_machine.flagsAsked) << &c - cases;
  }
}

TEST_F(Elevation, SecondaryLogonNeedsManagerServiceAndAnEnabledStartType) {
  EXPECT_TRUE(IsSecondaryLogonAvailable());
  g_machine.startType = SERVICE_DISABLED;
  EXPECT_FALSE(IsSecondaryLogonAvailable());
  // Restores the start type, so the missing service is the sole reason for the next answer.
  g_machine = FakeMachine();
  g_machine.service = false;
  EXPECT_FALSE(IsSecondaryLogonAvailable());
  g_machine = FakeMachine();
  g_machine.manager = false;
  EXPECT_FALSE(IsSecondaryLogonAvailable());
}

TEST(ElevationOnThisMachine, AnswersWithoutCrashing) {
  // Under Wine the user is an administrator and there is no seclogon; on
  // Windows anything goes. Only the agreement of the two answers is fixed.
  const bool needed = IsElevationNeeded();
  // With no administrator and no seclogon, IsElevationPossible returns before it reads the flags,
  // so its answer is fixed whatever the machine's flags are.
  if (needed && !IsSecondaryLogonAvailable()) {
    EXPECT_FALSE(IsElevationPossible());
  }
}

}  // namespace
}  // namespace Win32
}  // namespace Korvath
