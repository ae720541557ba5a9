/*
 * Turns a list of literal and copy tokens into a DCL implode bit stream for decoder tests. The
 * packed code lengths are expanded and numbered into codes on the first call, and later calls
 * share those static tables. Two header bytes go straight into the writer's byte list, which works
 * only because no bits are held yet; the tokens then follow bit by bit. The last partial byte is
 * added only by the final flush.
 */
#include "archive/tests/dcl_test_encoder.h"

#include "archive/compression/dcl_tables.h"

namespace ArchiveTest {
namespace {

using namespace System_TComp;

struct Codes {
  uint16_t code[256];
  uint8_t length[256];
};

// Numbers the codes by length and, within a length, by symbol. Lengths 1, 2, 2 give the codes 0,
// 10 and 11: after the first code `next` is 1, and the shift makes it 2. Symbols of length 0 get
// no code.
Codes Canonical(const uint8_t* packed, int packedCount, int symbols) {
  Codes c = {};
  Dcl::ExpandLengths(packed, packedCount, c.length, symbols);
  uint16_t next = 0;
  for (int len = 1; len <= Dcl::kMaxCodeBits; ++len) {
    for (int s = 0; s < symbols; ++s)
      if (c.length[s] == len) c.code[s] = next++;
    next <<= 1;
  }
  return c;
}

class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  // Codes go out from their highest bit down with each bit inverted, while plain numbers go out
  // lowest bit first: the code 110 is written as 0, 0, 1.
  void Code(const Codes& c, int symbol) {
    for (int i = c.length[symbol] - 1; i >= 0; --i) Bit(((c.code[symbol] >> i) & 1) ^ 1);
  }
  std::vector<uint8_t> Finish() {
    if (held_) bytes_.push_back(current_);
    return bytes_;
  }
  std::vector<uint8_t> bytes_;

 private:
  void Bit(uint32_t b) {
    current_ |= uint8_t(b << held_);
    if (++held_ == 8) {
      bytes_.push_back(current_);
      current_ = 0;
      held_ = 0;
    }
  }
  uint8_t current_ = 0;
  int held_ = 0;
};

void WriteLength(BitWriter& w, const Codes& lengths, uint32_t length) {
  int symbol = Dcl::kLengthSymbols - 1;
  while (Dcl::kLengthBase[symbol] > length) --symbol;
  // Length 2 has its own symbol, listed out of order.
  if (length == 2) symbol = 1;
  // The downward search also stops at symbol 1 for a length of 3, since the base of 2 is not above
  // it.
  if (length >= 3 && symbol == 1) symbol = 0;
  w.Code(lengths, symbol);
  w.Bits(length - Dcl::kLengthBase[symbol], Dcl::kLengthExtra[symbol]);
}

}  // namespace

std::vector<uint8_t> DclEncode(const std::vector<DclToken>& tokens, bool codedLiterals,
                               int dictionaryBits, bool withEnd) {
  static const Codes literals = Canonical(Dcl::kLiteralLengths, sizeof Dcl::kLiteralLengths, 256);
  static const Codes lengths = Canonical(Dcl::kLengthLengths, sizeof Dcl::kLengthLengths, 16);
  static const Codes distances = Canonical(Dcl::kDistanceLengths, sizeof Dcl::kDistanceLengths, 64);
  BitWriter w;
  w.bytes_.push_back(codedLiterals ? 1 : 0);
  w.bytes_.push_back(static_cast<uint8_t>(dictionaryBits));
  for (const DclToken& t : tokens) {
    if (t.length == 0) {
      w.Bits(0, 1);
      if (codedLiterals)
        w.Code(literals, t.literal);
      else
        w.Bits(t.literal, 8);
      continue;
    }
    w.Bits(1, 1);
    WriteLength(w, lengths, t.length);
    // With 4 dictionary bits, a copy of 5 bytes at distance 100 gives d = 99: distance symbol 6,
    // then the low bits 3. There are 64 symbols, so the distance must lie between 1 and 64 <<
    // lowBits, which is 256 for a copy of 2 bytes.
    int lowBits = t.length == 2 ? 2 : dictionaryBits;
    uint32_t d = t.distance - 1;
    w.Code(distances, int(d >> lowBits));
    w.Bits(d & ((1u << lowBits) - 1), lowBits);
  }
  // The end is coded as a copy of a reserved length, with no distance behind it.
  if (withEnd) {
    w.Bits(1, 1);
    WriteLength(w, lengths, Dcl::kEndLength);
  }
  return w.Finish();
}

}  // namespace ArchiveTest
