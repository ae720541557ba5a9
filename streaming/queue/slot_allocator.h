// The chunk-slot allocator: a fixed 2 MB pool cut into 128 slots of 16 KB,
// each with a one-byte reference count. Fetched chunks wait in these slots
// for their write-back, so fetching never allocates from the heap. Every
// operation takes the allocator's lock for its whole run; callers that also
// hold the storage lock take it first.
#pragma once

#include <cstdint>

#include "core/lock/lock.h"

namespace Korvath {
namespace Storage {

// A slot range packed into 14 bits: bits 0-6 the first slot, bits 7-13 the
// number of slots. A count of 0 means no slots, so a run holds at most 127.
using SlotRun = uint32_t;

constexpr uint32_t kSlotRunFirstMask = 0x7F;
constexpr uint32_t kSlotRunCountMask = 0x3F80;
constexpr uint32_t kSlotRunCountShift = 7;

inline uint32_t SlotRunFirst(SlotRun run) { return run & kSlotRunFirstMask; }
inline uint32_t SlotRunCount(SlotRun run) {
  return (run & kSlotRunCountMask) >> kSlotRunCountShift;
}
// Both parts are masked to their 7 bits.
inline SlotRun MakeSlotRun(uint32_t first, uint32_t count) {
  return (first & kSlotRunFirstMask) | ((count << kSlotRunCountShift) & kSlotRunCountMask);
}

class SlotAllocator {
 public:
  static constexpr uint32_t kSlotSize = 16384;
  static constexpr uint32_t kSlotCount = 128;
  static constexpr uint32_t kPoolSize = kSlotSize * kSlotCount;
  static constexpr uint32_t kMaxRunSlots = kSlotCount - 1;
  static constexpr uint8_t kMaxReferences = 255;

  // Takes the pool and the zeroed map from Korvath::Memory; when that fails
  // the allocator is empty (IsValid false) and every allocation gives 0.
  SlotAllocator();
  ~SlotAllocator();
  SlotAllocator(const SlotAllocator&) = delete;
  SlotAllocator& operator=(const SlotAllocator&) = delete;

  // The process's allocator, created once on first use. Any thread.
  static SlotAllocator& Instance();

  bool IsValid() const { return pool_ != nullptr; }

  // The first free run at or after slot `from`: it ends at `n` slots or at
  // the first used slot, and is capped at 127 slots. 0 when no slot from
  // `from` on is free.
  SlotRun FindRun(uint32_t n, uint32_t from);

  // A run of exactly `n` free slots, each now with one reference; 0 when
  // there is none (always for n = 0 or n > 127).
  SlotRun AllocateExact(uint32_t n);

  // The longest free run of at most `n` slots (the first of equally long
  // ones), each now with one reference; 0 when no slot is free or n = 0.
  SlotRun AllocateBest(uint32_t n);

  // Adds one reference to each of the first ceil(length / 16384) slots of
  // `run` and returns the run of those slots. 0, changing nothing, for
  // length 0, a length beyond the run, or a run with a free slot or a slot
  // at the reference limit.
  SlotRun Share(SlotRun run, uint64_t length);

  // Drops one reference from each slot of `run`; a run with count 0 does
  // nothing (true). A run that reaches past the last slot or holds a free
  // slot (a double release) is refused whole: false, nothing changed.
  bool Release(SlotRun run);

  // Memory of slot `slot` (pool + slot * 16384); null past the last slot or
  // without a pool. The caller owns the bytes while it holds a reference.
  uint8_t* SlotMemory(uint32_t slot) const;

  // The reference count of `slot` (0 past the last slot).
  uint8_t References(uint32_t slot);
  // Slots whose count is 0.
  uint32_t FreeSlotCount();

 private:
  SlotRun FindRunLocked(uint32_t n, uint32_t from) const;
  void MarkLocked(SlotRun run);

  Lock::CriticalSection lock_;
  uint8_t* pool_ = nullptr;
  uint8_t* map_ = nullptr;
  uint32_t slotCount_ = kSlotCount;
};

// Releases a run at scope exit unless dismissed; a release that throws is
// swallowed.
class SlotReleaseGuard {
 public:
  using Action = bool (SlotAllocator::*)(SlotRun run);

  explicit SlotReleaseGuard(SlotRun run) : SlotReleaseGuard(SlotAllocator::Instance(), run) {}
  SlotReleaseGuard(SlotAllocator& target, SlotRun run) : target_(&target), run_(run) {}
  ~SlotReleaseGuard();
  SlotReleaseGuard(const SlotReleaseGuard&) = delete;
  SlotReleaseGuard& operator=(const SlotReleaseGuard&) = delete;

  void Dismiss() { dismissed_ = true; }
  SlotRun Run() const { return run_; }

 private:
  bool dismissed_ = false;
  SlotAllocator* target_;
  Action action_ = &SlotAllocator::Release;
  SlotRun run_;
};

}  // namespace Storage
}  // namespace Korvath
