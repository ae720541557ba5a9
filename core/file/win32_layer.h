// The Win32 file layer: the bottom of the working file stack, carrying out
// every operation against the Windows file system. It is reached only
// through Dispatch; its helpers below are shared with the preallocation code
// and the tests.
#pragma once

#include <stdint.h>

#include "core/file/file_types.h"
#include "core/file/layer.h"

namespace Korvath {
namespace File {

// The layer's table; every slot is set.
const LayerTable& Win32LayerTable();

// File attribute bits between this library's Attribute values and Win32's.
uint32_t FromWin32Attributes(uint32_t win32Attributes);
uint32_t ToWin32Attributes(uint32_t attributes);

// CreateFileW arguments for OpenFlags.
struct Win32OpenArguments {
  uint32_t access;
  uint32_t shareMode;
  uint32_t disposition;
  uint32_t flagsAndAttributes;
};
Win32OpenArguments TranslateOpenFlags(uint32_t openFlags);

// Reports every stream still open ("Leaked ..." on the standard error) and
// forgets them; the handler of OP_SHUTDOWN.
void ReportOpenStreams();
// Number of streams opened through the layer and not yet closed.
uint32_t OpenStreamCount();

namespace Win32 {

// The read and write routines chosen for this Windows version (positional,
// or seek and transfer under one lock on Windows NT 4 and older). `offset`
// null means the current position. `count` is in/out: bytes asked for,
// bytes done. Failures are recorded in the thread's error state.
bool ReadAt(StreamRecord* stream, void* buffer, const uint64_t* offset, uint32_t* count);
bool WriteAt(StreamRecord* stream, const void* buffer, const uint64_t* offset, uint32_t* count);

}  // namespace Win32
}  // namespace File
}  // namespace Korvath
