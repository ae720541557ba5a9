// A test-only writer of DCL implode streams: literals and copies as the
// caller lists them, then the end code. It does not search for matches.
#pragma once

#include <cstdint>
#include <vector>

namespace ArchiveTest {

struct DclToken {
  uint32_t length;    // 0 for a literal
  uint32_t distance;  // copy distance, 1 = the byte before
  uint8_t literal;
};

inline DclToken Literal(uint8_t b) { return {0, 0, b}; }
inline DclToken Copy(uint32_t length, uint32_t distance) { return {length, distance, 0}; }

// codedLiterals picks Huffman-coded literals; dictionaryBits is 4, 5 or 6.
std::vector<uint8_t> DclEncode(const std::vector<DclToken>& tokens, bool codedLiterals,
                               int dictionaryBits, bool withEnd = true);

}  // namespace ArchiveTest
