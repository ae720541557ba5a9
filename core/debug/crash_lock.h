// A re-entrant lock for the crash path: it never allocates, and a thread
// that crashed while holding it can take it again. A wait for another
// holder is bounded; after that the caller goes on without it.
#pragma once

#include <stdint.h>

#include <atomic>

namespace Korvath {
namespace Debug {

class CrashLock {
 public:
  // True when the lock was taken (Leave must follow), false after
  // `maxWaits` yields without it.
  bool Enter(uint32_t maxWaits = 20000);
  void Leave();

 private:
  std::atomic<uint32_t> owner_{0};
  uint32_t depth_ = 0;
};

class CrashLockHold {
 public:
  explicit CrashLockHold(CrashLock& lock) : lock_(lock), held_(lock.Enter()) {}
  ~CrashLockHold() {
    if (held_) lock_.Leave();
  }
  CrashLockHold(const CrashLockHold&) = delete;
  CrashLockHold& operator=(const CrashLockHold&) = delete;

 private:
  CrashLock& lock_;
  bool held_;
};

}  // namespace Debug
}  // namespace Korvath
