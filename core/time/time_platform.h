// The platform calls behind the clocks: the Windows version, the performance
// counter, the tick counter, the system time, the calibration's thread
// priority call and sleeping. A clock is built on one table; the clock in use
// has the real calls, and tests, whose machine cannot move the system's
// clocks, build a clock on a table of their own and swap it in.
#pragma once

#include <cstdint>

#include "core/base/win32.h"

namespace Korvath {
namespace Time {

struct Platform {
  // False when the version cannot be read.
  bool (*getVersion)(uint32_t* major, uint32_t* minor);
  BOOL(WINAPI* queryPerformanceFrequency)(LARGE_INTEGER* frequency);
  BOOL(WINAPI* queryPerformanceCounter)(LARGE_INTEGER* counter);
  DWORD(WINAPI* getTickCount)();
  void(WINAPI* getSystemTimeAsFileTime)(FILETIME* time);
  BOOL(WINAPI* setThreadPriority)(HANDLE thread, int priority);
  void(WINAPI* sleep)(DWORD milliseconds);
};

const Platform& DefaultPlatform();

}  // namespace Time
}  // namespace Korvath
