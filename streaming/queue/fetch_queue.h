// The fetch queue: requests for ranges that are not local yet, worked in
// arrival order by one thread, "StreamingProcessThread", one scheduling pass
// at a time. Between passes the thread looks at its stop, pause and cancel
// flags; idle, it wakes every 100 ms.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "core/lock/lock.h"
#include "core/thread/thread.h"
#include "streaming/queue/queued_request.h"

namespace Korvath {
namespace Streaming {

class IQueue {
 public:
  virtual ~IQueue() = default;
  virtual bool Enqueue(QueuedRequest* request) = 0;
  virtual void Finish(QueuedRequest* request) = 0;
  virtual bool Start(bool paused) = 0;
  virtual bool Stop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual bool RunUntilEmpty() = 0;
};

// The worker's record: the FIFO (one reference per entry), its flags, its
// wake event and its thread.
struct QueueWorker {
  std::deque<QueuedRequest*> requests;
  std::atomic<bool> paused{false};
  std::atomic<bool> stop{false};
  Lock::Event wake;
  Thread::ThreadRecord* thread = nullptr;
  Lock::CriticalSection listLock;
};

class BasicQueue : public IQueue {
 public:
  static constexpr uint32_t kIdleWaitMs = 100;
  // How long Stop waits for the pass under way to end.
  static constexpr uint32_t kStopWaitMs = 120000;
  // The pause before a failed pass is tried again.
  static constexpr uint32_t kRetryPauseMs = 10;

  explicit BasicQueue(uint32_t retryPauseMs = kRetryPauseMs, uint32_t stopWaitMs = kStopWaitMs)
      : retryPauseMs_(retryPauseMs), stopWaitMs_(stopWaitMs) {}
  // Stops the queue and frees the worker (kept when its thread did not end).
  ~BasicQueue() override;
  BasicQueue(const BasicQueue&) = delete;
  BasicQueue& operator=(const BasicQueue&) = delete;

  // Takes a reference and appends the request; signals the thread unless
  // paused. False, taking nothing, when the queue was never started or has
  // been stopped. Any thread.
  bool Enqueue(QueuedRequest* request) override;

  // Hands back a request that was never queued: the count is unchanged.
  void Finish(QueuedRequest* request) override;

  // Creates the worker on first use and starts the thread unless it runs,
  // paused or not. False when the thread cannot be created (the queue is
  // left without a worker, as before its first start) or when an earlier
  // Stop is still waiting for its thread. The starting thread.
  bool Start(bool paused) override;

  // Ends the thread and completes every queued request as failed, so that
  // its waiter wakes. False when the thread did not end within the stop
  // wait: the requests then stay queued and a later Stop tries again. The thread that started the
  // queue.
  bool Stop() override;

  // The thread stops taking passes after the current one. No-op before the
  // first Start.
  void Pause() override;
  // Clears paused and wakes the thread. No-op before the first Start.
  void Resume() override;

  // Runs passes on the calling thread until the FIFO is empty (true), or
  // until the queue is stopped (false). Passes never overlap with the
  // thread's.
  bool RunUntilEmpty() override;

  // Requests in the FIFO now.
  size_t QueuedCount();
  bool IsThreadRunning();

 private:
  enum PassOutcome { PASS_QUEUE_EMPTY, PASS_RAN, PASS_RETRY_LATER };

  static uint32_t ThreadMain(void* parameter);
  void Work(QueueWorker* worker);
  // One pass on the head request.
  PassOutcome RunPass(QueueWorker* worker);
  QueueWorker* Worker() const { return worker_.load(std::memory_order_acquire); }

  std::atomic<QueueWorker*> worker_{nullptr};
  Lock::CriticalSection queueLock_;
  // Held for the work of one pass.
  Lock::CriticalSection passLock_;
  uint32_t retryPauseMs_;
  uint32_t stopWaitMs_;
};

// Creates the process's queue once, starts it unpaused and records it as
// streaming's fetch queue. Start's result.
bool StartFetchQueue();
// Streaming's fetch queue, or null while streaming is off.
IQueue* GetFetchQueue();
// Detaches streaming's fetch queue and stops it. False when its thread did
// not end in time.
bool StopFetchQueue();

}  // namespace Streaming
}  // namespace Korvath
