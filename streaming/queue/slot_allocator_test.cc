/*
 * Checks the packed slot runs, the allocator's choice of runs, its reference counts and the
 * release guard on a pool of 128 slots of 16384 bytes. The allocation tests shape the free map
 * first, then compare the returned run with a literal one and look at the free count and
 * references it leaves. Later tests cover sharing, refused releases, slot memory, threads and the
 * process-wide allocator. That allocator outlives its test, so a test that takes slots from it has
 * to hand them back.
 */
#include "streaming/queue/slot_allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace Korvath {
namespace Storage {
namespace {

SlotRun SlotsAt(uint32_t first, uint32_t count) { return MakeSlotRun(first, count); }

// Leaves exactly the slots in `free` free.
void TakeAllExcept(SlotAllocator& slots, const std::vector<uint32_t>& free) {
  // One run holds at most 127 slots, so filling the 128 takes two allocations. The expected runs
  // also prove that the allocator was empty on entry. The helper returns void because the ASSERT
  // macros need that.
  ASSERT_EQ(SlotsAt(0, 127), slots.AllocateExact(127));
  ASSERT_EQ(SlotsAt(127, 1), slots.AllocateExact(1));
  for (uint32_t slot : free) ASSERT_TRUE(slots.Release(SlotsAt(slot, 1)));
}

std::vector<uint32_t> Range(uint32_t first, uint32_t count) {
  std::vector<uint32_t> slots;
  for (uint32_t i = 0; i < count; ++i) slots.push_back(first + i);
  return slots;
}

std::vector<uint32_t> Join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SlotRunTest, PacksFirstSlotAndCountIntoFourteenBits) {
  // The first slot sits in the low seven bits and the count above them: 126 + 2 * 128 = 382.
  const SlotRun run = MakeSlotRun(126, 2);
  EXPECT_EQ(126u | (2u << 7), run);
  EXPECT_EQ(126u, SlotRunFirst(run));
  EXPECT_EQ(2u, SlotRunCount(run));
  EXPECT_EQ(127u, SlotRunCount(MakeSlotRun(0, 127)));
  // A run of 0 has a count of 0, which is why the allocator can return 0 for "nothing allocated".
  EXPECT_EQ(0u, SlotRunCount(0));
}

// One row of the table: the slots left free, which of the two calls to make, the count asked for
// and the run it must return.
struct AllocationCase {
  const char* name;
  std::vector<uint32_t> free;
  bool best;
  uint32_t n;
  SlotRun expected;
};

TEST(SlotAllocatorTest, AllocatesTheRunsOfTheTable) {
  // With 124, 126 and 127 free, an exact 2 passes over the single slot 124 and gets 126 and 127. A
  // best 3 finds no run of three and settles for the same two slots.
  const std::vector<uint32_t> all = Range(0, 128);
  const std::vector<uint32_t> twoRuns = Join(Range(10, 3), Range(40, 3));
  const AllocationCase cases[] = {
      {"best of all 128 is capped at 127", all, true, 128, SlotsAt(0, 127)},
      {"exact 128 never fits a run", all, false, 128, 0},
      {"exact 127 of all", all, false, 127, SlotsAt(0, 127)},
      {"exact 0", all, false, 0, 0},
      {"best 0", all, true, 0, 0},
      {"exact skips a short run", {124, 126, 127}, false, 2, SlotsAt(126, 2)},
      {"best takes the longest run", {124, 126, 127}, true, 3, SlotsAt(126, 2)},
      {"best of equal runs takes the first", twoRuns, true, 5, SlotsAt(10, 3)},
      {"exact fits the first run", twoRuns, false, 3, SlotsAt(10, 3)},
      {"exact larger than every run", twoRuns, false, 4, 0},
      {"a run ending at the last slot", {127}, true, 1, SlotsAt(127, 1)},
      {"exact at the last slot", {127}, false, 1, SlotsAt(127, 1)},
      {"best stops at n", all, true, 4, SlotsAt(0, 4)},
      {"best beyond a gap", Join({0}, Range(2, 126)), true, 200, SlotsAt(2, 126)},
      {"nothing free, best", {}, true, 1, 0},
      {"nothing free, exact", {}, false, 1, 0},
  };
  for (const AllocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    SlotAllocator slots;
    ASSERT_TRUE(slots.IsValid());
    // A new allocator already has its 128 slots free, so that case needs no preparation.
    if (c.free.size() != 128) TakeAllExcept(slots, c.free);
    const uint32_t freeBefore = slots.FreeSlotCount();
    const SlotRun run = c.best ? slots.AllocateBest(c.n) : slots.AllocateExact(c.n);
    EXPECT_EQ(c.expected, run);
    // Holds for failures too: a run of 0 has a count of 0, so a refused allocation must leave the
    // free count as it was.
    EXPECT_EQ(freeBefore - SlotRunCount(run), slots.FreeSlotCount());
    for (uint32_t i = 0; i < SlotRunCount(run); ++i) {
      // A fresh allocation owns one reference per slot, so a single release frees it.
      EXPECT_EQ(1, slots.References(SlotRunFirst(run) + i));
    }
  }
}

TEST(SlotAllocatorTest, FindRunWalksFromThePositionWithoutMarking) {
  SlotAllocator slots;
  TakeAllExcept(slots, Join(Range(5, 4), {100}));
  // The wanted count is only an upper bound: 10 are asked for and the four free slots 5 to 8 come
  // back.
  EXPECT_EQ(SlotsAt(5, 4), slots.FindRun(10, 0));
  // A position inside a free run cuts off the part before it, so the search from 6 yields 6 and 7
  // and not 5.
  EXPECT_EQ(SlotsAt(6, 2), slots.FindRun(2, 6));
  EXPECT_EQ(SlotsAt(100, 1), slots.FindRun(3, 9));
  EXPECT_EQ(0u, slots.FindRun(3, 101));
  // Four slots from 5 and the one at 100 are still free after the searches, as FindRun only looks.
  EXPECT_EQ(5u, slots.FreeSlotCount());
}

TEST(SlotAllocatorTest, ExhaustsTheSlotsAndReusesAReleasedOne) {
  SlotAllocator slots;
  std::vector<bool> seen(128, false);
  for (uint32_t i = 0; i < 128; ++i) {
    const SlotRun run = slots.AllocateExact(1);
    ASSERT_EQ(1u, SlotRunCount(run));
    // A slot handed out twice would show here, because nothing is released during the loop.
    EXPECT_FALSE(seen[SlotRunFirst(run)]);
    seen[SlotRunFirst(run)] = true;
  }
  EXPECT_EQ(0u, slots.AllocateExact(1));
  EXPECT_EQ(0u, slots.AllocateBest(1));
  ASSERT_TRUE(slots.Release(SlotsAt(77, 1)));
  // Slot 77 is the only free one, so a best allocation of 4 shrinks to it.
  EXPECT_EQ(SlotsAt(77, 1), slots.AllocateBest(4));
  EXPECT_EQ(0u, slots.FreeSlotCount());
}

TEST(SlotAllocatorTest, ShareAddsReferencesToTheSlotsTheLengthCovers) {
  SlotAllocator slots;
  const SlotRun run = slots.AllocateExact(3);
  ASSERT_EQ(SlotsAt(0, 3), run);
  // The length is rounded up to whole slots: 16385 bytes touch a second slot, while the 16384
  // below fit in one.
  EXPECT_EQ(SlotsAt(0, 2), slots.Share(run, 16385));
  EXPECT_EQ(2, slots.References(0));
  EXPECT_EQ(2, slots.References(1));
  EXPECT_EQ(1, slots.References(2));
  EXPECT_EQ(SlotsAt(0, 1), slots.Share(run, 16384));
  EXPECT_EQ(3, slots.References(0));

  // Nothing changes for an empty length, a length beyond the run, or slots
  // that nobody holds.
  EXPECT_EQ(0u, slots.Share(run, 0));
  // One byte more than three slots would need a fourth, which the run does not have.
  EXPECT_EQ(0u, slots.Share(run, 3 * 16384 + 1));
  EXPECT_EQ(0u, slots.Share(SlotsAt(3, 2), 100));
  // Slot 2 is held but slot 3 is free. The share is refused as a whole, so slot 2 must still have
  // one reference afterwards.
  EXPECT_EQ(0u, slots.Share(SlotsAt(2, 2), 32768));
  EXPECT_EQ(3, slots.References(0));
  EXPECT_EQ(1, slots.References(2));
  EXPECT_EQ(0, slots.References(3));

  // A slot freed after its last reference is allocated again.
  EXPECT_TRUE(slots.Release(run));
  // The counts of slots 0, 1 and 2 go from 3, 2, 1 to 2, 1, 0, then to 1, 0, 0, and the last
  // release brings slot 0 to 0.
  EXPECT_TRUE(slots.Release(SlotsAt(0, 2)));
  EXPECT_TRUE(slots.Release(SlotsAt(0, 1)));
  EXPECT_EQ(128u, slots.FreeSlotCount());
}

TEST(SlotAllocatorTest, ShareStopsAtTheReferenceLimit) {
  SlotAllocator slots;
  const SlotRun run = slots.AllocateExact(1);
  // The allocation gave the first reference, so 254 shares bring the count to 255. One more must
  // be refused rather than wrap to 0, which would make a held slot look free.
  for (int i = 1; i < 255; ++i) ASSERT_EQ(run, slots.Share(run, 1)) << i;
  EXPECT_EQ(255, slots.References(0));
  EXPECT_EQ(0u, slots.Share(run, 1));
  EXPECT_EQ(255, slots.References(0));
}

TEST(SlotAllocatorTest, ReleaseRefusesADoubleReleaseWhole) {
  SlotAllocator slots;
  // Releasing the empty run succeeds and does nothing, so a failed allocation can be passed on
  // without a check.
  EXPECT_TRUE(slots.Release(0));
  const SlotRun a = slots.AllocateExact(2);
  const SlotRun b = slots.AllocateExact(2);
  ASSERT_EQ(SlotsAt(2, 2), b);
  EXPECT_TRUE(slots.Release(a));
  EXPECT_FALSE(slots.Release(a));
  EXPECT_EQ(0, slots.References(0));

  // A run that covers a free slot and a held one changes neither.
  EXPECT_FALSE(slots.Release(SlotsAt(1, 2)));
  EXPECT_EQ(1, slots.References(2));
  // A run past the last slot.
  EXPECT_FALSE(slots.Release(SlotsAt(127, 2)));
  // The refused releases left the free map intact: slots 0 and 1 can be taken again while b keeps
  // 2 and 3.
  EXPECT_EQ(SlotsAt(0, 2), slots.AllocateExact(2));
}

TEST(SlotAllocatorTest, SlotMemoryIsOneSixteenKilobyteStepPerSlot) {
  SlotAllocator slots;
  uint8_t* base = slots.SlotMemory(0);
  ASSERT_NE(nullptr, base);
  EXPECT_EQ(base + 127 * 16384, slots.SlotMemory(127));
  EXPECT_EQ(nullptr, slots.SlotMemory(128));
  // Writes across the whole pool, so memory that is not writable up to its end would crash the
  // test.
  std::memset(base, 0xA5, SlotAllocator::kPoolSize);
}

TEST(SlotAllocatorTest, ARunAllocatedOnOneThreadIsReleasedOnAnother) {
  SlotAllocator slots;
  const SlotRun run = slots.AllocateExact(5);
  bool released = false;
  std::thread other([&] { released = slots.Release(run); });
  // The join also makes the plain bool readable here without a race.
  other.join();
  EXPECT_TRUE(released);
  EXPECT_EQ(128u, slots.FreeSlotCount());
  EXPECT_FALSE(slots.Release(run));
}

TEST(SlotAllocatorTest, ThreadsNeverShareASlot) {
  SlotAllocator slots;
  constexpr int kThreads = 6;
  constexpr int kRounds = 1500;
  std::atomic<int> overlaps{0};
  std::atomic<int> refusals{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand random(1234 + t);
      // Marks run from 1 to 6, one per thread, so a foreign mark in a slot proves that two threads
      // held it together.
      const uint8_t mark = static_cast<uint8_t>(t + 1);
      for (int i = 0; i < kRounds; ++i) {
        // Six threads asking for up to 40 slots can want 240 of the 128, so some allocations come
        // back short or empty.
        const uint32_t n = 1 + random() % 40;
        const SlotRun run = (i % 2) ? slots.AllocateBest(n) : slots.AllocateExact(n);
        if (run == 0) continue;
        for (uint32_t s = 0; s < SlotRunCount(run); ++s) {
          uint8_t* slot = slots.SlotMemory(SlotRunFirst(run) + s);
          slot[0] = mark;
          // The first and last byte of the slot are marked, to catch overlaps at either edge.
          slot[16383] = mark;
        }
        // Gives other threads a chance to run while the slots are held, before the marks are read
        // back.
        std::this_thread::yield();
        for (uint32_t s = 0; s < SlotRunCount(run); ++s) {
          uint8_t* slot = slots.SlotMemory(SlotRunFirst(run) + s);
          if (slot[0] != mark || slot[16383] != mark) overlaps++;
        }
        // One byte covers one slot, so the first slot has two references until both runs are
        // released.
        const SlotRun shared = slots.Share(run, 1);
        if (!slots.Release(shared) || !slots.Release(run)) refusals++;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, overlaps.load());
  EXPECT_EQ(0, refusals.load());
  EXPECT_EQ(128u, slots.FreeSlotCount());
}

TEST(SlotReleaseGuardTest, ReleasesAtScopeExitUnlessDismissed) {
  SlotAllocator slots;
  {
    SlotReleaseGuard guard(slots, slots.AllocateExact(3));
    EXPECT_EQ(125u, slots.FreeSlotCount());
  }
  EXPECT_EQ(128u, slots.FreeSlotCount());
  SlotRun kept = 0;
  {
    SlotReleaseGuard guard(slots, slots.AllocateExact(3));
    // The run is copied out because after Dismiss the test itself must release it.
    kept = guard.Run();
    guard.Dismiss();
  }
  EXPECT_EQ(125u, slots.FreeSlotCount());
  EXPECT_TRUE(slots.Release(kept));
  { SlotReleaseGuard empty(slots, 0); }
  // A guard on the empty run releases nothing, so the count stays at 128.
  EXPECT_EQ(128u, slots.FreeSlotCount());
}

TEST(SlotAllocatorTest, TheProcessAllocatorIsCreatedOnce) {
  // The four threads race for the first use, and each must see the address that later calls
  // return.
  SlotAllocator* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { seen[i] = &SlotAllocator::Instance(); });
  for (std::thread& thread : threads) thread.join();
  for (SlotAllocator* allocator : seen) EXPECT_EQ(&SlotAllocator::Instance(), allocator);
  EXPECT_TRUE(SlotAllocator::Instance().IsValid());
  const SlotRun run = SlotAllocator::Instance().AllocateExact(2);
  ASSERT_NE(0u, run);
  { SlotReleaseGuard guard(run); }
  // The guard made without an allocator gave its run back to the process-wide one.
  EXPECT_EQ(128u, SlotAllocator::Instance().FreeSlotCount());
}

}  // namespace
}  // namespace Storage
}  // namespace Korvath
