// Constant tables of the PKWARE DCL implode format. The Huffman code lengths
// are packed: each byte gives a code length in its low 4 bits and a repeat
// count minus one in its high 4 bits, for consecutive symbols.
#pragma once

#include <cstdint>

namespace System_TComp {
namespace Dcl {

constexpr uint8_t kLiteralLengths[] = {
    11, 124, 8,   7,   28,  7,   188, 13, 76, 4,  10, 8,  12, 10, 12, 10, 8,  23, 8,  9,
    7,  6,   7,   8,   7,   6,   55,  8,  23, 24, 12, 11, 7,  9,  11, 12, 6,  7,  22, 5,
    7,  24,  6,   11,  9,   6,   7,   22, 7,  11, 38, 7,  9,  8,  25, 11, 8,  11, 9,  12,
    8,  12,  5,   38,  5,   38,  5,   11, 7,  5,  6,  21, 6,  10, 53, 8,  7,  24, 10, 27,
    44, 253, 253, 253, 252, 252, 252, 13, 12, 45, 12, 45, 12, 61, 12, 45, 44, 173};
constexpr uint8_t kLengthLengths[] = {2, 35, 36, 53, 38, 23};
constexpr uint8_t kDistanceLengths[] = {2, 20, 53, 230, 247, 151, 248};

constexpr int kLiteralSymbols = 256;
constexpr int kLengthSymbols = 16;
constexpr int kDistanceSymbols = 64;
constexpr int kMaxCodeBits = 13;

// Copy length of each length symbol: base plus that many extra bits.
constexpr uint16_t kLengthBase[kLengthSymbols] = {3,  2,  4,  5,  6,  7,  8,   9,
                                                  10, 12, 16, 24, 40, 72, 136, 264};
constexpr uint8_t kLengthExtra[kLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
// The largest length value marks the end of the stream.
constexpr uint32_t kEndLength = 519;

// Header bytes: literal mode (0 plain 8-bit literals, 1 Huffman-coded) and
// the dictionary size as 4, 5 or 6 low distance bits (1, 2 or 4 kB).
constexpr uint8_t kLiteralsPlain = 0;
constexpr uint8_t kLiteralsCoded = 1;
constexpr uint8_t kMinDictionaryBits = 4;
constexpr uint8_t kMaxDictionaryBits = 6;

// Expands a packed length table into one code length per symbol; returns
// the number of symbols written (at most `capacity`).
inline int ExpandLengths(const uint8_t* packed, int packedCount, uint8_t* lengths, int capacity) {
  int n = 0;
  for (int i = 0; i < packedCount; ++i) {
    int repeat = (packed[i] >> 4) + 1;
    while (repeat-- > 0 && n < capacity) lengths[n++] = packed[i] & 15;
  }
  return n;
}

}  // namespace Dcl
}  // namespace System_TComp
