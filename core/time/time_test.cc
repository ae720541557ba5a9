/*
 * Checks the conversions at their edges, the clock over a scripted platform, the real clock under
 * several threads and the hand-moved ManualTime. Fake keeps its script in static members because a
 * Platform table holds plain function pointers, and the FakeClock fixture resets them before each
 * test. A test has to set version, frequency and tick behaviour before it builds a Clock, since
 * the constructor makes its choice from them. The race for the first global clock needs a process
 * that has not read the time yet, so it runs in a child.
 */
#include "core/time/time.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/time/clock.h"
#include "core/util/scoped_override.h"
#include "tests/support/child_process.h"

namespace Korvath {
namespace Time {
namespace {

// --- conversions ------------------------------------------------------------

TEST(TimeConversion, FileTimesUseFloorDivisionAndSaturate) {
  EXPECT_EQ(ToFileTime(0), 125911584000000000ull);
  // -1 and -100 fall in the tick just before the epoch and -101 in the one before that. Truncating
  // division would put -1 into the epoch's own tick.
  EXPECT_EQ(ToFileTime(-1), 125911583999999999ull);
  EXPECT_EQ(ToFileTime(-100), 125911583999999999ull);
  EXPECT_EQ(ToFileTime(-101), 125911583999999998ull);
  EXPECT_EQ(ToFileTime(199), 125911584000000001ull);
  EXPECT_EQ(FromFileTime(125911584000000000ull), 0);
  EXPECT_EQ(FromFileTime(125911584000000001ull), 100);
  EXPECT_EQ(FromFileTime(0), kMinTimestamp);
  EXPECT_EQ(FromFileTime(33677863631452241ull), kMinTimestamp);
  // 33677863631452242 - 125911584000000000 is -92233720368547758, and a hundred times that is the
  // lowest multiple of 100 that a 64-bit stamp can hold. One tick less has to saturate.
  EXPECT_EQ(FromFileTime(33677863631452242ull), -9223372036854775800LL);
  EXPECT_EQ(FromFileTime(218145304368547758ull), 9223372036854775800LL);
  EXPECT_EQ(FromFileTime(218145304368547759ull), kMaxTimestamp);
  EXPECT_EQ(FromFileTime(~0ull), kMaxTimestamp);
}

struct CalendarCase {
  Timestamp stamp;
  Calendar expected;
};

constexpr Timestamp kDay = 86400LL * 1000000000LL;

TEST(TimeConversion, CalendarFields) {
  // In order: the epoch, a Saturday; the nanosecond before it, on the last day of a common year; 1
  // March in a leap year and in a common year, the latter with 3723 s, or 01:02:03, and 123 ns;
  // and 1 January 1900, which lies 36524 days back because 1900 had no leap day.
  const CalendarCase cases[] = {
      {0, {2000, 1, 1, 0, 0, 0, 0, 6, 0}},
      {-1, {1999, 12, 31, 23, 59, 59, 999999999, 5, 364}},
      {60 * kDay, {2000, 3, 1, 0, 0, 0, 0, 3, 60}},
      {366 * kDay + 59 * kDay + 3723000000123LL, {2001, 3, 1, 1, 2, 3, 123, 4, 59}},
      {-36524 * kDay, {1900, 1, 1, 0, 0, 0, 0, 1, 0}},
  };
  for (const CalendarCase& c : cases) {
    Calendar got = {};
    ASSERT_TRUE(ToCalendar(c.stamp, &got)) << c.stamp;
    EXPECT_EQ(got.year, c.expected.year) << c.stamp;
    EXPECT_EQ(got.month, c.expected.month) << c.stamp;
    EXPECT_EQ(got.day, c.expected.day) << c.stamp;
    EXPECT_EQ(got.hour, c.expected.hour) << c.stamp;
    EXPECT_EQ(got.minute, c.expected.minute) << c.stamp;
    EXPECT_EQ(got.second, c.expected.second) << c.stamp;
    EXPECT_EQ(got.nanoseconds, c.expected.nanoseconds) << c.stamp;
    EXPECT_EQ(got.weekday, c.expected.weekday) << c.stamp;
    EXPECT_EQ(got.dayOfYear, c.expected.dayOfYear) << c.stamp;
  }
}

// 1 March has index 60 after a leap day and 59 otherwise. 2000 is divisible by 400 and has one;
// 1900 and 2100 are divisible only by 100 and have none.
TEST(TimeConversion, DayOfYearFollowsTheLeapRules) {
  struct {
    int32_t year;
    int32_t dayOfYear;
  } cases[] = {{2000, 60}, {2100, 59}, {2024, 60}, {1900, 59}, {2023, 59}};
  for (const auto& c : cases) {
    Calendar in = {c.year, 3, 1, 0, 0, 0, 0, 0, 0};
    Calendar out = {};
    ASSERT_TRUE(ToCalendar(FromCalendar(in), &out));
    EXPECT_EQ(out.dayOfYear, c.dayOfYear) << c.year;
  }
}

TEST(TimeConversion, CalendarRoundTrips) {
  // The fixed seed gives the same 2000 stamps on every run, so a failure can be repeated.
  unsigned seed = 99;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int64_t high = static_cast<int64_t>(seed) << 31;
    seed = seed * 1103515245u + 12345u;
    // Within about +-4900 years of 2000.
    const Timestamp stamp = (high ^ seed) % (1LL << 62) - (1LL << 61);
    Calendar fields = {};
    ASSERT_TRUE(ToCalendar(stamp, &fields));
    // Equality holds to the nanosecond although a FILETIME only resolves 100 ns: FromCalendar
    // converts whole seconds and adds the nanoseconds field itself.
    EXPECT_EQ(FromCalendar(fields), stamp);
  }
}

TEST(TimeConversion, InvalidDatesGiveTheMinimum) {
  const Calendar invalid[] = {
      {2000, 13, 1, 0, 0, 0, 0, 0, 0}, {2001, 2, 29, 0, 0, 0, 0, 0, 0},
      {2000, 2, 30, 0, 0, 0, 0, 0, 0}, {2100, 2, 29, 0, 0, 0, 0, 0, 0},
      {2000, 0, 1, 0, 0, 0, 0, 0, 0},  {2000, 1, 0, 0, 0, 0, 0, 0, 0},
      {2000, 1, 1, 24, 0, 0, 0, 0, 0}, {1500, 1, 1, 0, 0, 0, 0, 0, 0},
  };
  for (const Calendar& c : invalid)
    EXPECT_EQ(FromCalendar(c), kMinTimestamp) << c.year << "-" << c.month << "-" << c.day;
  // The real leap day must not be refused along with the false ones; it lies 31 + 28 = 59 days
  // after the epoch.
  EXPECT_EQ(FromCalendar({2000, 2, 29, 0, 0, 0, 0, 0, 0}), 59 * kDay);
}

// --- clocks over a fake platform ---------------------------------------------

struct Fake {
  static uint32_t major, minor;
  static bool haveFrequency;
  static int64_t frequency;
  static std::atomic<int64_t> counter;
  static std::vector<uint32_t> ticks;  // successive GetTickCount values
  static size_t nextTick;
  static uint32_t callsPerTick;  // calls before the tick counter moves
  static uint32_t calls;
  static uint32_t tickStep;
  static double counterPerTick;  // counter units per tick step
  static uint64_t systemTime;

