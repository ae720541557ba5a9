// The space manager on hand-made archive records: where data goes, what
// the free map gives out, and the limits of each format version.
#include "archive/write/space_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "archive/base/error.h"

namespace System_TFile {
namespace {

BlockEntry Entry(uint64_t offset, uint64_t stored, bool exists) {
  BlockEntry e = {};
  e.offset = offset;
  e.storedSize = stored;
  e.memberSize = stored;
  e.flags = exists ? kFlagExists : 0;
  return e;
}

// A record with loaded classic tables holding `entries`.
struct Record {
  ArchiveRecord* r;
  explicit Record(std::vector<BlockEntry> entries, uint32_t rawChunk = 0, uint16_t version = 1) {
    r = ArchiveRecord::New(1);
    r->header.headerSize = version == 0 ? 32 : 44;
    r->header.formatVersion = version;
    r->header.rawChunkSize = rawChunk;
    r->flags = ARCHIVE_WRITABLE;
    r->tables.classic.blockEntries.Resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) r->tables.classic.blockEntries[i] = entries[i];
    r->tables.classic.hashEntries.Resize(16);
    r->tables.initialised = true;
    r->tablesInitialised = 1;
    r->tablesLoaded = 1;
  }
  ~Record() { ArchiveRecord::Destroy(r); }
  ArchiveRecord* operator->() { return r; }
  BlockEntry& entry(size_t i) { return r->tables.classic.blockEntries[i]; }
};

TEST(SpaceManager, StartsAfterEveryMemberWhateverTheEntryOrder) {
  // The entry at 100 reaches furthest, though an entry after it starts later.
  Record a({Entry(500, 10, true), Entry(100, 1000, true), Entry(2000, 50, false)});
  ASSERT_TRUE(StartSpaceManager(a.r));
  EXPECT_EQ(1100u, a->usedEnd);
  EXPECT_EQ(0u, a->reservedTotal);
  // The deleted member lies past the end: appends reuse it, the map does not.
  EXPECT_TRUE(a->freeMap.empty());
  EXPECT_EQ(0u, a.entry(2).storedSize);

  Record empty({});
  ASSERT_TRUE(StartSpaceManager(empty.r));
  EXPECT_EQ(44u, empty->usedEnd);  // right after the stored header

  Record unloaded({});
  unloaded->tablesLoaded = 0;
  EXPECT_FALSE(StartSpaceManager(unloaded.r));
}

TEST(SpaceManager, FreeMapJoinsRunsOfDeletedEntries) {
  Record a({Entry(44, 100, true), Entry(144, 30, false), Entry(174, 70, false),
            Entry(244, 56, true), Entry(300, 200, false), Entry(500, 10, true)});
  ASSERT_TRUE(StartSpaceManager(a.r));
  ASSERT_EQ(2u, a->freeMap.size());
  auto first = a->freeMap.begin();
  EXPECT_EQ(100u, first->first);  // 30 + 70 under the run's first entry
  EXPECT_EQ(1u, first->second);
  EXPECT_EQ(100u, a.entry(1).storedSize);
  EXPECT_EQ(0u, a.entry(2).storedSize);
  EXPECT_EQ(200u, std::next(first)->first);
  EXPECT_EQ(4u, std::next(first)->second);
}

TEST(SpaceManager, ARegionNeverReachesIntoTheNextMember) {
  // The deleted entry claims more than lies before the next member.
  Record a({Entry(44, 500, false), Entry(144, 100, true)});
  ASSERT_TRUE(StartSpaceManager(a.r));
  ASSERT_EQ(1u, a->freeMap.size());
  EXPECT_EQ(100u, a->freeMap.begin()->first);
}

TEST(SpaceManager, RegionsThatCannotBeSplitExactlyAreShortened) {
  struct Case {
    uint64_t region, data;
    bool exact;
  } cases[] = {
      {0, 0, true},        {16, 0, false},      {17, 1, true},      {4112, 4096, true},
      {4113, 4096, false}, {4128, 4096, false}, {4129, 4097, true}, {8224, 8192, true},
  };
  Record a({}, 4096);
  for (const Case& c : cases) {
    bool exact = false;
    EXPECT_EQ(c.data, RegionDataSize(a.r, c.region, &exact)) << c.region;
    EXPECT_EQ(c.exact, exact) << c.region;
    if (c.data) {
      EXPECT_LE(MemberSpace(a.r, c.data), c.region);
    }
  }
  // A free region of 4120 bytes holds 4096 bytes of data; 8 stay unused.
  Record b({Entry(44, 4096, false), Entry(44 + 4112, 8, false), Entry(44 + 4120, 100, true)}, 4096);
  ASSERT_TRUE(StartSpaceManager(b.r));
  ASSERT_EQ(1u, b->freeMap.size());
  EXPECT_EQ(4096u, b->freeMap.begin()->first);
}

TEST(SpaceManager, SpaceCountsTheDigestsOfEveryStartedChunk) {
  Record a({}, 4096);
  EXPECT_EQ(0u, MemberSpace(a.r, 0));
  EXPECT_EQ(1016u, MemberSpace(a.r, 1000));
  EXPECT_EQ(4112u, MemberSpace(a.r, 4096));
  EXPECT_EQ(4113u + 16, MemberSpace(a.r, 4097));
  ASSERT_TRUE(StartSpaceManager(a.r));
  ASSERT_TRUE(ReserveSpace(a.r, 1000));
  EXPECT_EQ(1016u, a->reservedTotal);
  Record plain({});
  EXPECT_EQ(1000u, MemberSpace(plain.r, 1000));
}

TEST(SpaceManager, Md5TableSizeAndOffset) {
  Record a({}, 4096), none({});
  struct Case {
    int64_t value;
    uint64_t size, offset;
  } cases[] = {{0, 0, 0},      {-5, 0, 0},     {1, 16, 0},       {4095, 16, 0},
               {4096, 16, 16}, {4097, 32, 16}, {40960, 160, 160}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.size, GetMD5TableSize(a.r, c.value)) << c.value;
    EXPECT_EQ(c.offset, GetMD5TableOffset(a.r, c.value)) << c.value;
    EXPECT_EQ(0u, GetMD5TableSize(none.r, c.value));
    EXPECT_EQ(0u, GetMD5TableOffset(none.r, c.value));
  }
}

