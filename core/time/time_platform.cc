/*
 * Supplies the table of real Windows calls behind the global clock: six entries are the system
 * functions themselves, while RealVersion adapts the version query and leaves the caller's values
 * untouched when it fails.
 */
#include "core/time/time_platform.h"

#include "core/system/windows_version.h"

namespace Korvath {
namespace Time {
namespace {

bool RealVersion(uint32_t* major, uint32_t* minor) {
  DWORD a = 0, b = 0, platformId = 0;
  if (!System::ReadWindowsVersion(&a, &b, &platformId)) return false;
  *major = a;
  *minor = b;
  return true;
}

const Platform kDefault = {RealVersion,    ::QueryPerformanceFrequency, ::QueryPerformanceCounter,
                           ::GetTickCount, ::GetSystemTimeAsFileTime,   ::SetThreadPriority,
                           ::Sleep};

}  // namespace

const Platform& DefaultPlatform() { return kDefault; }

}  // namespace Time
}  // namespace Korvath
