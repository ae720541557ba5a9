// Member writers through the whole stack: members written into writable
// archives, closed, then read back through the read handlers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <thread>

#include "archive/base/error.h"
#include "archive/format/tvk_records.h"
#include "archive/io/attributes_layer.h"
#include "archive/io/io_handler.h"
#include "archive/io/io_stream.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "archive/write/space_manager.h"
#include "core/file/fault_layer.h"
#include "core/file/thread_error_state.h"
#include "core/hash/md5.h"
#include "core/util/scoped_override.h"
#include "tests/support/temp_folder.h"

namespace System_Tavrak {
namespace {

using namespace ArchiveTest;

// Drives members through create, write, close and read-back, then checks the block entry, the
// stored bytes and the end of used space against what was written. NewMember puts an entry without
// data into a slot, WriteAll feeds the stream, and closing it settles the entry that the checks
// load. BeginWrite comes before most of this, and a thread can have one append under way at a
// time. Refusals are looked up in the thread's chain of error records, because later handlers may
// add records after the writer's own. Later groups repeat the work with a digest table behind each
// member, with injected write failures and with recorded attributes.
bool ChainHasCode(uint32_t code) {
  for (auto* r = Korvath::File::GetThreadErrorState()->records; r; r = r->next)
    if (r->code == code) return true;
  return false;
}

using namespace System_TFile;
using System_Tavrak::CloseFile;
using System_Tavrak::OpenMemberWriteStream;

// An archive opened with 0x800 alone has its member writes refused, as the read-only test checks,
// so a writable one needs 0x10 as well.
constexpr uint32_t kWritable = 0x10 | 0x800;
constexpr uint32_t kSectored = 0x200;  // TComp sectors
// Asks for checksums of the sectors; it is used together with kSectored. CheckRoundTrips expects
// the bit to be gone from a member that ends up as a single unit.
constexpr uint32_t kSectorChecksums = 0x04000000;

// Non-empty data wins over size, which then has no effect; with empty data the content is a
// pattern of size bytes. The pattern's seed is the length of the name, so "a.bin" to "d.bin" all
// hold the same 64 bytes.
FixtureMember Placeholder(const std::string& name, size_t size = 64,
                          MemberStorage storage = MemberStorage::kRaw, Bytes data = {}) {
  FixtureMember m;
  m.name = name;
  m.data = data.empty() ? PatternBytes(size, static_cast<uint32_t>(name.size())) : data;
  m.storage = storage;
  return m;
}

// Archives whose members "a.bin" to "d.bin" are slots for new members, and
// "old.bin" (sectored) and "raw.bin" (raw) are members to rewrite.
Bytes Host(uint16_t version = 1) {
  FixtureOptions o;
  o.version = version;
  o.sectorShift = 3;  // 4096-byte sectors
  TvkFixtureBuilder builder(o);
  // The slots go in first and in this order. The tests that delete "c.bin" count on its space
  // lying between other members, with "d.bin" behind it.
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) builder.Add(Placeholder(name));
  // 20000 bytes make five sectors of 4096, the last one holding 3616. The size argument is 0
  // because the data given decides the length.
  builder.Add(Placeholder("old.bin", 0, MemberStorage::kSectored, PatternBytes(20000, 99)));
  builder.Add(Placeholder("raw.bin", 5000));
  return builder.Build();
}

// Opens `host` in memory as a writable archive in its write phase.
bool OpenWritable(MemoryArchive& archive, const Bytes& host) {
  if (!archive.Open(host, kWritable)) return false;
  ArchiveRef ref(archive.handle());
  return BeginWrite(ref.get());
}

// The test's archive in memory, in its write phase once begun.
class MemberWrite : public ::testing::Test {
 protected:
  // Opens `host` as a writable archive and begins its write phase.
  ::testing::AssertionResult Begin(const Bytes& host) {
    // Passes the archive's own error text on, so that a failing ASSERT_TRUE(Begin(...)) names the
    // cause.
    if (!OpenWritable(archive_, host))
      return ::testing::AssertionFailure() << Korvath::Tavrak::LastError().message;
    return ::testing::AssertionSuccess();
  }
  HTARCHIVE handle() const { return archive_.handle(); }

