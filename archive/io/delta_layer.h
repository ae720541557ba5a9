// Layers 0x200 and 0x400: patch members. A patch member holds a 28-byte
// header and a binary patch from an older version of the file, a member of
// the same name and MD5 in an archive later in the search order, which may
// itself be a patch member. Reading it yields the newer file.
//
// The metadata layer (0x200) tops a freshly opened patch member: at the
// first read (or at once, with flag 0x2000 on the request or the archive)
// it reads the header and reopens the stream on the same stack with the
// delta layer (0x400) in its place. The delta layer resolves the chain of
// bases and applies every level into one buffer holding the whole result,
// checking the MD5 of every base, patch and result on the way.
//
// A patch stream is used by one thread at a time, as every stream is.
#pragma once

#include <cstdint>

#include "archive/base/array_buffer.h"
#include "archive/io/io_stream.h"

namespace System_Tavrak {

// The patch header at the start of a patch member's data.
constexpr uint32_t kPatchHeaderSize = 28;
constexpr uint32_t kPatchHeaderFlags = 0x80000000u;
constexpr uint32_t kPatchHeaderRead = 256;
// Archive flag: patch members read as their raw patch data.
constexpr uint32_t kArchiveRawPatches = 0x2000;
// Request flag: read the header at open.
constexpr int32_t kRequestReadMetadata = 0x2000;

// Error codes of the layers (source 4).
constexpr uint32_t kErrorPatchRead = 104;
constexpr uint32_t kErrorPatchMember = 131;
constexpr uint32_t kErrorPatchSize = 87;
constexpr uint32_t kErrorPatchBase = 1006;

struct DeltaData {
  uint32_t patchSize;
  uint64_t resultSize;
  uint8_t headerParsed;
  uint8_t* applied;
  uint64_t appliedSize;
  IOStreamRecord* record;
  HTFILE source;
  uint64_t memberOffset;
  uint8_t beforeMD5[16];
  uint8_t afterMD5[16];
  uint8_t patchMD5[16];
  // The descriptor below the delta layer in the record's stack.
  LayerDescriptor* below;
  uint8_t chainResolved;
  // A patch member being written: its patch data so far, written behind
  // its header when the stream closes.
  Korvath::Tavrak::ArrayBuffer<uint8_t> written;
  uint64_t writtenSize;
  uint8_t writing;

  // Takes the next bytes of a patch being written; the first must hold its
  // "PTCH" and "MD5_" chunks.
  bool Write(IORequest* request);
  // Writes the header and the patch data and gives the archive the entry of
  // the patched file. False (recorded) when that fails.
  bool WriteBack();

  // Moves the record's entry past the header onto the patch data. False
  // (recorded) for a patch size of 0 or one the stored bytes cannot hold.
  bool AdjustHandleBlockEntry();
  // Reads the base and result MD5s when unknown and opens the base. With
  // `walk`, also turns every patch base into a delta stream down to a plain
  // member. False when the chain is incomplete (patchChainComplete is then
  // clear and the base closed).
  bool ResolveChain(bool walk);
  bool OpenSrcFile();
  // The read of `request` (offset, count, buffer) on the patched file.
  bool Read(IORequest* request);
  // Writes the whole patched file (resultSize bytes) into `destination`.
  bool PatchIntoBuffer(uint8_t* destination);
  // The plain base, whole, checked against beforeMD5; the caller frees it.
  bool ReadSource(uint8_t** bytes, uint64_t* size);
  // Applies this level to `source` into resultSize bytes of `output`.
  bool PatchLevel(const uint8_t* source, uint64_t sourceSize, uint8_t* output);
  // Reads `count` bytes of patch data at `offset`, through the layers below.
  bool ReadBelow(void* buffer, uint64_t offset, uint32_t count);
};

// Reads the header of a patch member still on its metadata stack and moves
// the record to its delta stack. True at once for a record already moved.
bool ReadAndInitializeMetadata(IOStreamRecord* record);

}  // namespace System_Tavrak
