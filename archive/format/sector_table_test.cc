/*
 * Pins the sector table functions down in two ways. Hand-made tables and sizes go straight into
 * the layout, validation and checksum decoding functions, many of them placed right at a limit or
 * one step past it. Then a single archive holding members of several storage kinds is built,
 * loaded and read back, and each member is compared byte for byte with the pattern it was made
 * from.
 */
#include "archive/format/sector_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "archive/tests/fixture_reader.h"
#include "archive/tests/tvk_fixture_builder.h"

namespace System_TFile {
namespace {

using ArchiveTest::Bytes;
using ArchiveTest::FixtureMember;
using ArchiveTest::MemberStorage;

// 9000 / 4096 rounds up to 3 sectors, so the table has 3 + 2 = 5 entries of 4 bytes, 20 in all.
// 8192 is an exact multiple and must not gain a third sector.
TEST(SectorTable, LayoutCountsSectors) {
  SectorTableLayout layout;
  ASSERT_TRUE(GetSectorTableLayout(9000, 4096, &layout));
  EXPECT_EQ(3u, layout.sectorCount);
  EXPECT_EQ(5u, layout.tableEntries);
  EXPECT_EQ(20u, layout.tableBytes);
  ASSERT_TRUE(GetSectorTableLayout(8192, 4096, &layout));
  EXPECT_EQ(2u, layout.sectorCount);
  ASSERT_TRUE(GetSectorTableLayout(0, 4096, &layout));
  EXPECT_EQ(0u, layout.sectorCount);
  EXPECT_FALSE(GetSectorTableLayout(100, 0, &layout));
  // 2^42 / 512 is 2^33 sectors, a count 32 bits cannot hold, so the call must fail rather than
  // wrap.
  EXPECT_FALSE(GetSectorTableLayout(uint64_t(1) << 42, 512, &layout));
}

TEST(SectorTable, ValidationCases) {
  // Member of 9000 bytes in 4096-byte sectors: n = 3, decoded 4096, 4096, 808.
  SectorTableLayout layout;
  ASSERT_TRUE(GetSectorTableLayout(9000, 4096, &layout));
  struct Case {
    const char* what;
    // Sector i runs from entry i to entry i + 1: 8212 to 9020 is 808 bytes, just what the last
    // sector decodes to, while 20 to 4117 is 4097, one more than a full sector. The checksum table
    // may take 4n = 12 bytes, so 300 to 310 passes and 300 to 313 does not.
    std::vector<uint32_t> table;
    uint64_t stored;
    bool ok;
    // Compared only when ok is true; in the rejected rows it is a filler.
    bool checksums;
  } cases[] = {
      {"plain, no checksums", {20, 100, 200, 300, 300}, 300, true, false},
      {"with checksums", {20, 100, 200, 300, 310}, 310, true, true},
      {"short table of n + 1 entries", {16, 100, 200, 300, 0xDEAD}, 300, true, false},
      {"data overlapping the table", {12, 100, 200, 300, 300}, 300, false, false},
      {"entries not increasing", {20, 100, 100, 300, 300}, 300, false, false},
      {"entry past the stored size", {20, 100, 200, 301, 301}, 300, false, false},
      {"checksum entry past the stored size", {20, 100, 200, 300, 320}, 310, false, false},
      {"checksum entry going back", {20, 100, 200, 300, 299}, 300, false, false},
      {"checksum table above 4n bytes", {20, 100, 200, 300, 313}, 313, false, false},
      {"sector larger than it decodes to", {20, 100, 200, 1100, 1100}, 1100, false, false},
      {"full sector stored raw", {20, 4116, 8212, 9020, 9020}, 9020, true, false},
      {"first sector one byte too big", {20, 4117, 8212, 9020, 9020}, 9020, false, false},
  };
  for (const Case& c : cases) {
    SectorTableCheck check;
    EXPECT_EQ(c.ok, ValidateSectorTable(c.table.data(), layout, c.stored, 9000, 4096, &check))
        << c.what;
    if (c.ok) {
      EXPECT_EQ(c.checksums, check.hasChecksums) << c.what;
      // Entry 3 is the offset, 300, and entry 4 less entry 3 is the stored size, 310 - 300 = 10.
      if (c.checksums) {
        EXPECT_EQ(300u, check.checksumOffset);
        EXPECT_EQ(10u, check.checksumStoredSize);
      }
    }
  }
}

TEST(SectorTable, MembersOfEveryStorageRead) {
  struct Case {
    const char* name;
    MemberStorage storage;
    uint8_t method;
    bool encrypted, adjusted, checksums, shortTable;
    size_t size;
  } cases[] = {
      {"raw.bin", MemberStorage::kRaw, 0, false, false, false, false, 777},
      {"raw-encrypted.bin", MemberStorage::kRaw, 0, true, false, false, false, 778},
      {"single.bin", MemberStorage::kSingleUnit, 0x02, false, false, false, false, 20000},
      {"single-enc.bin", MemberStorage::kSingleUnit, 0x12, true, false, false, false, 5000},
      {"zlib.bin", MemberStorage::kSectored, 0x02, false, false, false, false, 13000},
      {"bzip2.bin", MemberStorage::kSectored, 0x10, false, false, true, false, 13000},
      {"lzma.bin", MemberStorage::kSectored, 0x12, true, false, true, false, 9000},
      {"sparse.bin", MemberStorage::kSectored, 0x20, false, true, false, false, 8192},
      {"sparse-zlib.bin", MemberStorage::kSectored, 0x22, true, true, true, false, 12345},
      {"sparse-bzip2.bin", MemberStorage::kSectored, 0x30, false, false, false, true, 4097},
      {"dir\\dcl.bin", MemberStorage::kSectoredDcl, 0, true, false, false, false, 10000},
      {"dcl-short.bin", MemberStorage::kSectoredDcl, 0, false, false, false, true, 5000},
  };
  ArchiveTest::TvkFixtureBuilder builder;
  // Each member gets its own seed, in case order, so reading the wrong member's data shows up as a
  // mismatch.
  uint32_t seed = 1;
  for (const Case& c : cases) {
    FixtureMember m;
    m.name = c.name;
    m.data = ArchiveTest::PatternBytes(c.size, seed++);
    m.storage = c.storage;
    m.method = c.method;
    m.encrypted = c.encrypted;
    m.keyAdjusted = c.adjusted;
    m.checksums = c.checksums;
    m.shortTable = c.shortTable;
    builder.Add(m);
  }
  Bytes host = builder.Build();
  ArchiveTest::LoadedArchive archive;
  ASSERT_TRUE(ArchiveTest::LoadArchive(host, 0, &archive));
  ASSERT_TRUE(archive.tablesLoaded);
  // Starts the seeds again; the loop below must visit the cases in the same order as the one that
  // built them.
  seed = 1;
  for (const Case& c : cases) {
    Bytes data;
    EXPECT_TRUE(ArchiveTest::ReadMember(archive, host, c.name, &data)) << c.name;
    EXPECT_EQ(ArchiveTest::PatternBytes(c.size, seed++), data) << c.name;
  }
}

// Twelve stored bytes are already the full size of three words and come back unchanged. Four words
// would need 16 bytes, and a count of 0 is refused.
TEST(SectorTable, ChecksumTableDecodesToExactlyFourBytesPerSector) {
  uint32_t sums[3] = {1, 2, 3};
  uint32_t out[3];
  EXPECT_TRUE(DecodeSectorChecksums(reinterpret_cast<uint8_t*>(sums), 12, 3, out));
  EXPECT_EQ(2u, out[1]);
  EXPECT_FALSE(DecodeSectorChecksums(reinterpret_cast<uint8_t*>(sums), 12, 4, out));
  EXPECT_FALSE(DecodeSectorChecksums(reinterpret_cast<uint8_t*>(sums), 12, 0, out));
}

}  // namespace
}  // namespace System_TFile
