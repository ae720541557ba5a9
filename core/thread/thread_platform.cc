#include "core/thread/thread_platform.h"

#include "core/system/processor.h"
#include "core/lock/lock.h"

namespace Korvath {
namespace Thread {
namespace {

Lock::OnceFlag g_countOnce;
uint32_t g_count = 1;

void CountOnce(void*) {
  const uint32_t count = System::GetProcessorCount();
  g_count = count ? count : 1;
}

// Counted once: the processors do not change while the program runs.
uint32_t SystemProcessorCount() {
  Lock::CallOnce(&g_countOnce, CountOnce, nullptr);
  return g_count;
}

}  // namespace

ThreadPlatform& GetThreadPlatform() {
  static ThreadPlatform platform = {SystemProcessorCount, ::IsDebuggerPresent, ::RaiseException};
  return platform;
}

}  // namespace Thread
}  // namespace Korvath
