/*
 * A spinning lock keyed by thread id: owner_ holds the holder's id or 0, and depth_ is touched
 * only by the holder, so it need not be atomic.
 */
#include "core/debug/crash_lock.h"

#include "core/base/win32.h"

namespace Korvath {
namespace Debug {

bool CrashLock::Enter(uint32_t maxWaits) {
  const uint32_t self = GetCurrentThreadId();
  if (owner_.load(std::memory_order_acquire) == self) {
    ++depth_;
    return true;
  }
  for (uint32_t waits = 0;; ++waits) {
    uint32_t expected = 0;
    if (owner_.compare_exchange_weak(expected, self, std::memory_order_acquire)) {
      depth_ = 1;
      return true;
    }
    if (waits >= maxWaits) return false;
    // The first 64 waits just give up the time slice; later ones sleep.
    Sleep(waits < 64 ? 0 : 1);
  }
}

void CrashLock::Leave() {
  if (--depth_ == 0) owner_.store(0, std::memory_order_release);
}

}  // namespace Debug
}  // namespace Korvath
