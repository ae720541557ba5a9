/*
 * Answers whether the user lacks administrator rights and whether an elevated restart can work.
 * IsElevationPossible asks IsAdministrator first, turns to the seclogon service just for a
 * non-administrator, and reads the elevation flags last. A platform call that fails ends as false
 * or as zero flags, so callers get no error detail.
 */
#include "core/security/elevation.h"

#include <stdint.h>

#include <memory>

#include "core/security/security_api.h"

namespace Korvath {
namespace Win32 {
namespace {

constexpr WORD kIsUserAnAdminOrdinal = 680;
constexpr DWORD kElevationUacEnabled = 0x1;
// QueryServiceConfigW never needs more than 8 KB.
constexpr DWORD kMaxServiceConfigSize = 8 * 1024;

using IsUserAnAdminFunction = BOOL(WINAPI*)();
using RtlQueryElevationFlagsFunction = LONG(NTAPI*)(DWORD*);

bool IsAdministrator() {
  const SecurityApi& api = GetSecurityApi();
  HMODULE shell32 = api.LoadLibraryW(L"shell32.dll");
  if (!shell32) return false;
  auto isAdmin = reinterpret_cast<IsUserAnAdminFunction>(reinterpret_cast<void*>(
      api.GetProcAddress(shell32, MAKEINTRESOURCEA(kIsUserAnAdminOrdinal))));
  const bool admin = isAdmin && isAdmin() != FALSE;
  api.FreeLibrary(shell32);
  return admin;
}

DWORD QueryElevationFlags() {
  const SecurityApi& api = GetSecurityApi();
  // GetModuleHandleW adds no reference, so ntdll is not freed here, unlike shell32 above.
  HMODULE ntdll = api.GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return 0;
  auto query = reinterpret_cast<RtlQueryElevationFlagsFunction>(
      reinterpret_cast<void*>(api.GetProcAddress(ntdll, "RtlQueryElevationFlags")));
  DWORD flags = 0;
  // A negative status is a failure; whatever the call wrote to flags is then dropped.
  if (!query || query(&flags) < 0) return 0;
  return flags;
}

}  // namespace

bool IsElevationNeeded() { return !IsAdministrator(); }

bool IsElevationPossible() {
  if (!IsAdministrator() && !IsSecondaryLogonAvailable()) return false;
  return (QueryElevationFlags() & kElevationUacEnabled) != 0;
}

bool IsSecondaryLogonAvailable() {
  const SecurityApi& api = GetSecurityApi();
  ApiServiceHandle manager(api.OpenSCManagerW(nullptr, nullptr, GENERIC_READ));
  if (!manager.Get()) return false;
  ApiServiceHandle service(api.OpenServiceW(manager.Get(), L"seclogon", SERVICE_QUERY_CONFIG));
  if (!service.Get()) return false;

  DWORD needed = 0;
  // The sizing call has no buffer, so this one failure is its expected outcome.
  if (api.QueryServiceConfigW(service.Get(), nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return false;
  // The lower bound keeps dwStartType inside the block; the upper one caps the allocation.
  if (needed < sizeof(QUERY_SERVICE_CONFIGW) || needed > kMaxServiceConfigSize) return false;
  // DWORD-aligned storage for the configuration record.
  std::unique_ptr<uint64_t[]> block(new uint64_t[(needed + 7) / 8]());
  // The block is rounded up to 8-byte units: needed 100 gives (100 + 7) / 8 = 13 units, 104 bytes.
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(block.get());
  DWORD got = 0;
  if (!api.QueryServiceConfigW(service.Get(), config, needed, &got)) return false;
  return config->dwStartType != SERVICE_DISABLED;
}

}  // namespace Win32
}  // namespace Korvath
