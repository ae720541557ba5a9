// A ThreadSafeQueue whose consumer (one thread) can wait for elements. The
// event is signalled only when a push makes the queue non-empty, so a wake-up
// can still find the queue empty: TryPop then returns false and the consumer
// calls it again. Waits are bounded, so a consumer also gets to look at its
// quit condition.
#pragma once

#include <cstdint>

#include "core/util/thread_safe_queue.h"

namespace Korvath {
namespace Util {

template <typename T>
class BlockingQueue : public ThreadSafeQueue<T> {
 public:
  // Longest wait of one TryPop on an empty queue.
  static constexpr uint32_t kDefaultWaitMs = 100;

  explicit BlockingQueue(uint32_t waitMs = kDefaultWaitMs) : waitMs_(waitMs) { event_.Create(); }
  ~BlockingQueue() override = default;

  void Push(const T& value) override {
    Lock::ScopedSection hold(this->lock_);
    if (this->PushUnlocked(value) == 1) event_.Signal();
  }

  // Waits (up to the queue's wait bound) when the queue looks empty, then
  // takes the first element if there is one.
  bool TryPop(T& out) override {
    if (this->ApproximateSize() == 0) Lock::Event::Wait(&event_, waitMs_);
    return ThreadSafeQueue<T>::TryPop(out);
  }

 private:
  Lock::Event event_;
  uint32_t waitMs_;
};

}  // namespace Util
}  // namespace Korvath
