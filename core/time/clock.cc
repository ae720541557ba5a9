/*
 * Turns raw counter readings into wall-clock and monotonic time. The Clock constructor decides
 * once whether to use the performance counter; afterwards the readings either pass Counter through
 * Scale or fall back to the TickCounter and the system time. With the counter in use, wall time is
 * anchored at construction and moves with the counter alone, so later changes to the system time
 * do not show. The readings leave Clock's fields unchanged; TickCounter updates its own under a
 * lock.
 */
#include "core/time/clock.h"

#include <cmath>

namespace Korvath {
namespace Time {
namespace {

// Tick counter changes come every 10-16 ms; a counter that has not moved
// after this many passes is broken, and calibration gives up.
constexpr uint32_t kMaxSpinPasses = 5000000;
constexpr int kCalibrationRounds = 3;
constexpr double kMaxCalibrationError = 0.1;

// counter * units / frequency without the rounding of a double scale.
uint64_t Scale(int64_t counter, int64_t frequency, int64_t units) {
  if (counter < 0) counter = 0;
  // Only the remainder, less than one second's worth, meets the large factor, which keeps the
  // product within 64 bits. For 2500000 at 1000000 per second in milliseconds: 2 * 1000 + 500000 *
  // 1000 / 1000000 = 2500.
  return static_cast<uint64_t>((counter / frequency) * units +
                               (counter % frequency) * units / frequency);
}

}  // namespace

uint64_t TickCounter::Read() {
  while (lock_.fetch_add(1, std::memory_order_acquire) + 1 != 1) {
    lock_.fetch_sub(1, std::memory_order_relaxed);
    platform_->sleep(0);
  }
  // Must be read under the lock: if a thread stored an older reading after a newer one, the step
  // back would be taken for a wrap and add 2^32 ms.
  const uint32_t now = platform_->getTickCount();
  if (now < last_) base_ += uint64_t(1) << 32;
  last_ = now;
  const uint64_t result = base_ + last_;
  lock_.fetch_sub(1, std::memory_order_release);
  return result;
}

Clock::Clock(const Platform* platform, TickCounter* ticks) : platform_(platform), ticks_(ticks) {
  uint32_t major = 0, minor = 0;
  // An unreadable version counts as 0.0, which matches neither branch below and so selects the
  // tick counter.
  if (!platform_->getVersion(&major, &minor)) major = minor = 0;
  LARGE_INTEGER frequency = {};
  const bool haveFrequency =
      platform_->queryPerformanceFrequency(&frequency) && frequency.QuadPart > 0;
  if (haveFrequency) frequency_ = frequency.QuadPart;

  bool use = false;
  if (major >= 6) {
    use = haveFrequency;
  } else if (major == 5 && minor != 0) {
    use = haveFrequency && CalibrateFrequency();
  }
  if (!use) {
    frequency_ = 0;
    return;
  }
  usesCounter_ = true;
  const double f = static_cast<double>(frequency_);
  nsPerTick_ = 1e9 / f;
  usPerTick_ = 1e6 / f;
  msPerTick_ = 1e3 / f;
  sPerTick_ = 1.0 / f;
  counterAtStart_ = Counter();
  wallAtStart_ = SystemTime();
}

int64_t Clock::Counter() {
  LARGE_INTEGER value = {};
  platform_->queryPerformanceCounter(&value);
  return value.QuadPart;
}

Timestamp Clock::SystemTime() {
  FILETIME now = {};
  platform_->getSystemTimeAsFileTime(&now);
  return FromFileTime((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

bool Clock::WaitForTickChange(uint32_t from, uint32_t* now) {
  for (uint32_t pass = 0; pass < kMaxSpinPasses; ++pass) {
    platform_->setThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    *now = platform_->getTickCount();
    if (*now != from) return true;
  }
  return false;
}

bool Clock::CalibrateFrequency() {
  if (frequency_ <= 0) return false;
  uint32_t tick = 0;
  // Starts on a tick edge, so that each measured interval spans whole tick steps and not a part of
  // one.
  if (!WaitForTickChange(platform_->getTickCount(), &tick)) return false;
  int64_t counter = Counter();
  for (int round = 0; round < kCalibrationRounds; ++round) {
    uint32_t nextTick = 0;
    if (!WaitForTickChange(tick, &nextTick)) return false;
    const int64_t nextCounter = Counter();
    const double counterSeconds =
        static_cast<double>(nextCounter - counter) / static_cast<double>(frequency_);
    // The unsigned difference stays right when the tick counter wraps between the two readings.
    const double tickSeconds = static_cast<double>(nextTick - tick) / 1000.0;
    if (counterSeconds > 0 &&
        std::fabs(counterSeconds - tickSeconds) / counterSeconds < kMaxCalibrationError)
      return true;
    tick = nextTick;
    counter = nextCounter;
  }
  return false;
}

Timestamp Clock::Now() {
  if (!usesCounter_) return SystemTime();
  return wallAtStart_ +
         static_cast<Timestamp>(Scale(Counter() - counterAtStart_, frequency_, 1000000000));
}

uint64_t Clock::MonotonicNanoseconds() {
  if (!usesCounter_) return TickCount64() * 1000000;
  return Scale(Counter(), frequency_, 1000000000);
}

uint64_t Clock::MonotonicMicroseconds() {
  if (!usesCounter_) return TickCount64() * 1000;
  return Scale(Counter(), frequency_, 1000000);
}

uint64_t Clock::MonotonicMilliseconds() {
  if (!usesCounter_) return TickCount64();
  return Scale(Counter(), frequency_, 1000);
}

uint64_t Clock::MonotonicSeconds() {
  if (!usesCounter_) return TickCount64() / 1000;
  return Scale(Counter(), frequency_, 1);
}

}  // namespace Time
}  // namespace Korvath
