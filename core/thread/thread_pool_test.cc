/*
 * Tests how the pool hands out workers and reports finished tasks, using real threads. Most tests
 * park a task on its go event, which keeps a worker busy for as long as the test needs, then
 * release it and look at the record or at which thread ran the next task. A finished wait on a
 * task does not yet mean an idle worker, so tests that depend on the idle list poll it with
 * Eventually.
 */
#include "core/thread/thread_pool.h"

#include <atomic>

#include <gtest/gtest.h>

#include "core/lock/lock.h"
#include "tests/support/eventually.h"

namespace Korvath {
namespace Thread {
namespace {

using TestSupport::Eventually;

// The atomics are polled while the task runs. seenRecord is a plain pointer because it is read
// only after a wait for the task.
struct Task {
  Lock::Event go;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<uint32_t> threadId{0};
  ThreadRecord* seenRecord = nullptr;
  Task() { go.Create(); }
};

uint32_t RunTask(void* parameter) {
  auto* task = static_cast<Task*>(parameter);
  task->threadId = GetCurrentThreadId();
  task->seenRecord = GetCurrentThreadRecord();
  task->started = true;
  // Bounded, so that a test which fails before signalling go does not hold the worker for ever.
  Lock::Event::Wait(&task->go, 10000);
  task->finished = true;
  return 9;
}

uint32_t Quick(void* parameter) {
  *static_cast<uint32_t*>(parameter) = GetCurrentThreadId();
  return 3;
}

const AffinitySpec kAll = {AFFINITY_ALL_PROCESSORS, 0};

TEST(ThreadPool, TaskRecordIsTheTasksOwn) {
  ThreadPool pool(1, 0, kAll);
  Task task;
  task.go.Signal();
  ThreadRecord* record = nullptr;
  ASSERT_TRUE(RunInPool(&pool, RunTask, &task, &record));
  ASSERT_TRUE(WaitForThread(record, 10000));
  EXPECT_EQ(record->exitCode, 9u);
  EXPECT_EQ(task.seenRecord, record);
  EXPECT_STREQ(record->name, "");
  EXPECT_EQ(record->state.load(), STATE_FINISHED);
  ReleaseThread(record);
}

TEST(ThreadPool, FullPoolRefusesUntilAWorkerIsIdle) {
  ThreadPool pool(1, 2, kAll);
  Task a, b;
  ThreadRecord* ra = nullptr;
  ThreadRecord* rb = nullptr;
  ASSERT_TRUE(RunInPool(&pool, RunTask, &a, &ra));
  ASSERT_TRUE(RunInPool(&pool, RunTask, &b, &rb));
  EXPECT_EQ(pool.WorkerCount(), 2u);

  uint32_t id = 0;
  // A non-null start value shows that a refused call clears the out pointer.
  ThreadRecord* rc = reinterpret_cast<ThreadRecord*>(1);
  EXPECT_FALSE(RunInPool(&pool, Quick, &id, &rc));
  EXPECT_EQ(rc, nullptr);

  a.go.Signal();
  ASSERT_TRUE(WaitForThread(ra, 10000));
  // WorkerMain sets the task's event before it calls ReturnToIdle, so without this poll the next
  // call could still find the pool full.
  ASSERT_TRUE(Eventually([&] { return pool.IdleCount() == 1; }));
  ASSERT_TRUE(RunInPool(&pool, Quick, &id, &rc));
  ASSERT_TRUE(WaitForThread(rc, 10000));
  // The worker that became idle ran it.
  EXPECT_EQ(id, a.threadId.load());
  b.go.Signal();
  WaitForThread(rb, 10000);
  ReleaseThread(ra);
  ReleaseThread(rb);
  ReleaseThread(rc);
}

TEST(ThreadPool, MostRecentlyIdledWorkerIsTakenFirst) {
  ThreadPool pool(2, 0, kAll);
  Task a, b;
  ThreadRecord* ra = nullptr;
  ThreadRecord* rb = nullptr;
  ASSERT_TRUE(RunInPool(&pool, RunTask, &a, &ra));
  ASSERT_TRUE(RunInPool(&pool, RunTask, &b, &rb));
  ASSERT_TRUE(Eventually([&] { return a.started && b.started; }));
  EXPECT_NE(a.threadId.load(), b.threadId.load());
  a.go.Signal();
  ASSERT_TRUE(WaitForThread(ra, 10000));
  // Fixes the order of the idle list: a's worker goes on first and b's second, and AcquireWorker
  // takes from the back, so b's thread must run the next task.
  ASSERT_TRUE(Eventually([&] { return pool.IdleCount() == 1; }));
  b.go.Signal();
  ASSERT_TRUE(WaitForThread(rb, 10000));
  ASSERT_TRUE(Eventually([&] { return pool.IdleCount() == 2; }));
  uint32_t id = 0;
  ThreadRecord* rc = nullptr;
  ASSERT_TRUE(RunInPool(&pool, Quick, &id, &rc));
  ASSERT_TRUE(WaitForThread(rc, 10000));
  EXPECT_EQ(id, b.threadId.load());
  ReleaseThread(ra);
  ReleaseThread(rb);
  ReleaseThread(rc);
}

// The current record here is the task's, whose handle is its completion event, so SetPriority has
// to succeed on a record whose handle is not a thread.
uint32_t LowerOwnPriority(void*) {
  return SetPriority(GetCurrentThreadRecord(), PRIORITY_LOWEST) ? 1 : 0;
}

// Asks Windows rather than the library. The offset keeps negative levels readable in an unsigned
// exit code: lowest (-2) gives 98, normal (0) gives 100.
uint32_t ReadOwnPriority(void*) {
  return static_cast<uint32_t>(GetThreadPriority(GetCurrentThread()) + 100);
}

TEST(ThreadPool, WorkerPriorityIsRestoredAfterATask) {
  ThreadPool pool(1, 1, kAll);
  ThreadRecord* record = nullptr;
  ASSERT_TRUE(RunInPool(&pool, LowerOwnPriority, nullptr, &record));
  ASSERT_TRUE(WaitForThread(record, 10000));
  EXPECT_EQ(record->exitCode, 1u);
  ReleaseThread(record);
  ASSERT_TRUE(Eventually([&] { return pool.IdleCount() == 1; }));
  ASSERT_TRUE(RunInPool(&pool, ReadOwnPriority, nullptr, &record));
  ASSERT_TRUE(WaitForThread(record, 10000));
  EXPECT_EQ(record->exitCode, 100u + THREAD_PRIORITY_NORMAL);
  ReleaseThread(record);
}

// A result of -1 means the wait has not returned, 0 that it timed out and 1 that it saw the task
// end.
struct Waiter {
  ThreadRecord* task;
  std::atomic<int> result{-1};
};

uint32_t WaitForTask(void* parameter) {
  auto* waiter = static_cast<Waiter*>(parameter);
  // Longer than the test's own 10 second wait for this thread, so a waiter stuck on the wrong task
  // fails the test there.
  waiter->result = WaitForThread(waiter->task, 30000) ? 1 : 0;
  return 0;
}

TEST(ThreadPool, WaitingOnATaskIsNotCaughtByTheWorkersNextTask) {
  ThreadPool pool(1, 1, kAll);
  Task first, second;
  ThreadRecord* r1 = nullptr;
  ASSERT_TRUE(RunInPool(&pool, RunTask, &first, &r1));
  ASSERT_TRUE(Eventually([&] { return first.started.load(); }));

  Waiter waiter;
  waiter.task = r1;
  ThreadRecord* waiterThread = nullptr;
  ASSERT_TRUE(CreateThread(WaitForTask, &waiter, &waiterThread, "Waiter", 0));

  // The one worker finishes the first task and at once takes a second one
  // that does not end while the waiter waits.
  first.go.Signal();
  ThreadRecord* r2 = nullptr;
  // With a maximum of one, RunInPool refuses until the first task's worker is idle again, hence
  // the retries.
  ASSERT_TRUE(Eventually([&] { return RunInPool(&pool, RunTask, &second, &r2); }));
  ASSERT_TRUE(Eventually([&] { return second.started.load(); }));
  EXPECT_TRUE(WaitForThread(waiterThread, 10000));
  EXPECT_EQ(waiter.result.load(), 1);
  EXPECT_FALSE(second.finished.load());

  second.go.Signal();
  EXPECT_TRUE(WaitForThread(r2, 10000));
  ReleaseThread(waiterThread);
  ReleaseThread(r1);
  ReleaseThread(r2);
}

TEST(ThreadPool, DestructorWaitsForARunningTask) {
  auto* pool = new ThreadPool(1, 0, kAll);
  Task task;
  ThreadRecord* record = nullptr;
  ASSERT_TRUE(RunInPool(pool, RunTask, &task, &record));
  ASSERT_TRUE(Eventually([&] { return task.started.load(); }));
  // Must come before the delete, which blocks until the task returns. The record outlives the pool
  // through the caller's reference.
  task.go.Signal();
  delete pool;
  EXPECT_TRUE(task.finished.load());
  EXPECT_FALSE(IsRunning(record));
  ReleaseThread(record);
}

TEST(ThreadPool, DefaultPoolRunsTasksWithoutAPoolArgument) {
  uint32_t id = 0;
  ThreadRecord* record = nullptr;
  ASSERT_TRUE(RunInPool(nullptr, Quick, &id, &record));
  ASSERT_TRUE(WaitForThread(record, 10000));
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  ReleaseThread(record);
  // Without an out record the caller's reference is dropped at once.
  static uint32_t detachedId = 0;
  // Nobody waits for this task, so it may still write its result after the test has returned; the
  // static variable is there for that.
  EXPECT_TRUE(RunInPool(nullptr, Quick, &detachedId, nullptr));
}

}  // namespace
}  // namespace Thread
}  // namespace Korvath
