// The transforms that turn a source into a target: BSDIFF40 streams with
// uncompressed blocks, and the run-length coder that may pack them. Every
// length and position read from the patch is checked before use; a damaged
// stream fails, it never reads or writes outside the buffers given.
#pragma once

#include <cstdint>

#include "archive/base/array_buffer.h"

namespace Korvath {
namespace Patch {

// A 32-bit sign-magnitude number (bit 31 the sign, bits 0 to 30 the
// magnitude) in little-endian order at `p`.
int64_t ReadSignMagnitude(const uint8_t* p);

// Writes exactly `targetSize` bytes of `target` from the BSDIFF40 stream of
// `length` bytes and the source. Null on success, else a short text saying
// what is wrong with the stream. The target may be partly written on failure.
const char* ApplyBsdiff40(const uint8_t* stream, uint32_t length, uint8_t* target,
                          uint32_t targetSize, const uint8_t* source, uint32_t sourceSize);

// Unpacks a run-length packed stream of `length` bytes (its size word, then
// its codes) into `output`, whose size becomes the size word less
// `sizeAdjust`. Null on success, else what is wrong (a size word below the
// adjustment, a size the codes cannot reach, codes that end early, no memory).
const char* UnpackRunLength(const uint8_t* packed, uint32_t length, uint32_t sizeAdjust,
                            Tavrak::ArrayBuffer<uint8_t>* output);

}  // namespace Patch
}  // namespace Korvath
