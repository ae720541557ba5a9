// Preallocating an open file to a target size, fast (by setting the valid
// data length, which needs the "SeManageVolumePrivilege") or slow (by
// writing zeros). The fast way leaves the disk's old contents readable in
// the file until they are overwritten: use it only for files whose every
// byte is written before it is read.
#pragma once

#include <stdint.h>

#include "core/file/file_types.h"

namespace Korvath {
namespace File {

enum PreallocateStatus : uint32_t {
  PREALLOCATE_INITIAL = 1,
  PREALLOCATE_FAST_FAILED = 2,
  PREALLOCATE_WRITTEN = 3,  // done by writing zeros
  PREALLOCATE_FAST_DONE = 4,
  PREALLOCATE_CANCELLED = 5,  // the callback returned false
};

// Receives the position reached after each written chunk; false cancels.
using PreallocateCallback = bool (*)(uint64_t position, void* userData);

constexpr uint32_t kPreallocateMinChunk = 1000000;
constexpr uint32_t kPreallocateMaxChunk = 100000000;

struct PreallocateRequest {
  uint64_t targetSize = 0;
  uint32_t status = PREALLOCATE_INITIAL;
  uint32_t reserved = 0;
  PreallocateCallback callback = nullptr;
  uint32_t chunkSize = kPreallocateMinChunk;  // clamped to [min, max] chunk
  void* userData = nullptr;
};

// On a stream opened with OPEN_PREALLOCATE_FAST tries PreallocateFast; when
// that flag is not set or the fast way fails and the stream was opened with
// OPEN_PREALLOCATE_SLOW, PreallocateSlow. False when neither flag is set or
// the chosen ways fail (the reason is in the thread's error state).
bool Preallocate(StreamRecord* stream, PreallocateRequest* request);

// Sets size and valid data length to the target under a process-wide lock.
// Status 4 and true on success, status 2 and false on failure.
bool PreallocateFast(StreamRecord* stream, PreallocateRequest* request);

// Cuts a larger file to the target, or writes zero chunks from the current
// size to the target, calling the callback after each chunk. Status 3 and
// true when the target is reached; status 5 and false when cancelled.
bool PreallocateSlow(StreamRecord* stream, PreallocateRequest* request);

}  // namespace File
}  // namespace Korvath
