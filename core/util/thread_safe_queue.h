// A first-in-first-out queue guarded by its own lock. Push from any thread;
// no operation holds the lock while running an element.
#pragma once

#include <atomic>
#include <deque>
#include <utility>

#include "core/lock/lock.h"

namespace Korvath {
namespace Util {

template <typename T>
class ThreadSafeQueue {
 public:
  ThreadSafeQueue() = default;
  virtual ~ThreadSafeQueue() = default;
  ThreadSafeQueue(const ThreadSafeQueue&) = delete;
  ThreadSafeQueue& operator=(const ThreadSafeQueue&) = delete;

  // Appends a copy at the back.
  virtual void Push(const T& value) {
    Lock::ScopedSection hold(lock_);
    PushUnlocked(value);
  }

  // A copy of the first element. The queue must not be empty: an empty
  // queue gives a value-initialised T.
  virtual T Front() {
    Lock::ScopedSection hold(lock_);
    return items_.empty() ? T() : items_.front();
  }

  // Removes the first element; false when empty.
  virtual bool PopFront() {
    Lock::ScopedSection hold(lock_);
    if (items_.empty()) return false;
    items_.pop_front();
    size_.store(items_.size(), std::memory_order_relaxed);
    return true;
  }

  // Moves the first element into `out` and removes it; false (out
  // unchanged) when empty.
  virtual bool TryPop(T& out) {
    Lock::ScopedSection hold(lock_);
    return TryPopUnlocked(out);
  }

  // Exchanges the whole container with `other` (a consumer passes an empty
  // one and takes every queued element in order).
  void SwapAll(std::deque<T>& other) {
    Lock::ScopedSection hold(lock_);
    items_.swap(other);
    size_.store(items_.size(), std::memory_order_relaxed);
  }

  // The body of TryPop for a derived queue that already holds the lock.
  bool TryPopUnlocked(T& out) {
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    size_.store(items_.size(), std::memory_order_relaxed);
    return true;
  }

  // The size at some recent moment; read without the lock.
  size_t ApproximateSize() const { return size_.load(std::memory_order_relaxed); }

 protected:
  // Appends under the caller's hold of the lock; returns the new size.
  size_t PushUnlocked(const T& value) {
    items_.push_back(value);
    size_.store(items_.size(), std::memory_order_relaxed);
    return items_.size();
  }

  Lock::CriticalSection lock_;

 private:
  std::deque<T> items_;
  std::atomic<size_t> size_{0};
};

}  // namespace Util
}  // namespace Korvath
