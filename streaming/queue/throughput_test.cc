/*
 * Drives the throughput meter with a manual clock, so that sample times and rates can be checked
 * to the millisecond. In each test the clock is created before the meter is constructed or reset,
 * because the meter reads its start time at that moment. The tests cover when a sample is stored,
 * how the ring wraps, the rate, the 32-bit time wrap, the delayed hook and the reset.
 */
#include "streaming/queue/throughput.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/time/manual_time.h"
#include "core/time/time.h"

namespace Korvath {
namespace Streaming {
namespace {

uint32_t NowMs() { return static_cast<uint32_t>(Time::MonotonicMilliseconds()); }

// Collects by ring index, which stops being the order of time once the ring has wrapped.
std::vector<ThroughputSample> UsedSamples(ThroughputMeter& meter) {
  std::vector<ThroughputSample> used;
  for (uint32_t i = 0; i < ThroughputMeter::kSampleCount; ++i) {
    if (meter.Sample(i).used) used.push_back(meter.Sample(i));
  }
  return used;
}

TEST(ThroughputMeterTest, AddsWithinOneHundredMillisecondsStoreOneSample) {
  Time::ManualTime time;
  ThroughputMeter meter;
  meter.Add(10);
  // The first sample goes to index 1, since a new meter has index 0 as its empty newest.
  EXPECT_EQ(1u, meter.Newest());
  time.AdvanceMilliseconds(60);
  meter.Add(20);
  time.AdvanceMilliseconds(40);  // exactly 100 ms after the sample
  meter.Add(30);
  EXPECT_EQ(60u, meter.Total());
  ASSERT_EQ(1u, UsedSamples(meter).size());
  // The two later adds raised the total but left the stored sample as it was.
  EXPECT_EQ(10u, meter.Sample(1).total);

  // 101 ms after the sample is the first moment at which another one may be stored, and it carries
  // the bytes of the adds in between.
  time.AdvanceMilliseconds(1);
  meter.Add(5);
  EXPECT_EQ(2u, meter.Newest());
  EXPECT_EQ(65u, meter.Sample(2).total);
  EXPECT_EQ(NowMs(), meter.Sample(2).time);
}

TEST(ThroughputMeterTest, TheRingWrapsAfterFiftyOneSamples) {
  Time::ManualTime time;
  ThroughputMeter meter;
  for (int i = 1; i <= 51; ++i) {
    time.AdvanceMilliseconds(200);
    meter.Add(1000);
  }
  // The index runs from 1 to 50, and the 51st sample falls on 51 % 51 = 0.
  EXPECT_EQ(0u, meter.Newest());
  EXPECT_EQ(51000u, meter.Sample(0).total);
  EXPECT_EQ(1000u, meter.Sample(1).total);
  time.AdvanceMilliseconds(200);
  meter.Add(1000);
  EXPECT_EQ(1u, meter.Newest());
  // The 52nd sample overwrites index 1, the oldest, and the number of used samples stays at 51.
  EXPECT_EQ(52000u, meter.Sample(1).total);
  EXPECT_EQ(51u, UsedSamples(meter).size());
}

// Each step advances the clock by `advanceMs`, then adds `bytes`.
struct Step {
  uint32_t advanceMs;
  uint64_t bytes;
};

struct RateCase {
  const char* name;
  std::vector<Step> steps;
  uint64_t rate;
};

TEST(ThroughputMeterTest, ComputesTheRateOfTheTable) {
  std::vector<Step> fullRing;
  // 60 steps exceed the 51 places, so the oldest samples are gone when the rate is taken.
  for (int i = 0; i < 60; ++i) fullRing.push_back({200, 1000});
  // In the idle case the samples are 1000 at 200 ms, 2000 at 400, 3000 at 10400 and 4000 at 10600.
  // The last is left out, so 2000 bytes lie between 200 and 10400 ms, which gives 196 per second.
  const RateCase cases[] = {
      {"nothing fetched", {}, 0},
      {"one sample, against the start", {{500, 1000}}, 2000},
      {"two samples: the newest against the start", {{500, 1000}, {500, 9000}}, 10000},
      {"the newest sample is left out", {{200, 1000}, {200, 1000}, {200, 50000}}, 5000},
      {"below one kilobyte per second", {{1000, 500}}, 500},
      {"an idle period lowers the rate",
       {{200, 1000}, {200, 1000}, {10000, 1000}, {200, 1000}},
       2000 * 1000 / 10200},
      {"after the ring wrapped", fullRing, 5000},
      {"no bytes between the samples", {{200, 0}, {200, 0}, {200, 0}}, 0},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Time::ManualTime time;
    ThroughputMeter meter;
    for (const Step& step : c.steps) {
      time.AdvanceMilliseconds(step.advanceMs);
      meter.Add(step.bytes);
    }
    EXPECT_EQ(c.rate, meter.Rate());
  }
}

TEST(ThroughputMeterTest, KeepsWorkingAcrossTheMillisecondCounterWrap) {
  Time::ManualTime time;
  // The manual clock starts at 1000 s of uptime; stop 300 ms before 2^32 ms.
  time.AdvanceMilliseconds((uint64_t{1} << 32) - 1000000 - 300);
  ThroughputMeter meter;
  EXPECT_EQ(0xFFFFFFFFu - 299, NowMs());
  // The first sample is stored here, at 2^32 - 100.
  time.AdvanceMilliseconds(200);
  meter.Add(1000);
  time.AdvanceMilliseconds(100);  // the low 32 bits read 0 now
  meter.Add(1000);
  // The counter fell from near its maximum to 0, yet only 100 ms have passed, so no sample is due.
  EXPECT_EQ(1u, meter.Newest());
  time.AdvanceMilliseconds(1);
  meter.Add(1000);
  ASSERT_EQ(2u, meter.Newest());
  EXPECT_EQ(1u, meter.Sample(2).time);
  // A third sample is needed because the rate leaves out the newest. The one at time 1 then
  // becomes the later end of the measured interval.
  time.AdvanceMilliseconds(300);
  meter.Add(1000);
  ASSERT_EQ(3u, meter.Newest());
  // Between the samples at 2^32 - 100 and 1: 2000 bytes in 101 ms.
  EXPECT_EQ(2000u * 1000 / 101, meter.Rate());

  // A sample taken exactly at the wrap still counts.
  ThroughputMeter atZero;
  time.AdvanceMilliseconds((uint64_t{1} << 32) - NowMs());
  ASSERT_EQ(0u, NowMs());
  time.AdvanceMilliseconds(0);
  atZero.Add(1);
  EXPECT_TRUE(atZero.Sample(1).used);
  // Time 0 is a valid sample time, so an empty place can be told only by the used flag.
  EXPECT_EQ(0u, atZero.Sample(1).time);
  time.AdvanceMilliseconds(50);
  atZero.Add(1);
  // 50 ms later the sample at 0 still holds back a new one, which it would not if it were taken
  // for empty.
  EXPECT_EQ(1u, atZero.Newest());
}

struct HookCall {
  uint64_t first;
  uint64_t second;
  uint64_t total;
  uint64_t rate;
};
// The hook is a plain function pointer without a context argument, so its calls are recorded in a
// global that the test clears first.
std::vector<HookCall> g_hookCalls;

void RecordHook(uint64_t first, uint64_t second, uint64_t total, uint64_t rate) {
  g_hookCalls.push_back({first, second, total, rate});
}

TEST(ThroughputMeterTest, TheHookRunsOnANewSampleFiveSecondsAfterTheStart) {
  g_hookCalls.clear();
  Time::ManualTime time;
  ThroughputMeter meter;
  meter.SetHook(&RecordHook, true);
  time.AdvanceMilliseconds(4000);
  meter.Add(1000);
  time.AdvanceMilliseconds(999);
  // 4999 ms after the start a sample is stored, but the hook's delay is not yet over.
  meter.Add(1000);
  EXPECT_TRUE(g_hookCalls.empty());
  time.AdvanceMilliseconds(1);  // 5000 ms, but no new sample
  meter.Add(1000);
  EXPECT_TRUE(g_hookCalls.empty());
  time.AdvanceMilliseconds(200);
  meter.Add(1000);
  ASSERT_EQ(1u, g_hookCalls.size());
  EXPECT_EQ(0u, g_hookCalls[0].first);
  EXPECT_EQ(0u, g_hookCalls[0].second);
  EXPECT_EQ(4000u, g_hookCalls[0].total);
  // Nothing was added since the call, so the meter still computes the same rate: 1000 bytes
  // between 4000 and 4999 ms, or 1001 per second.
  EXPECT_EQ(meter.Rate(), g_hookCalls[0].rate);

  meter.SetHook(&RecordHook, false);
  time.AdvanceMilliseconds(200);
  // This add does store a sample, so only the cleared flag keeps the hook quiet.
  meter.Add(1);
  EXPECT_EQ(1u, g_hookCalls.size());

  // Reset clears the enablement and restarts the five seconds.
  meter.SetHook(&RecordHook, true);
  meter.Reset();
  // 6000 ms is past the delay counted from the reset, so a call would mean that the enablement had
  // survived.
  time.AdvanceMilliseconds(6000);
  meter.Add(1);
  EXPECT_EQ(1u, g_hookCalls.size());
}

TEST(ThroughputMeterTest, ResetClearsTheCountersAndTheRing) {
  Time::ManualTime time;
  ThroughputMeter meter;
  time.AdvanceMilliseconds(300);
  meter.Add(700);
  time.AdvanceMilliseconds(300);
  meter.Add(700);
  meter.Reset();
  EXPECT_EQ(0u, meter.Total());
  EXPECT_EQ(0u, meter.Newest());
  EXPECT_TRUE(UsedSamples(meter).empty());
  EXPECT_EQ(0u, meter.Rate());
  time.AdvanceMilliseconds(250);
  meter.Add(500);
  // 500 bytes in the 250 ms since the reset. Measured from the construction, 850 ms back, it would
  // be 588.
  EXPECT_EQ(2000u, meter.Rate());
}

TEST(ThroughputMeterTest, TheProcessMeterCountsAddThroughput) {
  Time::ManualTime time;
  // The process's meter is shared by the whole test program, so it is cleared before its total is
  // compared.
  ResetThroughput();
  AddThroughput(16384);
  AddThroughput(16384);
  EXPECT_EQ(32768u, GetThroughputMeter().Total());
  ResetThroughput();
  EXPECT_EQ(0u, GetThroughputMeter().Total());
}

}  // namespace
}  // namespace Streaming
}  // namespace Korvath
