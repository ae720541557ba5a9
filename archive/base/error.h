// Failure causes of the archive library. The library reports failure by a
// false, null or zero result and records the cause here; the per-thread
// record is the one place later tied to the core's thread error state.
#pragma once

#include <cstdint>

namespace Korvath {
namespace Tavrak {

// Source id of archive-library error records.
constexpr uint32_t kErrorSourceArchive = 4;

// Error codes the format and compression code records.
// The system's code for a request the heap cannot satisfy.
constexpr uint32_t kErrorOutOfMemory = 8;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorNotArchive = 108;
constexpr uint32_t kErrorNotLocal = 2100;
constexpr uint32_t kErrorInitTable = 2200;

struct ErrorRecord {
  uint32_t code = 0;
  uint32_t source = 0;
  char message[1024] = {};
};

// Records a failure of the calling thread: code and a printf-style message,
// pushed onto the thread's error chain (source 4) and kept as LastError.
// The thread's error code is not changed.
void RecordError(uint32_t code, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

// The calling thread's last recorded failure (code 0 when none since the
// last ClearLastError). The reference stays valid for the thread's life.
const ErrorRecord& LastError();
void ClearLastError();

// Writes a debug text to the standard error stream.
void DebugPrint(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

}  // namespace Tavrak
}  // namespace Korvath
