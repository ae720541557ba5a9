/*
 * Turns a method byte into one or two coding stages and runs them over whole buffers. Compression
 * tries each candidate in scratch memory, keeps the smallest result and writes the destination
 * once at the end; decompression runs the stages in reverse order. A compressed result is strictly
 * shorter than its source, and decoding relies on this: equal sizes mean raw data. The same stage
 * table and expansion limits also answer whether a declared size is possible before anyone
 * allocates it.
 */
#include "archive/compression/tcomp.h"

#include <cstring>

#include "archive/base/error.h"
#include "archive/base/memory.h"
#include "archive/compression/coders.h"

namespace System_TComp {
namespace {

using Korvath::Tavrak::RecordError;

// A working buffer: on the stack up to kStackScratchSize, else on the heap.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { Korvath::Tavrak::Free(heap_); }
  // Null when the heap cannot give `size` bytes.
  uint8_t* Reserve(uint32_t size) {
    // The choice depends on this request alone, so a small request gets the stack buffer even
    // after a large one got the heap block. A caller that wants its earlier buffer back must ask
    // for the same size again.
    if (size <= sizeof inline_) return inline_;
    if (size > heapSize_) {
      // Growing frees the old block without copying, so earlier pointers and contents are lost.
      Korvath::Tavrak::Free(heap_);
      heap_ = static_cast<uint8_t*>(Korvath::Tavrak::Allocate(size));
      // A failed allocation resets the size to 0, so the next large request tries the heap again.
      heapSize_ = heap_ ? size : 0;
    }
    return heap_;
  }

 private:
  uint8_t inline_[kStackScratchSize];
  uint8_t* heap_ = nullptr;
  uint32_t heapSize_ = 0;
};

enum class Stage { kNone, kZlib, kDcl, kBzip2, kLzma, kSparse };

struct MethodStages {
  Stage first;   // applied first when compressing
  Stage second;  // kNone for a single stage
};

// Maps a method byte to its stages in compression order; in both chains sparse runs first. An
// unknown byte returns false and leaves `*stages` unset.
bool StagesOf(uint8_t method, MethodStages* stages) {
  switch (method) {
    case kMethodZlib:
      *stages = {Stage::kZlib, Stage::kNone};
      return true;
    case kMethodDclImplode:
      *stages = {Stage::kDcl, Stage::kNone};
      return true;
    case kMethodBzip2:
      *stages = {Stage::kBzip2, Stage::kNone};
      return true;
    case kMethodLzma:
      *stages = {Stage::kLzma, Stage::kNone};
      return true;
    case kMethodSparse:
      *stages = {Stage::kSparse, Stage::kNone};
      return true;
    case kMethodSparseZlib:
      *stages = {Stage::kSparse, Stage::kZlib};
      return true;
    case kMethodSparseBzip2:
      *stages = {Stage::kSparse, Stage::kBzip2};
      return true;
    default:
      return false;
  }
}

// One compression stage with the capacity input size - 1; it must produce
// output smaller than that.
bool EncodeStage(Stage stage, uint8_t level, uint8_t* out, uint32_t* outSize, const uint8_t* in,
                 uint32_t size) {
  // Keeps the capacity at 2 or more; one or two bytes could not shrink once a method byte is
  // added.
  if (size < 3) return false;
  uint32_t capacity = size - 1;
  uint32_t produced = 0;
  bool ok = false;
  switch (stage) {
    case Stage::kZlib:
      ok = ZlibEncode(out, capacity, &produced, in, size, level);
      break;
    case Stage::kBzip2:
      ok = Bzip2Encode(out, capacity, &produced, in, size);
      break;
    case Stage::kLzma:
      ok = LzmaFrameEncode(out, capacity, &produced, in, size);
      break;
    case Stage::kSparse:
      ok = SparseEncode(out, capacity, &produced, in, size);
      break;
    case Stage::kDcl:  // never produced: it reports no gain
    case Stage::kNone:
      ok = false;
      break;
  }
  // Leaves room for the method byte. From 100 source bytes a stage may give at most 98, so the
  // stored result is at most 99 and cannot be mistaken for raw data.
  if (!ok || produced >= size - 1) return false;
  *outSize = produced;
  return true;
}

bool DecodeStage(Stage stage, uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                 uint32_t size) {
  switch (stage) {
    case Stage::kZlib:
      return ZlibDecode(out, capacity, outSize, in, size);
    case Stage::kDcl:
      return DclImplodeDecode(out, capacity, outSize, in, size);
    case Stage::kBzip2:
      return Bzip2Decode(out, capacity, outSize, in, size);
    case Stage::kLzma:
      return LzmaFrameDecode(out, capacity, outSize, in, size);
    case Stage::kSparse:
      return SparseDecode(out, capacity, outSize, in, size);
    case Stage::kNone:
      break;
  }
  return false;
}

// The most a stage can give from `size` stored bytes; bzip2 has no useful
// ratio and is counted by the caller.
uint64_t StageLimit(Stage stage, const uint8_t* in, uint32_t size) {
  switch (stage) {
    case Stage::kZlib:
      return uint64_t(size) * kZlibMaxRatio;
    case Stage::kDcl:
      return uint64_t(size) * kDclMaxRatio;
    case Stage::kLzma:
      return uint64_t(size) * kLzmaMaxRatio;
    case Stage::kSparse:
      // SparseDecode rejects such a stream too, so it can give nothing.
      if (size < 5) return 0;
      return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
    case Stage::kBzip2:
      // No bound of its own, so a minimum taken with the expected size yields the expected size.
      return UINT64_MAX;
    case Stage::kNone:
      break;
  }
  return 0;
}

// Treats both as half-open ranges, so buffers that merely touch do not overlap.
bool Overlaps(const void* a, uint32_t aSize, const void* b, uint32_t bSize) {
  auto pa = static_cast<const uint8_t*>(a);
  auto pb = static_cast<const uint8_t*>(b);
  return pa < pb + bSize && pb < pa + aSize;
}

}  // namespace

