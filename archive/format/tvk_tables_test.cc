/*
 * Checks loading of the hash, block and hi-block tables, and the hash lookup, on small archives
 * built in memory. Most tests build a host of three members, some patch one word of a stored table
 * beneath its encryption, and then they load the host and look at the tables, the lookup or the
 * member data. Others call the span, bound, decode and lookup functions directly on hand-made
 * input. A host whose tables are refused still loads as an archive, so tablesLoaded is checked
 * apart from the result of LoadArchive.
 */
#include "archive/format/tvk_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "archive/compression/tcomp.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"
#include "archive/format/tvk_header.h"
#include "archive/tests/fixture_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/hash/md5.h"

namespace System_TFile {
namespace {

using ArchiveTest::Bytes;
using ArchiveTest::FixtureLayout;
using ArchiveTest::FixtureMember;
using ArchiveTest::FixtureOptions;
using ArchiveTest::LoadedArchive;
using ArchiveTest::MemberStorage;
using ArchiveTest::TvkFixtureBuilder;

// Other tests rely on the order and number of these members: block entry 1 is the 5000-byte
// sectored one, and the three together give a 48-byte block table and a hash table of 16 slots.
Bytes ThreeMembers(FixtureOptions options, FixtureLayout* layout = nullptr) {
  TvkFixtureBuilder builder(options);
  builder.Add({"one.txt", ArchiveTest::PatternBytes(100, 1)});
  builder.Add({"dir/two.bin", ArchiveTest::PatternBytes(5000, 2), MemberStorage::kSectored});
  builder.Add({"dir\\three.dat", ArchiveTest::PatternBytes(700, 3), MemberStorage::kSingleUnit});
  return builder.Build(layout);
}

// Re-encrypts a modified block table of an uncompressed fixture.
void RewriteBlockRecord(Bytes& host, const FixtureLayout& layout, uint32_t index, uint32_t word,
                        uint32_t value) {
  // A record is four 32-bit words, so index 0 and word 1 patch bytes 4 to 7, the stored size. The
  // loader decrypts the table as a whole, so the patch has to go in between a full decryption and
  // a full encryption with the same key and size.
  uint8_t* table = &host[layout.base + layout.blockTableOffset];
  DecryptData(table, layout.blockTableStored, kBlockTableKey);
  std::memcpy(table + 16 * index + 4 * word, &value, 4);
  EncryptData(table, layout.blockTableStored, kBlockTableKey);
}

// Word 2 of a slot holds the locale, platform and reserved byte, word 3 the block index. The table
// must be stored uncompressed, or the 16-byte slot arithmetic would land in packed data.
void RewriteHashEntry(Bytes& host, const FixtureLayout& layout, uint32_t entry, uint32_t word,
                      uint32_t value) {
  uint8_t* table = &host[layout.base + layout.hashTableOffset];
  DecryptData(table, layout.hashTableStored, kHashTableKey);
  std::memcpy(table + 16 * entry + 4 * word, &value, 4);
  EncryptData(table, layout.hashTableStored, kHashTableKey);
}

// The slot where the probe for a name starts. The mask needs a power of two: with 16 slots it
// keeps the low four bits of the hash.
uint32_t SlotOf(const char* name, uint32_t count) {
  return HashString(name, kHashTableIndex) & (count - 1);
}

TEST(ClassicTables, LoadPlainAndCompressed) {
  for (bool compressed : {false, true}) {
    FixtureOptions options;
    options.compressTables = compressed;
    FixtureLayout layout;
    Bytes host = ThreeMembers(options, &layout);
    // Sixteen slots of 16 bytes make 256 bytes, so a smaller stored size shows that the builder
    // really packed the table.
    EXPECT_EQ(compressed, layout.hashTableStored < 16 * 16u);
    LoadedArchive archive;
    ASSERT_TRUE(ArchiveTest::LoadArchive(host, 0, &archive));
    ASSERT_TRUE(archive.tablesLoaded) << compressed;
    EXPECT_EQ(compressed, archive.tables.tablesCompressed);
    ASSERT_EQ(3u, archive.tables.blockEntries.size());
    EXPECT_EQ(layout.memberOffsets[1], archive.tables.blockEntries[1].offset);
    EXPECT_EQ(5000u, archive.tables.blockEntries[1].memberSize);
    EXPECT_EQ(0u, archive.tables.blockEntries[1].crc32);
    // The names differ from the added ones in case and in the direction of the slash, yet must
    // hash to the same entries.
    for (const char* name : {"one.txt", "DIR\\TWO.BIN", "dir/three.dat"}) {
      BlockEntry e;
      EXPECT_TRUE(ArchiveTest::FindMember(archive, name, &e)) << name;
    }
    BlockEntry e;
    EXPECT_FALSE(ArchiveTest::FindMember(archive, "four.txt", &e));
  }
}

TEST(ClassicTables, BlockIndexAtTheCountFailsAndResets) {
  FixtureLayout layout;
  Bytes host = ThreeMembers({}, &layout);
  // Three members use block indices 0 to 2, so 3 is the lowest index to refuse, and a single bad
  // slot fails the whole load.
  RewriteHashEntry(host, layout, SlotOf("one.txt", 16), 3, 3);
  LoadedArchive archive;
  ASSERT_TRUE(ArchiveTest::LoadArchive(host, 0, &archive));
  EXPECT_FALSE(archive.tablesLoaded);
  ASSERT_EQ(1u, archive.tables.hashEntries.size());
  EXPECT_EQ(kHashEntryEmpty, archive.tables.hashEntries[0].blockIndex);
  EXPECT_EQ(0u, archive.tables.blockEntries.size());
  BlockEntry e;
  EXPECT_FALSE(ArchiveTest::FindMember(archive, "one.txt", &e));
}

TEST(ClassicTables, DeletedEntriesAreKeptAndSkipped) {
  FixtureLayout layout;
  Bytes host = ThreeMembers({}, &layout);
  // Only the block index changes and the name hashes stay, so the lookup has to pass over the slot
  // because of its deleted mark although the name still matches.
  RewriteHashEntry(host, layout, SlotOf("one.txt", 16), 3, kHashEntryDeleted);
  LoadedArchive archive;
  ASSERT_TRUE(ArchiveTest::LoadArchive(host, 0, &archive));
  EXPECT_TRUE(archive.tablesLoaded);
  BlockEntry e;
  EXPECT_FALSE(ArchiveTest::FindMember(archive, "one.txt", &e));
  EXPECT_TRUE(ArchiveTest::FindMember(archive, "dir/two.bin", &e));
}

TEST(ClassicTables, ReservedBytesBecomeZero) {
  FixtureLayout layout;
  Bytes host = ThreeMembers({}, &layout);
  uint32_t slot = SlotOf("one.txt", 16);
  // The top byte of word 2 is the reserved one; the zeros below it keep locale and platform
  // neutral.
  RewriteHashEntry(host, layout, slot, 2, 0xAB000000);
  LoadedArchive archive;
  ASSERT_TRUE(ArchiveTest::LoadArchive(host, 0, &archive));
  EXPECT_EQ(0, archive.tables.hashEntries[slot].reserved);
}

TEST(ClassicTables, HiBlockWordsRaiseTheOffsets) {
  FixtureOptions options;
  options.hiBlock = true;
  options.hiWordOfFirst = 3;
  FixtureLayout layout;
  Bytes host = ThreeMembers(options, &layout);
  LoadedArchive archive;
  ASSERT_TRUE(ArchiveTest::LoadArchive(host, 0, &archive));
  ASSERT_TRUE(archive.tablesLoaded);
  // A high word of 3 adds 3 times 2^32 to the first offset. The high word of the second entry is
  // 0, so its offset stays as stored.
  EXPECT_EQ((3ull << 32) + layout.memberOffsets[0], archive.tables.blockEntries[0].offset);
  EXPECT_EQ(layout.memberOffsets[1], archive.tables.blockEntries[1].offset);
  // A member beyond the host file cannot be read.
  Bytes data;
  EXPECT_FALSE(ArchiveTest::ReadMember(archive, host, "one.txt", &data));
  EXPECT_TRUE(ArchiveTest::ReadMember(archive, host, "dir/two.bin", &data));
}

TEST(ClassicTables, TableDigestsAreCheckedWhenChunksAreOn) {
  FixtureOptions options;
  options.version = 3;
  options.tableDigests = true;
  FixtureLayout layout;
  Bytes host = ThreeMembers(options, &layout);
  LoadedArchive archive;
  ASSERT_TRUE(ArchiveTest::LoadArchive(host, 0, &archive));
  EXPECT_TRUE(archive.tablesLoaded);
  // A changed stored byte of the hash table fails its digest.
  host[layout.base + layout.hashTableOffset + 5] ^= 0x40;
  // The same LoadedArchive is used again, so the failed load must also overwrite the true flag
  // left by the first one.
  ASSERT_TRUE(ArchiveTest::LoadArchive(host, 0, &archive));
  EXPECT_FALSE(archive.tablesLoaded);
}

TEST(ClassicTables, SpansRejectCountsAndSizesThatCannotBeRight) {
  FixtureLayout layout;
  Bytes host = ThreeMembers({}, &layout);
  LoadedArchive archive;
  ASSERT_TRUE(ArchiveTest::LoadArchive(host, 0, &archive));
  const TvkHeader good = archive.located.header;
  ClassicTableSpans spans;
  // The unchanged header has to pass first, or the refusals below would prove nothing: each of
  // them alters one header count or one argument of this call.
  ASSERT_TRUE(GetClassicTableSpans(good, 0, archive.located.archiveEnd, host.size(), &spans));
  EXPECT_EQ(256u, spans.hash.storedSize);
  EXPECT_EQ(48u, spans.block.storedSize);

  TvkHeader h = good;
  h.blockEntryCount = 0;
  EXPECT_FALSE(GetClassicTableSpans(h, 0, archive.located.archiveEnd, host.size(), &spans));
  h = good;
  h.hashEntryCount = kMaxTableEntries * 2;
  EXPECT_FALSE(GetClassicTableSpans(h, 0, archive.located.archiveEnd, host.size(), &spans));
  h = good;
  h.blockEntryCount = 2;  // 48 stored bytes cannot be 2 records
  EXPECT_FALSE(GetClassicTableSpans(h, 0, archive.located.archiveEnd, host.size(), &spans));
  // Here the limits change instead of the header: first a host file one byte too short, then an
  // archive end that lies before the block table.
  EXPECT_FALSE(GetClassicTableSpans(good, 0, archive.located.archiveEnd, host.size() - 1, &spans));
  EXPECT_FALSE(GetClassicTableSpans(good, 0, good.blockTableOffset - 1, host.size(), &spans));
  // Counts beyond what the host's bytes and the hash slots allow.
  h = good;
  h.hashEntryCount = MaxHashEntries(good.blockEntryCount) * 2;
  EXPECT_FALSE(GetClassicTableSpans(h, 0, archive.located.archiveEnd, host.size(), &spans));
  h = good;
  // Seventeen block entries are far below the 65536 floor of MaxBlockEntries, so that bound does
  // not refuse them; they are too many for the 16 hash slots.
  h.blockEntryCount = good.hashEntryCount + 1;
  EXPECT_FALSE(GetClassicTableSpans(h, 0, archive.located.archiveEnd, host.size(), &spans));
}

TEST(ClassicTables, CountBoundsFollowTheArchiveAndTheWritersTables) {
  // One block entry a byte beyond a floor for empty members.
  EXPECT_EQ(65536u + 1000u, MaxBlockEntries(1000));
  // One entry per byte would give far more than the cap here, so the result is held at
  // kMaxTableEntries.
  EXPECT_EQ(kMaxTableEntries, MaxBlockEntries(uint64_t(1) << 40));
  // Four times the writer's table: the smallest power of two of 4/3 the
  // block entries, and never below 65536 slots.
  EXPECT_EQ(65536u, MaxHashEntries(3));
  // 4/3 of 98304 is exactly 131072, already a power of two; one more entry needs just over 131073
  // slots and moves up to 262144. The 3 entries above need 4 slots, and four times that is 16,
  // which the floor raises to 65536.
  EXPECT_EQ(4u * 131072u, MaxHashEntries(98304));
  EXPECT_EQ(4u * 262144u, MaxHashEntries(98305));
  EXPECT_EQ(kMaxTableEntries, MaxHashEntries(kMaxTableEntries));
}

// A hash table of 16 slots for 4 block entries, as stored: encrypted.
Bytes StoredHashTable(const std::vector<uint32_t>& blockIndices) {
  std::vector<HashEntry> entries(16);
  // All-ones bytes make a slot empty, so the slots after the given indices are done. The filled
  // slots keep 0xFF in their reserved byte, which loading clears. The list may hold at most 16
  // indices, the size of the table.
  std::memset(entries.data(), 0xFF, 16 * sizeof(HashEntry));
  for (size_t i = 0; i < blockIndices.size(); ++i) {
    entries[i].nameHashA = uint32_t(i);
    entries[i].nameHashB = 0;
    entries[i].locale = 0;
    entries[i].platform = 0;
    entries[i].blockIndex = blockIndices[i];
  }
  Bytes stored(16 * sizeof(HashEntry));
  std::memcpy(stored.data(), entries.data(), stored.size());
  EncryptData(stored.data(), uint32_t(stored.size()), kHashTableKey);
  return stored;
}

// The last two cases each leave an empty slot, so another rule must refuse them: the fourth has 4
// members and 11 deleted slots for 4 block entries, the fifth 5 members. A table that loads here
// has at most 4 members and 4 deleted slots, so a probe passes no more than 8 slots before an
// empty one.
TEST(ClassicTables, HashTablesWhoseProbesCouldWalkEverySlotAreRefused) {
  constexpr uint32_t D = kHashEntryDeleted;
  const struct {
    std::vector<uint32_t> slots;  // the first slots; the rest are empty
    bool loads;
  } cases[] = {
      {{0, 1, 2, 3}, true},
      {{0, D, 1, D, 2, D, 3}, true},          // deleted slots up to the block entries
      {std::vector<uint32_t>(16, 0), false},  // no empty slot: an absent name walks them all
      {{0, 1, 2, 3, D, D, D, D, D, D, D, D, D, D, D},
       false},                   // more deleted slots than block entries
      {{0, 0, 1, 1, 2}, false},  // more members than block entries
  };
  TvkHeader h = {};
  h.hashEntryCount = 16;
  h.blockEntryCount = 4;
  for (const auto& c : cases) {
    Bytes stored = StoredHashTable(c.slots);
    ClassicTables tables;
    // The slot counts 4, 7, 16, 15 and 5 all differ, so the printed size tells which case failed.
    EXPECT_EQ(c.loads, LoadHashTable(h, stored.data(), uint32_t(stored.size()), &tables))
        << c.slots.size();
  }
}

TEST(ClassicTables, MembersPastTheHostCannotBeRead) {
  FixtureLayout layout;
  Bytes host = ThreeMembers({}, &layout);
  RewriteBlockRecord(host, layout, 0, 1, 0x7FFFFFFF);  // stored size
  LoadedArchive archive;
  ASSERT_TRUE(ArchiveTest::LoadArchive(host, 0, &archive));
  // A stored size that cannot fit the host does not fail the table load. It is refused when that
  // member is read, so the damage costs one member and not the archive.
  ASSERT_TRUE(archive.tablesLoaded);
  Bytes data;
  EXPECT_FALSE(ArchiveTest::ReadMember(archive, host, "one.txt", &data));
  EXPECT_TRUE(ArchiveTest::ReadMember(archive, host, "dir/two.bin", &data));
}

TEST(ClassicTables, ZeroCountsGiveAnEmptyArchive) {
  FixtureLayout layout;
  Bytes host = ThreeMembers({}, &layout);
  // The header is still accepted with this word zeroed, but no tables load, and the lookup has to
  // answer not found from what is left.
  ArchiveTest::Put32(host, 28, 0);
  LoadedArchive archive;
  ASSERT_TRUE(ArchiveTest::LoadArchive(host, 0, &archive));
  EXPECT_FALSE(archive.tablesLoaded);
  BlockEntry e;
  EXPECT_FALSE(ArchiveTest::FindMember(archive, "one.txt", &e));
}

TEST(ClassicTables, DecodeTableNeedsTheRightSizes) {
  Bytes table(64, 7);
  Bytes out(64);
  // The buffer holds only 64 bytes, so a claimed 65 must be refused before the stored bytes are
  // read.
  EXPECT_FALSE(DecodeTable(table.data(), 65, 64, 1, nullptr, out.data(), nullptr));
  EXPECT_FALSE(DecodeTable(table.data(), 0, 64, 1, nullptr, out.data(), nullptr));
  // A compressed table must come out at exactly the expected size.
  Bytes zeros(64, 0), packed(64);
  uint32_t packedSize = 64;
  System_TComp::CompressionCandidate zlib = {System_TComp::kMethodZlib, 0};
  ASSERT_TRUE(
      System_TComp::Compress(packed.data(), &packedSize, nullptr, zeros.data(), 64, 1, &zlib));
  // Equal sizes mean an uncompressed table, so the packed form has to be smaller for the decoder
  // to decompress it at all.
  ASSERT_LT(packedSize, 64u);
  EncryptData(packed.data(), packedSize, 9);
  bool compressed = false;
  EXPECT_TRUE(DecodeTable(packed.data(), packedSize, 64, 9, nullptr, out.data(), &compressed));
  EXPECT_TRUE(compressed);
  EXPECT_EQ(zeros, out);
  Bytes bigger(128);
  EXPECT_FALSE(DecodeTable(packed.data(), packedSize, 128, 9, nullptr, bigger.data(), nullptr));
  // More than zlib can give from the stored bytes is refused before decoding.
  Bytes huge(packedSize * System_TComp::kZlibMaxRatio + 16);
  EXPECT_FALSE(DecodeTable(packed.data(), packedSize, uint32_t(huge.size()), 9, nullptr,
                           huge.data(), nullptr));
}

TEST(HashLookup, ProbesWrapAndPreferExactMatches) {
  HashEntry entries[4];
  std::memset(entries, 0xFF, sizeof entries);
  const char* name = "wrap.txt";
  uint32_t start = SlotOf(name, 4);
  // Fill the start slot and the rest with other names; the name sits in the
  // slot before the start, reached only by wrapping.
  for (uint32_t i = 0; i < 4; ++i) {
    entries[i].nameHashA = 1;
    entries[i].nameHashB = 2;
    entries[i].locale = 0;
    entries[i].platform = 0;
    entries[i].blockIndex = i;
  }
  // Adding 3 modulo 4 gives the slot probed last: from start 1 the order is 1, 2, 3, 0.
  uint32_t last = (start + 3) % 4;
  entries[last].nameHashA = HashString(name, kHashNameA);
  entries[last].nameHashB = HashString(name, kHashNameB);
  EXPECT_EQ(int64_t(last), HashTableLookup(entries, 4, name));
  // A locale-specific entry is a fallback only.
  entries[last].locale = 0x409;
  // No slot is empty here, so the search must stop after four slots by count rather than by
  // meeting an empty one.
  EXPECT_EQ(-1, HashTableLookup(entries, 4, name, 0, 0, false));
  // Fallback accepts locale 0 entries only: a neutral lookup does not take the 0x409 entry, while
  // further down a 0x409 lookup takes the neutral one.
  EXPECT_EQ(-1, HashTableLookup(entries, 4, name, 0, 0, true));
  EXPECT_EQ(int64_t(last), HashTableLookup(entries, 4, name, 0x409, 0, false));
  entries[last].locale = 0;
  EXPECT_EQ(int64_t(last), HashTableLookup(entries, 4, name, 0x409, 0, true));
  // An empty start slot answers at once.
  entries[start].blockIndex = kHashEntryEmpty;
  // The name still sits in the last slot, but the probe ends before reaching it. This is why a
  // removed entry is marked deleted and not empty.
  EXPECT_EQ(-1, HashTableLookup(entries, 4, name));
}

TEST(HashLookup, ResetTablesFindNothing) {
  ClassicTables tables;
  ASSERT_TRUE(ResetTables(&tables));
  ASSERT_EQ(1u, tables.hashEntries.size());
  // With one slot the mask is 0, so any name starts at slot 0, finds it empty and stops.
  EXPECT_EQ(-1, HashTableLookup(tables.hashEntries.data(), 1, "anything"));
}

}  // namespace
}  // namespace System_TFile
