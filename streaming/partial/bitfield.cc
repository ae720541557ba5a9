/*
 * Implements the chunk bitfield and the factory that creates and frees it. Set, Clear and
 * ClearPadding change one byte atomically, so callers working on neighbouring bits do not undo
 * each other, and the queries check their range before touching memory. A record and its block are
 * separate allocations: Destroy frees both, while deleting the record alone leaves the block.
 */
#include "streaming/partial/bitfield.h"

#include <string.h>

#include <new>

#include "core/memory/memory.h"

namespace Korvath {
namespace Storage {
namespace {

inline uint8_t LoadByte(const uint8_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

int PopCount(uint8_t b) { return __builtin_popcount(b); }

}  // namespace

Bitfield::Bitfield(int32_t bits)
    : data(nullptr), bitCount(0), byteCount(0), userData(nullptr), free(&Memory::Free) {
  // The upper limit keeps bits + 7 below from overflowing.
  if (bits < 0 || bits > kMaxBitCount) return;
  const int32_t bytes = (bits + 7) / 8;
  // Zero bits still get one byte, because Create takes null data as failure.
  data = static_cast<uint8_t*>(Memory::Allocate(bytes ? bytes : 1));
  if (!data) return;
  memset(data, 0, bytes ? bytes : 1);
  bitCount = bits;
  byteCount = bytes;
  userData = data;
}

// Compares whole 8-byte words, then whole bytes, then the bits left over. For n = 130 that is 131
// bits: two words, no single bytes, and 3 bits under mask 0x07.
bool Bitfield::AreAllSetThrough(int32_t n) const {
  if (!data || n < 0 || n >= bitCount) return false;
  const int64_t bits = static_cast<int64_t>(n) + 1;
  int64_t byte = 0;
  const int64_t wholeBytes = bits / 8;
  for (; byte + 8 <= wholeBytes; byte += 8) {
    uint64_t word;
    memcpy(&word, data + byte, 8);
    if (word != ~uint64_t(0)) return false;
  }
  for (; byte < wholeBytes; ++byte)
    if (LoadByte(data + byte) != 0xFF) return false;
  const int rest = static_cast<int>(bits % 8);
  if (rest) {
    const uint8_t mask = static_cast<uint8_t>((1u << rest) - 1);
    if ((LoadByte(data + byte) & mask) != mask) return false;
  }
  return true;
}

bool Bitfield::Test(int64_t index) const {
  if (!data || index < 0 || index >= bitCount) return false;
  return (LoadByte(data + index / 8) >> (index % 8)) & 1;
}

void Bitfield::Set(int64_t index) {
  if (!data || index < 0 || index >= bitCount) return;
  __atomic_fetch_or(data + index / 8, static_cast<uint8_t>(1u << (index % 8)), __ATOMIC_ACQ_REL);
}

void Bitfield::Clear(int64_t index) {
  if (!data || index < 0 || index >= bitCount) return;
  __atomic_fetch_and(data + index / 8, static_cast<uint8_t>(~(1u << (index % 8))),
                     __ATOMIC_ACQ_REL);
}

void Bitfield::ClearPadding() {
  if (!data || bitCount % 8 == 0) return;
  // With 20 bits the last byte holds 4 used bits, so the mask is 0x0F.
  __atomic_fetch_and(data + byteCount - 1, static_cast<uint8_t>((1u << (bitCount % 8)) - 1),
                     __ATOMIC_ACQ_REL);
}

int64_t Bitfield::CountSet() const {
  int64_t count = 0;
  for (int32_t i = 0; data && i < byteCount; ++i) {
    uint8_t b = LoadByte(data + i);
    // The unused high bits of the last byte may be set (a full map is 0xFF).
    if (i == byteCount - 1 && bitCount % 8) b &= static_cast<uint8_t>((1u << (bitCount % 8)) - 1);
    count += PopCount(b);
  }
  return count;
}

Bitfield* LocalBitfieldFactory::Create(int32_t bits) {
  Bitfield* bitfield = new (std::nothrow) Bitfield(bits);
  // Null data means there is no block to free, so deleting the record is enough.
  if (bitfield && !bitfield->data) {
    delete bitfield;
    return nullptr;
  }
  return bitfield;
}

void LocalBitfieldFactory::Destroy(Bitfield* bitfield) {
  if (!bitfield) return;
  if (bitfield->free) bitfield->free(bitfield->userData);
  delete bitfield;
}

LocalBitfieldFactory& LocalBitfieldFactory::Instance() {
  static LocalBitfieldFactory instance;
  return instance;
}

}  // namespace Storage
}  // namespace Korvath
