// A Korvath::Memory block of fixed-size entries whose first member is a 64-bit
// key (0 = unused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/memory/memory.h"

namespace Korvath {
namespace Util {

template <typename Entry>
class MemoryArray {
  static_assert(std::is_trivially_copyable<Entry>::value, "entries are raw memory");

 public:
  MemoryArray() = default;
  ~MemoryArray() { Clear(); }
  MemoryArray(const MemoryArray&) = delete;
  MemoryArray& operator=(const MemoryArray&) = delete;

  // A zero-filled block of `count` entries, replacing any previous one.
  // False (array emptied) when it cannot be had.
  bool Reset(size_t count) {
    Clear();
    if (!count) return true;
    entries_ = static_cast<Entry*>(
        Memory::AllocateEx(static_cast<uint64_t>(count) * sizeof(Entry), Memory::FLAG_ZERO, ""));
    if (!entries_) return false;
    count_ = count;
    return true;
  }

  // Zeroes every key, frees the block and empties the array.
  void Clear() {
    for (size_t i = 0; i < count_; ++i) std::memset(&entries_[i], 0, sizeof(uint64_t));
    Memory::Free(entries_);
    entries_ = nullptr;
    count_ = 0;
  }

  size_t Count() const { return count_; }
  Entry* Data() { return entries_; }
  Entry& operator[](size_t i) { return entries_[i]; }

 private:
  Entry* entries_ = nullptr;
  size_t count_ = 0;
};

}  // namespace Util
}  // namespace Korvath
