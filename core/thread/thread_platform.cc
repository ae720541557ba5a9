#include "core/thread/thread_platform.h"

#include "core/system/processor.h"
#include "core/thread/lock.h"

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

const Platform kDefault = {SystemProcessorCount, ::IsDebuggerPresent, ::RaiseException};
const Platform* g_platform = &kDefault;

}  // namespace

const Platform& GetPlatform() { return *g_platform; }
const Platform& DefaultPlatform() { return kDefault; }

ScopedPlatform::ScopedPlatform(const Platform& platform) : previous_(g_platform) {
  g_platform = &platform;
}

ScopedPlatform::~ScopedPlatform() { g_platform = previous_; }

}  // namespace Thread
}  // namespace Korvath