  // The starting values fit together: 5000000 counts at 1 MHz are 5 s of uptime, 16000 counts per
  // step equal the 16 ms tick step, so calibration would agree exactly, and the system time stands
  // 1 s after the epoch.
  static void Reset() {
    major = 6;
    minor = 1;
    haveFrequency = true;
    frequency = 1000000;
    counter = 5000000;
    ticks.clear();
    nextTick = 0;
    callsPerTick = 0;
    calls = 0;
    tickStep = 16;
    counterPerTick = 16000;
    systemTime = kFileTimeOfEpoch + 10000000;  // 2000-01-01 00:00:01
  }

  static bool GetVersion(uint32_t* ma, uint32_t* mi) {
    *ma = major;
    *mi = minor;
    return true;
  }
  static BOOL WINAPI Frequency(LARGE_INTEGER* f) {
    f->QuadPart = frequency;
    return haveFrequency;
  }
  static BOOL WINAPI Counter(LARGE_INTEGER* c) {
    c->QuadPart = counter;
    return TRUE;
  }
  // A scripted list of values, else a counter that moves every
  // `callsPerTick` calls (0: never) and drags the performance counter along.
  static DWORD WINAPI TickCount() {
    if (nextTick < ticks.size()) return ticks[nextTick++];
    // Reset does not touch this value, so it carries over from test to test. Tests should compare
    // readings with each other and not with a fixed number.
    static uint32_t value = 1000;
    // With callsPerTick at 3, every third call moves both counters together, which lets the
    // calibration loop see tick edges without any real waiting.
    if (callsPerTick && ++calls % callsPerTick == 0) {
      value += tickStep;
      counter += static_cast<int64_t>(counterPerTick);
    }
    return value;
  }
  static void WINAPI SystemTime(FILETIME* t) {
    t->dwLowDateTime = static_cast<DWORD>(systemTime);
    t->dwHighDateTime = static_cast<DWORD>(systemTime >> 32);
  }
  static BOOL WINAPI Priority(HANDLE, int) { return TRUE; }
  static void WINAPI NoSleep(DWORD) {}

