// The clock behind the readings of core/time/time.h: the performance counter
// where it can be trusted (decided once by Windows version and, on XP and
// Server 2003, by calibration against the tick counter), else the tick
// counter and the system time.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/time/time.h"
#include "core/time/time_platform.h"

namespace Korvath {
namespace Time {

// GetTickCount carried to 64 bits under a spin lock. Any thread.
class TickCounter {
 public:
  explicit TickCounter(const Platform* platform) : platform_(platform) {}
  uint64_t Read();

 private:
  const Platform* platform_;
  uint32_t last_ = 0;
  uint64_t base_ = 0;
  std::atomic<int32_t> lock_{0};
};

class Clock {
 public:
  // Chooses the counter (see the file comment). The platform and the tick
  // counter must outlive the clock.
  Clock(const Platform* platform, TickCounter* ticks);

  Timestamp Now();
  uint64_t MonotonicNanoseconds();
  uint64_t MonotonicMicroseconds();
  uint64_t MonotonicMilliseconds();
  uint64_t MonotonicSeconds();
  uint64_t TickCount64() { return ticks_->Read(); }

  bool UsesPerformanceCounter() const { return usesCounter_; }
  int64_t Frequency() const { return frequency_; }

  // Accepts the counter when, over one of up to three tick intervals, its
  // elapsed time differs from the tick counter's by less than 10 percent.
  bool CalibrateFrequency();

 private:
  int64_t Counter();
  Timestamp SystemTime();
  // Spins until the tick counter leaves `from`; false when it does not move
  // within a bounded number of passes.
  bool WaitForTickChange(uint32_t from, uint32_t* now);

  // The scales of the counter; readings are computed in integers from the
  // frequency, so that they do not lose precision over long uptimes.
  double nsPerTick_ = 0;
  double usPerTick_ = 0;
  double msPerTick_ = 0;
  double sPerTick_ = 0;
  bool usesCounter_ = false;
  int64_t frequency_ = 0;
  int64_t counterAtStart_ = 0;
  Timestamp wallAtStart_ = 0;
  const Platform* platform_;
  TickCounter* ticks_;
};

}  // namespace Time
}  // namespace Korvath
