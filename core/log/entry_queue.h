// The writer queue of a threaded sink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace zorv {
namespace log {
namespace detail {

template <typename T>
class EntryQueue {
 public:
  void Push(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(value);
    }
    ready_.notify_one();
  }

  // Takes the front element, waiting up to `waitMs` while the queue is empty.
  // Returns false when it is still empty; callers try again.
  bool TryPop(T* value, unsigned waitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (items_.empty() &&
        !ready_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !items_.empty(); }))
      return false;
    *value = items_.front();
    items_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
};

}  // namespace detail
}  // namespace log
}  // namespace zorv
