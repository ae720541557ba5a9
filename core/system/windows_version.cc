/*
 * Reads the version through GetVersionExW and writes the outputs only on success.
 */
#include "core/system/windows_version.h"

namespace Korvath {
namespace System {

bool ReadWindowsVersion(DWORD* major, DWORD* minor, DWORD* platformId) {
  OSVERSIONINFOW info = {};
  // GetVersionExW tells the structure's variant by this size and fails without it.
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&info)) return false;
#pragma GCC diagnostic pop
  *major = info.dwMajorVersion;
  *minor = info.dwMinorVersion;
  *platformId = info.dwPlatformId;
  return true;
}

}  // namespace System
}  // namespace Korvath
