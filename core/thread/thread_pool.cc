/*
 * Runs short tasks on reusable threads. RunInPool takes a worker, fills in a fresh record for the
 * task and wakes the worker; WorkerMain then runs the function, signals the task's own event and
 * puts the worker back on the idle list. Two events pair the sides: ready says that a worker is
 * back at the top of its loop, and wake tells it to look at its function, where null means stop.
 * The pool's lock guards the lists and the open state and is not held while a task runs.
 */
#include "core/thread/thread_pool.h"

#include <atomic>
#include <new>

namespace Korvath {
namespace Thread {
namespace {

const char kWorkerName[] = "Korvath Thread Pool Worker";

// A worker taken from the pool signals ready as soon as it is scheduled;
// this only bounds a wait that should never be long.
constexpr uint32_t kReadyWaitMs = 10000;

// The once flag lets the default pool be made at most one time. After DestroyDefaultPool the
// pointer stays null, and RunInPool without a pool returns false.
Lock::OnceFlag g_defaultOnce;
std::atomic<ThreadPool*> g_defaultPool{nullptr};
std::atomic<bool> g_defaultDestroyed{false};

void MakeDefaultPool(void*) {
  if (!g_defaultDestroyed.load()) g_defaultPool.store(ThreadPool::CreateDefault());
}

}  // namespace

ThreadPool::ThreadPool(uint32_t initialCount, uint32_t maximum, const AffinitySpec& affinity)
    : openCount_(initialCount), maximum_(maximum), affinity_(affinity) {
  Initialize();
  Lock::ScopedSection hold(lock_);
  for (uint32_t i = 0; i < initialCount; ++i) {
    PoolWorker* worker = StartWorker();
    if (!worker) break;
    all_.push_back(worker);
    idle_.push_back(worker);
  }
}

// The lock is let go before the workers are stopped: a busy worker takes it in ReturnToIdle after
// its task, so waiting for that worker under the lock would deadlock. With openCount_ at zero,
// ReturnToIdle drops the worker.
ThreadPool::~ThreadPool() {
  std::vector<PoolWorker*> workers;
  {
    Lock::ScopedSection hold(lock_);
    openCount_ = 0;
    idle_.clear();
    workers.swap(all_);
  }
  for (PoolWorker* worker : workers) StopWorker(worker);
}

ThreadPool* ThreadPool::CreateDefault() {
  return new (std::nothrow) ThreadPool(1, 0, {AFFINITY_ALL_PROCESSORS, 0});
}

PoolWorker* ThreadPool::StartWorker() {
  // The empty parentheses zero the plain members, so StopWorker can tell from a null record that
  // no thread was started.
  auto* worker = new (std::nothrow) PoolWorker();
  if (!worker) return nullptr;
  worker->pool = this;
  if (!worker->wake.Create() || !worker->ready.Create() ||
      !CreateThread(WorkerMain, worker, &worker->record, kWorkerName, 0)) {
    StopWorker(worker);
    return nullptr;
  }
  worker->record->poolWorker = worker;
  SetAffinity(worker->record, affinity_);
  worker->priority = PRIORITY_NORMAL;
  GetPriority(worker->record, &worker->priority);
  if (!GetAffinity(worker->record, &worker->affinity))
    worker->affinity = {AFFINITY_ALL_PROCESSORS, 0};
  return worker;
}

void ThreadPool::StopWorker(PoolWorker* worker) {
  if (worker->record) {
    // An idle worker finds no task and leaves its loop; a busy one does so
    // after its task. Either way it signals ready once more on the way out.
    worker->wake.Signal();
    Lock::Event::Wait(&worker->ready, INFINITE);
    // A wake given while RunInPool's is still pending may merge with it. The worker then runs its
    // task and waits again, and this second signal lets it out.
    worker->wake.Signal();
    WaitForSingleObject(worker->record->handle, INFINITE);
    ReleaseThread(worker->record);
  }
  delete worker;
}

PoolWorker* ThreadPool::AcquireWorker() {
  Lock::ScopedSection hold(lock_);
  if (openCount_ == 0) return nullptr;
  if (!idle_.empty()) {
    PoolWorker* worker = idle_.back();
    idle_.pop_back();
    return worker;
  }
  // With a maximum of 2 and two busy workers, 2 >= 2 refuses a third.
  if (maximum_ != 0 && all_.size() >= maximum_) return nullptr;
  PoolWorker* worker = StartWorker();
  if (worker) all_.push_back(worker);
  return worker;
}

void ThreadPool::ReturnToIdle(PoolWorker* worker) {
  Lock::ScopedSection hold(lock_);
  if (openCount_ != 0) idle_.push_back(worker);
}

uint32_t ThreadPool::WorkerCount() {
  Lock::ScopedSection hold(lock_);
  return static_cast<uint32_t>(all_.size());
}

uint32_t ThreadPool::IdleCount() {
  Lock::ScopedSection hold(lock_);
  return static_cast<uint32_t>(idle_.size());
}

uint32_t ThreadPool::WorkerMain(void* argument) {
  auto* worker = static_cast<PoolWorker*>(argument);
  for (;;) {
    worker->ready.Signal();
    Lock::Event::Wait(&worker->wake, INFINITE);
    if (!worker->function) break;
    ThreadRecord* task = worker->task;
    task->state.store(STATE_RUNNING, std::memory_order_release);
    SetCurrentThreadRecord(task);
    task->exitCode = worker->function(worker->parameter);
    SetCurrentThreadRecord(worker->record);

    SetPriority(worker->record, worker->priority);
    SetAffinity(worker->record, worker->affinity);

    task->state.store(STATE_FINISHED, std::memory_order_release);
    // The task's own completion event: a waiter never confuses this task
    // with the worker's next one.
    SetEvent(task->handle);
    // Cleared before the worker goes idle, because from then on RunInPool may fill these fields
    // for the next task.
    worker->task = nullptr;
    worker->function = nullptr;
    worker->parameter = nullptr;
    ReleaseThread(task);
    worker->pool->ReturnToIdle(worker);
  }
  worker->ready.Signal();
  return 0;
}

bool RunInPool(ThreadPool* pool, ThreadFunction function, void* parameter, ThreadRecord** record) {
  if (record) *record = nullptr;
  if (!function) return false;
  Initialize();
  if (!pool) {
    Lock::CallOnce(&g_defaultOnce, MakeDefaultPool, nullptr);
    pool = g_defaultPool.load();
    if (!pool) return false;
  }
  PoolWorker* worker = pool->AcquireWorker();
  if (!worker) return false;
  ThreadRecord* task = NewRecord("");
  // Manual reset, so the event stays set for late and repeated waits.
  HANDLE done = task ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
  if (!done || !Lock::Event::Wait(&worker->ready, kReadyWaitMs)) {
    if (done) CloseHandle(done);
    DeleteRecord(task);
    // Its ready signal, when it comes, stays for the next taker.
    pool->ReturnToIdle(worker);
    return false;
  }
  task->handle = done;
  task->function = function;
  task->parameter = parameter;
  task->state.store(STATE_RUNNING, std::memory_order_release);
  // One reference for the caller and one for the worker, which drops its own after the task.
  task->references = 2;
  task->poolWorker = worker;
  task->threadId = worker->record->threadId;
  worker->task = task;
  worker->function = function;
  worker->parameter = parameter;
  if (record)
    *record = task;
  else
    ReleaseThread(task);
  worker->wake.Signal();
  return true;
}

void DestroyDefaultPool() {
  // Set before the pool is taken, so that a first use after this point creates none.
  g_defaultDestroyed.store(true);
  delete g_defaultPool.exchange(nullptr);
}

}  // namespace Thread
}  // namespace Korvath
