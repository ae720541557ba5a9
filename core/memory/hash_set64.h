// An open-addressed set of non-zero 64-bit keys in a power-of-two table
// (0 marks an empty slot).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/memory.h"

namespace Korvath {
namespace Util {

class HashSet64 {
 public:
  HashSet64() = default;
  ~HashSet64() { Memory::Free(keys_); }
  HashSet64(const HashSet64&) = delete;
  HashSet64& operator=(const HashSet64&) = delete;

  // An empty table of `size` slots (a power of two, or 0). False (table
  // emptied) for another size or when the table cannot be had.
  bool Reset(size_t size);

  // Probes from key & (size - 1), one slot at a time: true and the slot on a
  // match; false and the first empty slot otherwise. A table that is full
  // without a match, or empty (size 0), gives false and slot = size.
  bool FindSlot(uint64_t key, size_t* slot) const;

  // Adds a non-zero key. False for 0 or a full table.
  bool Insert(uint64_t key);

  size_t Size() const { return size_; }
  const uint64_t* Keys() const { return keys_; }

 private:
  uint64_t* keys_ = nullptr;
  size_t size_ = 0;
};

}  // namespace Util
}  // namespace Korvath
