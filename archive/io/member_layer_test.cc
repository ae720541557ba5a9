// Member reads through the whole stack: archives of every header version
// and every member storage, opened from memory and from disk.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/base/error.h"
#include "archive/format/tvk_records.h"
#include "archive/io/io_handler.h"
#include "archive/io/io_stream.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/file/thread_error_state.h"
#include "tests/support/temp_folder.h"

namespace ArchiveTest {
namespace {

using namespace System_TFile;

// The second argument to PatternBytes is size * 7 + method, so members of one size still differ in
// it: 20000 bytes with method 0x10 give 140016, with 0x12 give 140018. Reading the wrong member
// then shows up as a data mismatch.
FixtureMember Member(const std::string& name, size_t size, MemberStorage storage,
                     uint8_t method = 0x02) {
  FixtureMember m;
  m.name = name;
  m.data = PatternBytes(size, static_cast<uint32_t>(size) * 7 + method);
  m.storage = storage;
  m.method = method;
  return m;
}

struct Case {
  const char* label;
  FixtureMember member;
};

// Sizes are chosen against the 4096-byte sectors that OptionsFor sets: 20000 is four full sectors
// and 3616 bytes, 13000 is three and 712. Lookups go by name, so each name must stay distinct.
std::vector<Case> Members() {
  std::vector<Case> cases;
  cases.push_back({"raw", Member("raw.bin", 9000, MemberStorage::kRaw)});
  cases.push_back({"empty raw", Member("empty.bin", 0, MemberStorage::kRaw)});
  cases.push_back({"single unit zlib", Member("unit.bin", 7000, MemberStorage::kSingleUnit, 0x02)});
  // to_string prints the method in decimal, so 0x10 yields "s16.bin" and "c16.bin".
  for (uint8_t method : {0x02, 0x10, 0x12, 0x20, 0x22, 0x30}) {
    cases.push_back({"sectored", Member("s" + std::to_string(method) + ".bin", 20000,
                                        MemberStorage::kSectored, method)});
    FixtureMember checked =
        Member("c" + std::to_string(method) + ".bin", 13000, MemberStorage::kSectored, method);
    checked.checksums = true;
    cases.push_back({"sectored with checksums", checked});
  }
  FixtureMember encrypted = Member("dir\\enc.bin", 12345, MemberStorage::kSectored, 0x02);
  encrypted.encrypted = true;
  cases.push_back({"encrypted", encrypted});
  // Copied from the encrypted member, so the two cases hold the same bytes and differ in name and
  // key adjustment alone.
  FixtureMember adjusted = encrypted;
  adjusted.name = "dir\\adj.bin";
  adjusted.keyAdjusted = true;
  cases.push_back({"encrypted, key adjusted", adjusted});
  FixtureMember shortTable = Member("short.bin", 9000, MemberStorage::kSectored, 0x20);
  shortTable.shortTable = true;
  cases.push_back({"short table", shortTable});
  cases.push_back({"dcl", Member("dcl.bin", 8000, MemberStorage::kSectoredDcl, 0)});
  // Exactly one sector, with no shorter sector at the end.
  FixtureMember sectorSized = Member("one.bin", 4096, MemberStorage::kSectored, 0x02);
  cases.push_back({"one sector", sectorSized});
  return cases;
}

Bytes BuildAll(FixtureOptions options, const std::vector<Case>& cases) {
  TvkFixtureBuilder builder(options);
  for (const Case& c : cases) builder.Add(c.member);
  return builder.Build();
}

// The parameter is a variant number for OptionsFor, not a header version: variants 3 and 4 both
// build version 3.
class MemberReads : public ::testing::TestWithParam<int> {};

FixtureOptions OptionsFor(int variant) {
  FixtureOptions o;
  // Sectors are 512 bytes shifted left by this value, so 3 gives 4096. The sizes in Members() and
  // the chunk sizes of the tests depend on it.
  o.sectorShift = 3;
  switch (variant) {
    case 0:
      o.version = 0;
      break;
    case 1:
      o.version = 1;
      o.compressTables = true;
      o.hiBlock = true;
      o.prefixBytes = 1024;
      break;
    case 2:
      o.version = 2;
      break;
    case 3:
      o.version = 3;
      o.hetBet = true;
      o.tableDigests = true;
      break;
    case 4:
      o.version = 3;
      o.hetBet = true;
      o.compressHetBet = true;
      o.userData = true;
      break;
  }
  return o;
}

TEST_P(MemberReads, EveryStorageReadsWholeInPiecesAndAcrossSectors) {
  const std::vector<Case> cases = Members();
  Bytes host = BuildAll(OptionsFor(GetParam()), cases);
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(host, 0x800 | 0x400)) << Korvath::Tavrak::LastError().message;
  for (const Case& c : cases) {
    // Several cases share a label, such as "sectored", so the member name is what tells them apart
    // in a failure.
    SCOPED_TRACE(std::string(c.label) + " " + c.member.name);
    // With 4096, reads end on sector boundaries. With 1000, the fifth read covers 4000 to 5000 and
    // crosses the boundary at 4096; with 333, the thirteenth does, from 3996 to 4329.
    for (uint32_t chunk : {0u, 4096u, 1000u, 333u}) {
      Bytes data;
      ASSERT_TRUE(ReadMemberThroughStack(archive.handle(), c.member.name.c_str(), &data, chunk))
          << Korvath::Tavrak::LastError().message;
      ASSERT_EQ(c.member.data, data) << "chunk " << chunk;
    }
  }
}

// A new case in OptionsFor runs only once its number is listed here.
INSTANTIATE_TEST_SUITE_P(HeaderVersions, MemberReads, ::testing::Values(0, 1, 2, 3, 4));

TEST(MemberStream, ArchiveOnDiskReadsThroughTheDiskStack) {
  TestSupport::TempFolder folder;
  const std::vector<Case> cases = Members();
  FixtureOptions o = OptionsFor(1);
  std::string path = folder.Utf8() + "\\disk.tvk";
  ASSERT_TRUE(WriteHostFile(path, BuildAll(o, cases)));
  // A plain handle, with no MemoryArchive to close it, so the test does that itself at the end.
  HTARCHIVE handle = 0;
  ASSERT_TRUE(TFileOpenArchive(path.c_str(), 1, 0x800, &handle));
  for (const Case& c : cases) {
    Bytes data;
    // A chunk of 5000 is longer than a sector, so each full chunk touches at least two sectors.
    ASSERT_TRUE(ReadMemberThroughStack(handle, c.member.name.c_str(), &data, 5000))
        << c.member.name;
    EXPECT_EQ(c.member.data, data) << c.member.name;
  }
  EXPECT_TRUE(TFileCloseArchive(handle));
}

// Holds the archive bytes next to what the tests compare with. The member's stored bytes begin at
// layout.base + layout.memberOffsets[0] in host, which is where tests read or alter its sector
// table.
struct OneMember {
  Bytes host;
  FixtureLayout layout;
  Bytes data;
};

// With the default shift, a 3000-byte member has six sectors, the last of 440 bytes, and a
// 2000-byte member has four, the last of 464.
OneMember Single(FixtureMember m, uint16_t shift = 0) {
  FixtureOptions o;
  o.sectorShift = shift;  // 512-byte sectors
  TvkFixtureBuilder builder(o);
  builder.Add(m);
  OneMember out;
  out.data = m.data;
  out.host = builder.Build(&out.layout);
  return out;
}

TEST(MemberStream, ReadsAtTheEndAndPastIt) {
  OneMember one = Single(Member("m.bin", 3000, MemberStorage::kSectored));
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(one.host, 0));
  HTFILE file = OpenMember(archive.handle(), "m.bin");
  ASSERT_TRUE(file);
  uint8_t buffer[16];
  uint32_t count = 16;
  // An offset equal to the size is still in range: the read succeeds and sets count to 0. One byte
  // further, at 3001, it is an error.
  EXPECT_TRUE(System_Tavrak::StreamRead(file->record(), buffer, 3000, &count));
  EXPECT_EQ(0u, count);
  Korvath::File::ResetThreadErrorState();
  // The read before left 0 in count, which is both input and output, so it has to be set again.
  count = 16;
  EXPECT_FALSE(System_Tavrak::StreamRead(file->record(), buffer, 3001, &count));
  EXPECT_EQ(87u, Korvath::Tavrak::LastError().code);
  EXPECT_STREQ("System_Tavrak::tavrak_read - offset:3001 out of range (0, 3000)",
               Korvath::Tavrak::LastError().message);
  const Korvath::File::ThreadErrorState* state = Korvath::File::GetThreadErrorState();
  ASSERT_TRUE(state->records);
  EXPECT_EQ(4u, state->records->source);
  EXPECT_TRUE(System_Tavrak::CloseFile(file));
}

