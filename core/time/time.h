// Time stamps, monotonic clocks and the conversions between time stamps,
// FILETIMEs and calendar fields. Every reading goes through the clock in use,
// which reads its platform table (tests swap in a clock of their own, see
// GetClock). All functions may be called from any thread.
#pragma once

#include <cstdint>

#include "core/time/time_platform.h"

namespace Korvath {
namespace Time {

// Nanoseconds since 2000-01-01 00:00:00 UTC.
using Timestamp = int64_t;

// FILETIME ticks (100 ns since 1601) of the time stamp 0.
constexpr uint64_t kFileTimeOfEpoch = 125911584000000000ull;
constexpr Timestamp kMinTimestamp = INT64_MIN;
constexpr Timestamp kMaxTimestamp = INT64_MAX;

struct Calendar {
  int32_t year;
  int32_t month;  // 1-12
  int32_t day;    // 1-31
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t nanoseconds;  // 0-999999999
  int32_t weekday;      // 0 = Sunday
  int32_t dayOfYear;    // 0-based
};

// Current wall-clock time.
Timestamp Now();

// Readings of a clock that never goes back.
uint64_t MonotonicNanoseconds();
uint64_t MonotonicMicroseconds();
uint64_t MonotonicMilliseconds();
uint64_t MonotonicSeconds();

// Milliseconds since boot, carried over the 32-bit counter's wrap.
uint64_t GetTickCount64();

// floor(stamp / 100) + kFileTimeOfEpoch.
uint64_t ToFileTime(Timestamp stamp);
// (ticks - kFileTimeOfEpoch) * 100, saturated to the 64-bit range.
Timestamp FromFileTime(uint64_t ticks);

// UTC calendar fields of a time stamp. False when the system cannot convert.
bool ToCalendar(Timestamp stamp, Calendar* calendar);
// The time stamp of calendar fields (weekday and day of the year ignored);
// kMinTimestamp for an invalid date.
Timestamp FromCalendar(const Calendar& calendar);

class Clock;
// The clock in use, created once on first use from the real platform calls
// (null after Shutdown). Tests swap in a clock of their own with
// Util::ScopedOverride<Clock*> (as ManualTime does) before they start threads.
Clock*& GetClock();

// Module shutdown: frees the global clock.
void Shutdown();

}  // namespace Time
}  // namespace Korvath
