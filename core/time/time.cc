/*
 * Provides the process-wide time readings and converts between nanosecond stamps, FILETIME ticks
 * and calendar fields. Each reading fetches the shared Clock through GetClock, which builds it on
 * first use, and turns to the system calls when there is none. Calendar conversions pass through
 * FILETIME and the system's routines, while nanoseconds and the day of the year are worked out
 * here. Readers hold a plain pointer to the clock, so Shutdown has to come after other threads
 * have finished reading.
 */
#include "core/time/time.h"

#include <new>

#include "core/lock/lock.h"
#include "core/time/clock.h"
#include "core/util/module_registry.h"

namespace Korvath {
namespace Time {
namespace {

// Between these bounds (ticks - kFileTimeOfEpoch) * 100 fits a signed 64-bit value; FromFileTime
// tests them first, so its multiplication cannot overflow.
constexpr uint64_t kLowestFileTime = 33677863631452241ull;    // and below: kMinTimestamp
constexpr uint64_t kHighestFileTime = 218145304368547758ull;  // above: kMaxTimestamp
constexpr int32_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int32_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

Lock::OnceFlag g_clockOnce;
Clock* g_clock = nullptr;
TickCounter* g_ticks = nullptr;
bool g_shutDown = false;

void MakeClock(void*) {
  if (g_shutDown) return;
  // The tick counter comes first because the clock keeps a pointer to it. If either allocation
  // fails, g_clock stays null and readings use the system calls.
  g_ticks = new (std::nothrow) TickCounter(&DefaultPlatform());
  if (g_ticks) g_clock = new (std::nothrow) Clock(&DefaultPlatform(), g_ticks);
}

bool IsLeap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

Using::ModuleDeclaration g_declaration("Korvath::Time", Shutdown);
Using::ModuleUse g_use("Korvath::Time");

// Readings after shutdown (or when the clock could not be made) fall back to
// the system directly.
Clock* ClockOrNull() { return GetClock(); }

}  // namespace

// Returns a reference so that the pointer itself can be swapped. The once step has finished by
// then, so a later first use cannot overwrite a swapped-in clock.
Clock*& GetClock() {
  Lock::CallOnce(&g_clockOnce, MakeClock, nullptr);
  return g_clock;
}

Timestamp Now() {
  Clock* clock = ClockOrNull();
  if (clock) return clock->Now();
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return FromFileTime((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

uint64_t GetTickCount64() {
  Clock* clock = ClockOrNull();
  return clock ? clock->TickCount64() : GetTickCount();
}

uint64_t MonotonicNanoseconds() {
  Clock* clock = ClockOrNull();
  return clock ? clock->MonotonicNanoseconds() : uint64_t(GetTickCount()) * 1000000;
}

uint64_t MonotonicMicroseconds() {
  Clock* clock = ClockOrNull();
  return clock ? clock->MonotonicMicroseconds() : uint64_t(GetTickCount()) * 1000;
}

uint64_t MonotonicMilliseconds() {
  Clock* clock = ClockOrNull();
  return clock ? clock->MonotonicMilliseconds() : GetTickCount();
}

uint64_t MonotonicSeconds() {
  Clock* clock = ClockOrNull();
  return clock ? clock->MonotonicSeconds() : GetTickCount() / 1000;
}

uint64_t ToFileTime(Timestamp stamp) {
  Timestamp hundreds = stamp / 100;
  // Division truncates toward zero: -1 / 100 is 0 with remainder -1, so one is taken off and the
  // stamp lands in the tick before the epoch. -100 divides evenly and needs no step.
  if (stamp % 100 < 0) --hundreds;  // floor, also for negative stamps
  return static_cast<uint64_t>(hundreds + static_cast<int64_t>(kFileTimeOfEpoch));
}

Timestamp FromFileTime(uint64_t ticks) {
  if (ticks <= kLowestFileTime) return kMinTimestamp;
  if (ticks > kHighestFileTime) return kMaxTimestamp;
  return (static_cast<int64_t>(ticks) - static_cast<int64_t>(kFileTimeOfEpoch)) * 100;
}

bool ToCalendar(Timestamp stamp, Calendar* calendar) {
  const uint64_t ticks = ToFileTime(stamp);
  FILETIME fileTime;
  fileTime.dwLowDateTime = static_cast<DWORD>(ticks);
  fileTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME system;
  if (!FileTimeToSystemTime(&fileTime, &system)) return false;
  calendar->year = system.wYear;
  calendar->month = system.wMonth;
  calendar->day = system.wDay;
  calendar->hour = system.wHour;
  calendar->minute = system.wMinute;
  calendar->second = system.wSecond;
  // Taken from the stamp because SYSTEMTIME stops at milliseconds. For -1 the remainder becomes
  // 999999999, which matches the 23:59:59 that the floored FILETIME gives.
  int64_t nanoseconds = stamp % 1000000000;
  if (nanoseconds < 0) nanoseconds += 1000000000;
  calendar->nanoseconds = static_cast<int32_t>(nanoseconds);
  calendar->weekday = system.wDayOfWeek;
  // For 1 March 2000: 59 + 1 - 1, plus 1 for the leap day, is 60.
  calendar->dayOfYear = kDaysBeforeMonth[system.wMonth - 1] + system.wDay - 1 +
                        (system.wMonth > 2 && IsLeap(system.wYear) ? 1 : 0);
  return true;
}

Timestamp FromCalendar(const Calendar& calendar) {
  // Checked here: the system's own check differs between versions (and Wine).
  if (calendar.year < 1601 || calendar.year > 30827 || calendar.month < 1 || calendar.month > 12 ||
      calendar.day < 1 || calendar.hour < 0 || calendar.hour > 23 || calendar.minute < 0 ||
      calendar.minute > 59 || calendar.second < 0 || calendar.second > 59)
    return kMinTimestamp;
  const int32_t days =
      kDaysInMonth[calendar.month - 1] + (calendar.month == 2 && IsLeap(calendar.year) ? 1 : 0);
  if (calendar.day > days) return kMinTimestamp;
  SYSTEMTIME system = {};
  system.wYear = static_cast<WORD>(calendar.year);
  system.wMonth = static_cast<WORD>(calendar.month);
  system.wDay = static_cast<WORD>(calendar.day);
  system.wHour = static_cast<WORD>(calendar.hour);
  system.wMinute = static_cast<WORD>(calendar.minute);
  system.wSecond = static_cast<WORD>(calendar.second);
  FILETIME fileTime;
  if (!SystemTimeToFileTime(&system, &fileTime)) return kMinTimestamp;
  const Timestamp stamp =
      FromFileTime((uint64_t(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime);
  // Valid dates more than about 292 years from 2000 arrive here saturated; adding nanoseconds to
  // kMaxTimestamp would overflow.
  if (stamp == kMinTimestamp || stamp == kMaxTimestamp) return stamp;
  return stamp + calendar.nanoseconds;
}

void Shutdown() {
  GetClock();  // a clock still being made is finished first
  g_shutDown = true;
  // The clock goes before the tick counter it points to. The once flag is already spent, so
  // GetClock returns null from here on and does not build another.
  delete g_clock;
  g_clock = nullptr;
  delete g_ticks;
  g_ticks = nullptr;
}

}  // namespace Time
}  // namespace Korvath
