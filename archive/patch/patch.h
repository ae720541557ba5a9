// Binary patches: the legacy and V2 formats, the factory that recognises
// them, and their application to a source. Patch bytes come from downloaded
// archives; every field is checked against the patch, the source and the
// target before use. Apply failures return false with the cause in the
// thread's error state; parse failures hand back a message for the caller's
// log instead. A patch object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/patch/patch_stream.h"

namespace Korvath {
namespace Patch {

// Room for every message VerifySource writes.
constexpr size_t kPatchMessageSize = 128;

class Patch {
 public:
  virtual ~Patch() = default;
  virtual uint32_t GetSourceSize() const = 0;
  virtual uint32_t GetTargetSize() const = 0;
  // A four-character code (see patch_format.h).
  virtual uint32_t GetTransformType() const = 0;
  // "legacy" or "v2patch".
  virtual const char* GetName() const = 0;
  // The transform data inside the patch bytes, and its length.
  virtual const uint8_t* GetTransformData(uint32_t* length) const = 0;
  virtual uint32_t GetTransformDataOffset() const = 0;
  // Writes the target (GetTargetSize bytes) into `target`, which holds
  // `capacity` bytes. False when the capacity is too small, the source does
  // not fit the patch or the patch is damaged; the target may then be
  // partly written, never beyond the target size.
  virtual bool Apply(const void* source, uint32_t sourceSize, void* target, uint32_t capacity) = 0;
  // True when the source is the one the patch was made for; otherwise false
  // with a mismatch text in `message` (cut to `messageSize`).
  virtual bool VerifySource(const void* source, uint32_t sourceSize, char* message,
                            size_t messageSize) const = 0;
};

// Creates the patch object over `size` bytes in memory: V2 first, then
// legacy. Null when the bytes are neither; `message` (may be null) then
// receives a static text for the log, and is null on success. The bytes
// must stay alive and unchanged for the object's life; the caller deletes
// the object.
Patch* CreatePatch(const void* patch, uint32_t size, const char** message = nullptr);

// Creates, applies and deletes the patch. False when the bytes are no patch
// or Apply fails.
bool ApplyPatch(const void* patch, uint32_t patchSize, void* target, uint32_t capacity,
                const void* source, uint32_t sourceSize);

// Applies the "XFRM" chunk at `chunk`, of which `chunkAvailable` bytes are
// readable, into `targetSize` bytes of `target`. "COUP" fails without a
// record; an unknown type, or "COPY" that cannot produce the target, records
// the apply-patch error.
bool ApplyTransform(const uint8_t* chunk, uint32_t chunkAvailable, void* target,
                    uint32_t targetSize, const void* source, uint32_t sourceSize);

// Chunk walks from `*offset` to the first chunk tagged `wanted`; on success
// `*offset` is that chunk's offset. A chunk head must lie within the patch;
// "PTCH" is stepped over by 16 bytes, every other chunk by its size, which
// must be at least a chunk head. False when the walk leaves the patch or a
// read fails.
bool FindChunkInBuffer(StreamBuffer& buffer, uint32_t wanted, uint32_t* offset);
bool FindChunkInStream(const IStream& stream, uint32_t wanted, uint32_t* offset);

// Reads exactly `length` bytes at `offset` of a patch member; false when it
// cannot.
using MemberReader = bool (*)(void* context, uint64_t offset, void* destination, uint32_t length);
bool FindChunkInFile(MemberReader read, void* context, uint64_t memberSize, uint32_t wanted,
                     uint64_t* offset);

}  // namespace Patch
}  // namespace Korvath
