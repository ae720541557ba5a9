// Method bytes of compressed buffers: the first byte of every buffer that is
// not stored raw names the method or the chain of two methods.
#pragma once

#include <cstdint>

namespace System_TComp {

constexpr uint8_t kMethodZlib = 0x02;
constexpr uint8_t kMethodDclImplode = 0x08;
constexpr uint8_t kMethodBzip2 = 0x10;
constexpr uint8_t kMethodLzma = 0x12;
constexpr uint8_t kMethodSparse = 0x20;
constexpr uint8_t kMethodSparseZlib = 0x22;
constexpr uint8_t kMethodSparseBzip2 = 0x30;

// Candidate levels; they matter to zlib only.
constexpr uint8_t kLevelBest = 1;     // zlib level 9
constexpr uint8_t kLevelFastest = 2;  // zlib level 1

// Scratch buffers up to this size live on the stack.
constexpr uint32_t kStackScratchSize = 16384;

}  // namespace System_TComp