TEST(MemberStream, RepeatedPartialSectorReadIsServedFromTheCache) {
  OneMember one = Single(Member("m.bin", 3000, MemberStorage::kSectored));
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(one.host, 0));
  HTFILE file = OpenMember(archive.handle(), "m.bin");
  ASSERT_TRUE(file);
  // The cast holds because the member is stored in sectors; another storage could have another
  // handler type.
  auto* handler = static_cast<System_Tavrak::SectorReadHandler*>(file->record()->handler);
  uint8_t buffer[100];
  uint32_t count = 100;
  // Bytes 600 to 699 lie in sector 1, which spans 512 to 1023. The next read, 700 to 749, stays in
  // that sector and so needs no raw read.
  ASSERT_TRUE(System_Tavrak::StreamRead(file->record(), buffer, 600, &count));
  // Taken after the first read, so the table load is already counted and later differences show
  // sector reads alone.
  uint32_t reads = handler->rawReads();
  count = 50;
  ASSERT_TRUE(System_Tavrak::StreamRead(file->record(), buffer, 700, &count));
  EXPECT_EQ(reads, handler->rawReads());
  EXPECT_EQ(0, std::memcmp(buffer, one.data.data() + 700, 50));
  // The whole member: one table read before, one raw run now.
  Bytes all(3000);
  count = 3000;
  ASSERT_TRUE(System_Tavrak::StreamRead(file->record(), all.data(), 0, &count));
  EXPECT_EQ(reads + 1, handler->rawReads());
  EXPECT_EQ(one.data, all);
  EXPECT_TRUE(System_Tavrak::CloseFile(file));
}

