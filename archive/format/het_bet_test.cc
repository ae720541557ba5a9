/*
 * Exercises bit fields, the BET, the HET, and whole archives that carry both. The table tests
 * build a table in memory, save it to a buffer and load it back, then patch single words of the
 * good buffer to see the loader refuse them. The HET tests need a BET beside the HET, because a
 * lookup compares the part of the name hash stored there; a direct insertion therefore needs
 * ResetNameHashes first, with the hash bits less 8. MakeNamed supplies the names, classic hash
 * table and BET that those tests share.
 */
#include "archive/format/het_bet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"
#include "archive/format/tvk_tables.h"
#include "archive/tests/fixture_reader.h"
#include "archive/tests/tvk_fixture_builder.h"

namespace System_TFile {
namespace {

using ArchiveTest::Bytes;

BlockEntry Entry(uint64_t offset, uint64_t size, uint64_t stored, uint32_t flags) {
  BlockEntry e = {};
  e.offset = offset;
  e.memberSize = size;
  e.storedSize = stored;
  e.flags = flags;
  return e;
}

// Twelve bits from bit 5 end at bit 16, so the write touches three bytes, and the 5 bits below and
// 15 bits above must stay ones. A 64-bit field at bit 3 ends at bit 66 and needs nine bytes; in
// those 72 bits it would still fit at bit 8 but not at bit 9.
TEST(BitArray, FieldAcrossThreeBytesRoundTrips) {
  uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  WriteBits(bytes, 5, 12, 0xABC);
  EXPECT_EQ(0xABCu, ReadBits(bytes, 5, 12));
  EXPECT_EQ(0x1Fu, ReadBits(bytes, 0, 5));  // neighbours untouched
  EXPECT_EQ(0x7FFFu, ReadBits(bytes, 17, 15));
  WriteBits(bytes, 0, 32, 0);
  uint8_t wide[9] = {};
  WriteBits(wide, 3, 64, 0x0123456789ABCDEFull);
  EXPECT_EQ(0x0123456789ABCDEFull, ReadBits(wide, 3, 64));
  EXPECT_TRUE(BitFieldFits(9, 3, 64));
  EXPECT_FALSE(BitFieldFits(9, 9, 64));
  EXPECT_FALSE(BitFieldFits(9, 0, 65));
  EXPECT_EQ(0u, BitLength(0));
  EXPECT_EQ(10u, BitLength(1000));
  EXPECT_EQ(64u, BitLength(~0ull));
}

// 1000 takes 10 bits, 300 takes 9 in each size field, and two distinct flag values take 2 index
// bits: 10 + 9 + 9 + 2 = 30 bits an entry.
TEST(BetTable, WidthsFollowTheLargestValues) {
  BlockEntry entries[] = {Entry(1000, 300, 300, 0x80000000), Entry(20, 5, 4, 0x81000200),
                          Entry(500, 17, 300, 0x80000000)};
  auto bet = BuildBetTable(entries, 3, 0);
  ASSERT_TRUE(bet);
  EXPECT_EQ(10u, bet->entryLayout.widths[kBetOffset]);
  EXPECT_EQ(9u, bet->entryLayout.widths[kBetMemberSize]);
  EXPECT_EQ(9u, bet->entryLayout.widths[kBetStoredSize]);
  EXPECT_EQ(2u, bet->entryLayout.widths[kBetFlagIndex]);
  EXPECT_EQ(30u, bet->entryLayout.entryWidth);
  EXPECT_EQ(2u, bet->flagValues.size());
  for (uint32_t i = 0; i < 3; ++i) {
    BlockEntry e;
    ASSERT_TRUE(BetGetEntry(*bet, i, &e));
    EXPECT_EQ(entries[i].offset, e.offset);
    EXPECT_EQ(entries[i].memberSize, e.memberSize);
    EXPECT_EQ(entries[i].storedSize, e.storedSize);
    EXPECT_EQ(entries[i].flags, e.flags);
  }
  BlockEntry e;
  EXPECT_FALSE(BetGetEntry(*bet, 3, &e));
  EXPECT_FALSE(BetSetEntry(bet.get(), 0, Entry(1024, 1, 1, 0x80000000)));  // 11 bits
  EXPECT_FALSE(BetSetEntry(bet.get(), 0, Entry(1, 1, 1, 0x12345678)));     // unknown flags
}

// With one flag value the index is 0 bits wide and reads as 0, so the flags come from the first
// flag value. Clearing flagValues leaves even index 0 without a value, and the read must then
// fail.
TEST(BetTable, SingleFlagValueStoresNoIndexBits) {
  BlockEntry entries[] = {Entry(1, 2, 3, 0x80000000), Entry(4, 5, 6, 0x80000000)};
  auto bet = BuildBetTable(entries, 2, 0);
  ASSERT_TRUE(bet);
  EXPECT_EQ(0u, bet->entryLayout.widths[kBetFlagIndex]);
  BlockEntry e;
  ASSERT_TRUE(BetGetEntry(*bet, 1, &e));
  EXPECT_EQ(0x80000000u, e.flags);
  bet->flagValues.Clear();
  EXPECT_FALSE(BetGetEntry(*bet, 1, &e));
}

// The open flags size the per-entry arrays for all 100 entries: 16 x 100 = 1600 MD5 bytes, and one
// check bit each, 100 / 8 rounded up to 13 bytes. No check bit is set, so checkFlag reads 0
// throughout.
TEST(BetTable, SaveLoadRoundTripWithCheckBits) {
  std::vector<BlockEntry> entries;
  for (uint32_t i = 0; i < 100; ++i)
    entries.push_back(Entry(i * 4096, i * 10 + 1, i * 7 + 1, i % 3 ? 0x80000000 : 0x80000200));
  auto bet = BuildBetTable(entries.data(), 100, 0);
  ASSERT_TRUE(bet);
  ASSERT_TRUE(bet->ResetNameHashes(56));
  Bytes buffer(BetDataSize(*bet));
  EXPECT_FALSE(SaveBlockTableToBuffer(*bet, buffer.data(), uint32_t(buffer.size() - 1)));
  ASSERT_TRUE(SaveBlockTableToBuffer(*bet, buffer.data(), uint32_t(buffer.size())));
  EXPECT_EQ(buffer.size(), ArchiveTest::Get32(buffer, 0));
  auto loaded = LoadBetTable(buffer.data(), uint32_t(buffer.size()),
                             kOpenBetCheckBits | kOpenBetCrc | kOpenBetMd5);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(100u, loaded->crc32s.size());
  EXPECT_EQ(1600u, loaded->md5s.size());
  EXPECT_EQ(13u, loaded->checkBits.size());
  for (uint32_t i = 0; i < 100; ++i) {
    BlockEntry e;
    ASSERT_TRUE(BetGetEntry(*loaded, i, &e));
    EXPECT_EQ(entries[i].offset, e.offset);
    EXPECT_EQ(entries[i].flags, e.flags);
    EXPECT_EQ(0, e.checkFlag);
  }
}

// Positions in the cases count from the start of the BET data, with no 12-byte table header before
// it. Word 20, for example, is the second field's bit offset: the first field is 10 bits wide for
// the value 1000, so 10 belongs there and 3 would make the two overlap.
TEST(BetTable, LoadRejectsInconsistentData) {
  BlockEntry entries[] = {Entry(1000, 300, 300, 0x80000000), Entry(20, 5, 4, 0x81000200)};
  auto bet = BuildBetTable(entries, 2, 0);
  ASSERT_TRUE(bet && bet->ResetNameHashes(56));
  Bytes good(BetDataSize(*bet));
  ASSERT_TRUE(SaveBlockTableToBuffer(*bet, good.data(), uint32_t(good.size())));
  ASSERT_TRUE(LoadBetTable(good.data(), uint32_t(good.size()), 0));
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"total above the length", 0, 10000},
      {"entry count above the arrays", 4, 1000},
      {"huge entry count", 4, 0x40000000},
      {"entry width not the sum", 12, 99},
      {"offset not after the previous field", 20, 3},
      {"field width above 64", 36, 65},
      {"flag index width above 32", 48, 33},
      {"hash layout inconsistent", 56, 57},
      {"hash width above 64", 64, 70},
      {"hash array shorter than its entries", 68, 3},
      {"flag values past the data", 72, 1000},
  };
  // Each case damages one word of a fresh copy, so a refusal can only come from that word; the
  // undamaged bytes loaded above.
  for (const Case& c : cases) {
    Bytes bad = good;
    ArchiveTest::Put32(bad, c.at, c.value);
    EXPECT_FALSE(LoadBetTable(bad.data(), uint32_t(bad.size()), 0)) << c.what;
  }
  // 75 bytes is one less than the fixed part. The next call drops only the last byte, so the
  // stated total exceeds the length.
  EXPECT_FALSE(LoadBetTable(good.data(), 75, 0));
  EXPECT_FALSE(LoadBetTable(good.data(), uint32_t(good.size() - 1), 0));
}

