// Decoder of the PKWARE DCL implode format. Bits are read least significant
// first; Huffman codes are canonical, stored with every bit inverted and the
// first bit of a code read first.
#include <cstring>

#include "archive/compression/coders.h"
#include "archive/compression/dcl_tables.h"

namespace System_TComp {
namespace {

// `count[n]` is the number of codes of n bits; `symbol` lists the symbols by code length, then by
// value.
struct Huffman {
  uint16_t count[Dcl::kMaxCodeBits + 1];
  uint16_t symbol[Dcl::kLiteralSymbols];
};

void BuildHuffman(Huffman* h, const uint8_t* packed, int packedCount, int symbols) {
  uint8_t lengths[Dcl::kLiteralSymbols];
  int n = Dcl::ExpandLengths(packed, packedCount, lengths, symbols);
  std::memset(h->count, 0, sizeof h->count);
  for (int s = 0; s < n; ++s) h->count[lengths[s]]++;
  // Start of each length's run in `symbol`, with one spare slot because the loop writes one past
  // the longest length. Lengths {2, 1, 2} give offsets[1] = 0 and offsets[2] = 1, so `symbol`
  // becomes 1, 0, 2.
  uint16_t offsets[Dcl::kMaxCodeBits + 2] = {};
  for (int len = 1; len <= Dcl::kMaxCodeBits; ++len)
    offsets[len + 1] = offsets[len] + h->count[len];
  for (int s = 0; s < n; ++s)
    if (lengths[s] != 0) h->symbol[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
}

struct Tables {
  Huffman literals, lengths, distances;
  Tables() {
    BuildHuffman(&literals, Dcl::kLiteralLengths, sizeof Dcl::kLiteralLengths,
                 Dcl::kLiteralSymbols);
    BuildHuffman(&lengths, Dcl::kLengthLengths, sizeof Dcl::kLengthLengths, Dcl::kLengthSymbols);
    BuildHuffman(&distances, Dcl::kDistanceLengths, sizeof Dcl::kDistanceLengths,
                 Dcl::kDistanceSymbols);
  }
};

const Tables& SharedTables() {
  // Built on the first call; concurrent first callers wait for that one construction.
  static const Tables tables;
  return tables;
}

class BitReader {
 public:
  BitReader(const uint8_t* in, uint32_t size) : in_(in), size_(size) {}
  // False once the input is used up.
  bool Bits(int count, uint32_t* value) {
    // Loads whole bytes only as needed, so at most 7 bits stay held after a successful call. A
    // count of 0 yields 0 without reading.
    while (held_ < count) {
      if (pos_ >= size_) return false;
      buffer_ |= uint32_t(in_[pos_++]) << held_;
      held_ += 8;
    }
    *value = buffer_ & ((1u << count) - 1);
    buffer_ >>= count;
    held_ -= count;
    return true;
  }
  bool Decode(const Huffman& h, int* symbol) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= Dcl::kMaxCodeBits; ++len) {
      uint32_t bit;
      if (!Bits(1, &bit)) return false;
      code |= int(bit ^ 1);
      int count = h.count[len];
      // `first` is the lowest code of this length and `index` its place in `symbol`. With lengths
      // {2, 1, 2}, stored bits 0, 1 flip to 1, 0: code 1 is outside the single 1-bit code, then
      // code 2 equals first = 2 and selects symbol[1], which is 0.
      if (code - first < count) {
        *symbol = h.symbol[index + code - first];
        return true;
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return false;
  }

 private:
  const uint8_t* in_;
  uint32_t size_;
  uint32_t pos_ = 2;  // after the two header bytes
  uint32_t buffer_ = 0;
  int held_ = 0;
};

}  // namespace

// Each item opens with a flag bit, 1 for a copy and 0 for a literal. Only the end marker leads to
// success; on failure `*outSize` is untouched, though `out` may be partly written.
bool DclImplodeDecode(uint8_t* out, uint32_t capacity, uint32_t* outSize, const uint8_t* in,
                      uint32_t size) {
  if (size < 2) return false;
  uint8_t literalMode = in[0];
  uint8_t dictionaryBits = in[1];
  if (literalMode != Dcl::kLiteralsPlain && literalMode != Dcl::kLiteralsCoded) return false;
  if (dictionaryBits < Dcl::kMinDictionaryBits || dictionaryBits > Dcl::kMaxDictionaryBits)
    return false;
  const Tables& tables = SharedTables();
  BitReader reader(in, size);
  uint32_t written = 0;
  for (;;) {
    uint32_t isCopy;
    if (!reader.Bits(1, &isCopy)) return false;
    if (isCopy) {
      int symbol;
      uint32_t extra;
      if (!reader.Decode(tables.lengths, &symbol) ||
          !reader.Bits(Dcl::kLengthExtra[symbol], &extra))
        return false;
      uint32_t length = Dcl::kLengthBase[symbol] + extra;
      // The end marker is coded as a copy length, so it must be caught before a distance is read.
      if (length == Dcl::kEndLength) break;
      // Two-byte copies use 2 low distance bits instead of the header's count: high 3 and low 1
      // give (3 << 2) + 1 + 1 = 14.
      int lowBits = length == 2 ? 2 : dictionaryBits;
      int high;
      uint32_t low;
      if (!reader.Decode(tables.distances, &high) || !reader.Bits(lowBits, &low)) return false;
      uint32_t distance = (uint32_t(high) << lowBits) + low + 1;
      // A copy may not reach before the start of the output. `written` never exceeds `capacity`,
      // so the subtraction cannot wrap.
      if (distance > written || length > capacity - written) return false;
      // Byte by byte: a copy may overlap the bytes it produces.
      for (uint32_t i = 0; i < length; ++i, ++written) out[written] = out[written - distance];
    } else {
      uint32_t literal;
      if (literalMode == Dcl::kLiteralsCoded) {
        int symbol;
        if (!reader.Decode(tables.literals, &symbol)) return false;
        literal = static_cast<uint32_t>(symbol);
      } else if (!reader.Bits(8, &literal)) {
        return false;
      }
      if (written >= capacity) return false;
      out[written++] = static_cast<uint8_t>(literal);
    }
  }
  *outSize = written;
  return true;
}

}  // namespace System_TComp