// The table the library's own writer makes when no sector carries a
// checksum: 4n + 8 in entry 0 and an empty checksum region.
TEST(MemberStream, ReadsTheWritersTableWithAnEmptyChecksumRegion) {
  FixtureMember m = Member("w.bin", 2000, MemberStorage::kSectored, 0x02);
  m.checksums = true;
  OneMember one = Single(m);
  const size_t start = one.layout.base + one.layout.memberOffsets[0];
  // 2000 bytes in 512-byte sectors make four. The table then has n + 2 = 6 entries, 24 bytes,
  // which is the 4n + 8 expected in entry 0.
  const uint32_t n = 4;
  // Confirms that the extra entry exists before it is overwritten. In a table of only n + 1
  // entries, offset 20 would already be the first sector's data.
  ASSERT_EQ(4 * n + 8, Get32(one.host, start));
  // Entry n is the end of the last sector. Copying it into entry n + 1 makes the checksum region
  // start and end at the same place.
  Put32(one.host, start + 4 * (n + 1), Get32(one.host, start + 4 * n));
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(one.host, 0));
  Bytes data;
  ASSERT_TRUE(ReadMemberThroughStack(archive.handle(), "w.bin", &data))
      << Korvath::Tavrak::LastError().message;
  EXPECT_EQ(one.data, data);
}

