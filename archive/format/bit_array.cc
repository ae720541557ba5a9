/*
 * Moves bit fields between packed bytes and integers, and computes and checks the layouts that
 * place them. Reader and writer go through a field one byte at a time and do no bounds check
 * themselves.
 */
#include "archive/format/bit_array.h"

namespace System_TFile {

uint64_t ReadBits(const uint8_t* data, uint64_t position, uint32_t width) {
  uint64_t value = 0;
  uint32_t done = 0;
  while (done < width) {
    uint64_t bit = position + done;
    uint32_t shift = static_cast<uint32_t>(bit & 7);
    uint32_t take = 8 - shift;
    // Takes the rest of the byte or the rest of the field, whichever is shorter: 5 bits at
    // position 6 come as 2 bits, then 3.
    if (take > width - done) take = width - done;
    uint64_t piece = (data[bit >> 3] >> shift) & ((1u << take) - 1);
    value |= piece << done;
    done += take;
  }
  return value;
}

void WriteBits(uint8_t* data, uint64_t position, uint32_t width, uint64_t value) {
  uint32_t done = 0;
  while (done < width) {
    uint64_t bit = position + done;
    uint32_t shift = static_cast<uint32_t>(bit & 7);
    uint32_t take = 8 - shift;
    if (take > width - done) take = width - done;
    // The mask limits the change to this field's bits, so neighbouring fields in the same byte
    // keep theirs.
    uint8_t mask = static_cast<uint8_t>(((1u << take) - 1) << shift);
    uint8_t piece = static_cast<uint8_t>(((value >> done) << shift) & mask);
    data[bit >> 3] = static_cast<uint8_t>((data[bit >> 3] & ~mask) | piece);
    done += take;
  }
}

uint32_t BitLength(uint64_t value) {
  uint32_t bits = 0;
  while (value) {
    ++bits;
    value >>= 1;
  }
  return bits;
}

void BitFieldLayout5::SetWidth(int field, uint32_t width) {
  widths[field] = width;
  uint32_t at = 0;
  for (int i = 0; i < 5; ++i) {
    offsets[i] = at;
    at += widths[i];
  }
  entryWidth = at;
}

bool BitFieldLayout5::IsConsistent() const {
  uint64_t at = 0;
  for (int i = 0; i < 5; ++i) {
    if (widths[i] > 64 || offsets[i] != at) return false;
    at += widths[i];
  }
  return at == entryWidth;
}

}  // namespace System_TFile
