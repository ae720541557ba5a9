// A small pool of library threads ("Korvath Thread Pool Worker") that run
// short tasks, used for asynchronous completions. Idle workers are reused,
// the most recently idled first.
#pragma once

#include <cstdint>
#include <vector>

#include "core/lock/lock.h"
#include "core/thread/thread.h"

namespace Korvath {
namespace Thread {

class ThreadPool;

struct PoolWorker {
  ThreadRecord* record;  // the worker's own thread
  ThreadPool* pool;
  Lock::Event wake;
  Lock::Event ready;
  ThreadRecord* task;  // the current task's record
  ThreadFunction function;
  void* parameter;
  int32_t priority;  // saved at start, restored after each task
  AffinitySpec affinity;
};

class ThreadPool {
 public:
  // Starts `initialCount` workers; `maximum` 0 means no limit; new workers
  // get `affinity`.
  ThreadPool(uint32_t initialCount, uint32_t maximum, const AffinitySpec& affinity);
  // Closes the pool, then stops every worker, waiting for running tasks to
  // end.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The default pool's settings: one worker, no maximum, all processors.
  static ThreadPool* CreateDefault();

  // An idle worker, or a new one within the maximum; null when the pool is
  // closed or full. The worker is off the idle list.
  PoolWorker* AcquireWorker();

  // Puts a worker back on the idle list (unless the pool is closed).
  void ReturnToIdle(PoolWorker* worker);

  uint32_t WorkerCount();
  uint32_t IdleCount();

 private:
  PoolWorker* StartWorker();
  void StopWorker(PoolWorker* worker);
  static uint32_t WorkerMain(void* worker);

  uint32_t openCount_;
  uint32_t maximum_;
  Lock::CriticalSection lock_;
  std::vector<PoolWorker*> idle_;
  std::vector<PoolWorker*> all_;
  AffinitySpec affinity_;
};

// Runs `function(parameter)` on a worker of `pool` (the default pool, made on
// first use, when null). On success the task's record goes to `*record` (when
// not null): wait for it with WaitForThread and release it with
// ReleaseThread. False, with nothing started, when no worker can be had.
bool RunInPool(ThreadPool* pool, ThreadFunction function, void* parameter, ThreadRecord** record);

// Internal: destroys the default pool (thread module shutdown).
void DestroyDefaultPool();

}  // namespace Thread
}  // namespace Korvath