// A plain function pointer, so the lambdas can't capture anything; they get the archive bytes and
// the position of the member's table instead.
struct Damage {
  const char* label;
  void (*apply)(Bytes& host, size_t start);
  uint32_t code;
};

TEST(MemberStream, DamagedTablesAndSectorsFailWithoutTouchingTheBufferOutside) {
  // Table entry i lies at s + 4 * i. The first case makes entry 2 equal to entry 1, leaving sector
  // 1 no length; the third makes sector 0 600 bytes long, above its 512 decoded bytes. The last
  // flips a bit in the fourth byte of sector 0, found through entry 0.
  const Damage damages[] = {
      {"entries do not increase", [](Bytes& h, size_t s) { Put32(h, s + 8, Get32(h, s + 4)); }, 87},
      {"entry past the stored size", [](Bytes& h, size_t s) { Put32(h, s + 12, 0x7FFFFFF0); }, 87},
      // A first sector longer than its decoded size would place the raw run
      // in front of the caller's buffer.
      {"sector longer than decoded", [](Bytes& h, size_t s) { Put32(h, s + 4, Get32(h, s) + 600); },
       87},
      {"flipped byte in a checked sector",
       [](Bytes& h, size_t s) { h[s + Get32(h, s) + 3] ^= 0x40; }, 87},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.label);
    FixtureMember m = Member("d.bin", 2000, MemberStorage::kSectored, 0x02);
    // Gives the last case a checksum that the flipped byte can violate.
    m.checksums = true;
    OneMember one = Single(m);
    d.apply(one.host, one.layout.base + one.layout.memberOffsets[0]);
    MemoryArchive archive;
    ASSERT_TRUE(archive.Open(one.host, 0));
    HTFILE file = OpenMember(archive.handle(), "d.bin");
    // The open succeeds despite the damage, since the table and sectors are looked at only when
    // the member is read.
    ASSERT_TRUE(file);
    // The 2000-byte target sits between two guards of 64 bytes: 0 to 63 and 2064 to 2127. What a
    // failed read leaves inside the target is not checked.
    Bytes guarded(2000 + 128, 0xA5);
    uint32_t count = 2000;
    EXPECT_FALSE(System_Tavrak::StreamRead(file->record(), guarded.data() + 64, 0, &count));
    EXPECT_EQ(d.code, Korvath::Tavrak::LastError().code);
    for (size_t i = 0; i < 64; ++i) {
      ASSERT_EQ(0xA5, guarded[i]);
      ASSERT_EQ(0xA5, guarded[2064 + i]);
    }
    EXPECT_TRUE(System_Tavrak::CloseFile(file));
  }
}

TEST(MemberStream, PhysicalSpans) {
  OneMember one = Single(Member("p.bin", 3000, MemberStorage::kSectored));
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(one.host, 0));
  HTFILE file = OpenMember(archive.handle(), "p.bin");
  ASSERT_TRUE(file);
  auto* handler = static_cast<System_Tavrak::SectorReadHandler*>(file->record()->handler);
  uint64_t offset = 0;
  uint32_t count = 3000;
  // Asking for the whole member gives its whole stored range, table included. No raw read is
  // needed for that, as the counter below shows.
  ASSERT_TRUE(GetPhysicalAddressSpan(file, &offset, &count, true));
  EXPECT_EQ(0u, offset);
  EXPECT_EQ(one.layout.memberStored[0], count);
  EXPECT_EQ(0u, handler->rawReads());
  // An offset past the end is no error: it is moved to the end of the stored bytes and the count
  // becomes 0.
  offset = 5000;
  count = 10;
  ASSERT_TRUE(GetPhysicalAddressSpan(file, &offset, &count, true));
  EXPECT_EQ(one.layout.memberStored[0], offset);
  EXPECT_EQ(0u, count);
  const size_t start = one.layout.base + one.layout.memberOffsets[0];
  // Bytes 600 to 699 lie in sector 1, so the span is that whole stored sector, from entry 1 to
  // entry 2, counted from the start of the member.
  offset = 600;
  count = 100;
  ASSERT_TRUE(GetPhysicalAddressSpan(file, &offset, &count, true));
  EXPECT_EQ(Get32(one.host, start + 4), offset);
  EXPECT_EQ(Get32(one.host, start + 8) - Get32(one.host, start + 4), count);
  EXPECT_TRUE(System_Tavrak::CloseFile(file));
}

