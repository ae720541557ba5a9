/*
 * Hands out runs of pool slots by scanning a byte map in which 0 means free and any other value is
 * the number of references. Allocation finds a run and sets its bytes to 1, Share raises them and
 * Release lowers them, each within one hold of the lock, so no other thread can take a slot
 * between the search and the marking. Changes are all or nothing: a run is checked completely
 * before its first byte is altered.
 */
#include "streaming/queue/slot_allocator.h"

#include <cstring>
#include <new>

#include "core/memory/memory.h"

namespace Korvath {
namespace Storage {
namespace {

Lock::OnceFlag s_instanceOnce;
SlotAllocator* s_instance = nullptr;

void CreateInstance(void*) { s_instance = new (std::nothrow) SlotAllocator(); }

}  // namespace

SlotAllocator::SlotAllocator() {
  pool_ = static_cast<uint8_t*>(Memory::Allocate(kPoolSize));
  map_ = static_cast<uint8_t*>(Memory::Allocate(kSlotCount));
  if (pool_ == nullptr || map_ == nullptr) {
    Memory::Free(pool_);
    Memory::Free(map_);
    pool_ = nullptr;
    map_ = nullptr;
    // With no slots, searches find nothing and the range checks refuse any run that is not empty.
    slotCount_ = 0;
    return;
  }
  std::memset(map_, 0, kSlotCount);
}

SlotAllocator::~SlotAllocator() {
  Memory::Free(pool_);
  Memory::Free(map_);
}

SlotAllocator& SlotAllocator::Instance() {
  Lock::CallOnce(&s_instanceOnce, &CreateInstance, nullptr);
  return *s_instance;
}

SlotRun SlotAllocator::FindRunLocked(uint32_t n, uint32_t from) const {
  if (n == 0) return 0;
  uint32_t first = 0;
  uint32_t length = 0;
  // Free slots 2 to 4 between used ones, asked for n = 4 from 0, give first 2 and length 3: the
  // used slot 5 ends the run.
  for (uint32_t slot = from; slot < slotCount_ && length < n; ++slot) {
    if (map_[slot] != 0) {
      if (length > 0) break;
      continue;
    }
    if (length == 0) first = slot;
    ++length;
  }
  // The count field has 7 bits; 128 would be masked to 0 and read as no slots.
  if (length > kMaxRunSlots) length = kMaxRunSlots;
  return length == 0 ? 0 : MakeSlotRun(first, length);
}

// Overwrites the counts, so the run must be free and the lock held since it was found.
void SlotAllocator::MarkLocked(SlotRun run) {
  const uint32_t first = SlotRunFirst(run);
  for (uint32_t i = 0; i < SlotRunCount(run); ++i) map_[first + i] = 1;
}

SlotRun SlotAllocator::FindRun(uint32_t n, uint32_t from) {
  Lock::ScopedSection hold(lock_);
  return FindRunLocked(n, from);
}

SlotRun SlotAllocator::AllocateExact(uint32_t n) {
  if (n == 0) return 0;
  Lock::ScopedSection hold(lock_);
  SlotRun run = 0;
  uint32_t position = 0;
  while (position + n <= slotCount_) {
    run = FindRunLocked(n, position);
    if (run == 0 || SlotRunCount(run) == n) break;
    // A run shorter than n ended at a used slot, or at the cap or the map's end, so the search
    // resumes one past it.
    position = SlotRunFirst(run) + SlotRunCount(run) + 1;
  }
  if (run == 0 || SlotRunCount(run) != n) return 0;
  MarkLocked(run);
  return run;
}

SlotRun SlotAllocator::AllocateBest(uint32_t n) {
  if (n == 0) return 0;
  Lock::ScopedSection hold(lock_);
  SlotRun best = 0;
  uint32_t position = 0;
  // Stops once the slots left cannot hold a longer run than the best so far.
  while (position + SlotRunCount(best) < slotCount_) {
    const SlotRun run = FindRunLocked(n, position);
    if (run == 0) break;
    if (SlotRunCount(run) > SlotRunCount(best)) best = run;
    position = SlotRunFirst(run) + SlotRunCount(run) + 1;
    if (SlotRunCount(run) == n) break;
  }
  if (best != 0) MarkLocked(best);
  return best;
}

SlotRun SlotAllocator::Share(SlotRun run, uint64_t length) {
  if (length == 0) return 0;
  // Rounds up to whole slots: 40000 bytes need 3.
  const uint64_t wanted = (length + kSlotSize - 1) / kSlotSize;
  if (wanted > SlotRunCount(run)) return 0;
  const uint32_t first = SlotRunFirst(run);
  const uint32_t count = static_cast<uint32_t>(wanted);
  Lock::ScopedSection hold(lock_);
  if (first + count > slotCount_) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t references = map_[first + i];
    // A free slot has no owner to share with, and one more reference at 255 would wrap the byte to
    // 0, making a used slot look free.
    if (references == 0 || references == kMaxReferences) return 0;
  }
  for (uint32_t i = 0; i < count; ++i) ++map_[first + i];
  return MakeSlotRun(first, count);
}

bool SlotAllocator::Release(SlotRun run) {
  const uint32_t count = SlotRunCount(run);
  if (count == 0) return true;
  const uint32_t first = SlotRunFirst(run);
  Lock::ScopedSection hold(lock_);
  if (first + count > slotCount_) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (map_[first + i] == 0) return false;
  }
  for (uint32_t i = 0; i < count; ++i) --map_[first + i];
  return true;
}

uint8_t* SlotAllocator::SlotMemory(uint32_t slot) const {
  if (pool_ == nullptr || slot >= slotCount_) return nullptr;
  return pool_ + static_cast<size_t>(slot) * kSlotSize;
}

uint8_t SlotAllocator::References(uint32_t slot) {
  Lock::ScopedSection hold(lock_);
  return slot < slotCount_ ? map_[slot] : 0;
}

uint32_t SlotAllocator::FreeSlotCount() {
  Lock::ScopedSection hold(lock_);
  uint32_t free = 0;
  for (uint32_t slot = 0; slot < slotCount_; ++slot) free += map_[slot] == 0 ? 1 : 0;
  return free;
}

SlotReleaseGuard::~SlotReleaseGuard() {
  if (dismissed_) return;
  // An exception leaving a destructor would end the process.
  try {
    (target_->*action_)(run_);
  } catch (...) {
  }
}

}  // namespace Storage
}  // namespace Korvath