// The fields are all 0 and a single flag value needs no index, so an entry has no bits. Such
// entries take no room, so the data's length cannot bound their count, while the MD5 array asked
// for here grows by 16 bytes for each one. A count of 1 is accepted, 2 is not.
TEST(BetTable, EntriesOfZeroBitsOnlyForALoneEntry) {
  for (uint32_t count : {1u, 2u}) {
    std::vector<BlockEntry> entries(count, Entry(0, 0, 0, 0x80000000));
    auto bet = BuildBetTable(entries.data(), count, 0);
    ASSERT_TRUE(bet);
    EXPECT_EQ(0u, bet->entryLayout.entryWidth);
    Bytes data(BetDataSize(*bet));
    ASSERT_TRUE(SaveBlockTableToBuffer(*bet, data.data(), uint32_t(data.size())));
    EXPECT_EQ(count == 1, LoadBetTable(data.data(), uint32_t(data.size()), kOpenBetMd5) != nullptr)
        << count;
  }
}

// Slots are the used count x 100 / 75 rounded down, so 100 gives 133 and 3 gives 4. The index
// width is the bit length of the count, 7 for 100. For 20 hash bits the and-mask keeps the low 20
// bits and the or-mask sets bit 19, the highest one kept.
TEST(HetTable, SlotsAndIndexWidthFollowTheUsedCount) {
  auto het = CreateHetTable(100, 64);
  ASSERT_TRUE(het);
  EXPECT_EQ(133u, het->slotCount);
  EXPECT_EQ(7u, het->indexLayout.width);
  EXPECT_EQ(~0ull, het->andMask);
  EXPECT_EQ(1ull << 63, het->orMask);
  auto narrow = CreateHetTable(3, 20);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(4u, narrow->slotCount);
  EXPECT_EQ(0xFFFFFull, narrow->andMask);
  EXPECT_EQ(1ull << 19, narrow->orMask);
  EXPECT_FALSE(CreateHetTable(0, 64));  // no slots
  // The name byte alone needs 8 hash bits and a name hash has 64, so 7 and 65 lie just outside the
  // range.
  EXPECT_FALSE(CreateHetTable(10, 7));
  EXPECT_FALSE(CreateHetTable(10, 65));
}