bool Compress(void* destination, uint32_t* destinationSize, bool* outFlag, const void* source,
              uint32_t sourceSize, uint32_t candidateCount,
              const CompressionCandidate* candidates) {
  const uint32_t capacity = *destinationSize;
  // Checks every method before any work, so an unknown one late in the list fails with the
  // destination still unchanged. It also lets the main loop ignore the result of StagesOf.
  for (uint32_t i = 0; i < candidateCount; ++i) {
    MethodStages stages;
    if (!StagesOf(candidates[i].method, &stages)) {
      RecordError(candidates[i].method, "System_TComp::Compress - Unrecognized Compression Type");
      return false;
    }
  }
  // The best result and each candidate are built in scratch buffers, so the
  // destination is written once at the end, whatever it overlaps.
  Scratch results[2], chainScratch;
  int bestIndex = -1;  // which of `results` holds the best, -1 for the source
  uint32_t bestSize = sourceSize;
  uint8_t bestMethod = 0;
  const auto* in = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < candidateCount && sourceSize >= 3; ++i) {
    MethodStages stages;
    StagesOf(candidates[i].method, &stages);
    // Picks the buffer that does not hold the best result: 0 while there is none, then whichever
    // of the two is free. A losing candidate can therefore never overwrite the winner.
    const int candidateIndex = bestIndex == 0 ? 1 : 0;
    uint8_t* out = results[candidateIndex].Reserve(sourceSize);
    // Running out of memory only drops this candidate; the others, or the raw source, can still be
    // used.
    if (!out) continue;
    uint32_t size = 0;
    if (stages.second == Stage::kNone) {
      if (!EncodeStage(stages.first, candidates[i].level, out + 1, &size, in, sourceSize)) continue;
    } else {
      // The source size is enough, since the first stage is limited to one byte less. If either
      // stage fails to shrink its input, the whole chain is dropped.
      uint8_t* middle = chainScratch.Reserve(sourceSize);
      uint32_t middleSize = 0;
      if (!middle ||
          !EncodeStage(stages.first, candidates[i].level, middle, &middleSize, in, sourceSize) ||
          !EncodeStage(stages.second, candidates[i].level, out + 1, &size, middle, middleSize))
        continue;
    }
    // The extra byte is the method byte. On a tie the earlier candidate stays, and the raw source
    // wins over a result of equal length.
    if (size + 1 < bestSize) {
      out[0] = candidates[i].method;
      bestSize = size + 1;
      bestMethod = candidates[i].method;
      bestIndex = candidateIndex;
    }
  }
  // Applies to the raw source as well: 300 incompressible bytes do not fit a capacity of 100.
  if (bestSize > capacity) {
    RecordError(Korvath::Tavrak::kErrorInvalidParameter, "%s - size error %u %u %u",
                "System_TComp::Compress", capacity, sourceSize, bestSize);
    return false;
  }
  // Reserve gets the same size as in the loop and so returns the same buffer with its contents.
  // Only the raw copy needs memmove, because scratch memory cannot overlap the caller's
  // destination.
  if (bestIndex >= 0)
    std::memcpy(destination, results[bestIndex].Reserve(sourceSize), bestSize);
  else if (destination != source)
    std::memmove(destination, source, sourceSize);
  *destinationSize = bestSize;
  // A raw result leaves the method at 0, which matches none of the three and gives true.
  if (outFlag)
    *outFlag =
        !(bestMethod == kMethodZlib || bestMethod == kMethodBzip2 || bestMethod == kMethodLzma);
  return true;
}