TEST(SpaceManager, AllocateFromTheFreeMapOrTheEnd) {
  // Regions of 100 and 300 bytes between members; the end is 1000.
  Record a({Entry(44, 56, true), Entry(100, 100, false), Entry(200, 100, true),
            Entry(300, 300, false), Entry(600, 400, true)});
  ASSERT_TRUE(StartSpaceManager(a.r));
  ASSERT_EQ(1000u, a->usedEnd);
  ASSERT_TRUE(ReserveSpace(a.r, 700));

  // Exact fit: the region goes and its entry holds nothing.
  EXPECT_EQ(100u, AllocateSpace(a.r, 100, true, false));
  EXPECT_EQ(0u, a.entry(1).storedSize);
  EXPECT_EQ(1u, a->freeMap.size());
  // Best fit in a larger region: its first bytes, the rest stays free.
  EXPECT_EQ(300u, AllocateSpace(a.r, 120, true, false));
  EXPECT_EQ(420u, a.entry(3).offset);
  EXPECT_EQ(180u, a.entry(3).storedSize);
  ASSERT_EQ(1u, a->freeMap.size());
  EXPECT_EQ(180u, a->freeMap.begin()->first);
  // No region fits: the end.
  EXPECT_EQ(1000u, AllocateSpace(a.r, 200, true, false));
  EXPECT_EQ(1200u, a->usedEnd);
  // Without the search the end, though a region would fit.
  EXPECT_EQ(1200u, AllocateSpace(a.r, 50, false, false));
  EXPECT_EQ(1250u, a->usedEnd);
  EXPECT_EQ(1u, a->freeMap.size());
  // Every placement used up its part of the reservation.
  EXPECT_EQ(700u - 100 - 120 - 200 - 50, a->reservedTotal);
  // More than was reserved never wraps the total.
  EXPECT_EQ(1250u, AllocateSpace(a.r, 1000, false, false));
  EXPECT_EQ(0u, a->reservedTotal);
}

TEST(SpaceManager, AllocationsCountDigestsUnlessRaw) {
  Record a({}, 4096);
  ASSERT_TRUE(StartSpaceManager(a.r));
  EXPECT_EQ(44u, AllocateSpace(a.r, 1000, false, false));
  EXPECT_EQ(44u + 1016, a->usedEnd);
  EXPECT_EQ(44u + 1016, AllocateSpace(a.r, 1000, false, true));
  EXPECT_EQ(44u + 2016, a->usedEnd);
}

TEST(SpaceManager, ShrinkGivesBackOnlyATailAtTheEnd) {
  Record a({}, 4096);
  ASSERT_TRUE(StartSpaceManager(a.r));
  const uint64_t first = AllocateSpace(a.r, 5000, false, false);
  const uint64_t second = AllocateSpace(a.r, 5000, false, false);
  const uint64_t end = a->usedEnd;
  ShrinkSpace(a.r, first, 5000, 100, false);  // not at the end: nothing
  EXPECT_EQ(end, a->usedEnd);
  ShrinkSpace(a.r, second, 5000, 100, false);
  EXPECT_EQ(second + 116, a->usedEnd);
  ShrinkSpace(a.r, second, 116, 16, true);
  EXPECT_EQ(second + 16, a->usedEnd);
  ShrinkSpace(a.r, second, 16, 100, true);  // growing is not shrinking
  EXPECT_EQ(second + 16, a->usedEnd);
}