// names[i] and entries[i] describe the same member, and the classic table maps names[i] to block
// index i, so a test can expect i from a lookup. The BET's name-hash width is left to the test or
// to BuildHetTable.
struct NamedArchive {
  std::vector<std::string> names;
  std::vector<BlockEntry> entries;
  ClassicTables tables;
  std::unique_ptr<BetTable> bet;
};

// A classic hash table over `count` names, and its BET.
void MakeNamed(uint32_t count, NamedArchive* a) {
  // Doubling from 4 keeps the size a power of two, which the mask below relies on, and above
  // count, so the probe finds an empty slot. A count of 3 asks for 5 and gets 8; 1000 asks for
  // 1334 and gets 2048.
  uint32_t hashCount = 4;
  while (hashCount < count * 4 / 3 + 1) hashCount *= 2;
  // The fill has to make blockIndex equal kHashEntryEmpty in unused slots, since the probe below
  // stops on that value.
  a->tables.hashEntries.Assign(hashCount, 0xFF);
  for (uint32_t i = 0; i < count; ++i) {
    a->names.push_back("files\\member" + std::to_string(i) + ".dat");
    a->entries.push_back(Entry(100 + i * 50, i + 1, i + 1, 0x80000000));
    uint32_t slot = HashString(a->names[i].c_str(), kHashTableIndex) & (hashCount - 1);
    while (a->tables.hashEntries[slot].blockIndex != kHashEntryEmpty) slot = (slot + 1) % hashCount;
    HashEntry& e = a->tables.hashEntries[slot];
    e.nameHashA = HashString(a->names[i].c_str(), kHashNameA);
    e.nameHashB = HashString(a->names[i].c_str(), kHashNameB);
    e.locale = 0;
    e.platform = 0;
    e.reserved = 0;
    e.blockIndex = i;
  }
  a->bet = BuildBetTable(a->entries.data(), count, 0);
}

