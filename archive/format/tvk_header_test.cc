/*
 * Runs the header search, parsing, normalising and validation over archives built in memory. The
 * search tests build a host with SmallArchive, edit its bytes at fixed header offsets, and reach
 * LocateArchiveHeader through Locate or, where they count reads, repair or fail, through their own
 * MemoryIo. The normalise and validate tests fill a TvkHeader by hand, so their expected sizes can
 * be worked out from the numbers beside them. A test that edits a version 3 header and still
 * expects it to be accepted must call Rehash afterwards.
 */
#include "archive/format/tvk_header.h"

#include <gtest/gtest.h>

#include <cstring>

#include "archive/base/error.h"
#include "archive/tests/fixture_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/hash/md5.h"

namespace System_TFile {
namespace {

using ArchiveTest::Bytes;
using ArchiveTest::FixtureMember;
using ArchiveTest::FixtureOptions;
using ArchiveTest::Put16;
using ArchiveTest::Put32;
using ArchiveTest::Put64;
using ArchiveTest::TvkFixtureBuilder;
using Korvath::Tavrak::LastError;

Bytes SmallArchive(FixtureOptions options = {}) {
  TvkFixtureBuilder builder(options);
  builder.Add({"readme.txt", ArchiveTest::PatternBytes(300, 1)});
  builder.Add(
      {"data\\big.bin", ArchiveTest::PatternBytes(9000, 2), ArchiveTest::MemberStorage::kSectored});
  return builder.Build();
}

// The read function holds the host by reference, so the host must outlive the returned object, and
// bytes changed between two reads are seen by the second. The repair tests rely on that. Repair is
// off here; a test that wants it clears noRepair and sets repairRange.
HeaderSearchIo MemoryIo(const Bytes& host, int* reads = nullptr) {
  HeaderSearchIo io;
  io.read = [&host, reads](uint64_t offset, void* buffer, uint32_t size) -> int64_t {
    if (reads) ++*reads;
    // At or past the end nothing is read, and near it the count is short, which keeps the
    // subtraction below from wrapping.
    if (offset >= host.size()) return 0;
    uint64_t n = std::min<uint64_t>(size, host.size() - offset);
    std::memcpy(buffer, host.data() + offset, n);
    return int64_t(n);
  };
  io.archivePath = "test.tvk";
  io.noRepair = true;
  return io;
}

bool Locate(const Bytes& host, uint32_t flags, HeaderSearchResult* result) {
  HeaderSearchIo io = MemoryIo(host);
  return LocateArchiveHeader(io, host.size(), flags, result);
}

// Stores the digest of bytes 0 to 191 at byte 192 of the header. Without it an edited version 3
// header fails its digest, and the search never reaches the rule under test.
void Rehash(Bytes& host, size_t base) {
  Korvath::Hash::MD5::Digest(&host[base + 192], &host[base], 192);
}

// Candidates move 0, 512, 1024, so a header at 1024 is met while one at 1000 falls between two
// steps.
TEST(HeaderSearch, FindsAHeaderAtA512ByteStepOnly) {
  FixtureOptions at1024;
  at1024.prefixBytes = 1024;
  HeaderSearchResult result;
  ASSERT_TRUE(Locate(SmallArchive(at1024), 0, &result));
  EXPECT_EQ(1024u, result.base);
  EXPECT_FALSE(result.hasUserData);

  FixtureOptions at1000;
  at1000.prefixBytes = 1000;
  EXPECT_FALSE(Locate(SmallArchive(at1000), 0, &result));
  EXPECT_EQ(108u, LastError().code);
  EXPECT_STREQ("OpenArchive - TFILE_ERROR_NOT_ARCHIVE - test.tvk", LastError().message);
}

TEST(HeaderSearch, FollowsAUserDataRecord) {
  FixtureOptions options;
  options.prefixBytes = 512;
  options.userData = true;
  options.userDataSize = 100;
  HeaderSearchResult result;
  ASSERT_TRUE(Locate(SmallArchive(options), 0, &result));
  // The record lies at 512, its data at 524 and the header at 624. As 624 is no multiple of 512,
  // only following the record's distance can find it.
  EXPECT_EQ(512u + 12 + 100, result.base);
  EXPECT_TRUE(result.hasUserData);
  EXPECT_EQ(512u + 12, result.userDataPosition);
  EXPECT_EQ(100u, result.userDataSize);
}

// A distance of 0 names no header, so the record counts as no match: the search takes an ordinary
// step to 512, or stops when the header must be at the start.
TEST(HeaderSearch, UserDataWithZeroDistanceDoesNotStall) {
  Bytes host = SmallArchive();
  Bytes record(12);
  Put32(record, 0, kUserDataMagic);
  Put32(record, 4, 10);
  Put32(record, 8, 0);
  host.insert(host.begin(), 512, 0);
  std::memcpy(host.data(), record.data(), 12);
  HeaderSearchResult result;
  ASSERT_TRUE(Locate(host, 0, &result));
  EXPECT_EQ(512u, result.base);
  EXPECT_FALSE(Locate(host, kOpenHeaderAtStart, &result));
}

TEST(HeaderSearch, HeaderAtStartOnlyWithFlag0x08) {
  FixtureOptions options;
  options.prefixBytes = 512;
  HeaderSearchResult result;
  EXPECT_FALSE(Locate(SmallArchive(options), kOpenHeaderAtStart, &result));
  ASSERT_TRUE(Locate(SmallArchive(), kOpenHeaderAtStart, &result));
  EXPECT_EQ(0u, result.base);
}

// The broken magic sends the search to NoHeader, which repairs the whole window and empties it.
// The next read then sees the restored bytes.
TEST(HeaderSearch, Flag0x08RepairsTheWindowOnce) {
  Bytes host = SmallArchive();
  Bytes damaged = host;
  damaged[0] = 'X';
  HeaderSearchIo io = MemoryIo(damaged);
  io.noRepair = false;
  int repairs = 0;
  io.repairRange = [&](uint64_t offset, uint64_t size) {
    ++repairs;
    EXPECT_EQ(0u, offset);
    damaged = host;
    return true;
  };
  HeaderSearchResult result;
  EXPECT_TRUE(LocateArchiveHeader(io, damaged.size(), kOpenHeaderAtStart, &result));
  EXPECT_EQ(1, repairs);
}

TEST(HeaderSearch, LastArchiveOfTwo) {
  Bytes first = SmallArchive();
  // After an accepted archive the search resumes at its end rounded up to 512, so the second
  // archive must start there: 700 bytes would be padded to 1024.
  first.resize((first.size() + 511) / 512 * 512, 0);
  Bytes second = SmallArchive();
  Bytes host = first;
  host.insert(host.end(), second.begin(), second.end());
  HeaderSearchResult result;
  ASSERT_TRUE(Locate(host, 0, &result));
  EXPECT_EQ(0u, result.base);
  ASSERT_TRUE(Locate(host, kOpenLastArchive, &result));
  EXPECT_EQ(first.size(), result.base);
  // With nothing after the only archive, the search runs to the end of the file and gives back the
  // last header it kept.
  ASSERT_TRUE(Locate(first, kOpenLastArchive, &result));
  EXPECT_EQ(0u, result.base);
}

TEST(HeaderSearch, LastArchiveWithZeroSizeStillAdvances) {
  FixtureOptions v3;
  v3.version = 3;
  Bytes host = SmallArchive(v3);
  // Bytes 44 and 8 hold the 64-bit and 32-bit archive sizes. Version 3 sizes are not derived
  // again, so the end equals the base and only the forced 512-byte step moves the search on.
  Put64(host, 44, 0);
  Put32(host, 8, 0);
  Rehash(host, 0);
  int reads = 0;
  HeaderSearchIo io = MemoryIo(host, &reads);
  HeaderSearchResult result;
  ASSERT_TRUE(LocateArchiveHeader(io, host.size(), kOpenLastArchive, &result));
  EXPECT_EQ(0u, result.base);
  // A full 4096-byte window serves eight candidates, so a search that advances needs few reads for
  // this small host.
  EXPECT_LT(reads, 100);
}

TEST(HeaderSearch, Version3HeaderDigestMustMatch) {
  FixtureOptions v3;
  v3.version = 3;
  Bytes host = SmallArchive(v3);
  HeaderSearchResult result;
  ASSERT_TRUE(Locate(host, 0, &result));
  // Byte 200 is inside the stored digest (192 to 207), so the header fields are intact and only
  // the comparison can fail.
  host[200] ^= 1;
  EXPECT_FALSE(Locate(host, kOpenHeaderAtStart, &result));
  EXPECT_EQ(108u, LastError().code);
}

TEST(HeaderSearch, DigestFailureIsRecordedAndRepairedOnce) {
  FixtureOptions v3;
  v3.version = 3;
  Bytes host = SmallArchive(v3);
  Bytes damaged = host;
  // Byte 100 is inside the digested range, and the magic stays whole, so the failure is found by
  // the digest and not by parsing.
  damaged[100] ^= 1;
  HeaderSearchIo io = MemoryIo(damaged);
  io.noRepair = false;
  io.repairRange = [&](uint64_t, uint64_t) {
    damaged = host;
    return true;
  };
  // The digest error stays recorded even though the repaired header is then accepted. Clearing
  // first shows that the message comes from this search.
  Korvath::Tavrak::ClearLastError();
  HeaderSearchResult result;
  ASSERT_TRUE(LocateArchiveHeader(io, damaged.size(), 0, &result));
  EXPECT_STREQ("System_TFile::s_OpenArchive - Failed to validate archive header hash - test.tvk",
               LastError().message);
}

TEST(HeaderSearch, StreamedWindowMustBeLocal) {
  Bytes host = SmallArchive();
  HeaderSearchIo io = MemoryIo(host);
  // The locality check comes before the read, so the search fails without touching the host.
  io.isLocal = [](uint64_t, uint64_t) { return false; };
  HeaderSearchResult result;
  EXPECT_FALSE(LocateArchiveHeader(io, host.size(), kOpenStreamed, &result));
  EXPECT_EQ(2100u, LastError().code);
  EXPECT_STREQ("OpenArchive - not local", LastError().message);

  // Without an isLocal function the check is skipped and the search goes on to the read, whose
  // failure is then put down to the transport.
  io.isLocal = nullptr;
  io.read = [](uint64_t, void*, uint32_t) -> int64_t { return -1; };
  io.readFailedInTransport = [] { return true; };
  EXPECT_FALSE(LocateArchiveHeader(io, host.size(), kOpenStreamed, &result));
  EXPECT_EQ(2100u, LastError().code);
  EXPECT_STREQ("OpenArchive - HTTP error - test.tvk", LastError().message);
}

TEST(HeaderSearch, ShortFilesEndTheSearch) {
  HeaderSearchResult result;
  // One byte short of the 44-byte minimum. The magic is right, so the length alone turns the file
  // away.
  Bytes tiny(43, 0);
  std::memcpy(tiny.data(), "TVK\x1A", 4);
  EXPECT_FALSE(Locate(tiny, 0, &result));
  EXPECT_FALSE(Locate(Bytes(), 0, &result));
}

TEST(HeaderParse, StoredSizeMustFitTheVersion) {
  struct Case {
    uint16_t version;
    uint32_t size;
    bool ok;
  } cases[] = {{0, 32, true},  {0, 44, false},  {1, 44, true},  {1, 32, false},
               {2, 68, true},  {2, 44, true},   {2, 60, false}, {3, 208, true},
               {3, 300, true}, {3, 207, false}, {7, 208, true}};
  for (const Case& c : cases) {
    // 208 bytes are enough for every case, because at most that many are copied even when the
    // stored size is 300. Version 7 follows the version 3 rule.
    Bytes raw(208, 0);
    Put32(raw, 0, kHeaderMagic);
    Put32(raw, 4, c.size);
    Put16(raw, 12, c.version);
    TvkHeader header;
    EXPECT_EQ(c.ok, ParseHeader(raw.data(), raw.size(), &header)) << c.version << " " << c.size;
  }
}

TEST(HeaderParse, Version2Of68BytesReadsAsVersion1) {
  FixtureOptions v2;
  v2.version = 2;
  Bytes host = SmallArchive(v2);
  // Only 44 bytes of a version 2 header are copied, so this value at byte 44 must not reach
  // archiveSize64, which is derived instead.
  Put64(host, 44, 0xDEADBEEFull);  // a field of later versions
  HeaderSearchResult result;
  ASSERT_TRUE(Locate(host, 0, &result));
  EXPECT_EQ(1, result.header.formatVersion);
  EXPECT_EQ(ArchiveTest::Get32(host, 8), result.header.archiveSize64);
  ArchiveTest::LoadedArchive archive;
  ASSERT_TRUE(ArchiveTest::LoadArchive(host, 0, &archive));
  EXPECT_TRUE(archive.tablesLoaded);
}

TEST(HeaderNormalise, OldVersionsGetTheirSizes) {
  TvkHeader h = {};
  h.formatVersion = 0;
  h.hiBlockTableOffset = 999;
  h.hashTableOffsetHigh = 1;
  h.hashTableOffset = 100;
  h.blockTableOffset = 356;
  h.blockEntryCount = 10;
  h.archiveSize32 = 1000;
  h.rawChunkSize = 5;
  NormaliseHeader(&h);
  EXPECT_EQ(0u, h.hiBlockTableOffset);
  EXPECT_EQ(0u, h.hashTableOffsetHigh);
  EXPECT_EQ(0u, h.rawChunkSize);
  // 356 - 100 = 256 for the hash table, 16 * 10 = 160 for the block table, and 356 + 160 = 516 for
  // the archive, which is below the stored 1000.
  EXPECT_EQ(256u, h.hashTableSize);
  EXPECT_EQ(160u, h.blockTableSize);
  EXPECT_EQ(516u, h.archiveSize64);

  h.archiveSize32 = 400;  // the sum reaches past it: the 32-bit size holds
  h.formatVersion = 1;
  NormaliseHeader(&h);
  EXPECT_EQ(400u, h.archiveSize64);

  // With a hi-block table the block table ends where it begins: 420 - 356 = 64. The archive ends
  // at 420 + 2 * 10 = 440, and the 32-bit size of 400 no longer caps it.
  h.hiBlockTableOffset = 420;
  NormaliseHeader(&h);
  EXPECT_EQ(64u, h.blockTableSize);
  EXPECT_EQ(20u, h.hiBlockTableSize);
  EXPECT_EQ(440u, h.archiveSize64);
}

TEST(HeaderValidate, RejectsWhatCannotBeRight) {
  TvkHeader good = {};
  good.magic = kHeaderMagic;
  good.headerSize = 44;
  good.formatVersion = 1;
  good.sectorShift = 3;
  // The tables touch and fill the file exactly: 1000 + 16 * 16 = 1256, and 1256 + 16 * 4 = 1320. A
  // small shift of an offset therefore breaks a limit.
  good.hashTableOffset = 1000;
  good.blockTableOffset = 1256;
  good.hashEntryCount = 16;
  good.blockEntryCount = 4;
  good.archiveSize32 = 1320;
  NormaliseHeader(&good);
  ASSERT_TRUE(ValidateHeader(good, 1320));

  struct Case {
    const char* what;
    void (*change)(TvkHeader*);
  } cases[] = {
      {"hash table at 0", [](TvkHeader* h) { h->hashTableOffset = 0; }},
      {"hash table past the file", [](TvkHeader* h) { h->hashTableOffset = 5000; }},
      {"block table before the hash table", [](TvkHeader* h) { h->blockTableOffset = 900; }},
      {"gap after the hash table", [](TvkHeader* h) { h->blockTableOffset = 1260; }},
      {"hi-block table before the block table", [](TvkHeader* h) { h->hiBlockTableOffset = 1200; }},
      {"hi-block table past the block table",
       [](TvkHeader* h) { h->hiBlockTableOffset = 1256 + 65; }},
      {"hi-block words past the file", [](TvkHeader* h) { h->blockEntryCount = 1000; }},
      {"sector shift 40", [](TvkHeader* h) { h->sectorShift = 40; }},
      {"sector shift 12", [](TvkHeader* h) { h->sectorShift = 12; }},
      {"version 3 archive past the file",
       [](TvkHeader* h) {
         // The 64-bit size is held against the file only from version 3 on, so the version has to
         // change along with it.
         h->formatVersion = 3;
         h->headerSize = 208;
         h->archiveSize64 = 1321;
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so a rejection comes from its own change alone.
    TvkHeader h = good;
    c.change(&h);
    EXPECT_FALSE(ValidateHeader(h, 1320)) << c.what;
  }
  TvkHeader wraps = good;
  wraps.hashEntryCount = 0x10000000;  // 16 x count wraps to 0 in 32 bits
  // The hash table then counts as 0 bytes long, so the block table could start only at 1000, and
  // 1256 is refused.
  EXPECT_FALSE(ValidateHeader(wraps, 1320));
}

TEST(HeaderValidate, ArchiveInsideAnExecutableIsFound) {
  Bytes host(8192, 0);
  std::memcpy(host.data(), "MZ", 2);
  // At each multiple of 512 from 512 on, this pattern gives 0, 31, 62, 93, which is neither magic,
  // so the search steps through to 8192.
  for (size_t i = 2; i < host.size(); ++i) host[i] = uint8_t(i * 31);
  Bytes archive = SmallArchive();
  host.insert(host.end(), archive.begin(), archive.end());
  HeaderSearchResult result;
  ASSERT_TRUE(Locate(host, 0, &result));
  EXPECT_EQ(8192u, result.base);
  ArchiveTest::LoadedArchive loaded;
  ASSERT_TRUE(ArchiveTest::LoadArchive(host, 0, &loaded));
  Bytes data;
  ASSERT_TRUE(ArchiveTest::ReadMember(loaded, host, "readme.txt", &data));
  EXPECT_EQ(ArchiveTest::PatternBytes(300, 1), data);
}

}  // namespace
}  // namespace System_TFile