TEST(SpaceManager, ReserveStopsAtTheVersionsLargestOffset) {
  // The fixed room kept for tables: 16 per hash entry, 58 per block entry
  // and 65536 more.
  const uint64_t tables = 16 * 16 + 58 * 1 + 65536;
  for (uint16_t version : {0, 1}) {
    Record a({Entry(44, 10, true)}, 0, version);
    ASSERT_TRUE(StartSpaceManager(a.r));
    const uint64_t max = version == 0 ? 0xFFFFFFFFull : (1ull << 48) - 1;
    const uint64_t room = max - (a->usedEnd + tables);
    SCOPED_TRACE(version);
    EXPECT_FALSE(ReserveSpace(a.r, room + 1));
    EXPECT_EQ(0u, a->reservedTotal);
    EXPECT_TRUE(ReserveSpace(a.r, room - 10));
    EXPECT_TRUE(ReserveSpace(a.r, 10));
    EXPECT_FALSE(ReserveSpace(a.r, 1));
    EXPECT_EQ(room, a->reservedTotal);
  }
  // Past the largest offset nothing wraps: the archive is simply full.
  Record full({Entry(44, 10, true)}, 0, 0);
  ASSERT_TRUE(StartSpaceManager(full.r));
  full->usedEnd = 0xFFFFFF00u;
  EXPECT_FALSE(ReserveSpace(full.r, 1));
  // With a BET table there is no limit.
  full->tables.bet.reset(new BetTable());
  EXPECT_TRUE(ReserveSpace(full.r, 1ull << 40));
}

TEST(SpaceManager, NothingIsPlacedBeforeTheWritePhase) {
  Record a({});
  EXPECT_FALSE(ReserveSpace(a.r, 1));
  EXPECT_EQ(kNoSpace, AllocateSpace(a.r, 1, false, false));
}

TEST(SpaceManager, AnAppendPastTheLargestOffsetFails) {
  Record a({}, 0, 0);
  ASSERT_TRUE(StartSpaceManager(a.r));
  a->usedEnd = 0xFFFFFF00u;
  EXPECT_EQ(kNoSpace, AllocateSpace(a.r, 0x1000, false, false));
  EXPECT_EQ(kErrorNoSpace, Korvath::Tavrak::LastError().code);
  EXPECT_EQ(0xFFFFFF00u, a->usedEnd);
  // The write lock was given back.
  uint64_t end = 0;
  int holder;
  EXPECT_TRUE(BeginAppend(a.r, &holder, &end));
  AbandonAppend(a.r, &holder);
}

TEST(SpaceManager, TheWriteLockRefusesItsOwnThreadAndOrdersOthers) {
  Record a({});
  ASSERT_TRUE(StartSpaceManager(a.r));
  int first, second;
  uint64_t end = 0;
  ASSERT_TRUE(BeginAppend(a.r, &first, &end));
  EXPECT_EQ(44u, end);
  // The same thread cannot begin a second append, nor allocate at the end.
  EXPECT_FALSE(BeginAppend(a.r, &second, &end));
  EXPECT_EQ(87u, Korvath::Tavrak::LastError().code);
  EXPECT_EQ(kNoSpace, AllocateSpace(a.r, 10, false, false));
  // Another thread's allocation waits for the append to end, then follows it.
  uint64_t other = 0;
  std::thread t([&] { other = AllocateSpace(a.r, 10, false, false); });
  EndAppend(a.r, &first, 44 + 500, 500);
  t.join();
  EXPECT_EQ(544u, other);
  EXPECT_EQ(554u, a->usedEnd);
  // Only the holder ends an append.
  ASSERT_TRUE(BeginAppend(a.r, &first, &end));
  EndAppend(a.r, &second, 9999, 0);
  EXPECT_EQ(554u, a->usedEnd);
  AbandonAppend(a.r, &first);
  EXPECT_EQ(554u, a->usedEnd);
}

TEST(SpaceManager, BeginWriteNeedsAWritableArchive) {
  Record a({Entry(44, 10, true)});
  a->flags = 0;
  EXPECT_FALSE(BeginWrite(a.r));
  EXPECT_FALSE(a->spaceStarted);
}

}  // namespace
}  // namespace System_TFile
