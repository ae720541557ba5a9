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

// Largest expansion of each codec: decoded bytes per stored byte. zlib's is
// deflate's limit (258-byte matches in two bits, about 1032); DCL implode
// cannot pass 518 bytes in 16 bits; LZMA's range coder spends at least 0.022
// bits on each of the dozen bits of a 273-byte repeated match (about 7600).
constexpr uint32_t kZlibMaxRatio = 1032;
constexpr uint32_t kDclMaxRatio = 1024;
constexpr uint32_t kLzmaMaxRatio = 16384;
// A sparse stream states its decoded size; one code byte gives at most a
// zero run of 130 bytes.
constexpr uint32_t kSparseMaxRatio = 130;
// Sizes up to this are allowed to a bzip2 stream without counting it.
constexpr uint32_t kCountedDecodeFloor = 1u << 20;

// Scratch buffers up to this size live on the stack.
constexpr uint32_t kStackScratchSize = 16384;

}  // namespace System_TComp