  static Platform Table() {
    // Filled by position, so the order must follow the fields of Platform.
    return {GetVersion, Frequency, Counter, TickCount, SystemTime, Priority, NoSleep};
  }
};
uint32_t Fake::major, Fake::minor;
bool Fake::haveFrequency;
int64_t Fake::frequency;
std::atomic<int64_t> Fake::counter;
std::vector<uint32_t> Fake::ticks;
size_t Fake::nextTick;
uint32_t Fake::callsPerTick, Fake::calls, Fake::tickStep;
double Fake::counterPerTick;
uint64_t Fake::systemTime;

class FakeClock : public ::testing::Test {
 protected:
  void SetUp() override { Fake::Reset(); }
  // The tick counter and clock in each test keep a pointer to this table; as a fixture member it
  // outlives the test body's locals.
  const Platform platform_ = Fake::Table();
};

TEST_F(FakeClock, VistaAndLaterUseTheCounterForEveryReading) {
  TickCounter ticks(&platform_);
  Clock clock(&platform_, &ticks);
  ASSERT_TRUE(clock.UsesPerformanceCounter());
  EXPECT_EQ(clock.Frequency(), 1000000);
  EXPECT_EQ(clock.MonotonicMilliseconds(), 5000u);
  EXPECT_EQ(clock.MonotonicMicroseconds(), 5000000u);
  EXPECT_EQ(clock.MonotonicNanoseconds(), 5000000000u);
  EXPECT_EQ(clock.MonotonicSeconds(), 5u);
  EXPECT_EQ(clock.Now(), 1000000000);
  // 250000 counts at 1 MHz are 250 ms, so Now moves from 1 s to 1.25 s after the epoch. The
  // changed system time must leave no trace, as it was read only at construction.
  Fake::counter += 250000;        // 250 ms later
  Fake::systemTime += 999999999;  // the system time is no longer read
  EXPECT_EQ(clock.Now(), 1250000000);
  EXPECT_EQ(clock.MonotonicMilliseconds(), 5250u);
}

TEST_F(FakeClock, NoFrequencyMeansNoCounter) {
  Fake::haveFrequency = false;
  TickCounter ticks(&platform_);
  Clock clock(&platform_, &ticks);
  EXPECT_FALSE(clock.UsesPerformanceCounter());
  EXPECT_EQ(clock.Frequency(), 0);
}

TEST_F(FakeClock, WindowsBeforeXpNeverUsesTheCounter) {
  // The fake still reports a usable frequency here, so the version alone causes the refusal: 4.0
  // and 5.0 reach neither branch that can accept the counter.
  for (uint32_t major : {4u, 5u}) {
    Fake::major = major;
    Fake::minor = 0;
    TickCounter ticks(&platform_);
    Clock clock(&platform_, &ticks);
    EXPECT_FALSE(clock.UsesPerformanceCounter()) << major;
  }
}

TEST_F(FakeClock, XpUsesTheCounterWhenCalibrationAgrees) {
  Fake::major = 5;
  Fake::minor = 1;
  Fake::callsPerTick = 3;
  // About 16800 counts are 16.8 ms against a tick step of 16 ms; the difference of 0.8 is some 4.8
  // percent of 16.8, below the limit of 10.
  Fake::counterPerTick = 16000 * 1.05;  // 5 percent fast: accepted
  TickCounter ticks(&platform_);
  Clock clock(&platform_, &ticks);
  EXPECT_TRUE(clock.UsesPerformanceCounter());
}

TEST_F(FakeClock, XpFallsBackToTheTickCountWhenCalibrationDisagrees) {
  Fake::major = 5;
  Fake::minor = 2;
  Fake::callsPerTick = 3;
  // 32 ms by the counter against 16 ms by the ticks is 50 percent off, and stays so in all three
  // rounds.
  Fake::counterPerTick = 16000 * 2.0;  // runs at twice the tick rate
  TickCounter ticks(&platform_);
  Clock clock(&platform_, &ticks);
  ASSERT_FALSE(clock.UsesPerformanceCounter());
  // The checks below read the tick counter several times and need the same value from each read.
  Fake::callsPerTick = 0;  // hold the tick counter still
  const uint64_t tick = clock.TickCount64();
  EXPECT_EQ(clock.MonotonicMilliseconds(), clock.TickCount64());
  EXPECT_EQ(clock.MonotonicNanoseconds(), clock.TickCount64() * 1000000);
  EXPECT_EQ(clock.MonotonicSeconds(), tick / 1000);
  EXPECT_EQ(clock.Now(), 1000000000);  // the system time
}

// Calibration must give up after its bounded number of passes; without that bound the constructor
// would spin here forever.
TEST_F(FakeClock, CalibrationEndsWhenTheTickCounterNeverMoves) {
  Fake::major = 5;
  Fake::minor = 1;
  Fake::callsPerTick = 0;
  TickCounter ticks(&platform_);
  Clock clock(&platform_, &ticks);
  EXPECT_FALSE(clock.UsesPerformanceCounter());
}

TEST_F(FakeClock, TickCountCarriesOverTheWrap) {
  // 5 after 4294967290 is a wrap and gives 2^32 + 5. 7 is an ordinary step. 3 after 7 goes back
  // again and counts as a second wrap: 2^33 + 3 = 8589934595.
  Fake::ticks = {4294967290u, 5u, 7u, 3u};
  TickCounter ticks(&platform_);
  EXPECT_EQ(ticks.Read(), 4294967290ull);
  EXPECT_EQ(ticks.Read(), 4294967301ull);
  EXPECT_EQ(ticks.Read(), 4294967303ull);
  EXPECT_EQ(ticks.Read(), 8589934595ull);
}

TEST_F(FakeClock, ASwappedInClockDrivesTheGlobalReadings) {
  const Timestamp realNow = Now();
  {
    TickCounter ticks(&platform_);
    Clock clock(&platform_, &ticks);
    // Declared last so that it is destroyed first: the global pointer must stop naming this clock
    // before the clock itself goes.
    Util::ScopedOverride<Clock*> swap(GetClock(), &clock);
    EXPECT_EQ(MonotonicMilliseconds(), 5000u);
    Fake::counter += 1500000;
    EXPECT_EQ(MonotonicMilliseconds(), 6500u);
    EXPECT_EQ(Now(), 2500000000);
  }
  EXPECT_GE(Now(), realNow);
}

// --- the real clock -----------------------------------------------------------

TEST(Clock, MonotonicReadingsNeverGoBackAcrossThreads) {
  std::atomic<int> backwards{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      uint64_t lastNs = 0, lastMs = 0;
      for (int i = 0; i < 20000; ++i) {
        const uint64_t ns = MonotonicNanoseconds();
        const uint64_t ms = MonotonicMilliseconds();
        // Each thread compares readings only with its own earlier ones, and each unit with itself,
        // because the two are scaled from separate counter reads.
        if (ns < lastNs || ms < lastMs) ++backwards;
        lastNs = ns;
        lastMs = ms;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_NE(GetClock(), nullptr);
  // The margin covers the time between the two reads, whose order within the comparison is not
  // fixed.
  EXPECT_GE(GetTickCount64(), static_cast<uint64_t>(GetTickCount()) - 1000);
}

TEST(Clock, NowIsCloseToTheSystemTime) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const Timestamp system = FromFileTime((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  // Now has followed the performance counter since the clock was made and may have drifted from
  // the system time, so 2 s of difference are allowed.
  EXPECT_LT(std::llabs(Now() - system), 2000000000LL);
}

// The first readings of a process race to make the clock: one clock serves
// them all.
TEST_CHILD(ClockFirstUseRace) {
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own element, so the writes
  // need no lock.
  std::vector<Clock*> seen(16, nullptr);
  std::atomic<int> ready{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([i, &seen, &ready] {
      // Each thread counts itself in and waits for the other fifteen, so that the first readings
      // fall as close together as possible.
      ready.fetch_add(1);
      while (ready.load() < 16) SwitchToThread();
      MonotonicMilliseconds();
      seen[i] = GetClock();
    });
  }
  for (auto& t : threads) t.join();
  for (Clock* clock : seen)
    if (!clock || clock != seen[0]) return 1;
  // Comes after the joins, so no thread can still be using the clock that it deletes.
  Shutdown();
  // After the shutdown readings come straight from the system.
  return MonotonicMilliseconds() > 0 && GetClock() == nullptr ? 0 : 2;
}

TEST(Clock, FirstUseRaceMakesOneClock) {
  std::string output;
  EXPECT_EQ(TestSupport::RunChild("ClockFirstUseRace", {}, &output), 0) << output;
}

}  // namespace
}  // namespace Time
}  // namespace Korvath

#include "core/time/manual_time.h"

namespace Korvath {
namespace Time {
namespace {

TEST(ManualTime, ReadingsMoveOnlyWhenAdvanced) {
  const Timestamp start = 5 * kDay;
  ManualTime time(start);
  // Taken as a base so that the test does not depend on the starting uptime. The tick count can be
  // compared with it too, since ManualTime derives both from one microsecond count.
  const uint64_t ms = MonotonicMilliseconds();
  EXPECT_EQ(Now(), start);
  EXPECT_EQ(MonotonicMilliseconds(), ms);
  time.AdvanceMilliseconds(1500);
  EXPECT_EQ(MonotonicMilliseconds(), ms + 1500);
  EXPECT_EQ(GetTickCount64(), ms + 1500);
  EXPECT_EQ(Now(), start + 1500000000LL);
  time.AdvanceMicroseconds(250);
  EXPECT_EQ(MonotonicMicroseconds(), (ms + 1500) * 1000 + 250);
}

}  // namespace
}  // namespace Time
}  // namespace Korvath
