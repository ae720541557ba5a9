// The platform calls of the thread library that tests replace: the processor
// count, the debugger check and the exception that names a thread, which a
// test machine cannot vary. Defaults are the real calls.
#pragma once

#include <cstdint>

#include "core/base/win32.h"

namespace Korvath {
namespace Thread {

struct ThreadPlatform {
  // Number of processors that affinity may name (at least 1).
  uint32_t (*processorCount)();
  BOOL(WINAPI* isDebuggerPresent)();
  void(WINAPI* raiseException)(DWORD code, DWORD flags, DWORD count, const ULONG_PTR* arguments);
};

// The table in use. Tests swap it with Util::ScopedOverride before they start
// threads; not thread-safe.
ThreadPlatform& GetThreadPlatform();

}  // namespace Thread
}  // namespace Korvath
