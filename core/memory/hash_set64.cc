/*
 * Open-addressed set with linear probing: Insert relies on FindSlot for both the duplicate check
 * and the free slot. Keys are not removed singly, so the first empty slot proves a key absent.
 */
#include "core/memory/hash_set64.h"

namespace Korvath {
namespace Util {

bool HashSet64::Reset(size_t size) {
  Memory::Free(keys_);
  keys_ = nullptr;
  size_ = 0;
  if (size == 0) return true;
  // 6 & 5 is 4, so 6 is refused; the old table is already gone by then.
  if (size & (size - 1)) return false;
  keys_ = static_cast<uint64_t*>(
      Memory::AllocateEx(static_cast<uint64_t>(size) * sizeof(uint64_t), Memory::FLAG_ZERO, ""));
  if (!keys_) return false;
  size_ = size;
  return true;
}

bool HashSet64::FindSlot(uint64_t key, size_t* slot) const {
  *slot = size_;
  if (size_ == 0) return false;
  const size_t mask = size_ - 1;
  size_t at = static_cast<size_t>(key) & mask;
  // At most one pass over the table: a full table without the key ends.
  for (size_t probes = 0; probes < size_; ++probes, at = (at + 1) & mask) {
    if (keys_[at] == key && key != 0) {
      *slot = at;
      return true;
    }
    if (keys_[at] == 0) {
      *slot = at;
      return false;
    }
  }
  return false;
}

bool HashSet64::Insert(uint64_t key) {
  if (key == 0) return false;
  size_t slot;
  if (FindSlot(key, &slot)) return true;
  // Also catches a table of size 0, where slot is 0.
  if (slot >= size_) return false;
  keys_[slot] = key;
  return true;
}

}  // namespace Util
}  // namespace Korvath