bool Decompress(void* destination, uint32_t* destinationSize, const void* source,
                uint32_t sourceSize) {
  const uint32_t expected = *destinationSize;
  const auto* in = static_cast<const uint8_t*>(source);
  if (expected < sourceSize || sourceSize == 0) {
    RecordError(Korvath::Tavrak::kErrorInvalidParameter, "%s - size error %u %u %u",
                "System_TComp::Decompress", expected, sourceSize, sourceSize ? in[0] : 0u);
    return false;
  }
  // Must come before the method byte is read, since the first byte of raw data may equal any
  // method value.
  if (expected == sourceSize) {
    if (destination != source) std::memmove(destination, source, sourceSize);
    return true;
  }
  MethodStages stages;
  if (!StagesOf(in[0], &stages)) {
    RecordError(in[0], "System_TComp::Decompress - Unrecognized Compression Type");
    return false;
  }
  auto* out = static_cast<uint8_t*>(destination);
  const uint8_t* data = in + 1;
  const uint32_t dataSize = sourceSize - 1;
  Scratch scratch;
  uint32_t produced = 0;
  if (stages.second == Stage::kNone) {
    // Decoding straight into an overlapping destination could overwrite input not yet read, so
    // that case goes through scratch and is copied afterwards.
    if (!Overlaps(destination, expected, data, dataSize))
      return DecodeStage(stages.first, out, expected, destinationSize, data, dataSize);
    uint8_t* middle = scratch.Reserve(expected);
    if (!middle || !DecodeStage(stages.first, middle, expected, &produced, data, dataSize))
      return false;
    std::memcpy(out, middle, produced);
    *destinationSize = produced;
    return true;
  }
  // A chain decodes its second compression stage first, into scratch no
  // larger than that stage can give.
  const uint64_t limit = StageLimit(stages.second, data, dataSize);
  // With 100 bytes of zlib data the limit is 103200, so an expected size of 1 MB reserves only
  // 103200 bytes.
  const uint32_t middleCapacity = limit < expected ? static_cast<uint32_t>(limit) : expected;
  uint8_t* middle = scratch.Reserve(middleCapacity);
  uint32_t middleSize = 0;
  if (!middle || !DecodeStage(stages.second, middle, middleCapacity, &middleSize, data, dataSize))
    return false;
  // Needs no overlap check: the source has been fully used by now, and this stage reads from
  // scratch.
  if (!DecodeStage(stages.first, out, expected, &produced, middle, middleSize)) return false;
  *destinationSize = produced;
  return true;
}

bool CanDecodeTo(const void* source, uint32_t sourceSize, uint64_t size) {
  const auto* in = static_cast<const uint8_t*>(source);
  if (sourceSize == 0) return size == 0;
  // Decompress refuses an expected size below the stored size and copies when they are equal, so
  // equality is the only possible answer here.
  if (size <= sourceSize) return size == sourceSize;
  MethodStages stages;
  if (!StagesOf(in[0], &stages)) return false;
  const uint8_t* data = in + 1;
  const uint32_t dataSize = sourceSize - 1;
  if (stages.second == Stage::kNone) {
    if (stages.first != Stage::kBzip2) return size <= StageLimit(stages.first, data, dataSize);
    // Up to 1 MB the answer is yes without looking at the stream; beyond that the stream is
    // decoded to count its bytes.
    return size <= kCountedDecodeFloor || Bzip2DecodesTo(data, dataSize, size);
  }
  // A chain: sparse over zlib or bzip2. The sparse stream cannot be longer
  // than the second stage gives, nor expand past its own ratio.
  if (stages.second == Stage::kZlib)
    return size <= StageLimit(Stage::kZlib, data, dataSize) * kSparseMaxRatio;
  const uint64_t middle = (size + kSparseMaxRatio - 1) / kSparseMaxRatio;
  return middle <= kCountedDecodeFloor || Bzip2DecodesTo(data, dataSize, middle);
}

}  // namespace System_TComp