// Counts 1 and 2 give HETs of 1 and 2 slots, all taken, so the lookup of the absent name ends by
// coming round to its start slot. Counts 3 and 1000 leave empty slots, which can end it earlier.
TEST(HetTable, BuildSaveLoadAndLookUp) {
  for (uint32_t count : {1u, 2u, 3u, 1000u}) {
    NamedArchive a;
    MakeNamed(count, &a);
    ASSERT_TRUE(a.bet);
    std::vector<const char*> names;
    for (auto& n : a.names) names.push_back(n.c_str());
    names.push_back("not-in-the-archive.txt");  // skipped
    names.push_back(names[0]);                  // listed twice
    auto het = BuildHetTable(kHetHashBits, names.data(), uint32_t(names.size()),
                             a.tables.hashEntries.data(), uint32_t(a.tables.hashEntries.size()),
                             a.bet.get());
    ASSERT_TRUE(het) << count;
    // The name byte takes 8 of the 64 hash bits, and the BET keeps the other 56.
    EXPECT_EQ(56u, a.bet->hashLayout.width);
    Bytes hetData(HetDataSize(*het)), betData(BetDataSize(*a.bet));
    ASSERT_TRUE(SaveHashEntryTableToBuffer(*het, hetData.data(), uint32_t(hetData.size())));
    ASSERT_TRUE(SaveBlockTableToBuffer(*a.bet, betData.data(), uint32_t(betData.size())));
    auto loadedHet = LoadHetTable(hetData.data(), uint32_t(hetData.size()));
    auto loadedBet = LoadBetTable(betData.data(), uint32_t(betData.size()), 0);
    ASSERT_TRUE(loadedHet && loadedBet);
    ASSERT_TRUE(HetMatchesBet(*loadedHet, *loadedBet));
    for (uint32_t i = 0; i < count; ++i)
      EXPECT_EQ(int64_t(i), HetLookup(*loadedHet, HashName64(a.names[i].c_str()), *loadedBet))
          << a.names[i];
    EXPECT_EQ(-1, HetLookup(*loadedHet, HashName64("not-in-the-archive.txt"), *loadedBet));
  }
}

// Names that differ only in case hash alike, so X.TXT is refused even with another block index.
// Block index 3 is refused because the BET has entries 0 to 2. Two names may share a block index:
// z.txt and w.txt both give 2 and take a slot each, while the BET holds one hash part per block,
// the last one written.
TEST(HetTable, InsertRefusesTheSameNameTwice) {
  NamedArchive a;
  MakeNamed(3, &a);
  auto het = CreateHetTable(3, 64);
  ASSERT_TRUE(het && a.bet->ResetNameHashes(56));
  EXPECT_TRUE(HetInsert(het.get(), "x.txt", 0, a.bet.get()));
  EXPECT_FALSE(HetInsert(het.get(), "X.TXT", 1, a.bet.get()));
  EXPECT_FALSE(HetInsert(het.get(), "y.txt", 3, a.bet.get()));  // no such block
  EXPECT_TRUE(HetInsert(het.get(), "y.txt", 1, a.bet.get()));
  EXPECT_TRUE(HetInsert(het.get(), "z.txt", 2, a.bet.get()));
  EXPECT_TRUE(HetInsert(het.get(), "w.txt", 2, a.bet.get()));   // the fourth of 4 slots
  EXPECT_FALSE(HetInsert(het.get(), "v.txt", 1, a.bet.get()));  // full
}