TEST(MemberStream, AFailedOpenKeepsNoArchiveReference) {
  OneMember one = Single(Member("r.bin", 100, MemberStorage::kRaw));
  // On the heap, so that it can be closed before the slots are counted again.
  auto* archive = new MemoryArchive();
  ASSERT_TRUE(archive->Open(one.host, 0));
  const uint32_t inUse = ArchiveSlotsInUse();
  {
    // The inner scope ends this reference before the archive is deleted; otherwise it would keep
    // the slot in use itself.
    ArchiveRef ref(archive->handle());
    BlockEntry entry;
    int32_t index;
    ASSERT_TRUE(FindArchiveMember(ref.get(), "r.bin", &entry, &index));
    // A stale handle of opening fails the open after the archive was found.
    EXPECT_FALSE(System_Tavrak::OpenMemberStream("r.bin", ref.get(), archive->handle() ^ 0x100,
                                                 entry, index, 0));
    EXPECT_FALSE(System_Tavrak::OpenMemberStream("r.bin", ref.get(), archive->handle(), entry,
                                                 index, 0x200));
  }
  delete archive;  // the close is the last reference
  // A reference left behind by either failed open would keep the slot taken, and the count would
  // not drop by one.
  EXPECT_EQ(inUse - 1, ArchiveSlotsInUse());
}

TEST(MemberStream, RepairFailsWithoutARepairPath) {
  OneMember one = Single(Member("r.bin", 100, MemberStorage::kRaw));
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(one.host, 0));
  HTFILE file = OpenMember(archive.handle(), "r.bin");
  ASSERT_TRUE(file);
  EXPECT_FALSE(System_Tavrak::RepairMember(nullptr));
  // RepairMember returns at this flag before it tries a refetch or a cache purge, so repaired
  // stays 0.
  file->record()->patchChainComplete = 0;
  EXPECT_FALSE(System_Tavrak::RepairMember(file));
  EXPECT_EQ(0, file->record()->repaired);
  EXPECT_TRUE(System_Tavrak::CloseFile(file));
}

TEST(MemberStream, PatchMembersReadTheirHeaderFirstAndWritesAreRefused) {
  OneMember one = Single(Member("r.bin", 100, MemberStorage::kRaw));
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(one.host, 0));
  ArchiveRef ref(archive.handle());
  BlockEntry entry;
  int32_t index;
  ASSERT_TRUE(FindArchiveMember(ref.get(), "r.bin", &entry, &index));
  // Starts from a raw member because OpenMemberStream refuses a patch entry that is compressed or
  // encrypted. Working on a copy leaves entry unpatched for the last open.
  BlockEntry patch = entry;
  patch.flags |= 0x00100000;
  // Pattern bytes are no patch header: the open stands, the first read fails.
  HTFILE file =
      System_Tavrak::OpenMemberStream("r.bin", ref.get(), archive.handle(), patch, index, 0);
  ASSERT_TRUE(file);
  uint8_t byte = 0;
  // One byte is enough, as the header has to be read before any patch data can be returned.
  uint32_t count = 1;
  EXPECT_FALSE(System_Tavrak::StreamRead(file->record(), &byte, 0, &count));
  EXPECT_EQ(131u, Korvath::Tavrak::LastError().code);
  System_Tavrak::CloseFile(file);
  // Uses the unpatched entry, so the refusal comes from the 0x200 flag and not from the patch
  // flag.
  EXPECT_FALSE(
      System_Tavrak::OpenMemberStream("r.bin", ref.get(), archive.handle(), entry, index, 0x200));
}

}  // namespace
}  // namespace ArchiveTest
