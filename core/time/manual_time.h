// A clock that tests move by hand, so that no test waits for real time to
// pass: while a ManualTime lives, every reading of core/time/time.h (Now, the
// monotonic clocks, the tick count) comes from it. One at a time per process,
// made before the test starts threads; readings may come from any thread,
// Advance from the test's.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/time/clock.h"
#include "core/time/time.h"
#include "core/time/time_platform.h"
#include "core/util/scoped_override.h"

namespace Korvath {
namespace Time {

class ManualTime {
 public:
  // Starts at `start` on the wall clock and 1000 s of uptime.
  explicit ManualTime(Timestamp start = 0)
      : ticks_((Init(start), &Table())), clock_(&Table(), &ticks_), swap_(GetClock(), &clock_) {}
  ManualTime(const ManualTime&) = delete;
  ManualTime& operator=(const ManualTime&) = delete;

  void AdvanceMilliseconds(uint64_t ms) { AdvanceMicroseconds(ms * 1000); }
  void AdvanceMicroseconds(uint64_t us) { Micros() += us; }

 private:
  static std::atomic<uint64_t>& Micros() {
    static std::atomic<uint64_t> micros{0};
    return micros;
  }
  static Timestamp& Start() {
    static Timestamp start = 0;
    return start;
  }
  static void Init(Timestamp start) {
    Micros() = 1000000000ull;
    Start() = start;
  }
  static bool Version(uint32_t* major, uint32_t* minor) {
    *major = 6;
    *minor = 1;
    return true;
  }
  static BOOL WINAPI Frequency(LARGE_INTEGER* f) {
    f->QuadPart = 1000000;
    return TRUE;
  }
  static BOOL WINAPI Counter(LARGE_INTEGER* c) {
    c->QuadPart = static_cast<LONGLONG>(Micros().load());
    return TRUE;
  }
  static DWORD WINAPI Ticks() { return static_cast<DWORD>(Micros().load() / 1000); }
  // The wall clock at construction; later wall times follow the counter.
  static void WINAPI SystemTime(FILETIME* t) {
    const uint64_t ticks = ToFileTime(Start());
    t->dwLowDateTime = static_cast<DWORD>(ticks);
    t->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  }
  static BOOL WINAPI Priority(HANDLE, int) { return TRUE; }
  static void WINAPI NoSleep(DWORD) {}
  static const Platform& Table() {
    static const Platform table = {Version,    Frequency, Counter, Ticks,
                                   SystemTime, Priority,  NoSleep};
    return table;
  }

  TickCounter ticks_;
  Clock clock_;
  Util::ScopedOverride<Clock*> swap_;
};

}  // namespace Time
}  // namespace Korvath
