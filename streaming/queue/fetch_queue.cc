#include "streaming/queue/fetch_queue.h"

#include <new>
#include <utility>

namespace Korvath {
namespace Streaming {
namespace {

constexpr char kThreadName[] = "StreamingProcessThread";

}  // namespace

BasicQueue::~BasicQueue() {
  QueueWorker* worker = Worker();
  if (worker == nullptr) return;
  // A thread that did not end still uses the worker: it is left to the
  // process's exit.
  if (!Stop()) return;
  worker_.store(nullptr, std::memory_order_release);
  delete worker;
}

bool BasicQueue::Enqueue(QueuedRequest* request) {
  QueueWorker* worker = Worker();
  if (worker == nullptr || request == nullptr) return false;
  Lock::ScopedSection hold(worker->listLock);
  if (worker->stop.load()) return false;
  request->AddRef();
  worker->requests.push_back(request);
  if (!worker->paused.load()) worker->wake.Signal();
  return true;
}

void BasicQueue::Finish(QueuedRequest* request) {
  if (request == nullptr) return;
  request->AddRef();
  request->Release();
}

bool BasicQueue::Start(bool paused) {
  Lock::ScopedSection hold(queueLock_);
  QueueWorker* worker = Worker();
  if (worker == nullptr) {
    worker = new (std::nothrow) QueueWorker();
    if (worker == nullptr) return false;
    if (!worker->wake.Create()) {
      delete worker;
      return false;
    }
    worker_.store(worker, std::memory_order_release);
  }
  if (worker->thread != nullptr && !Thread::IsRunning(worker->thread)) {
    Thread::ReleaseThread(worker->thread);
    worker->thread = nullptr;
  }
  if (worker->thread == nullptr) {
    {
      Lock::ScopedSection list(worker->listLock);
      worker->stop.store(false);
      worker->paused.store(paused);
    }
    if (!Thread::CreateThread(&BasicQueue::ThreadMain, this, &worker->thread, kThreadName, 0)) {
      // Without a thread the queue takes no requests, as before its first
      // start. The record stays: a caller may still hold it.
      Lock::ScopedSection list(worker->listLock);
      worker->stop.store(true);
      worker->thread = nullptr;
      return false;
    }
  } else if (worker->stop.load()) {
    // An earlier Stop gave up waiting for this thread.
    return false;
  }
  worker->paused.store(paused);
  if (!paused) worker->wake.Signal();
  return true;
}

bool BasicQueue::Stop() {
  Lock::ScopedSection hold(queueLock_);
  QueueWorker* worker = Worker();
  if (worker == nullptr) return true;
  {
    Lock::ScopedSection list(worker->listLock);
    worker->stop.store(true);
  }
  worker->wake.Signal();
  if (worker->thread != nullptr) {
    if (!Thread::WaitForThread(worker->thread, stopWaitMs_)) return false;
    Thread::ReleaseThread(worker->thread);
    worker->thread = nullptr;
  }
  // No pass of RunUntilEmpty may still work on a request being dropped.
  Lock::ScopedSection pass(passLock_);
  std::deque<QueuedRequest*> dropped;
  {
    Lock::ScopedSection list(worker->listLock);
    dropped.swap(worker->requests);
  }
  // A waiter that still waits is told at once that its range was not
  // fetched (or that it became local through write-backs still pending).
  for (QueuedRequest* request : dropped) {
    if (request->IsCancelled()) {
      request->Release();
    } else {
      request->CompleteWriteBack(true);
    }
  }
  return true;
}

void BasicQueue::Pause() {
  QueueWorker* worker = Worker();
  if (worker != nullptr) worker->paused.store(true);
}

void BasicQueue::Resume() {
  QueueWorker* worker = Worker();
  if (worker == nullptr) return;
  worker->paused.store(false);
  worker->wake.Signal();
}

bool BasicQueue::RunUntilEmpty() {
  QueueWorker* worker = Worker();
  if (worker == nullptr) return true;
  for (;;) {
    const PassOutcome outcome = RunPass(worker);
    if (outcome == PASS_QUEUE_EMPTY) return true;
    if (worker->stop.load()) return false;
    if (outcome == PASS_RETRY_LATER) Lock::Event::Wait(&worker->wake, retryPauseMs_);
  }
}

size_t BasicQueue::QueuedCount() {
  QueueWorker* worker = Worker();
  if (worker == nullptr) return 0;
  Lock::ScopedSection list(worker->listLock);
  return worker->requests.size();
}

bool BasicQueue::IsThreadRunning() {
  Lock::ScopedSection hold(queueLock_);
  QueueWorker* worker = Worker();
  return worker != nullptr && Thread::IsRunning(worker->thread);
}

uint32_t BasicQueue::ThreadMain(void* parameter) {
  BasicQueue* queue = static_cast<BasicQueue*>(parameter);
  queue->Work(queue->Worker());
  return 0;
}

void BasicQueue::Work(QueueWorker* worker) {
  while (!worker->stop.load()) {
    if (!worker->paused.load()) {
      const PassOutcome outcome = RunPass(worker);
      if (outcome == PASS_RAN) continue;
      if (outcome == PASS_RETRY_LATER) {
        // A failed pass is tried again after a short pause, not in a spin.
        Lock::Event::Wait(&worker->wake, retryPauseMs_);
        continue;
      }
    }
    Lock::Event::Wait(&worker->wake, kIdleWaitMs);
  }
}

BasicQueue::PassOutcome BasicQueue::RunPass(QueueWorker* worker) {
  Lock::ScopedSection pass(passLock_);
  QueuedRequest* head = nullptr;
  {
    Lock::ScopedSection list(worker->listLock);
    if (worker->requests.empty()) return PASS_QUEUE_EMPTY;
    head = worker->requests.front();
  }
  // Only the holder of the pass lock removes the head, so it is still first.
  auto removeHead = [worker]() {
    Lock::ScopedSection list(worker->listLock);
    worker->requests.pop_front();
  };
  if (head->IsCancelled()) {
    removeHead();
    head->Release();
    return PASS_RAN;
  }
  switch (head->SchedulePass()) {
    case PASS_DONE:
      removeHead();
      head->CompleteWriteBack(false);
      return PASS_RAN;
    case PASS_MORE:
      return PASS_RAN;
    case PASS_NO_SLOTS:
      return PASS_RETRY_LATER;
    default:
      head->MarkInvalid();
      return PASS_RETRY_LATER;
  }
}

namespace {

Lock::OnceFlag s_queueOnce;
BasicQueue* s_queue = nullptr;
std::atomic<IQueue*> s_fetchQueue{nullptr};

void CreateQueue(void*) { s_queue = new (std::nothrow) BasicQueue(); }

// Destroys the process's queue at exit.
struct QueueOwner {
  ~QueueOwner() {
    delete s_queue;
    s_queue = nullptr;
  }
} s_queueOwner;

}  // namespace

bool StartFetchQueue() {
  Lock::CallOnce(&s_queueOnce, &CreateQueue, nullptr);
  if (s_queue == nullptr || !s_queue->Start(false)) return false;
  s_fetchQueue.store(s_queue);
  return true;
}

IQueue* GetFetchQueue() { return s_fetchQueue.load(); }

bool StopFetchQueue() {
  IQueue* queue = s_fetchQueue.exchange(nullptr);
  return queue == nullptr || queue->Stop();
}

}  // namespace Streaming
}  // namespace Korvath
