#include "core/thread/thread_platform.h"

namespace Korvath {
namespace Thread {
namespace {

uint32_t SystemProcessorCount() {
  SYSTEM_INFO info = {};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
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