  // Each test gets a fresh fixture and so a fresh archive. Tests that need several archives, or
  // work to do before the write phase, open their own instead.
  MemoryArchive archive_;
};

// What OpenMemberWriteStream needs to know about a member: its entry and its place in the block
// table. The index stays -1 until FindArchiveMember fills it.
struct Slot {
  BlockEntry entry;
  int32_t index = -1;
};

// Turns the slot of `name` into a created member of `size` bytes that has
// no data yet, as member creation leaves it.
Slot NewMember(ArchiveRecord* archive, const char* name, uint64_t size, uint32_t flags) {
  Slot s;
  BlockEntry old;
  // The lookup serves only to get the index; the former entry is dropped. Its stored bytes are not
  // offered for reuse here, which is why CheckRoundTrips can rewrite a name and still expect the
  // new data at the end of used space.
  EXPECT_TRUE(FindArchiveMember(archive, name, &old, &s.index)) << name;
  s.entry = {};
  // No place is chosen yet. The writer picks one when data arrives, so several members can be
  // opened side by side and one closed without writes takes no space.
  s.entry.offset = UINT64_MAX;
  s.entry.memberSize = size;
  // Callers leave kFlagExists out. The writer adds it when the member is finished, and tests read
  // the missing bit as "not finished".
  s.entry.flags = flags;
  // The table must agree with the entry handed to the open call, since the tests load the entry
  // again by index while the member is open and after it is closed.
  EXPECT_TRUE(StoreBlockEntry(archive, s.index, s.entry));
  return s;
}

// Writes data in order, in pieces of chunk bytes; a chunk of 0 means one write for everything.
// 10000 bytes with a chunk of 3000 become 3000, 3000, 3000 and 1000. Empty data succeeds without a
// single write.
bool WriteAll(HTFILE file, const Bytes& data, uint32_t chunk) {
  uint64_t at = 0;
  while (at < data.size()) {
    uint32_t count =
        static_cast<uint32_t>(chunk && chunk < data.size() - at ? chunk : data.size() - at);
    // The layer writes at its own position: the offset given is ignored.
    if (!System_Tavrak::StreamWrite(file->record(), data.data() + at, 0, &count)) return false;
    // Advances by the count the stream reports back, not by the count asked for.
    at += count;
  }
  return true;
}

// Creates `name`, writes `data` in writes of `chunk` bytes and closes it.
bool CreateAndWrite(HTARCHIVE handle, const char* name, uint32_t flags, const Bytes& data,
                    uint32_t chunk, BlockEntry* written = nullptr) {
  ArchiveRef ref(handle);
  Slot s = NewMember(ref.get(), name, data.size(), flags);
  // Open flags of 0 ask for an append of a new member, as opposed to 0x200 for a rewrite in place
  // and 0x400 for raw bytes.
  HTFILE file = OpenMemberWriteStream(name, ref.get(), 0, s.entry, s.index);
  if (!file) return false;
  bool ok = WriteAll(file, data, chunk);
  // CloseFile stands on the left so that it runs even after a failed write. With the operands
  // swapped, a failure would skip the close and leave the stream open.
  ok = CloseFile(file) && ok;
  // Loaded after the close, because offset, stored size and flags are settled only then. It is
  // loaded after a failure too, but not when the open itself fails.
  if (written) LoadBlockEntry(ref.get(), s.index, written);
  return ok;
}

// A failed read is recorded as a test failure but does not stop the test; the caller still gets
// whatever was read and goes on to compare it.
Bytes ReadBack(HTARCHIVE handle, const char* name) {
  Bytes data;
  EXPECT_TRUE(ReadMemberThroughStack(handle, name, &data, 3000))
      << name << ": " << Korvath::Tavrak::LastError().message;
  return data;
}

// The stored bytes of a member, read from the archive file.
Bytes Stored(HTARCHIVE handle, const BlockEntry& e) {
  ArchiveRef ref(handle);
  Bytes out(static_cast<size_t>(e.storedSize));
  uint32_t count = static_cast<uint32_t>(out.size());
  // The entry's offset is used directly as a position in the archive file. RoundTripsOnDisk does
  // the same with the bytes of the closed file.
  EXPECT_TRUE(System_Tavrak::StreamRead(ref->file->record(), out.data(), e.offset, &count));
  return out;
}

// Sampled before and after a write, this shows where an append had to land and how much space it
// kept.
uint64_t UsedEnd(HTARCHIVE handle) {
  ArchiveRef ref(handle);
  return ref->usedEnd;
}

struct RoundTrip {
  // More than a name for the trace: CheckRoundTrips looks for "raw sectors" and "mixed" in it to
  // decide whether checksums are expected. Renaming a case can therefore change what is checked.
  const char* label;
  uint32_t flags;
  Bytes data;
  // Passed to WriteAll, so 0 means the whole member in one write.
  uint32_t chunk;
};

// The cases are shared by the plain and the chunked archives. A change of sizes here also affects
// the count of members with a short last chunk that the chunked test asks for.
std::vector<RoundTrip> RoundTrips() {
  // The noise covers bytes 10000 to 18999 of the pattern. With 4096-byte sectors, the sector from
  // 12288 to 16383 is noise throughout, while its neighbours are part noise and the outer ones
  // plain pattern, so one member mixes raw and compressed sectors.
  Bytes mixed = PatternBytes(30000, 3);
  Bytes noise = NoiseBytes(9000, 5);
  std::copy(noise.begin(), noise.end(), mixed.begin() + 10000);
  return {
      {"raw", 0, PatternBytes(10000, 1), 3000},
      {"raw in one write", 0, NoiseBytes(7000, 2), 0},
      {"single unit", kSectored, PatternBytes(3000, 4), 1000},
      {"zlib sectors", kSectored | kSectorChecksums, PatternBytes(50000, 6), 0},
      {"zlib sectors in pieces", kSectored | kSectorChecksums, PatternBytes(50000, 7), 333},
      {"zlib sectors, sector writes", kSectored | kSectorChecksums, PatternBytes(41000, 8), 4096},
      {"raw sectors with checksums", kSectored | kSectorChecksums, NoiseBytes(20000, 9), 5000},
      {"mixed sectors", kSectored | kSectorChecksums, mixed, 7000},
      {"one whole sector", kSectored, PatternBytes(4096, 10), 0},
  };
}

// Runs the cases one after another in the same archive. It expects the used space to grow by
// exactly the stored size, so it suits archives without digest tables; chunked archives have their
// own loop that adds the table.
void CheckRoundTrips(HTARCHIVE handle) {
  const uint64_t before = UsedEnd(handle);
  uint64_t end = before;
  const char* names[] = {"a.bin", "b.bin", "c.bin", "d.bin"};
  int slot = 0;
  for (const RoundTrip& c : RoundTrips()) {
    SCOPED_TRACE(c.label);
    // Nine cases share four slots in turn, so "a.bin" is written by the first, fifth and ninth
    // case. Each case is read back before its slot is taken again.
    const char* name = names[slot++ % 4];
    BlockEntry e;
    ASSERT_TRUE(CreateAndWrite(handle, name, c.flags, c.data, c.chunk, &e))
        << Korvath::Tavrak::LastError().message;
    EXPECT_EQ(c.data, ReadBack(handle, name));
    // Placed at the end of used space, which moved past it.
    EXPECT_EQ(end, e.offset);
    // Holds for compressed members too: space set aside beyond the final stored size must have
    // been given back by the time the member is closed.
    EXPECT_EQ(e.offset + e.storedSize, UsedEnd(handle));
    end = UsedEnd(handle);
    EXPECT_TRUE(e.flags & kFlagExists);
    EXPECT_EQ(c.data.size(), e.memberSize);
    // Without sectors the data is stored as it is, so both sizes agree and there is no sector
    // table to look at.
    if (!(c.flags & kSectored)) {
      EXPECT_EQ(c.data.size(), e.storedSize);
      continue;
    }
    // Rounds up to whole sectors: 50000 bytes give 54095 / 4096 = 13, and 4096 bytes give 1.
    const uint32_t n = static_cast<uint32_t>((c.data.size() + 4095) / 4096);
    // A member shorter than one sector is stored as a single unit, which has no sector table and
    // carries no checksum bit.
    if (n == 1 && c.data.size() < 4096) {
      EXPECT_TRUE(e.flags & kFlagSingleUnit);
      EXPECT_FALSE(e.flags & kSectorChecksums);
      continue;
    }
    Bytes stored = Stored(handle, e);
    // Exactly one whole sector, written to a member declared at that size, is a single unit as
    // well. Compare the early-close test, where a larger declared size leaves the same 4096 bytes
    // sectored.
    if (n == 1) {
      EXPECT_TRUE(e.flags & kFlagSingleUnit);
      continue;
    }
    // The table has n + 2 entries of 4 bytes: the n sector starts, the end of the last sector and
    // the end of the checksums. This must hold before Get32 reads from it.
    ASSERT_GE(stored.size(), 4u * n + 8);
    // The first sector starts right behind the table. For 13 sectors that is 4 * 13 + 8 = 60.
    EXPECT_EQ(4 * n + 8, Get32(stored, 0));
    // Entry n is where the sectors end and the checksums begin, entry n + 1 where the checksums
    // end. For 13 sectors these lie at bytes 52 and 56 of the table, and equal values mean no
    // checksums.
    const uint32_t checksumBytes = Get32(stored, 4 * (n + 1)) - Get32(stored, 4 * n);
    const bool noisy = std::string(c.label).find("raw sectors") != std::string::npos ||
                       std::string(c.label).find("mixed") != std::string::npos;
    // Only raw sectors carry checksums; zlib sectors leave the table out.
    EXPECT_EQ(noisy, checksumBytes > 0);
  }
}

TEST_F(MemberWrite, RoundTripsInMemory) {
  // Each version gets an archive of its own, so the placement checks start from a fresh end of
  // used space.
  for (uint16_t version : {0, 1, 3}) {
    SCOPED_TRACE(version);
    MemoryArchive archive;
    ASSERT_TRUE(OpenWritable(archive, Host(version))) << Korvath::Tavrak::LastError().message;
    CheckRoundTrips(archive.handle());
  }
}

TEST_F(MemberWrite, RoundTripsOnDisk) {
  TestSupport::TempFolder folder;
  const std::string path = folder.Utf8() + "\\write.tvk";
  ASSERT_TRUE(WriteHostFile(path, Host()));
  HTARCHIVE handle = 0;
  ASSERT_TRUE(TFileOpenArchive(path.c_str(), 1, kWritable, &handle))
      << Korvath::Tavrak::LastError().message;
  {
    // The reference lives in a block of its own so that it is gone before the archive is closed
    // further down.
    ArchiveRef ref(handle);
    ASSERT_TRUE(BeginWrite(ref.get()));
  }
  CheckRoundTrips(handle);
  // The stored bytes reached the file itself.
  BlockEntry e;
  Bytes stored;
  {
    ArchiveRef ref(handle);
    int32_t index;
    // "b.bin" was last written by the sixth case, the one with sector-sized writes, so the entry
    // found here describes that member.
    ASSERT_TRUE(FindArchiveMember(ref.get(), "b.bin", &e, &index));
    stored = Stored(handle, e);
  }
  EXPECT_TRUE(TFileCloseArchive(handle));
  Bytes host = ReadHostFile(path);
  // Must stop the test on failure: the iterators below would otherwise run past the end of a file
  // that is too short.
  ASSERT_GE(host.size(), e.offset + e.storedSize);
  EXPECT_EQ(stored, Bytes(host.begin() + e.offset, host.begin() + e.offset + e.storedSize));
}

TEST_F(MemberWrite, MembersTakeRoomForTheirDigestsWithARawChunkSize) {
  FixtureOptions o;
  o.version = 3;
  o.tableDigests = true;  // raw chunk size 16384
  TvkFixtureBuilder builder(o);
  for (const char* name : {"a.bin", "b.bin"}) builder.Add(Placeholder(name));
  ASSERT_TRUE(Begin(builder.Build()));
  struct Case {
    const char* name;
    uint32_t flags;
    Bytes data;
  } cases[] = {{"a.bin", 0, NoiseBytes(20000, 1)}, {"b.bin", kSectored, PatternBytes(70000, 2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t end = UsedEnd(handle());
    BlockEntry e;
    ASSERT_TRUE(CreateAndWrite(handle(), c.name, c.flags, c.data, 5000, &e));
    EXPECT_EQ(end, e.offset);
    // Behind the stored bytes there is room for 16 bytes per started chunk of 16384. The raw
    // member of 20000 bytes has two such chunks, so the end moves 20032 bytes on.
    EXPECT_EQ(e.offset + e.storedSize + 16 * ((e.storedSize + 16383) / 16384), UsedEnd(handle()));
    EXPECT_EQ(c.data, ReadBack(handle(), c.name));
  }
}

TEST_F(MemberWrite, WriteStreamsMayCarryTheLockLayer) {
  ASSERT_TRUE(Begin(Host()));
  ArchiveRef ref(handle());
  Bytes data = PatternBytes(9000, 3);
  Slot s = NewMember(ref.get(), "a.bin", data.size(), kSectored);
  // 0x20 asks for the lock layer. The check of the record shows that it is really there, and the
  // write and close then have to work through it.
  HTFILE file = OpenMemberWriteStream("a.bin", ref.get(), 0x20, s.entry, s.index);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->record()->lock != nullptr);
  ASSERT_TRUE(WriteAll(file, data, 2500));
  EXPECT_TRUE(CloseFile(file));
  EXPECT_EQ(data, ReadBack(handle(), "a.bin"));
}

// The size is no obstacle to opening the stream; the refusal comes with the first write. It has to
// come before space is reserved, which the unchanged end of used space shows.
TEST_F(MemberWrite, MembersAbove4GBAreRefused) {
  ASSERT_TRUE(Begin(Host()));
  ArchiveRef ref(handle());
  const uint64_t end = ref->usedEnd;
  for (uint32_t flags : {0u, kSectored}) {
    const char* name = flags ? "b.bin" : "a.bin";
    // 1 << 32 is the smallest size that no longer fits in 32 bits.
    Slot s = NewMember(ref.get(), name, 1ull << 32, flags);
    HTFILE file = OpenMemberWriteStream(name, ref.get(), 0, s.entry, s.index);
    ASSERT_TRUE(file);
    uint8_t byte = 1;
    uint32_t count = 1;
    EXPECT_FALSE(System_Tavrak::StreamWrite(file->record(), &byte, 0, &count));
    // The writer's refusal; the base error handler then declines to repair.
    EXPECT_TRUE(ChainHasCode(87u));
    // The member was never finished, so its close reports failure too.
    EXPECT_FALSE(CloseFile(file));
  }
  EXPECT_EQ(end, ref->usedEnd);
}

TEST_F(MemberWrite, ReadOnlyArchivesAndRawWritesOfCompressedMembersAreRefused) {
  MemoryArchive readOnly;
  // Without 0x10 the archive can be read but not written.
  ASSERT_TRUE(readOnly.Open(Host(), 0x800));
  {
    ArchiveRef ref(readOnly.handle());
    BlockEntry e;
    int32_t index;
    ASSERT_TRUE(FindArchiveMember(ref.get(), "old.bin", &e, &index));
    // The member exists and has stored bytes, so a rewrite in place has nothing to object to but
    // the archive. The message checked next must name both the reason and the member.
    EXPECT_FALSE(OpenMemberWriteStream("old.bin", ref.get(), 0x200, e, index));
    EXPECT_STREQ("System_Tavrak::member_open - archive is not writable - old.bin",
                 Korvath::Tavrak::LastError().message);
  }
  ASSERT_TRUE(Begin(Host()));
  ArchiveRef ref(handle());
  Slot s = NewMember(ref.get(), "a.bin", 10000, kSectored);
  // Raw bytes under compression bits could never be read back.
  EXPECT_FALSE(OpenMemberWriteStream("a.bin", ref.get(), 0x400, s.entry, s.index));
  EXPECT_EQ(87u, Korvath::Tavrak::LastError().code);
  // An append never lands on a member that has data.
  BlockEntry old;
  int32_t index;
  ASSERT_TRUE(FindArchiveMember(ref.get(), "raw.bin", &old, &index));
  // Open flags of 0 mean append, and this entry already has stored bytes.
  EXPECT_FALSE(OpenMemberWriteStream("raw.bin", ref.get(), 0, old, index));
  // A rewrite needs stored bytes to rewrite.
  EXPECT_FALSE(OpenMemberWriteStream("a.bin", ref.get(), 0x200, s.entry, s.index));
}

TEST_F(MemberWrite, WritesAtAnotherOffsetThanTheBytesWrittenFail) {
  ASSERT_TRUE(Begin(Host()));
  ArchiveRef ref(handle());
  for (uint32_t flags : {0u, kSectored}) {
    SCOPED_TRACE(flags);
    Slot s = NewMember(ref.get(), "a.bin", 10000, flags);
    HTFILE file = OpenMemberWriteStream("a.bin", ref.get(), 0, s.entry, s.index);
    ASSERT_TRUE(file);
    // The handler is called directly because StreamWrite ignores the offset it is given; through
    // the stream a wrong offset could not be produced.
    System_Tavrak::IOHandler* h = file->record()->handler;
    Bytes data = PatternBytes(10000, 1);
    uint32_t count = 100;
    // Nothing has been written yet, so 0 is the only offset the writer accepts.
    EXPECT_FALSE(h->WriteData(data.data(), 50, &count));
    EXPECT_EQ(87u, Korvath::Tavrak::LastError().code);
    // The count is not set again after the refusal. It must still be 100 here, since the writes
    // below continue at offset 100.
    ASSERT_TRUE(h->WriteData(data.data(), 0, &count));
    count = 100;
    EXPECT_FALSE(h->WriteData(data.data(), 0, &count));  // already written
    // With 100 bytes written, 150 would leave a gap of 50 bytes.
    EXPECT_FALSE(h->WriteData(data.data(), 150, &count));
    // 100 + 9901 is 10001, one byte more than the member's 10000. The write of 9900 that follows
    // ends exactly at the limit and is accepted, so the refusals have not disturbed the writer.
    count = 9901;  // past the member's end
    EXPECT_FALSE(h->WriteData(data.data() + 100, 100, &count));
    count = 9900;
    EXPECT_TRUE(h->WriteData(data.data() + 100, 100, &count));
    EXPECT_TRUE(CloseFile(file));
    EXPECT_EQ(data, ReadBack(handle(), "a.bin"));
  }
}

// A member may be closed with fewer bytes than declared. The writer then has to finish what it has
// cached, correct the sizes in the entry and return the surplus, so that used space ends right
// behind the shorter member.
TEST_F(MemberWrite, ClosingEarlyShrinksTheMemberAndGivesBackItsSpace) {
  ASSERT_TRUE(Begin(Host()));
  const HTARCHIVE h = handle();
  struct Case {
    const char* label;
    uint32_t flags;
    uint64_t declared;
    size_t written;
    // Turns on whether a sector has already gone out. With 1000 of 50000 bytes everything is still
    // cached and can become a single unit; with 4096 the first sector has been written as part of
    // a sectored member, which it then stays.
    bool expectSingle;
  } cases[] = {
      {"raw", 0, 10000, 4000, false},
      {"sectored, partial sector cached", kSectored, 50000, 10000, false},
      {"sectored, on a sector boundary", kSectored, 50000, 8192, false},
      {"sectored, one cached sector left", kSectored, 50000, 1000, true},
      {"sectored, one whole sector left", kSectored, 50000, 4096, false},
      {"single unit", kSectored, 3000, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const uint64_t end = UsedEnd(h);
    // Noise hardly compresses, so the sizes left after the early close do not depend on
    // compression luck. Of 10000 bytes, two sectors are full and 1808 bytes are still cached at
    // the close.
    Bytes data = NoiseBytes(c.written, 3);
    BlockEntry e;
    {
      ArchiveRef ref(h);
      Slot s = NewMember(ref.get(), "a.bin", c.declared, c.flags);
      HTFILE file = OpenMemberWriteStream("a.bin", ref.get(), 0, s.entry, s.index);
      ASSERT_TRUE(file);
      ASSERT_TRUE(WriteAll(file, data, 3000));
      EXPECT_TRUE(CloseFile(file));
      ASSERT_TRUE(LoadBlockEntry(ref.get(), s.index, &e));
    }
    EXPECT_EQ(data, ReadBack(h, "a.bin"));
    EXPECT_EQ(c.written, e.memberSize);
    EXPECT_EQ(c.expectSingle, (e.flags & kFlagSingleUnit) != 0);
    EXPECT_EQ(end, e.offset);
    EXPECT_EQ(e.offset + e.storedSize, UsedEnd(h));
  }
}

TEST_F(MemberWrite, AnExpectedSizeBelowTheMemberSizeStillFinishesTheMember) {
  ASSERT_TRUE(Begin(Host()));
  ArchiveRef ref(handle());
  for (uint32_t flags : {0u, kSectored}) {
    SCOPED_TRACE(flags);
    Slot s = NewMember(ref.get(), "b.bin", 50000, flags);
    HTFILE file = OpenMemberWriteStream("b.bin", ref.get(), 0, s.entry, s.index);
    ASSERT_TRUE(file);
    // The entry still declares 50000 bytes while the writer is told to expect 10000. Exactly that
    // many are written, and the close must finish the member at that size.
    file->record()->handler->SetExpectedSize(10000);
    Bytes data = PatternBytes(10000, 2);
    ASSERT_TRUE(WriteAll(file, data, 0));
    EXPECT_TRUE(CloseFile(file));
    EXPECT_EQ(data, ReadBack(handle(), "b.bin"));
    // The write lock went with the table: this thread may append again.
    uint64_t end = 0;
    // Only the address is passed on, the same one to both calls; the variable is never given a
    // value.
    int holder;
    EXPECT_TRUE(BeginAppend(ref.get(), &holder, &end));
    // An append left open here would stand in the way of the next pass, because this thread could
    // not start another one.
    AbandonAppend(ref.get(), &holder);
  }
}

// Space is taken by writing, not by opening. Closing an untouched member of 5000 declared bytes
// still succeeds, leaves an empty member that can be read, and does not move the end of used
// space.
TEST_F(MemberWrite, AMemberClosedWithoutWritesIsEmpty) {
  ASSERT_TRUE(Begin(Host()));
  ArchiveRef ref(handle());
  const uint64_t end = ref->usedEnd;
  for (uint32_t flags : {0u, kSectored}) {
    Slot s = NewMember(ref.get(), "c.bin", 5000, flags);
    HTFILE file = OpenMemberWriteStream("c.bin", ref.get(), 0, s.entry, s.index);
    ASSERT_TRUE(file);
    EXPECT_TRUE(CloseFile(file));
    Bytes data;
    EXPECT_TRUE(ReadMemberThroughStack(handle(), "c.bin", &data));
    EXPECT_TRUE(data.empty());
  }
  EXPECT_EQ(end, ref->usedEnd);
}

TEST_F(MemberWrite, WritersNeverLeaveEncryptionFlags) {
  ASSERT_TRUE(Begin(Host()));
  // The encryption bits are asked for once with a raw and once with a sectored member. In both
  // cases the finished entry must have them cleared and the data must read back as written.
  for (uint32_t flags : {0x00010000u, kSectored | 0x00030000u}) {
    SCOPED_TRACE(flags);
    Bytes data = PatternBytes(9000, 4);
    BlockEntry e;
    ASSERT_TRUE(CreateAndWrite(handle(), "d.bin", flags, data, 2000, &e));
    EXPECT_EQ(0u, e.flags & kFlagEncryptedMask);
    EXPECT_EQ(data, ReadBack(handle(), "d.bin"));
  }
}

TEST_F(MemberWrite, AFlushInTheMiddleKeepsTheMemberOpen) {
  ASSERT_TRUE(Begin(Host()));
  ArchiveRef ref(handle());
  for (uint32_t flags : {0u, kSectored}) {
    SCOPED_TRACE(flags);
    Bytes data = PatternBytes(20000, 5);
    Slot s = NewMember(ref.get(), "a.bin", data.size(), flags);
    HTFILE file = OpenMemberWriteStream("a.bin", ref.get(), 0, s.entry, s.index);
    ASSERT_TRUE(file);
    // In the sectored pass this is one full sector and 904 bytes of the next, so the flush comes
    // while a sector is only partly filled.
    ASSERT_TRUE(WriteAll(file, Bytes(data.begin(), data.begin() + 5000), 0));
    // The flush must neither finish the member nor close off the partial sector: the remaining
    // 15000 bytes still have to follow on from byte 5000.
    EXPECT_TRUE(System_Tavrak::StreamFlush(file->record()));
    // Not finished: the archive's entry does not exist yet.
    BlockEntry e;
    ASSERT_TRUE(LoadBlockEntry(ref.get(), s.index, &e));
    EXPECT_FALSE(e.flags & kFlagExists);
    ASSERT_TRUE(WriteAll(file, Bytes(data.begin() + 5000, data.end()), 3000));
    EXPECT_TRUE(CloseFile(file));
    EXPECT_EQ(data, ReadBack(handle(), "a.bin"));
  }
}

TEST_F(MemberWrite, SizesSetBeforeTheFirstWriteHold) {
  ASSERT_TRUE(Begin(Host()));
  ArchiveRef ref(handle());
  // At 100 bytes this would be a single unit. Raising the size to 20000 before the first write
  // makes it a member of five sectors, so the layout has to follow the new size.
  Slot s = NewMember(ref.get(), "a.bin", 100, kSectored);
  HTFILE file = OpenMemberWriteStream("a.bin", ref.get(), 0, s.entry, s.index);
  ASSERT_TRUE(file);
  ASSERT_TRUE(System_Tavrak::StreamSetSize(file->record(), 20000));
  Bytes data = PatternBytes(20000, 6);
  ASSERT_TRUE(WriteAll(file, Bytes(data.begin(), data.begin() + 100), 0));
  // Once written, the sector table is laid out and cannot grow.
  EXPECT_FALSE(System_Tavrak::StreamSetSize(file->record(), 30000));
  // The refused change must leave the earlier size in force, and the rest of the data is then
  // written up to it.
  EXPECT_EQ(20000u, TFileGetFileSize(file));
  ASSERT_TRUE(WriteAll(file, Bytes(data.begin() + 100, data.end()), 0));
  EXPECT_TRUE(CloseFile(file));
  EXPECT_EQ(data, ReadBack(handle(), "a.bin"));
}

// The cases build on each other: "old.bin" goes from 20000 to 12000 and then to 3000 bytes, each
// time into the place the previous version left. A larger case put behind a smaller one might no
// longer fit.
TEST_F(MemberWrite, InPlaceRewritesThatFit) {
  ASSERT_TRUE(Begin(Host()));
  ArchiveRef ref(handle());
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {{"old.bin", PatternBytes(12000, 7)},
               {"old.bin", PatternBytes(3000, 8)},
               {"raw.bin", NoiseBytes(3000, 9)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockEntry before, after;
    int32_t index;
    ASSERT_TRUE(FindArchiveMember(ref.get(), c.name, &before, &index));
    // 0x200 opens the existing member for a rewrite at its own offset, which is why the entry just
    // looked up is passed instead of an emptied slot.
    HTFILE file = OpenMemberWriteStream(c.name, ref.get(), 0x200, before, index);
    ASSERT_TRUE(file);
    const uint64_t end = ref->usedEnd;
    ASSERT_TRUE(WriteAll(file, c.data, 0)) << Korvath::Tavrak::LastError().message;
    EXPECT_TRUE(CloseFile(file));
    EXPECT_EQ(c.data, ReadBack(handle(), c.name));
    ASSERT_TRUE(FindArchiveMember(ref.get(), c.name, &after, &index));
    EXPECT_EQ(before.offset, after.offset);
    EXPECT_LE(after.storedSize, before.storedSize);
    // The space saved by a shorter rewrite is not taken off the end of used space.
    EXPECT_EQ(end, ref->usedEnd);
  }
}

TEST_F(MemberWrite, AnInPlaceRewriteThatDoesNotFitLeavesTheOldMember) {
  ASSERT_TRUE(Begin(Host()));
  ArchiveRef ref(handle());
  for (const char* name : {"old.bin", "raw.bin"}) {
    SCOPED_TRACE(name);
    BlockEntry before, after;
    int32_t index;
    ASSERT_TRUE(FindArchiveMember(ref.get(), name, &before, &index));
    // Both the readable content and the stored bytes are kept, since an entry left untouched would
    // not by itself show that the bytes behind it survived.
    const Bytes old = ReadBack(handle(), name);
    const Bytes oldStored = Stored(handle(), before);
    HTFILE file = OpenMemberWriteStream(name, ref.get(), 0x200, before, index);
    ASSERT_TRUE(file);
    // Noise does not compress: it cannot fit where zeros were compressed,
    // and a raw member cannot take more than its bytes.
    Bytes data = NoiseBytes(static_cast<size_t>(before.memberSize), 10);
    uint32_t count = static_cast<uint32_t>(data.size());
    if (std::string(name) == "raw.bin") {
      // The raw member stores 5000 bytes. Its size is raised to 5001 first, so that the write is
      // refused for lack of stored space and not for passing the member's end.
      ASSERT_TRUE(System_Tavrak::StreamSetSize(file->record(), before.memberSize + 1));
      data.push_back(1);
      count += 1;
    }
    // The whole data goes in with one call, so the writer can find out that it does not fit before
    // it has overwritten an old byte. The comparison of the stored bytes below depends on that.
    EXPECT_FALSE(System_Tavrak::StreamWrite(file->record(), data.data(), 0, &count));
    CloseFile(file);
    EXPECT_EQ(old, ReadBack(handle(), name));
    EXPECT_EQ(oldStored, Stored(handle(), before));
    ASSERT_TRUE(FindArchiveMember(ref.get(), name, &after, &index));
    EXPECT_EQ(before.storedSize, after.storedSize);
    EXPECT_EQ(before.memberSize, after.memberSize);
  }
}

TEST_F(MemberWrite, OneThreadCannotAppendTwoNewMembersAtOnce) {
  ASSERT_TRUE(Begin(Host()));
  ArchiveRef ref(handle());
  Bytes first = PatternBytes(20000, 11), second = PatternBytes(20000, 12);
  Slot a = NewMember(ref.get(), "a.bin", first.size(), kSectored);
  Slot b = NewMember(ref.get(), "b.bin", second.size(), kSectored);
  Slot c = NewMember(ref.get(), "c.bin", second.size(), 0);
  // All three opens succeed although the thread can append only one member at a time: an append
  // begins with the first write, not with the open.
  HTFILE fa = OpenMemberWriteStream("a.bin", ref.get(), 0, a.entry, a.index);
  HTFILE fb = OpenMemberWriteStream("b.bin", ref.get(), 0, b.entry, b.index);
  HTFILE fc = OpenMemberWriteStream("c.bin", ref.get(), 0, c.entry, c.index);
  ASSERT_TRUE(fa && fb && fc);
  ASSERT_TRUE(WriteAll(fa, Bytes(first.begin(), first.begin() + 5000), 0));
  // "a.bin" holds the end of used space: a second append on this thread
  // would be placed at the same end, so it is refused.
  EXPECT_FALSE(WriteAll(fb, second, 0));
  // The writer's refusal; the base error handler then declines to repair.
  EXPECT_TRUE(ChainHasCode(87u));
  // The raw writer is held to the same rule as the sectored one.
  EXPECT_FALSE(WriteAll(fc, second, 0));
  // The two refusals must not have disturbed the append under way, which carries on from byte
  // 5000.
  ASSERT_TRUE(WriteAll(fa, Bytes(first.begin() + 5000, first.end()), 0));
  EXPECT_TRUE(CloseFile(fa));
  // Neither of these two got any data in, so their closes report failure. Their slots stay usable,
  // as the second attempt with "b.bin" shows.
  EXPECT_FALSE(CloseFile(fb));
  EXPECT_FALSE(CloseFile(fc));
  EXPECT_EQ(first, ReadBack(handle(), "a.bin"));
  // Afterwards the thread appends again.
  HTFILE again = OpenMemberWriteStream("b.bin", ref.get(), 0, b.entry, b.index);
  ASSERT_TRUE(again);
  ASSERT_TRUE(WriteAll(again, second, 0));
  EXPECT_TRUE(CloseFile(again));
  EXPECT_EQ(second, ReadBack(handle(), "b.bin"));
}

TEST_F(MemberWrite, TwoThreadsWritingAtOncePlaceTheirMembersApart) {
  // On disk: a memory host file may move while it grows, so it serves one
  // thread only.
  TestSupport::TempFolder folder;
  const std::string path = folder.Utf8() + "\\threads.tvk";
  ASSERT_TRUE(WriteHostFile(path, Host()));
  HTARCHIVE h = 0;
  // Unlike OpenWritable, this does not call BeginWrite. The writes have to succeed without it,
  // even when four threads start them at once.
  ASSERT_TRUE(TFileOpenArchive(path.c_str(), 1, kWritable, &h));
  // Each thread works on one job and stores its result there; the main thread looks at the jobs
  // only after the joins, so they need no lock.
  struct Job {
    const char* name;
    uint32_t flags;
    Bytes data;
    BlockEntry entry;
    bool ok = false;
  } jobs[] = {{"a.bin", kSectored, PatternBytes(60000, 13), {}},
              {"b.bin", kSectored, NoiseBytes(50000, 14), {}},
              {"c.bin", 0, PatternBytes(40000, 15), {}},
              {"d.bin", 0, NoiseBytes(30000, 16), {}}};
  std::vector<std::thread> threads;
  // The lambdas hold references into jobs, which is safe to do because the threads are joined
  // before the array goes out of scope.
  for (Job& j : jobs)
    threads.emplace_back(
        [&j, h] { j.ok = CreateAndWrite(h, j.name, j.flags, j.data, 1000, &j.entry); });
  for (std::thread& t : threads) t.join();
  for (Job& j : jobs) {
    SCOPED_TRACE(j.name);
    ASSERT_TRUE(j.ok);
    EXPECT_EQ(j.data, ReadBack(h, j.name));
    for (Job& other : jobs) {
      if (&other == &j) continue;
      // Ranges are half open: one member may start at the very byte where the other ends.
      const bool apart = j.entry.offset + j.entry.storedSize <= other.entry.offset ||
                         other.entry.offset + other.entry.storedSize <= j.entry.offset;
      EXPECT_TRUE(apart) << other.name;
    }
  }
  EXPECT_TRUE(TFileCloseArchive(h));
}

TEST_F(MemberWrite, NewMembersReuseTheSpaceOfDeletedOnes) {
  MemoryArchive archive;
  // Opened without OpenWritable, because the deletion has to be in the table before BeginWrite
  // looks for free space.
  ASSERT_TRUE(archive.Open(Host(), kWritable));
  BlockEntry gone;
  uint64_t end;
  {
    ArchiveRef ref(archive.handle());
    int32_t index;
    ASSERT_TRUE(FindArchiveMember(ref.get(), "c.bin", &gone, &index));
    // "c.bin" (64 bytes between other members) deleted before the space
    // manager starts.
    BlockEntry deleted = gone;
    deleted.flags &= ~kFlagExists;
    ASSERT_TRUE(StoreBlockEntry(ref.get(), index, deleted));
    ASSERT_TRUE(BeginWrite(ref.get()));
    end = ref->usedEnd;
  }
  Bytes data = NoiseBytes(40, 17);
  BlockEntry e;
  // 40 of the 64 free bytes are used, which leaves 24. The 30 bytes written next therefore go to
  // the end, and the 24 after that fill the rest exactly.
  ASSERT_TRUE(CreateAndWrite(archive.handle(), "a.bin", 0, data, 0, &e));
  EXPECT_EQ(gone.offset, e.offset);
  EXPECT_EQ(data, ReadBack(archive.handle(), "a.bin"));
  // The rest of the region is still free; a member that does not fit it
  // goes to the end.
  ASSERT_TRUE(CreateAndWrite(archive.handle(), "b.bin", 0, NoiseBytes(30, 18), 0, &e));
  EXPECT_EQ(end, e.offset);
  ASSERT_TRUE(CreateAndWrite(archive.handle(), "d.bin", 0, NoiseBytes(24, 19), 0, &e));
  EXPECT_EQ(gone.offset + 40, e.offset);
}

// ---- archives with MD5 chunks ----

// As Host, in an archive whose members' stored bytes are followed by one
// MD5 per chunk of `chunk` bytes.
Bytes ChunkedHost(uint32_t chunk) {
  FixtureOptions o;
  o.version = 3;
  // The same sector size and members as Host, so that the shared cases fall into the same sectors.
  o.sectorShift = 3;
  o.tableDigests = true;
  o.rawChunkSize = chunk;
  TvkFixtureBuilder builder(o);
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) builder.Add(Placeholder(name));
  builder.Add(Placeholder("old.bin", 0, MemberStorage::kSectored, PatternBytes(20000, 99)));
  builder.Add(Placeholder("raw.bin", 5000));
  return builder.Build();
}

// 16 bytes for each started chunk: 5000 stored bytes in chunks of 1024 give (5000 + 1023) / 1024 =
// 5 digests, or 80 bytes. Nothing stored needs no table.
uint64_t TableBytes(uint64_t stored, uint32_t chunk) { return 16 * ((stored + chunk - 1) / chunk); }

// The member's table, read from behind its stored bytes, holds the MD5 of
// each chunk of them.
void ExpectTableMatches(HTARCHIVE handle, const BlockEntry& e, uint32_t chunk) {
  ArchiveRef ref(handle);
  const uint64_t stored = e.storedSize;
  // Stored bytes and table are read in one piece, which works because the table follows without a
  // gap.
  Bytes all(static_cast<size_t>(stored + TableBytes(stored, chunk)));
  uint32_t count = static_cast<uint32_t>(all.size());
  ASSERT_TRUE(System_Tavrak::StreamRead(ref->file->record(), all.data(), e.offset, &count));
  ASSERT_EQ(all.size(), count);
  // The last chunk is hashed at its real length, without padding. With 5000 stored bytes, chunk 4
  // starts at 4096 and covers 904 bytes; its digest lies 64 bytes into the table.
  for (uint64_t k = 0; k * chunk < stored; ++k) {
    uint8_t digest[16];
    Korvath::Hash::MD5::Digest(digest, all.data() + k * chunk,
                               static_cast<size_t>(std::min<uint64_t>(chunk, stored - k * chunk)));
    EXPECT_EQ(0, std::memcmp(digest, all.data() + stored + 16 * k, 16)) << "chunk " << k;
  }
}

TEST_F(MemberWrite, MembersOfChunkedArchivesGetTheirTablesAndReadBackChecked) {
  // One chunk size is smaller than a sector and the other larger, so chunk borders fall inside
  // sectors in the first pass and chunks span several sectors in the second.
  for (uint32_t chunk : {1024u, 16384u}) {
    SCOPED_TRACE(chunk);
    MemoryArchive archive;
    ASSERT_TRUE(OpenWritable(archive, ChunkedHost(chunk))) << Korvath::Tavrak::LastError().message;
    const HTARCHIVE h = archive.handle();
    uint64_t end = UsedEnd(h);
    const char* names[] = {"a.bin", "b.bin", "c.bin", "d.bin"};
    int slot = 0, shortLast = 0;
    for (const RoundTrip& c : RoundTrips()) {
      SCOPED_TRACE(c.label);
      const char* name = names[slot++ % 4];
      BlockEntry e;
      ASSERT_TRUE(CreateAndWrite(h, name, c.flags, c.data, c.chunk, &e))
          << Korvath::Tavrak::LastError().message;
      EXPECT_EQ(c.data, ReadBack(h, name));
      // Placed at the end; the end moved past the member's table.
      EXPECT_EQ(end, e.offset);
      EXPECT_EQ(e.offset + e.storedSize + TableBytes(e.storedSize, chunk), UsedEnd(h));
      ExpectTableMatches(h, e, chunk);
      end = UsedEnd(h);
      // Counts members with at least one full chunk and a short one behind it, such as 10000 raw
      // bytes in chunks of 1024: nine full chunks and 784 bytes.
      if (e.storedSize > chunk && e.storedSize % chunk) ++shortLast;
    }
    // Members over several chunks that end in a short one.
    if (chunk == 1024) {
      // Guards the cases, not the writer: if sizes or compression change so that fewer members end
      // in a short chunk, the test would no longer cover it.
      EXPECT_GE(shortLast, 5);
    }
  }
}

TEST_F(MemberWrite, MembersClosedEarlyInChunkedArchivesHaveTheShorterTable) {
  const uint32_t chunk = 1024;
  ASSERT_TRUE(Begin(ChunkedHost(chunk)));
  const HTARCHIVE h = handle();
  struct Case {
    const char* label;
    uint32_t flags;
    // Larger than what is written, so the table must shrink with the member. The first raw case
    // declares ten chunks but writes 4000 bytes, which need four digests, or 64 bytes instead of
    // 160.
    uint64_t declared;
    size_t written;
  } cases[] = {
      {"raw", 0, 10000, 4000},
      {"raw, on a chunk boundary", 0, 10000, 3072},
      {"sectored, partial sector cached", kSectored | kSectorChecksums, 50000, 10000},
      {"sectored, on a sector boundary", kSectored, 50000, 8192},
      {"sectored, one cached sector left", kSectored, 50000, 1000},
      {"single unit", kSectored, 3000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes data = NoiseBytes(c.written, 3);
    BlockEntry e;
    {
      ArchiveRef ref(h);
      Slot s = NewMember(ref.get(), "a.bin", c.declared, c.flags);
      HTFILE file = OpenMemberWriteStream("a.bin", ref.get(), 0, s.entry, s.index);
      ASSERT_TRUE(file);
      ASSERT_TRUE(WriteAll(file, data, 3000));
      EXPECT_TRUE(CloseFile(file)) << Korvath::Tavrak::LastError().message;
      ASSERT_TRUE(LoadBlockEntry(ref.get(), s.index, &e));
    }
    EXPECT_EQ(c.written, e.memberSize);
    EXPECT_EQ(data, ReadBack(h, "a.bin"));
    ExpectTableMatches(h, e, chunk);
    // The space given back leaves room for the shorter table: the next
    // member starts right behind it and leaves it intact.
    const uint64_t space = e.storedSize + TableBytes(e.storedSize, chunk);
    EXPECT_EQ(e.offset + space, UsedEnd(h));
    BlockEntry next;
    const Bytes other = NoiseBytes(3000, 4);
    // Written directly behind the shortened member. If too much space had been given back, this
    // data would overwrite the end of the table, and the checked read of "a.bin" after it would
    // show that.
    ASSERT_TRUE(CreateAndWrite(h, "b.bin", 0, other, 0, &next));
    EXPECT_EQ(e.offset + space, next.offset);
    EXPECT_EQ(data, ReadBack(h, "a.bin"));
    EXPECT_EQ(other, ReadBack(h, "b.bin"));
  }
}

TEST_F(MemberWrite, InPlaceRewritesInChunkedArchivesRewriteTheTable) {
  const uint32_t chunk = 1024;
  ASSERT_TRUE(Begin(ChunkedHost(chunk)));
  const HTARCHIVE h = handle();
  ArchiveRef ref(h);
  struct Case {
    const char* name;
    Bytes data;
    // Chooses between the two ways to open a member for a rewrite; both have to leave the same
    // layout behind.
    bool throughReadOpen;  // opened as a write-phase member stream
  } cases[] = {{"old.bin", PatternBytes(12000, 7), false},
               {"old.bin", PatternBytes(3000, 8), true},
               {"raw.bin", NoiseBytes(3000, 9), false},
               {"raw.bin", NoiseBytes(2500, 10), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.throughReadOpen ? " (member stream)" : ""));
    BlockEntry before, after;
    int32_t index;
    ASSERT_TRUE(FindArchiveMember(ref.get(), c.name, &before, &index));
    HTFILE file = c.throughReadOpen
                      ? System_Tavrak::OpenMemberStream(c.name, ref.get(), h, before, index, 0x200)
                      : OpenMemberWriteStream(c.name, ref.get(), 0x200, before, index);
    ASSERT_TRUE(file);
    const uint64_t end = ref->usedEnd;
    ASSERT_TRUE(WriteAll(file, c.data, 0)) << Korvath::Tavrak::LastError().message;
    EXPECT_TRUE(CloseFile(file));
    EXPECT_EQ(c.data, ReadBack(h, c.name));
    ASSERT_TRUE(FindArchiveMember(ref.get(), c.name, &after, &index));
    EXPECT_EQ(before.offset, after.offset);
    // Strictly smaller, so each case must store less than the one before it for the same member:
    // "raw.bin" goes from 5000 to 3000 and then to 2500.
    EXPECT_LT(after.storedSize, before.storedSize);
    // The table has to move forward with the shorter data, as it is looked for right behind the
    // new stored size.
    ExpectTableMatches(h, after, chunk);
    EXPECT_EQ(end, ref->usedEnd);
  }
  // A rewrite that does not fit leaves the member and its table.
  BlockEntry before;
  int32_t index;
  ASSERT_TRUE(FindArchiveMember(ref.get(), "old.bin", &before, &index));
  const Bytes old = ReadBack(h, "old.bin");
  HTFILE file = OpenMemberWriteStream("old.bin", ref.get(), 0x200, before, index);
  ASSERT_TRUE(file);
  // The size is that of the last successful rewrite, 3000 bytes of pattern. The same amount of
  // noise needs more space than its compressed form takes.
  Bytes noise = NoiseBytes(static_cast<size_t>(before.memberSize), 11);
  uint32_t count = static_cast<uint32_t>(noise.size());
  EXPECT_FALSE(System_Tavrak::StreamWrite(file->record(), noise.data(), 0, &count));
  CloseFile(file);
  EXPECT_EQ(old, ReadBack(h, "old.bin"));
  // Checked against the entry from before the attempt, so both the stored bytes and the digests
  // behind them must be unchanged.
  ExpectTableMatches(h, before, chunk);
}

TEST_F(MemberWrite, ChunkedMembersCreatedEmptyGrowAndFlushInTheMiddle) {
  const uint32_t chunk = 1024;
  ASSERT_TRUE(Begin(ChunkedHost(chunk)));
  const HTARCHIVE h = handle();
  for (uint32_t flags : {0u, kSectored}) {
    SCOPED_TRACE(flags);
    Bytes data = PatternBytes(9000, 12);
    BlockEntry e;
    {
      ArchiveRef ref(h);
      // Created with a size of 0 and enlarged only once the stream is open, so the room for the
      // table has to be worked out from the later size.
      Slot s = NewMember(ref.get(), "c.bin", 0, flags);
      HTFILE file = OpenMemberWriteStream("c.bin", ref.get(), 0, s.entry, s.index);
      ASSERT_TRUE(file);
      ASSERT_TRUE(System_Tavrak::StreamSetSize(file->record(), data.size()));
      // 4000 bytes stop short of the first sector's end and, in the raw pass, 928 bytes into the
      // fourth chunk. The digest of that chunk has to carry on across the flush.
      ASSERT_TRUE(WriteAll(file, Bytes(data.begin(), data.begin() + 4000), 0));
      EXPECT_TRUE(System_Tavrak::StreamFlush(file->record()));
      ASSERT_TRUE(WriteAll(file, Bytes(data.begin() + 4000, data.end()), 1500));
      EXPECT_TRUE(CloseFile(file));
      ASSERT_TRUE(LoadBlockEntry(ref.get(), s.index, &e));
    }
    EXPECT_EQ(data, ReadBack(h, "c.bin"));
    ExpectTableMatches(h, e, chunk);
  }
}

TEST_F(MemberWrite, ChunkedMembersReuseFreedSpaceWithRoomForTheirTables) {
  const uint32_t chunk = 1024;
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(ChunkedHost(chunk), kWritable));
  const HTARCHIVE h = archive.handle();
  // "d.bin" lies right behind the space to be freed. Its content is kept to show at the end that
  // no new member or table has run into it.
  const Bytes dBefore = ReadBack(h, "d.bin");
  BlockEntry gone;
  uint64_t end;
  {
    ArchiveRef ref(h);
    int32_t index;
    // "c.bin" (64 bytes and a 16-byte table, before "d.bin") is deleted.
    ASSERT_TRUE(FindArchiveMember(ref.get(), "c.bin", &gone, &index));
    BlockEntry deleted = gone;
    deleted.flags &= ~kFlagExists;
    ASSERT_TRUE(StoreBlockEntry(ref.get(), index, deleted));
    ASSERT_TRUE(BeginWrite(ref.get()));
    end = ref->usedEnd;
  }
  // With their tables these need 56, 24 and 25 bytes. The freed region has 64 + 16 = 80, so the
  // first two fill it exactly and the third has to go to the end.
  const Bytes first = NoiseBytes(40, 13), second = NoiseBytes(8, 14), third = NoiseBytes(9, 15);
  BlockEntry e1, e2, e3;
  ASSERT_TRUE(CreateAndWrite(h, "a.bin", 0, first, 0, &e1));
  EXPECT_EQ(gone.offset, e1.offset);
  // 80 - 56 bytes are left: room for 8 bytes and their table, not for 9.
  ASSERT_TRUE(CreateAndWrite(h, "b.bin", 0, second, 0, &e2));
  EXPECT_EQ(gone.offset + 56, e2.offset);
  // Takes the slot of "raw.bin", because "a.bin" and "b.bin" hold the first two results and
  // "d.bin" must stay as it was.
  ASSERT_TRUE(CreateAndWrite(h, "raw.bin", 0, third, 0, &e3));
  EXPECT_EQ(end, e3.offset);
  EXPECT_EQ(first, ReadBack(h, "a.bin"));
  EXPECT_EQ(second, ReadBack(h, "b.bin"));
  EXPECT_EQ(third, ReadBack(h, "raw.bin"));
  EXPECT_EQ(dBefore, ReadBack(h, "d.bin"));
  for (const BlockEntry& e : {e1, e2, e3}) ExpectTableMatches(h, e, chunk);
}

TEST_F(MemberWrite, ThreadsWritingChunkedMembersKeepTheirTablesApart) {
  const uint32_t chunk = 1024;
  TestSupport::TempFolder folder;
  const std::string path = folder.Utf8() + "\\chunked-threads.tvk";
  ASSERT_TRUE(WriteHostFile(path, ChunkedHost(chunk)));
  HTARCHIVE h = 0;
  ASSERT_TRUE(TFileOpenArchive(path.c_str(), 1, kWritable, &h));
  struct Job {
    const char* name;
    uint32_t flags;
    Bytes data;
    BlockEntry entry;
    bool ok = false;
  } jobs[] = {{"a.bin", kSectored, PatternBytes(60000, 16), {}},
              {"b.bin", kSectored | kSectorChecksums, NoiseBytes(50000, 17), {}},
              {"c.bin", 0, PatternBytes(40000, 18), {}},
              {"d.bin", 0, NoiseBytes(30000, 19), {}}};
  std::vector<std::thread> threads;
  for (Job& j : jobs)
    threads.emplace_back(
        [&j, h] { j.ok = CreateAndWrite(h, j.name, j.flags, j.data, 1000, &j.entry); });
  for (std::thread& t : threads) t.join();
  for (Job& j : jobs) {
    SCOPED_TRACE(j.name);
    ASSERT_TRUE(j.ok);
    EXPECT_EQ(j.data, ReadBack(h, j.name));
    ExpectTableMatches(h, j.entry, chunk);
    // The table counts as part of the member's range. Comparing stored bytes alone would not
    // notice a member placed over another one's digests.
    const uint64_t jEnd =
        j.entry.offset + j.entry.storedSize + TableBytes(j.entry.storedSize, chunk);
    for (Job& other : jobs) {
      if (&other == &j) continue;
      const uint64_t oEnd =
          other.entry.offset + other.entry.storedSize + TableBytes(other.entry.storedSize, chunk);
      EXPECT_TRUE(jEnd <= other.entry.offset || oEnd <= j.entry.offset) << other.name;
    }
  }
  EXPECT_TRUE(TFileCloseArchive(h));
}

// Each case runs twice. The first run goes through and lists the writes of the last phase; the
// second fails the last of them, which is the table. A member whose table could not be written
// must not come to exist.
TEST_F(MemberWrite, AFailedTableWriteFailsTheMember) {
  const uint32_t chunk = 1024;
  struct Case {
    const char* label;
    uint32_t flags;
    uint64_t declared;
    size_t written;
  } cases[] = {
      {"raw", 0, 5000, 5000},
      {"raw closed early", 0, 5000, 3000},
      {"sectored", kSectored | kSectorChecksums, 20000, 20000},
      {"sectored closed early", kSectored, 50000, 10000},
  };
  using Korvath::File::FaultLayer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes data = NoiseBytes(c.written, 20);
    // Writes the member: all but its last piece, then (with the fault
    // layer's counts cleared) the last piece and the close. Gives the
    // writes of that last phase and whether it succeeded.
    auto run = [&](uint32_t failWrite, std::vector<FaultLayer::Transfer>* writes, BlockEntry* e) {
      TestSupport::TempFolder folder;
      const std::string path = folder.Utf8() + "\\fail.tvk";
      // Every run starts from a newly built file, so the second run makes the same writes as the
      // first and the number taken from the first one points at the same write.
      EXPECT_TRUE(WriteHostFile(path, ChunkedHost(chunk)));
      HTARCHIVE h = 0;
      EXPECT_TRUE(TFileOpenArchive(path.c_str(), 1, kWritable, &h));
      bool ok = false;
      {
        ArchiveRef ref(h);
        EXPECT_TRUE(BeginWrite(ref.get()));
        Slot s = NewMember(ref.get(), "a.bin", c.declared, c.flags);
        HTFILE file = OpenMemberWriteStream("a.bin", ref.get(), 0, s.entry, s.index);
        EXPECT_TRUE(file);
        // The last 1000 bytes are held back so that the fault layer, pushed after the first part,
        // sees only the end of the write and the close.
        const size_t split = c.written - 1000;
        EXPECT_TRUE(WriteAll(file, Bytes(data.begin(), data.begin() + split), 0));
        FaultLayer fault;
        EXPECT_TRUE(fault.Push());
        // 0 means that nothing fails; otherwise it is the number of the write to fail, counted
        // from 1.
        if (failWrite)
          fault.FailCalls(Korvath::File::OP_WRITE_AT, Korvath::File::FILE_ERROR_DISK_FULL, 112,
                          failWrite, 1);
        ok = WriteAll(file, Bytes(data.begin() + split, data.end()), 0);
        ok = CloseFile(file) && ok;
        // Only writes are kept. Reads in the same phase would shift the numbering that the second
        // run relies on.
        for (const auto& t : fault.Transfers())
          if (t.operation == Korvath::File::OP_WRITE_AT) writes->push_back(t);
        // Taken away before the recovery check, so that the next member is written without the
        // fault layer in between.
        fault.Pop();
        EXPECT_TRUE(LoadBlockEntry(ref.get(), s.index, e));
        if (!ok) {
          // This thread may append again, and the member it writes reads
          // back.
          const Bytes other = PatternBytes(7000, 21);
          BlockEntry next;
          // The failed member must have released its append. If it still held the end of used
          // space, this write on the same thread would be refused.
          EXPECT_TRUE(CreateAndWrite(h, "b.bin", kSectored, other, 0, &next));
          EXPECT_EQ(other, ReadBack(h, "b.bin"));
        }
      }
      EXPECT_TRUE(TFileCloseArchive(h));
      return ok;
    };
    std::vector<FaultLayer::Transfer> writes;
    BlockEntry e;
    ASSERT_TRUE(run(0, &writes, &e));
    // Has to stop the test, as back() needs at least one element.
    ASSERT_FALSE(writes.empty());
    // The phase's last write is the table, behind the final stored bytes.
    EXPECT_EQ(e.offset + e.storedSize, writes.back().offset);
    EXPECT_EQ(TableBytes(e.storedSize, chunk), writes.back().count);
    std::vector<FaultLayer::Transfer> failed;
    BlockEntry f;
    // The number of writes in the good run is also the number of its last write, so the fault hits
    // the table while the data before it goes through.
    EXPECT_FALSE(run(static_cast<uint32_t>(writes.size()), &failed, &f));
    EXPECT_FALSE(f.flags & kFlagExists);
  }
}

// ---- attributes ----

struct AttributeRecorder {
  uint32_t flags = 0;
  std::vector<BlockEntry> stored;
};
// The hook lambdas capture nothing, so they reach the running test's recorder through this
// pointer. It must be set whenever a hook may be called.
AttributeRecorder* g_attributes = nullptr;

class MemberWriteAttributes : public MemberWrite {
 protected:
  void SetUp() override { g_attributes = &recorder_; }
  void TearDown() override { g_attributes = nullptr; }
  // The archive's own hooks, with the flags and stored entries recorded.
  static System_Tavrak::AttributeArchiveHooks RecordingHooks() {
    // Starts from the default hooks, so those not replaced below keep working.
    System_Tavrak::AttributeArchiveHooks hooks = System_Tavrak::DefaultAttributeArchiveHooks();
    hooks.attributeFlags = [](ArchiveRecord*) { return g_attributes->flags; };
    hooks.storeEntry = [](ArchiveRecord* a, int32_t index, const BlockEntry& e) {
      g_attributes->stored.push_back(e);
      // The entry is also passed on to the default hook; recording alone would keep it from
      // reaching the archive, where the test loads it again.
      System_Tavrak::DefaultAttributeArchiveHooks().storeEntry(a, index, e);
    };
    return hooks;
  }
  // The override lasts as long as the fixture object. It is destroyed before the base class's
  // archive_, so the former hooks are back by the time the archive goes away and nothing can reach
  // the recorder that TearDown has already detached.
  Korvath::Util::ScopedOverride<System_Tavrak::AttributeArchiveHooks> hooks_{
      System_Tavrak::GetAttributeArchiveHooks(), RecordingHooks()};
  AttributeRecorder recorder_;
};

TEST_F(MemberWriteAttributes, WrittenMembersCarryTheValuesTheArchiveKeeps) {
  ASSERT_TRUE(Begin(ChunkedHost(1024)));
  const HTARCHIVE h = handle();
  struct Case {
    const char* label;
    // 0x1 stands for the CRC-32 and 0x4 for the MD5, so 0x5 asks for both.
    uint32_t attributes;
    uint32_t flags;  // member flags; kFlagExists: rewrite "old.bin" or "raw.bin" in place
    uint32_t openFlags;
    // Used only for new members. The cases in place give 0, because their size comes from the
    // entry found in the archive.
    uint64_t declared;
    size_t written;
  } cases[] = {
      {"raw", 0x5, 0, 0, 10000, 10000},
      {"sectored, CRC-32 only", 0x1, kSectored | kSectorChecksums, 0, 30000, 30000},
      {"sectored, MD5 only", 0x4, kSectored, 0, 30000, 30000},
      {"raw closed early", 0x5, 0, 0, 10000, 6000},
      {"sectored closed early", 0x5, kSectored, 0, 30000, 9000},
      {"sectored in place", 0x5, kSectored | kFlagExists, 0x200, 0, 7000},
      {"raw in place", 0x5, kFlagExists, 0x200, 0, 5000},
      {"raw in place, shorter", 0x5, kFlagExists, 0x200, 0, 2000},
      {"written raw: no attributes", 0x5, 0, 0x400, 8000, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    recorder_.flags = c.attributes;
    // Cleared for each case, so that the check for one stored entry is not met by an earlier
    // member.
    recorder_.stored.clear();
    const Bytes data = PatternBytes(c.written, 30 + c.written);
    const char* name =
        c.flags & kFlagExists ? (c.flags & kSectored ? "old.bin" : "raw.bin") : "a.bin";
    BlockEntry e;
    {
      ArchiveRef ref(h);
      Slot s;
      if (c.flags & kFlagExists) {
        // A rewrite needs the real entry with its offset; NewMember would wipe it.
        ASSERT_TRUE(FindArchiveMember(ref.get(), name, &s.entry, &s.index));
      } else {
        s = NewMember(ref.get(), name, c.declared, c.flags);
      }
      HTFILE file = OpenMemberWriteStream(name, ref.get(), c.openFlags, s.entry, s.index);
      ASSERT_TRUE(file);
      // The offsets given are ignored: the stream writes at its position.
      // A rewrite in place takes one write.
      ASSERT_TRUE(WriteAll(file, data, c.openFlags & 0x200 ? 0 : 2500));
      EXPECT_TRUE(CloseFile(file));
      ASSERT_TRUE(LoadBlockEntry(ref.get(), s.index, &e));
    }
    EXPECT_EQ(data, ReadBack(h, name));
    uint8_t md5[16];
    Korvath::Hash::MD5::Digest(md5, data.data(), data.size());
    // Like the MD5, this is taken over the data as written by the caller, not over the compressed
    // bytes in the archive.
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    const uint8_t none[16] = {};
    // A member written with 0x400 goes in as raw bytes, and the writer stores no attribute entry
    // for it.
    if (c.openFlags & 0x400) {
      EXPECT_TRUE(recorder_.stored.empty());
      continue;
    }
    // Exactly one entry per member, also when it is closed early: values stored before the final
    // size is known would describe the wrong data.
    ASSERT_EQ(1u, recorder_.stored.size());
    const bool wantCrc = c.attributes & 0x1, wantMd5 = c.attributes & 0x4;
    // Checks the entry handed to the hook and the one loaded from the archive, so that values lost
    // on the way between them are noticed.
    for (const BlockEntry& got : {recorder_.stored[0], e}) {
      // A value that the archive does not keep must stay zero instead of being filled in anyway.
      EXPECT_EQ(wantCrc ? crc : 0u, got.crc32);
      EXPECT_EQ(0, std::memcmp(wantMd5 ? md5 : none, got.md5, 16));
    }
  }
}

}  // namespace
}  // namespace System_Tavrak
