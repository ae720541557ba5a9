// One bit per chunk of a streamed file: set when the chunk holds real data.
// Bit i is bit (i mod 8), least significant first, of byte i / 8. Bits are
// set and cleared with atomic byte operations; readers test them without a
// lock.
#pragma once

#include <stdint.h>

namespace Korvath {
namespace Storage {

struct Bitfield {
  // A zero-filled bitfield of `bits` bits from Korvath::Memory; data stays
  // null when the block cannot be had (or bits is negative).
  explicit Bitfield(int32_t bits);
  ~Bitfield() = default;
  Bitfield(const Bitfield&) = delete;
  Bitfield& operator=(const Bitfield&) = delete;

  // True when every bit from 0 through n is set; false for n outside
  // [0, bitCount).
  bool AreAllSetThrough(int32_t n) const;

  // Bit `index`; false outside [0, bitCount).
  bool Test(int64_t index) const;
  // Sets or clears bit `index`; ignored outside [0, bitCount).
  void Set(int64_t index);
  void Clear(int64_t index);
  // Clears the unused high bits of the last byte.
  void ClearPadding();
  // Number of set bits.
  int64_t CountSet() const;

  uint8_t* data;
  int32_t bitCount;
  int32_t byteCount;
  void* userData;
  void (*free)(void* block);
};

// Largest bit count a bitfield may have.
constexpr int32_t kMaxBitCount = INT32_MAX - 7;

class IBitfieldFactory {
 public:
  virtual ~IBitfieldFactory() = default;
  virtual void* PassThrough(void* a, void* b, void* c, void* d) = 0;
  // A zero-filled bitfield of `bits` bits; null when out of memory.
  virtual Bitfield* Create(int32_t bits) = 0;
  // Frees the block and the record; null is ignored.
  virtual void Destroy(Bitfield* bitfield) = 0;
};

// Bitfields in plain memory.
class LocalBitfieldFactory : public IBitfieldFactory {
 public:
  void* PassThrough(void*, void*, void*, void* d) override { return d; }
  Bitfield* Create(int32_t bits) override;
  void Destroy(Bitfield* bitfield) override;

  static LocalBitfieldFactory& Instance();
};

}  // namespace Storage
}  // namespace Korvath
