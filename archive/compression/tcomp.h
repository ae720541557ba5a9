// Compression dispatch of the archive library. A compressed buffer starts
// with a method byte (compression/methods.h); a buffer whose stored size
// equals its decoded size is stored raw, without one.
//
// Both calls are re-entrant and may run on any thread at once: each thread
// has its own scratch arena. They never throw; on failure they return false
// and record the cause (archive/base/error.h) as stated below.
#pragma once

#include <cstdint>

#include "archive/compression/methods.h"

namespace System_TComp {

struct CompressionCandidate {
  uint8_t method;  // one of the method bytes
  uint8_t level;   // matters to zlib only: kLevelBest, kLevelFastest, else default
};

// Tries each candidate and keeps the smallest result, or the raw source when
// nothing gains. `*destinationSize` is the destination's capacity on entry
// and the result's size on return. Destination and source may overlap.
// `*outFlag` (may be null) is false when the kept method is zlib, bzip2 or
// LZMA and true otherwise, raw included. Fails for an unknown method (the
// code recorded is the method value) and when the result does not fit the
// destination (code 87); the destination is then unchanged.
bool Compress(void* destination, uint32_t* destinationSize, bool* outFlag, const void* source,
              uint32_t sourceSize, uint32_t candidateCount, const CompressionCandidate* candidates);

// Decodes `source` into at most `*destinationSize` bytes (the expected
// decoded size); on success `*destinationSize` is the decoded size. A source
// as long as the expected size is copied unchanged. Fails (code 87) when the
// expected size is below the source size or the source is empty, fails with
// the method value as code for an unknown method byte, and fails without a
// record of its own when a decoding stage rejects its input. The bytes of
// the destination are undefined after a failure.
bool Decompress(void* destination, uint32_t* destinationSize, const void* source,
                uint32_t sourceSize);

// Whether `source`, a buffer as Decompress takes it, can decode to `size`
// bytes at all: false when its codec cannot expand that many stored bytes so
// far (or the method byte is unknown), so that a size declared beside the
// data is refused before anything of that size is allocated. A true answer
// does not promise that decoding succeeds. Cheap for every codec but bzip2
// beyond kCountedDecodeFloor bytes, whose stream is decoded without keeping
// its output, since its block run-lengths expand a few bytes to megabytes.
bool CanDecodeTo(const void* source, uint32_t sourceSize, uint64_t size);

}  // namespace System_TComp
