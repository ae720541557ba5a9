// The throughput meter: the total of fetched bytes and a ring of samples of
// it, at most one per 100 ms, from which a recent rate is computed. Times are
// the low 32 bits of Korvath::Time::MonotonicMilliseconds, compared as
// unsigned differences, so the meter keeps working across their wrap.
#pragma once

#include <cstdint>

#include "core/lock/lock.h"

namespace Korvath {
namespace Streaming {

struct ThroughputSample {
  uint64_t total;
  uint32_t time;
  bool used;
};

// Called with the three counters and the current rate (bytes per second).
using ThroughputHook = void (*)(uint64_t first, uint64_t second, uint64_t total, uint64_t rate);

class ThroughputMeter {
 public:
  static constexpr uint32_t kSampleCount = 51;
  static constexpr uint32_t kSampleIntervalMs = 100;
  static constexpr uint32_t kHookDelayMs = 5000;

  // Starts cleared, with the start time read now.
  ThroughputMeter();
  ThroughputMeter(const ThroughputMeter&) = delete;
  ThroughputMeter& operator=(const ThroughputMeter&) = delete;

  // Clears the counters, the ring, newest and the hook's enablement, and sets
  // the start time to now. Any thread.
  void Reset();

  // Adds `bytes` to the total; stores a sample when more than 100 ms have
  // passed since the newest one. With a sample stored, the hook set and
  // enabled, and at least 5 s since the start, calls the hook (outside the
  // meter's lock). Any thread.
  void Add(uint64_t bytes);

  // Bytes per second between the sample before the newest and the oldest
  // sample (or, with only those two, since the start); 0 when no bytes or no
  // time lie between them.
  uint64_t Rate();

  uint64_t Total();
  uint32_t Newest();
  ThroughputSample Sample(uint32_t index);

  void SetHook(ThroughputHook hook, bool enabled);

 private:
  uint64_t RateLocked() const;

  Lock::CriticalSection lock_;
  uint32_t startTime_ = 0;
  uint64_t counters_[3] = {0, 0, 0};  // only the third, total bytes, advances
  ThroughputSample samples_[kSampleCount] = {};
  uint32_t newest_ = 0;
  ThroughputHook hook_ = nullptr;
  bool hookEnabled_ = false;
};

// The process's meter, created once on first use.
ThroughputMeter& GetThroughputMeter();

// Adds fetched bytes to the process's meter. Any thread.
void AddThroughput(uint64_t bytes);
// Clears the process's meter and restarts its clock (at program start).
void ResetThroughput();

}  // namespace Streaming
}  // namespace Korvath