// Sets up two neighbouring slots with the same name byte, so that only the hash part in the BET
// tells them apart. Eight entries give 10 slots and 4-bit indices.
TEST(HetTable, NameByteMatchWithOtherHashPartProbesOn) {
  NamedArchive a;
  MakeNamed(8, &a);
  auto het = CreateHetTable(8, 64);
  ASSERT_TRUE(het && a.bet->ResetNameHashes(56));
  ASSERT_TRUE(HetInsert(het.get(), "target.txt", 5, a.bet.get()));
  // Put a slot with the same name byte but another hash part at the start.
  const uint64_t v = HashName64("target.txt") | het->orMask;
  // Repeats the split the HET code makes at 64 hash bits: the whole value picks the start slot and
  // its top byte is the name byte. The and-mask keeps every bit at this width, so it can be left
  // out.
  const uint32_t start = uint32_t(v % het->slotCount);
  uint32_t found = start;
  // The first insertion filled the index array with ones, so an unused slot reads as 15 in 4 bits
  // and cannot be mistaken for index 5.
  while (ReadBits(het->indexBits.data(), uint64_t(found) * het->indexLayout.width,
                  het->indexLayout.width) != 5)
    found = (found + 1) % het->slotCount;
  // Move the target one slot on and fill its start slot with a decoy.
  het->nameBytes[found] = 0;
  uint32_t next = (start + 1) % het->slotCount;
  // No name was inserted for block 2, so its hash part is still the zero from ResetNameHashes. The
  // lookup has to compare it with the target's part and go on to the next slot.
  WriteBits(het->indexBits.data(), uint64_t(start) * het->indexLayout.width, het->indexLayout.width,
            2);
  het->nameBytes[start] = uint8_t(v >> 56);
  WriteBits(het->indexBits.data(), uint64_t(next) * het->indexLayout.width, het->indexLayout.width,
            5);
  het->nameBytes[next] = uint8_t(v >> 56);
  EXPECT_EQ(5, HetLookup(*het, HashName64("target.txt"), *a.bet));
}

// Ten entries give 13 slots and 4-bit indices, so the index array is 52 bits in 7 bytes and the
// data is 32 + 13 + 7 = 52 bytes. The patched values are set against these: 14 slots is one too
// many, 1 index byte is too few and 1000 run past the end.
TEST(HetTable, LoadRejectsInconsistentData) {
  NamedArchive a;
  MakeNamed(10, &a);
  std::vector<const char*> names;
  for (auto& n : a.names) names.push_back(n.c_str());
  auto het = BuildHetTable(64, names.data(), 10, a.tables.hashEntries.data(),
                           uint32_t(a.tables.hashEntries.size()), a.bet.get());
  ASSERT_TRUE(het);
  Bytes good(HetDataSize(*het));
  ASSERT_TRUE(SaveHashEntryTableToBuffer(*het, good.data(), uint32_t(good.size())));
  ASSERT_TRUE(LoadHetTable(good.data(), uint32_t(good.size())));
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"total above the length", 0, 100000},
      {"used count of 0 (no slots)", 4, 0},
      {"used count beyond the cap", 4, 0x7FFFFFFF},
      {"slot count disagreeing", 8, 14},
      {"slot count of 0", 8, 0},
      {"hash bits below 8", 12, 4},
      {"hash bits above 64", 12, 65},
      {"index width disagreeing", 24, 5},
      {"index layout inconsistent", 16, 9},
      {"index bytes too few", 28, 1},
      {"index bytes past the data", 28, 1000},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    ArchiveTest::Put32(bad, c.at, c.value);
    EXPECT_FALSE(LoadHetTable(bad.data(), uint32_t(bad.size()))) << c.what;
  }
  EXPECT_FALSE(LoadHetTable(good.data(), 31));
  // Every slot taken: a lookup that misses would walk them all.
  Bytes full = good;
  // Gives each empty slot a nonzero name byte, which makes 13 taken slots for a used count of 10.
  for (uint32_t slot = 0; slot < het->slotCount; ++slot)
    if (full[kHetFixedSize + slot] == 0) full[kHetFixedSize + slot] = 0x80;
  EXPECT_FALSE(LoadHetTable(full.data(), uint32_t(full.size())));
}

