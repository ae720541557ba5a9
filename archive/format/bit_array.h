// Bit-packed fields of the HET and BET tables: bit p lies in byte p / 8 at
// bit p % 8 from the least significant bit; a field is read least
// significant bits first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_TFile {

// Bytes of a bit array of `bits` bits: ceil(bits / 8).
inline uint64_t BitArrayBytes(uint64_t bits) { return (bits + 7) / 8; }

// Whether a field of `width` bits (at most 64) at bit `position` lies inside
// an array of `byteSize` bytes.
inline bool BitFieldFits(uint64_t byteSize, uint64_t position, uint32_t width) {
  return width <= 64 && position <= byteSize * 8 && width <= byteSize * 8 - position;
}

// Reads a field the caller has checked with BitFieldFits. Width 0 reads 0.
uint64_t ReadBits(const uint8_t* data, uint64_t position, uint32_t width);
// Writes the low `width` bits of `value` into a checked field.
void WriteBits(uint8_t* data, uint64_t position, uint32_t width, uint64_t value);

// Bit length of a value: 0 for 0, else floor(log2 v) + 1.
uint32_t BitLength(uint64_t value);

// A five-field layout: eleven words on disk.
struct BitFieldLayout5 {
  uint32_t entryWidth;
  uint32_t offsets[5];
  uint32_t widths[5];
  // Sets a field's width and recomputes the offsets and the entry width.
  void SetWidth(int field, uint32_t width);
  // Offsets follow the widths, every width is at most 64 and the entry
  // width is their sum.
  bool IsConsistent() const;
};

// A one-field layout: three words on disk.
struct BitFieldLayout1 {
  uint32_t entryWidth;
  uint32_t offset;
  uint32_t width;
  void SetWidth(uint32_t w) {
    width = w;
    offset = 0;
    entryWidth = w;
  }
  bool IsConsistent() const { return offset == 0 && width <= 64 && entryWidth == width; }
};

static_assert(sizeof(BitFieldLayout5) == 44, "five-field layout");
static_assert(sizeof(BitFieldLayout1) == 12, "one-field layout");

}  // namespace System_TFile
