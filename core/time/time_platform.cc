#include "core/time/time_platform.h"

namespace Korvath {
namespace Time {
namespace {

bool RealVersion(uint32_t* major, uint32_t* minor) {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&info)) return false;
#pragma GCC diagnostic pop
  *major = info.dwMajorVersion;
  *minor = info.dwMinorVersion;
  return true;
}

const Platform kDefault = {RealVersion,          ::QueryPerformanceFrequency,
                           ::QueryPerformanceCounter, ::GetTickCount,
                           ::GetSystemTimeAsFileTime, ::SetThreadPriority,
                           ::Sleep};

}  // namespace

const Platform& DefaultPlatform() { return kDefault; }

}  // namespace Time
}  // namespace Korvath