// The insertion succeeds while the BET has 4 entries. With entryCount lowered to 3, the stored
// index 3 is one too high, so the slot is passed over and the probe ends at an empty one.
TEST(HetTable, SlotIndexOutsideTheBetMatchesNothing) {
  NamedArchive a;
  MakeNamed(4, &a);
  auto het = CreateHetTable(4, 64);
  ASSERT_TRUE(het && a.bet->ResetNameHashes(56));
  ASSERT_TRUE(HetInsert(het.get(), "q.txt", 3, a.bet.get()));
  a.bet->entryCount = 3;  // the BET now ends before the slot's index
  EXPECT_EQ(-1, HetLookup(*het, HashName64("q.txt"), *a.bet));
}

// Runs both tables as part of an archive, plain and compressed. Members of 100 to 5800 bytes, raw
// and sectored in turn, are added under lower-case names and read under upper-case ones, so the
// lookup must ignore case.
TEST(HetBetFixtures, ArchivesWithHetAndBetOpenThroughThem) {
  for (bool compressed : {false, true}) {
    ArchiveTest::FixtureOptions options;
    options.version = 3;
    options.hetBet = true;
    options.compressHetBet = compressed;
    options.tableDigests = true;
    ArchiveTest::TvkFixtureBuilder builder(options);
    for (int i = 0; i < 20; ++i)
      builder.Add(
          {"m" + std::to_string(i), ArchiveTest::PatternBytes(100 + i * 300, i),
           i % 2 ? ArchiveTest::MemberStorage::kSectored : ArchiveTest::MemberStorage::kRaw});
    ArchiveTest::FixtureLayout layout;
    Bytes host = builder.Build(&layout);
    ArchiveTest::LoadedArchive archive;
    ASSERT_TRUE(ArchiveTest::LoadArchive(host, ArchiveTest::kUseHetBet, &archive));
    ASSERT_TRUE(archive.het && archive.bet) << compressed;
    for (int i = 0; i < 20; ++i) {
      Bytes data;
      std::string name = "M" + std::to_string(i);
      ASSERT_TRUE(ArchiveTest::ReadMember(archive, host, name.c_str(), &data)) << name;
      EXPECT_EQ(ArchiveTest::PatternBytes(100 + i * 300, i), data);
    }
    // A damaged HET falls back to the classic tables.
    host[layout.base + layout.hetOffset + 20] ^= 0xFF;
    // The changed byte 20 lies past the 12-byte table header, in the coded data, so the magic and
    // decoded size are intact. Loading must still succeed, without a HET.
    ASSERT_TRUE(ArchiveTest::LoadArchive(host, ArchiveTest::kUseHetBet, &archive));
    EXPECT_FALSE(archive.het);
    EXPECT_TRUE(archive.tablesLoaded);
    Bytes data;
    EXPECT_TRUE(ArchiveTest::ReadMember(archive, host, "m3", &data));
  }
}

TEST(HetBetFixtures, ExtTableCodingRoundTrips) {
  Bytes data = ArchiveTest::PatternBytes(5000, 4);
  for (bool compress : {false, true}) {
    ArrayBuffer<uint8_t> stored, decoded;
    ASSERT_TRUE(EncodeExtTable(data.data(), uint32_t(data.size()), kBetMagic, kBlockTableKey,
                               compress, &stored));
    // Uncompressed, the stored form takes the 5000 data bytes and the 12-byte header, 5012 in all;
    // a smaller size shows that compression took place.
    EXPECT_EQ(compress, stored.size() < data.size() + 12);
    ASSERT_TRUE(DecodeExtTable(stored.data(), uint32_t(stored.size()), kBetMagic, kBlockTableKey,
                               &decoded));
    ASSERT_EQ(data.size(), decoded.size());
    EXPECT_EQ(0, std::memcmp(data.data(), decoded.data(), data.size()));
    // Bytes and key are the ones that just decoded, so only the other magic can cause this
    // failure.
    EXPECT_FALSE(DecodeExtTable(stored.data(), uint32_t(stored.size()), kHetMagic, kBlockTableKey,
                                &decoded));
  }
}

}  // namespace
}  // namespace System_TFile
