/*
 * Exercises the lock wrappers, using real threads where contention matters: sixteen race for one
 * run-once flag, and one holds a critical section while another tries it. Events order the steps,
 * and the waits are bounded so that a failure cannot hang the run.
 */
#include "core/lock/lock.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Korvath {
namespace Lock {
namespace {

TEST(Lock, InterlockedOperationsReturnTheNewValue) {
  volatile int32_t word = 5;
  EXPECT_EQ(AtomicIncrement(&word), 6);
  EXPECT_EQ(AtomicDecrement(&word), 5);
  EXPECT_FALSE(CompareAndSwap(&word, 4, 9));
  EXPECT_EQ(word, 5);
  EXPECT_TRUE(CompareAndSwap(&word, 5, 9));
  EXPECT_EQ(word, 9);
}

struct OnceState {
  std::atomic<int> arrived{0};
  std::atomic<int> runs{0};
  int value = 0;
};

// Stays inside the initializer until all 16 threads have announced themselves, which makes late
// callers likely to meet an unfinished run. The 5000 ms bound ends the wait if some never start.
void SlowInitializer(void* argument) {
  auto* state = static_cast<OnceState*>(argument);
  state->runs.fetch_add(1);
  // Hold the run open until every racer is inside CallOnce (bounded).
  const DWORD start = GetTickCount();
  while (state->arrived.load() < 16 && GetTickCount() - start < 5000) SwitchToThread();
  state->value = 42;
}

TEST(Lock, CallOnceRunsOnceAndEveryCallerSeesItDone) {
  OnceFlag flag;
  OnceState state;
  std::vector<std::thread> threads;
  std::atomic<int> sawValue{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      // Must come before CallOnce: callers blocked in there could not raise the count, and the
      // initializer would wait out its full bound.
      state.arrived.fetch_add(1);
      CallOnce(&flag, SlowInitializer, &state);
      // value is a plain int, so reading 42 here relies on CallOnce returning only after the
      // initializer's writes are visible.
      if (state.value == 42) sawValue.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(state.runs.load(), 1);
  EXPECT_EQ(sawValue.load(), 16);
  CallOnce(&flag, SlowInitializer, &state);
  EXPECT_EQ(state.runs.load(), 1);
}

TEST(Lock, EventIsAutoResetAndWaitGivesNullWhenUnsignalled) {
  Event event;
  EXPECT_EQ(Event::Wait(&event, 0), nullptr);  // not created
  EXPECT_EQ(Event::Wait(nullptr, 0), nullptr);
  ASSERT_TRUE(event.Create());
  EXPECT_EQ(Event::Wait(&event, 0), nullptr);
  ASSERT_TRUE(event.Signal());
  // The successful wait consumes the signal, so the same wait right after it times out.
  EXPECT_EQ(Event::Wait(&event, 0), &event);
  EXPECT_EQ(Event::Wait(&event, 0), nullptr);
}

TEST(Lock, TryEnterFailsWhileAnotherThreadHoldsTheSection) {
  CriticalSection section;
  EXPECT_EQ(Lock::TryEnterCriticalSection(section.Native()), section.Native());
  section.Leave();
  Event held, release;
  ASSERT_TRUE(held.Create());
  ASSERT_TRUE(release.Create());
  std::thread holder([&] {
    // The section must be held by another thread, because a critical section lets its owner enter
    // again.
    ScopedSection hold(section);
    held.Signal();
    Event::Wait(&release, 10000);
  });
  // held is signalled only after the section is taken, so the attempt below cannot run too early.
  ASSERT_NE(Event::Wait(&held, 10000), nullptr);
  EXPECT_EQ(Lock::TryEnterCriticalSection(section.Native()), nullptr);
  release.Signal();
  holder.join();
  EXPECT_EQ(Lock::TryEnterCriticalSection(section.Native()), section.Native());
  section.Leave();
  EXPECT_EQ(Lock::TryEnterCriticalSection(nullptr), nullptr);
}

}  // namespace
}  // namespace Lock
}  // namespace Korvath
