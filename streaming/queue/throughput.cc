/*
 * Counts moved bytes under one lock and keeps timed snapshots of the running total in a ring, from
 * which a rate is derived. Add stores a snapshot when the last is old enough and may then call the
 * hook, while Rate and the hook's figure share RateLocked, which expects the lock to be held.
 * Reset empties slot 0 and points newest_ at it, so the first snapshot lands in slot 1.
 */
#include "streaming/queue/throughput.h"

#include <new>

#include "core/time/time.h"

namespace Korvath {
namespace Streaming {
namespace {

constexpr uint32_t kTotal = 2;

uint32_t NowMs() { return static_cast<uint32_t>(Time::MonotonicMilliseconds()); }

uint32_t Next(uint32_t index) { return (index + 1) % ThroughputMeter::kSampleCount; }
uint32_t Previous(uint32_t index) {
  // The ring size is added before 1 is taken off so that index 0 gives 50 and the unsigned value
  // does not wrap.
  return (index + ThroughputMeter::kSampleCount - 1) % ThroughputMeter::kSampleCount;
}

// Bytes per second; 0 when nothing was moved or no time passed.
uint64_t PerSecond(uint64_t bytes, uint32_t ms) {
  if (bytes == 0 || ms == 0) return 0;
  // Multiplied before dividing so that rates below 1000 B/s do not read 0.
  if (bytes <= UINT64_MAX / 1000) return bytes * 1000 / ms;
  // Beyond that limit the product would overflow, so the division comes first and the lost
  // remainder is negligible at such sizes.
  return bytes / ms * 1000;
}

Lock::OnceFlag s_meterOnce;
ThroughputMeter* s_meter = nullptr;

void CreateMeter(void*) { s_meter = new (std::nothrow) ThroughputMeter(); }

}  // namespace

ThroughputMeter::ThroughputMeter() { Reset(); }

void ThroughputMeter::Reset() {
  Lock::ScopedSection hold(lock_);
  for (uint64_t& counter : counters_) counter = 0;
  for (ThroughputSample& sample : samples_) sample = ThroughputSample{};
  newest_ = 0;
  // Only the enablement is cleared; hook_ keeps its pointer, but SetHook must be called again
  // before it runs.
  hookEnabled_ = false;
  startTime_ = NowMs();
}

void ThroughputMeter::Add(uint64_t bytes) {
  ThroughputHook hook = nullptr;
  uint64_t counters[3];
  uint64_t rate = 0;
  {
    Lock::ScopedSection hold(lock_);
    counters_[kTotal] += bytes;
    const uint32_t now = NowMs();
    const ThroughputSample& newest = samples_[newest_];
    // The unsigned difference survives the wrap: from 2^32 - 100 to 1 it is 101. The used flag
    // lets the first add after a reset through whatever the clock reads.
    if (newest.used && now - newest.time <= kSampleIntervalMs) return;
    newest_ = Next(newest_);
    samples_[newest_] = ThroughputSample{counters_[kTotal], now, true};
    if (!hookEnabled_ || hook_ == nullptr || now - startTime_ < kHookDelayMs) return;
    hook = hook_;
    // Copied under the lock so that the hook gets matching figures and can call the meter itself
    // once the lock is gone.
    for (int i = 0; i < 3; ++i) counters[i] = counters_[i];
    rate = RateLocked();
  }
  hook(counters[0], counters[1], counters[2], rate);
}

uint64_t ThroughputMeter::RateLocked() const {
  uint32_t b = Previous(newest_);
  // The oldest used sample, searched forward from the one after the newest.
  uint32_t c = Next(newest_);
  while (c != b && !samples_[c].used) c = Next(c);
  while (b != c && !samples_[b].used) b = Previous(b);
  // In a full ring the two are 49 intervals apart: with 1000 bytes every 200 ms that is 49000
  // bytes in 9800 ms, or 5000 per second.
  if (b != c) {
    const ThroughputSample& later = samples_[b];
    const ThroughputSample& earlier = samples_[c];
    if (later.total <= earlier.total) return 0;
    return PerSecond(later.total - earlier.total, later.time - earlier.time);
  }
  // With one or two samples both searches end at b, and the sample after it is the newest, so its
  // whole total is measured from the start. Totals of 1000 at 500 ms and 10000 at 1000 ms give
  // 10000 per second.
  const ThroughputSample& after = samples_[Next(b)];
  if (!after.used) return 0;
  return PerSecond(after.total, after.time - startTime_);
}

uint64_t ThroughputMeter::Rate() {
  Lock::ScopedSection hold(lock_);
  return RateLocked();
}

uint64_t ThroughputMeter::Total() {
  Lock::ScopedSection hold(lock_);
  return counters_[kTotal];
}

uint32_t ThroughputMeter::Newest() {
  Lock::ScopedSection hold(lock_);
  return newest_;
}

ThroughputSample ThroughputMeter::Sample(uint32_t index) {
  Lock::ScopedSection hold(lock_);
  // An index outside the ring yields a cleared sample, whose used flag is false.
  return index < kSampleCount ? samples_[index] : ThroughputSample{};
}

void ThroughputMeter::SetHook(ThroughputHook hook, bool enabled) {
  Lock::ScopedSection hold(lock_);
  hook_ = hook;
  hookEnabled_ = enabled;
}

ThroughputMeter& GetThroughputMeter() {
  Lock::CallOnce(&s_meterOnce, &CreateMeter, nullptr);
  return *s_meter;
}

void AddThroughput(uint64_t bytes) { GetThroughputMeter().Add(bytes); }

void ResetThroughput() { GetThroughputMeter().Reset(); }

}  // namespace Streaming
}  // namespace Korvath
