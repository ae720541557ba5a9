// The platform calls of the thread library that tests replace (DECISIONS 6):
// what Wine cannot vary. Defaults are the real calls.
#pragma once

#include <cstdint>

#include "core/base/win32.h"

namespace Korvath {
namespace Thread {

struct Platform {
  // Number of processors that affinity may name (at least 1).
  uint32_t (*processorCount)();
  BOOL(WINAPI* isDebuggerPresent)();
  void(WINAPI* raiseException)(DWORD code, DWORD flags, DWORD count, const ULONG_PTR* arguments);
};

// The table in use. Tests swap it with ScopedPlatform; not thread-safe.
const Platform& GetPlatform();
const Platform& DefaultPlatform();

class ScopedPlatform {
 public:
  explicit ScopedPlatform(const Platform& platform);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  const Platform* previous_;
};

}  // namespace Thread
}  // namespace Korvath
