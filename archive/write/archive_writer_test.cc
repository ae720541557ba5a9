// The write phase end to end: members created, replaced and deleted through
// the file API, the archive closed (which writes the specials, the tables
// and the header), then reopened and read through the readers.
#include "archive/write/archive_writer.h"
#include "archive/write/member_slots.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/api/enumerator.h"
#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/base/hashes.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_header.h"
#include "archive/open/archive_open.h"
#include "archive/special/listfile.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "archive/write/space_manager.h"
#include "core/file/fault_layer.h"
#include "core/file/file.h"
#include "tests/support/temp_folder.h"

namespace System_TFile {
namespace {

using namespace ArchiveTest;
using namespace Korvath::Tavrak;

// The tests that only read open with 0x800 alone; 0x10 is what these opens add.
constexpr uint32_t kWritable = 0x10 | 0x800;
constexpr uint32_t kRaw = 0;
constexpr uint32_t kSectors = 0x200;
// Contains the bit of kSectors as well: 0x01000000 | 0x200.
constexpr uint32_t kSingleUnit = 0x01000200;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An archive of `members` and a listfile naming `listed` (all by default).
Bytes Listed(const std::vector<FixtureMember>& members, FixtureOptions options = {},
             const std::vector<std::string>* listed = nullptr) {
  TvkFixtureBuilder builder(options);
  std::vector<std::string> names;
  for (const FixtureMember& m : members) {
    names.push_back(m.name);
    builder.Add(m);
  }
  // The listfile is added last, so its block entry follows those of the members. `listed` changes
  // only the listfile's text, which lets a test store a member that the listfile does not name.
  builder.Add(
      DataMember("(listfile)", ListfileBytes(listed ? *listed : names), MemberStorage::kSectored));
  return builder.Build();
}

// Creates `name` through the file API and writes `data` into it.
bool Put(HTARCHIVE archive, const char* name, const Bytes& data, uint32_t flags) {
  HTFILE file = nullptr;
  if (!TFileCreateFile(name, static_cast<uint32_t>(data.size()), archive, flags, &file))
    return false;
  // Empty data is never passed to the write call; creating and closing the member is enough. The
  // close below comes before `ok` in its expression, so the handle is released even when the write
  // failed.
  const bool ok =
      data.empty() || TFileWriteFile(file, data.data(), static_cast<uint32_t>(data.size()));
  return TFileCloseFile(file) && ok;
}

// Copies the memory host, so the result can be opened as a second archive. The tests call it after
// closing, when the tables and the header have been written.
Bytes HostBytes(const MemoryArchive& archive) {
  return Bytes(archive.block()->Data(), archive.block()->Data() + archive.block()->Size());
}

std::string LoadText(HTARCHIVE archive, const char* name) {
  void* buffer = nullptr;
  uint32_t size = 0;
  // The marker keeps a member that cannot be loaded apart from an empty one, which gives "".
  if (!TFileLoadFile(name, &buffer, archive, &size, 0, 0)) return "<fail>";
  std::string out(static_cast<const char*>(buffer), size);
  TFileUnloadFile(buffer);
  return out;
}

std::set<std::string> ListedMembers(HTARCHIVE archive) {
  std::set<std::string> out;
  Korvath::Tavrak::Enumerator* e = nullptr;
  if (!TFileOpenArchiveEnumerator(nullptr, kEnumFiles | kEnumRecursive, archive, &e)) return out;
  char buffer[261];
  // The guard ends the loop after 100 members even if the enumerator never reports its end. The
  // set drops the order of the results, so callers compare content only.
  for (int guard = 0; guard < 100 && e->Next(buffer, sizeof buffer) == kEnumMember; ++guard)
    out.insert(buffer);
  TFileCloseArchiveEnumerator(e);
  return out;
}

bool Exists(const std::string& path) {
  return Korvath::File::GetFileType(path.c_str()) == Korvath::File::FILE_TYPE_FILE;
}

// The test's writable archive in memory, and what it wrote opened again
// for reading.
class ArchiveWrite : public ::testing::Test {
 protected:
  ::testing::AssertionResult Open(const Bytes& host) {
    if (!archive_.Open(host, kWritable))
      return ::testing::AssertionFailure() << LastError().message;
    return ::testing::AssertionSuccess();
  }
  // Closes the archive, which writes its changes, and opens the bytes
  // written as `back_`.
  ::testing::AssertionResult CloseAndReopen() {
    // Closing has to come first: until the close callback has run, the host holds a zeroed magic
    // and no new tables. The handle of `archive_` must not be used afterwards.
    if (!TFileCloseArchive(archive_.handle()))
      return ::testing::AssertionFailure() << LastError().message;
    if (!back_.Open(HostBytes(archive_), 0x800))
      return ::testing::AssertionFailure() << LastError().message;
    return ::testing::AssertionSuccess();
  }

  MemoryArchive archive_;
  MemoryArchive back_;
};

struct VersionCase {
  const char* label;
  FixtureOptions options;
};

// Eight cases: the four plain versions, version 3 with HET and BET, the same with compressed
// tables, version 3 with raw chunks, and version 1 with compressed tables.
std::vector<VersionCase> VersionCases() {
  std::vector<VersionCase> cases;
  for (uint16_t v : {0, 1, 2, 3}) {
    FixtureOptions o;
    o.version = v;
    cases.push_back({v == 0 ? "v0" : v == 1 ? "v1" : v == 2 ? "v2" : "v3", o});
  }
  FixtureOptions o;
  o.version = 3;
  o.hetBet = true;
  cases.push_back({"v3 HET/BET", o});
  // `o` is built upon, so this case keeps version 3 and hetBet from the one before. The vector
  // holds copies, and the earlier case does not change with it.
  o.compressHetBet = true;
  o.compressTables = true;
  cases.push_back({"v3 HET/BET compressed tables", o});
  FixtureOptions chunks;
  chunks.version = 3;
  chunks.tableDigests = true;
  chunks.rawChunkSize = 4096;
  cases.push_back({"v3 raw chunks", chunks});
  FixtureOptions packed;
  packed.compressTables = true;
  cases.push_back({"v1 compressed tables", packed});
  return cases;
}

TEST_F(ArchiveWrite, MembersOfEveryKindRoundTripThroughEveryHeaderVersion) {
  // NoiseBytes depends only on its size and seed, so expected data can be made again at the point
  // of comparison. With 4096-byte sectors, 20000 bytes fill four sectors and leave 3616 bytes in a
  // fifth.
  const Bytes rawData = NoiseBytes(5000, 1), sectored = NoiseBytes(20000, 2),
              unit = NoiseBytes(3000, 3);
  for (const VersionCase& c : VersionCases()) {
    SCOPED_TRACE(c.label);
    const Bytes host =
        Listed({DataMember("keep.txt", Text("keep")),
                DataMember("gone.bin", NoiseBytes(9000, 4), MemberStorage::kSectored),
                DataMember("stay.bin", NoiseBytes(7000, 5), MemberStorage::kSingleUnit)},
               c.options);
    MemoryArchive archive;
    ASSERT_TRUE(archive.Open(host, kWritable)) << Korvath::Tavrak::LastError().message;
    const HTARCHIVE h = archive.handle();
    EXPECT_TRUE(Put(h, "new\\raw.bin", rawData, kRaw)) << Korvath::Tavrak::LastError().message;
    // Created with a forward slash and read back below with a backslash and in capitals; both
    // spellings must lead to the same member.
    EXPECT_TRUE(Put(h, "new/sect.bin", sectored, kSectors)) << Korvath::Tavrak::LastError().message;
    EXPECT_TRUE(Put(h, "unit.bin", unit, kSingleUnit)) << Korvath::Tavrak::LastError().message;
    EXPECT_TRUE(Put(h, "empty.txt", {}, kRaw));
    EXPECT_FALSE(Put(h, "keep.txt", Text("twice"), kRaw));  // exists, no replace flag
    // The replace flag turns the refusal above into a replacement. The listfile must still name
    // keep.txt only once.
    EXPECT_TRUE(Put(h, "keep.txt", Text("replaced"), kRaw | kCreateReplaceExisting));
    EXPECT_EQ(uint32_t(kDeleteMember), System_TFile::DeleteFile(h, "gone.bin"));
    EXPECT_EQ(uint32_t(kDeleteFailed), System_TFile::DeleteFile(h, "never.bin"));
    ASSERT_TRUE(TFileCloseArchive(h));
    const Bytes written = HostBytes(archive);

    // An archive of version 3 is opened twice, the second time with 0x400 added, so that its
    // classic tables and its HET and BET are both put to use.
    std::vector<uint32_t> reopenFlags = {0x800};
    if (c.options.version >= 3) reopenFlags.push_back(0x400 | 0x800);
    for (uint32_t flags : reopenFlags) {
      SCOPED_TRACE(flags);
      MemoryArchive back;
      ASSERT_TRUE(back.Open(written, flags)) << Korvath::Tavrak::LastError().message;
      if (flags & 0x400) {
        // The written HET and BET load, not a fallback to the classic tables.
        ArchiveRef ref(back.handle());
        EXPECT_TRUE(ref->tables.het && ref->tables.bet);
      }
      Bytes data;
      EXPECT_TRUE(ReadMemberThroughStack(back.handle(), "new\\raw.bin", &data, 999));
      EXPECT_EQ(rawData, data);
      EXPECT_TRUE(ReadMemberThroughStack(back.handle(), "NEW\\SECT.BIN", &data, 4096));
      EXPECT_EQ(sectored, data);
      EXPECT_TRUE(ReadMemberThroughStack(back.handle(), "unit.bin", &data));
      EXPECT_EQ(unit, data);
      EXPECT_TRUE(ReadMemberThroughStack(back.handle(), "stay.bin", &data));
      EXPECT_EQ(NoiseBytes(7000, 5), data);
      EXPECT_EQ("replaced", LoadText(back.handle(), "keep.txt"));
      EXPECT_EQ("", LoadText(back.handle(), "empty.txt"));
      HTFILE gone = OpenMember(back.handle(), "gone.bin");
      EXPECT_EQ(nullptr, gone);
      System_Tavrak::CloseFile(gone);
      // The text is sorted by name, not in the order of creation, and holds neither the deleted
      // gone.bin nor the listfile itself.
      EXPECT_EQ(
          "empty.txt\r\nkeep.txt\r\nnew\\raw.bin\r\nnew\\sect.bin\r\nstay.bin\r\nunit.bin\r\n",
          LoadText(back.handle(), "(listfile)"));
      const std::set<std::string> expected = {"empty.txt",     "keep.txt", "new\\raw.bin",
                                              "new\\sect.bin", "stay.bin", "unit.bin"};
      EXPECT_EQ(expected, ListedMembers(back.handle()));
    }
    // The header says what the version can: version 3 digests its header,
    // and HET and BET are written for version 3 only.
    TvkHeader header;
    ASSERT_TRUE(ParseHeader(written.data(), written.size(), &header));
    // A version 2 archive is expected to read back as version 1; the other versions keep their
    // number.
    EXPECT_EQ(c.options.version == 2 ? 1 : c.options.version, header.formatVersion);
    EXPECT_TRUE(HeaderDigestMatches(written.data(), written.size()));
    // An equality, so it works both ways: version 3 must have both tables, and a lower version
    // must not have both.
    EXPECT_EQ(c.options.version >= 3, header.hetTableOffset != 0 && header.betTableOffset != 0);
  }
}

// Feeds the writer its own output. The second phase has only what the first one wrote to work
// from, so b.txt must survive a listfile, tables and a header that did not come from the fixture
// builder.
TEST_F(ArchiveWrite, AWrittenArchiveCanBeWrittenAgain) {
  MemoryArchive first;
  ASSERT_TRUE(first.Open(Listed({DataMember("a.txt", Text("a"))}), kWritable));
  ASSERT_TRUE(Put(first.handle(), "b.txt", Text("b"), kSectors));
  ASSERT_TRUE(TFileCloseArchive(first.handle()));
  MemoryArchive second;
  ASSERT_TRUE(second.Open(HostBytes(first), kWritable));
  ASSERT_TRUE(Put(second.handle(), "c.txt", Text("c"), kRaw));
  EXPECT_EQ(uint32_t(kDeleteMember), System_TFile::DeleteFile(second.handle(), "a.txt"));
  ASSERT_TRUE(TFileCloseArchive(second.handle()));
  MemoryArchive back;
  ASSERT_TRUE(back.Open(HostBytes(second), 0x800));
  EXPECT_EQ("<fail>", LoadText(back.handle(), "a.txt"));
  EXPECT_EQ("b", LoadText(back.handle(), "b.txt"));
  EXPECT_EQ("c", LoadText(back.handle(), "c.txt"));
  EXPECT_EQ("b.txt\r\nc.txt\r\n", LoadText(back.handle(), "(listfile)"));
}

// On a disk host: a memory file does not take writes from several threads.
TEST_F(ArchiveWrite, ThreadsCreatingMembersAtOnceAllLand) {
  TestSupport::TempFolder folder;
  const std::string path = folder.Utf8() + "\\threads.tvk";
  ASSERT_TRUE(WriteHostFile(path, Listed({DataMember("a.txt", Text("a"))})));
  HTARCHIVE h = 0;
  ASSERT_TRUE(TFileOpenArchive(path.c_str(), 1, kWritable, &h));
  auto name = [](int t, int i) {
    return "t" + std::to_string(t) + "\\m" + std::to_string(i) + ".bin";
  };
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // `t` is captured by value because the loop variable changes while the threads run. Seeds t * 16
  // + i never collide since i stays below 16. Sizes run from 2000 to 5500 bytes; i = 3 gives 4100
  // with sectors, just over one 4096-byte sector.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i)
        if (!Put(h, name(t, i).c_str(), NoiseBytes(2000 + 700 * i, uint32_t(t * 16 + i)),
                 i % 2 ? kSectors : kRaw))
          ++failures;
    });
  // All threads must be done before the close, since they share the handle and the close writes
  // the tables from what they created.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  ASSERT_TRUE(TFileCloseArchive(h));
  MemoryArchive back;
  ASSERT_TRUE(back.Open(ReadHostFile(path), 0x800));
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 6; ++i) {
      Bytes data;
      EXPECT_TRUE(ReadMemberThroughStack(back.handle(), name(t, i).c_str(), &data)) << name(t, i);
      EXPECT_EQ(NoiseBytes(2000 + 700 * i, uint32_t(t * 16 + i)), data) << name(t, i);
    }
  // 4 threads times 6 members, plus a.txt.
  EXPECT_EQ(25u, ListedMembers(back.handle()).size());
}

// Names given to the view are relative to "sub", so new.txt becomes sub\new.txt in the parent.
// BeginWrite passes the view's write phase on to the parent, and closing the parent is what writes
// the tables.
TEST_F(ArchiveWrite, AViewCreatesAndDeletesInItsParentUnderItsFolder) {
  ASSERT_TRUE(
      Open(Listed({DataMember("sub\\old.txt", Text("o")), DataMember("top.txt", Text("t"))})));
  HTARCHIVE view = 0;
  ASSERT_TRUE(TFileOpenArchiveView("sub", 2, archive_.handle(), &view));
  EXPECT_TRUE(Put(view, "new.txt", Text("n"), kSectors));
  EXPECT_EQ(uint32_t(kDeleteMember), System_TFile::DeleteFile(view, "old.txt"));
  EXPECT_TRUE(TFileCloseArchive(view));
  ASSERT_TRUE(CloseAndReopen());
  EXPECT_EQ("n", LoadText(back_.handle(), "sub\\new.txt"));
  EXPECT_EQ("<fail>", LoadText(back_.handle(), "sub\\old.txt"));
  EXPECT_EQ("sub\\new.txt\r\ntop.txt\r\n", LoadText(back_.handle(), "(listfile)"));
}

TEST_F(ArchiveWrite, HashTableHoldsAFourThirdsMarginOverTheBlockEntries) {
  // The block count is the members plus the rewritten listfile. The hash count is the next power
  // of two that holds four thirds of it: 2 gives 2.67 and so 4, 3 gives exactly 4, 4 gives 5.33
  // and so 8, 7 gives 9.33 and so 16.
  struct Case {
    std::vector<std::string> members;
    uint32_t blocks, hashes;
  } cases[] = {{{"a"}, 2, 4},
               {{"a", "b"}, 3, 4},
               {{"a", "b", "c"}, 4, 8},
               {{"a", "b", "c", "d", "e", "f"}, 7, 16}};
  for (const Case& c : cases) {
    std::vector<FixtureMember> members;
    for (const std::string& name : c.members) members.push_back(DataMember(name, Text(name)));
    FixtureOptions o;
    // Starts well above every expected count, so the table has to shrink.
    o.hashEntries = 64;
    MemoryArchive archive;
    ASSERT_TRUE(archive.Open(Listed(members, o), kWritable));
    {
      // The reference lives in its own block so that it is gone before the close; the callback
      // runs on the final release. Beginning a phase is enough to have the tables rewritten, with
      // no member changed.
      ArchiveRef ref(archive.handle(), true);
      ASSERT_TRUE(BeginWrite(ref.get()));
    }
    ASSERT_TRUE(TFileCloseArchive(archive.handle()));
    const Bytes written = HostBytes(archive);
    // The header keeps the block count at byte 28 and the hash count at byte 24.
    EXPECT_EQ(c.blocks, Get32(written, 28));
    EXPECT_EQ(c.hashes, Get32(written, 24));
  }
}

TEST_F(ArchiveWrite, AMemberPastTheEndOfTheFileDoesNotMoveAppendsOut) {
  const Bytes host = Listed({DataMember("a.txt", Text("a")), DataMember("b.txt", Text("b"))});
  ASSERT_TRUE(Open(host));
  ArchiveRef ref(archive_.handle(), true);
  BlockEntry e;
  int32_t index = -1;
  ASSERT_TRUE(FindArchiveMember(ref.get(), "b.txt", &e, &index));
  // 1 << 30 is 1073741824, far beyond this small host. If such an entry counted as used space, the
  // next member would be placed a gigabyte into the file.
  ref->tables.classic.blockEntries[index].offset = 1u << 30;
  ASSERT_TRUE(BeginWrite(ref.get()));
  EXPECT_LE(ref->usedEnd, host.size());
}

TEST_F(ArchiveWrite, NoAttributesMemberWithoutAttributeData) {
  ASSERT_TRUE(Open(Listed({DataMember("a.txt", Text("a"))})));
  ASSERT_TRUE(Put(archive_.handle(), "b.txt", Text("b"), kSectors));
  ASSERT_TRUE(CloseAndReopen());
  ArchiveRef ref(back_.handle());
  BlockEntry e;
  int32_t index = -1;
  EXPECT_FALSE(FindArchiveMember(ref.get(), "(attributes)", &e, &index));
  // Shows that special members can be found at all, so the failed lookup above means a missing
  // "(attributes)".
  EXPECT_TRUE(FindArchiveMember(ref.get(), "(listfile)", &e, &index));
}

TEST_F(ArchiveWrite, AttributesFollowTheirMembersThroughCompaction) {
  const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
  std::vector<Bytes> data = {NoiseBytes(100, 7), NoiseBytes(200, 8), NoiseBytes(300, 9)};
  FixtureAttributes attributes;
  // CRC-32 and MD5 arrays. Each needs one element per block entry, in the order of the entries.
  attributes.flags = 0x1 | 0x4;
  TvkFixtureBuilder builder;
  for (size_t i = 0; i < names.size(); ++i) {
    builder.Add(DataMember(names[i], data[i]));
    attributes.crc32s.push_back(
        static_cast<uint32_t>(crc32(0, data[i].data(), uInt(data[i].size()))));
    Bytes md5(16);
    Korvath::Tavrak::Md5Digest(md5.data(), data[i].data(), data[i].size());
    attributes.md5s.push_back(md5);
  }
  builder.Add(DataMember("(listfile)", ListfileBytes(names), MemberStorage::kSectored));
  // With the three members this makes five elements, as many as the archive has block entries.
  for (int i = 0; i < 2; ++i) {  // the listfile's and its own
    attributes.crc32s.push_back(0);
    attributes.md5s.push_back(Bytes(16));
  }
  builder.Add(DataMember("(attributes)", AttributesBytes(attributes)));
  ASSERT_TRUE(Open(builder.Build()));
  // Deleting the middle entry is what gives compaction work: c.bin moves down from index 2. If its
  // attributes stayed behind, it would come back with the digests of b.bin.
  EXPECT_EQ(uint32_t(kDeleteMember), System_TFile::DeleteFile(archive_.handle(), "b.bin"));
  const Bytes added = NoiseBytes(4000, 10);
  // d.bin has no attributes in the fixture, so the values checked for it below must have been
  // computed while it was written.
  ASSERT_TRUE(Put(archive_.handle(), "d.bin", added, kSectors));
  ASSERT_TRUE(CloseAndReopen());

  ArchiveRef ref(back_.handle());
  const std::pair<const char*, const Bytes*> expected[] = {
      {"a.bin", &data[0]}, {"c.bin", &data[2]}, {"d.bin", &added}};
  for (const auto& member : expected) {
    SCOPED_TRACE(member.first);
    BlockEntry e;
    int32_t index = -1;
    ASSERT_TRUE(FindArchiveMember(ref.get(), member.first, &e, &index));
    uint8_t md5[16];
    Korvath::Tavrak::Md5Digest(md5, member.second->data(), member.second->size());
    EXPECT_EQ(0, std::memcmp(md5, e.md5, 16));
    EXPECT_EQ(static_cast<uint32_t>(crc32(0, member.second->data(), uInt(member.second->size()))),
              e.crc32);
  }
  Bytes read;
  EXPECT_TRUE(ReadMemberThroughStack(back_.handle(), "d.bin", &read));
  EXPECT_EQ(added, read);
}

// Fills the hash table of a write phase with `count` slots, every one
// taken by a member "f<i>"; the name of `unknown` is not among the known
// names (-1: all known).
void FillHashTable(ArchiveRecord* record, uint32_t count, int64_t unknown) {
  ArrayBuffer<HashEntry>& hashes = record->tables.classic.hashEntries;
  ASSERT_TRUE(hashes.Resize(count));
  // All bits set makes each slot read as empty. The entries of the archive's own members are
  // dropped with it, so afterwards only the "f<i>" names can be found.
  std::memset(hashes.data(), 0xFF, count * sizeof(HashEntry));
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i);
    BlockEntry e = {};
    // UINT64_MAX stands for an entry without a place in the file, so the made-up members claim no
    // space.
    e.offset = UINT64_MAX;
    e.flags = kFlagExists;
    const uint32_t index = static_cast<uint32_t>(record->tables.classic.blockEntries.size());
    ASSERT_TRUE(CreateHashEntry(record, name.c_str(), e, index));
    if (int64_t(i) != unknown) {
      ASSERT_TRUE(AddKnownName(record, name.c_str(), int32_t(index)));
    }
  }
}

// A new member needs a free slot, and in a full table that means growing it. Entries can be placed
// in a larger table only by hashing their names again, so one unknown name forbids the growth and
// the creation must fail.
TEST_F(ArchiveWrite, CreateInAFullTableGrowsItUnlessANameIsUnknown) {
  for (int64_t unknown : {int64_t(-1), int64_t(77)}) {
    SCOPED_TRACE(unknown);
    MemoryArchive archive;
    ASSERT_TRUE(archive.Open(Listed({DataMember("a.txt", Text("a"))}), kWritable));
    ArchiveRef ref(archive.handle(), true);
    ASSERT_TRUE(BeginWrite(ref.get()));
    FillHashTable(ref.get(), 4096, unknown);
    const ArrayBuffer<HashEntry>& hashes = ref->tables.classic.hashEntries;
    ASSERT_EQ(4096u, hashes.size());
    HTFILE file = nullptr;
    const bool created = TFileCreateFile("x.bin", 0, archive.handle(), 0, &file);
    EXPECT_EQ(unknown < 0, created);
    // `file` is still null when the creation failed, and closing it is expected to succeed then as
    // well.
    EXPECT_TRUE(TFileCloseFile(file));
    // Growth goes from 4096 slots to 65536, sixteen times as many.
    EXPECT_EQ(unknown < 0 ? 65536u : 4096u, hashes.size());
    BlockEntry e;
    int32_t index = -1;
    EXPECT_EQ(created, FindArchiveMember(ref.get(), "x.bin", &e, &index));
    EXPECT_TRUE(FindArchiveMember(ref.get(), "f4095", &e, &index));
    // Found in both rounds. A lookup hashes the name it is given, so it does not depend on the
    // known names, and the refused growth must have left the table as it was.
    EXPECT_TRUE(FindArchiveMember(ref.get(), "f77", &e, &index));
  }
}

// A lookup stops at an empty slot. Emptying a slot whose neighbour is taken could therefore hide
// entries stored behind it, and such a slot is marked deleted instead.
TEST_F(ArchiveWrite, RemovedSlotIsEmptyBeforeAnEmptySlotElseDeleted) {
  for (bool nextTaken : {false, true}) {
    SCOPED_TRACE(nextTaken);
    MemoryArchive archive;
    ASSERT_TRUE(archive.Open(Listed({DataMember("a.txt", Text("a"))}), kWritable));
    ArchiveRef ref(archive.handle(), true);
    ASSERT_TRUE(BeginWrite(ref.get()));
    ArrayBuffer<HashEntry>& hashes = ref->tables.classic.hashEntries;
    ASSERT_TRUE(hashes.Resize(16));
    std::memset(hashes.data(), 0xFF, 16 * sizeof(HashEntry));
    BlockEntry e = {};
    e.offset = UINT64_MAX;
    e.flags = kFlagExists;
    const uint32_t index = static_cast<uint32_t>(ref->tables.classic.blockEntries.size());
    ASSERT_TRUE(CreateHashEntry(ref.get(), "x.txt", e, index));
    // The table has 16 slots, so the low four bits of the hash give the first slot to try. It is
    // free here, and x.txt must land in it.
    const uint32_t slot = HashString("x.txt", kHashTableIndex) & 15;
    ASSERT_EQ(index, hashes[slot].blockIndex);
    // The mask wraps the neighbour of slot 15 round to slot 0. The entry is made up and only has
    // to count as taken without matching x.txt.
    if (nextTaken) hashes[(slot + 1) & 15] = {1, 2, 0, 0, 0, 0};
    EXPECT_TRUE(RemoveMember(ref.get(), "x.txt"));
    EXPECT_EQ(nextTaken ? kHashEntryDeleted : kHashEntryEmpty, hashes[slot].blockIndex);
    // Only the exists flag goes; the block entry stays at its index, so the indexes of other
    // entries remain valid until compaction.
    EXPECT_EQ(0u, ref->tables.classic.blockEntries[index].flags & kFlagExists);
    EXPECT_FALSE(RemoveMember(ref.get(), "x.txt"));
    // The probe passes a deleted slot to a member behind it.
    if (nextTaken) {
      // With the neighbour empty again, the new entry must take the deleted slot itself and not
      // the free one after it.
      hashes[(slot + 1) & 15].blockIndex = kHashEntryEmpty;
      ASSERT_TRUE(CreateHashEntry(ref.get(), "x.txt", e, index + 1));
      EXPECT_EQ(index + 1, hashes[slot].blockIndex);
    }
  }
}

TEST_F(ArchiveWrite, OffsetsAbove4GBNeedAHiBlockTableWhichVersion0Lacks) {
  for (uint16_t version : {0, 1}) {
    SCOPED_TRACE(version);
    FixtureOptions o;
    o.version = version;
    MemoryArchive archive;
    ASSERT_TRUE(archive.Open(Listed({DataMember("a.txt", Text("a"))}, o), kWritable));
    {
      ArchiveRef ref(archive.handle(), true);
      ASSERT_TRUE(BeginWrite(ref.get()));
      BlockEntry e;
      int32_t index = -1;
      ASSERT_TRUE(FindArchiveMember(ref.get(), "a.txt", &e, &index));
      // Adds 1 to the high word and leaves the low 32 bits alone: an offset of 32 becomes
      // 4294967328. Writing only the low half would name a place that looks valid but is wrong.
      ref->tables.classic.blockEntries[index].offset += 1ull << 32;
    }
    // Version 0 has no field for the high words, so its close must report failure. Version 1
    // succeeds by way of the hi-block table.
    EXPECT_EQ(version != 0, TFileCloseArchive(archive.handle()));
    const Bytes written = HostBytes(archive);
    if (version == 0) {
      // Never a header that names the wrong offsets: the magic stays zero.
      EXPECT_EQ(0u, Get32(written, 0));
    } else {
      TvkHeader header;
      ASSERT_TRUE(ParseHeader(written.data(), written.size(), &header));
      EXPECT_NE(0u, header.hiBlockTableOffset);
      // The high words come back with the tables.
      MemoryArchive back;
      ASSERT_TRUE(back.Open(written, 0x800));
      ArchiveRef ref(back.handle());
      BlockEntry e;
      int32_t index = -1;
      ASSERT_TRUE(FindArchiveMember(ref.get(), "a.txt", &e, &index));
      EXPECT_EQ(1u, e.offset >> 32);
    }
  }
}

TEST_F(ArchiveWrite, AnIncompleteListfileKeepsEveryMember) {
  const std::vector<std::string> listed = {"a.txt"};
  // hidden.txt is stored but not listed, so its name is unknown to the writer and the hash table
  // cannot be rebuilt from names. The table is kept instead, and the member can still be found by
  // its name.
  ASSERT_TRUE(Open(
      Listed({DataMember("a.txt", Text("a")), DataMember("hidden.txt", Text("h"))}, {}, &listed)));
  ASSERT_TRUE(Put(archive_.handle(), "b.txt", Text("b"), kSectors));
  ASSERT_TRUE(CloseAndReopen());
  EXPECT_EQ("a", LoadText(back_.handle(), "a.txt"));
  EXPECT_EQ("h", LoadText(back_.handle(), "hidden.txt"));
  EXPECT_EQ("b", LoadText(back_.handle(), "b.txt"));
}

TEST_F(ArchiveWrite, DeleteFileRemovesLooseFilesOfADirectoryArchive) {
  TestSupport::TempFolder folder;
  const std::string loose = folder.Utf8() + "\\x.txt";
  ASSERT_TRUE(WriteHostFile(loose, Text("x")));
  HTARCHIVE h = 0;
  ASSERT_TRUE(TFileOpenArchive(folder.Utf8().c_str(), 1, 0x10, &h));
  EXPECT_EQ(uint32_t(kDeleteDiskFile), System_TFile::DeleteFile(h, "x.txt"));
  EXPECT_FALSE(Exists(loose));
  // The same call fails the second time, because the loose file is gone and no member has that
  // name.
  EXPECT_EQ(uint32_t(kDeleteFailed), System_TFile::DeleteFile(h, "x.txt"));
  EXPECT_TRUE(TFileCloseArchive(h));
}

// Disk archives: the side file and what an interrupted write leaves.
class DiskWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.Utf8() + "\\w.tvk";
    original_ = Listed({DataMember("keep.txt", Text("keep")),
                        DataMember("big.bin", NoiseBytes(30000, 11), MemberStorage::kSectored)});
    ASSERT_TRUE(WriteHostFile(path_, original_));
  }
  // Opens the archive writable and makes its changes.
  HTARCHIVE Change() {
    // Returns with the write phase open: the side file exists and the magic is zero. The caller
    // has to close the handle. EXPECT is used since an ASSERT cannot leave a function that returns
    // a value.
    HTARCHIVE h = 0;
    EXPECT_TRUE(TFileOpenArchive(path_.c_str(), 1, kWritable, &h));
    EXPECT_TRUE(Put(h, "new.bin", NoiseBytes(10000, 12), kSectors));
    EXPECT_TRUE(Put(h, "raw.bin", NoiseBytes(3000, 13), kRaw));
    EXPECT_EQ(uint32_t(kDeleteMember), System_TFile::DeleteFile(h, "keep.txt"));
    return h;
  }
  // Opens `path` (which applies its side file) and expects the original
  // archive, byte for byte.
  void ExpectOriginal(const std::string& path) {
    HTARCHIVE h = 0;
    // The open itself does the restoring, so it comes before every check. The side file must be
    // gone afterwards, or the next open would apply it again.
    ASSERT_TRUE(TFileOpenArchive(path.c_str(), 1, 0x800, &h));
    EXPECT_FALSE(Exists(path + ".writeCacheBackup"));
    EXPECT_EQ("keep", LoadText(h, "keep.txt"));
    EXPECT_EQ("<fail>", LoadText(h, "new.bin"));
    EXPECT_TRUE(TFileCloseArchive(h));
    // Compares whole files, so bytes appended by the interrupted write and left behind would show
    // up too.
    EXPECT_TRUE(ReadHostFile(path) == original_);
  }

  TestSupport::TempFolder folder_;
  std::string path_;
  Bytes original_;
};

TEST_F(DiskWrite, EveryFailedWriteOfTheCloseLeavesTheOldArchiveWhole) {
  using Korvath::File::FaultLayer;
  uint32_t failures = 0;
  // Each round fails a later write of the close. The first round in which the close succeeds has
  // passed the last write and ends the loop; 100 is only an upper bound.
  for (uint32_t failAt = 1; failAt < 100; ++failAt) {
    SCOPED_TRACE(failAt);
    // Every round starts from the same bytes, whatever the round before left in the file.
    ASSERT_TRUE(WriteHostFile(path_, original_));
    const HTARCHIVE h = Change();
    EXPECT_TRUE(Exists(path_ + ".writeCacheBackup"));
    bool closed;
    {
      // Pushed after Change, so the members' own writes go through and the count starts with the
      // close. The block ends before the next open, whose restoring writes must not fail.
      FaultLayer fault;
      ASSERT_TRUE(fault.Push());
      fault.FailCalls(Korvath::File::OP_WRITE_AT, Korvath::File::FILE_ERROR_DISK_FULL, 112, failAt,
                      1, "w.tvk");
      closed = TFileCloseArchive(h);
    }
    if (closed) {
      // Past the last write: the new archive, and no side file.
      EXPECT_FALSE(Exists(path_ + ".writeCacheBackup"));
      HTARCHIVE back = 0;
      ASSERT_TRUE(TFileOpenArchive(path_.c_str(), 1, 0x800, &back));
      Bytes data;
      EXPECT_TRUE(ReadMemberThroughStack(back, "new.bin", &data));
      EXPECT_EQ(NoiseBytes(10000, 12), data);
      EXPECT_TRUE(ReadMemberThroughStack(back, "raw.bin", &data));
      EXPECT_EQ(NoiseBytes(3000, 13), data);
      EXPECT_EQ("<fail>", LoadText(back, "keep.txt"));
      EXPECT_TRUE(TFileCloseArchive(back));
      break;
    }
    ++failures;
    EXPECT_TRUE(Exists(path_ + ".writeCacheBackup"));
    // The next open by path restores the old archive from the side file.
    ExpectOriginal(path_);
  }
  // The listfile, the two tables and the header, each write failed in turn.
  EXPECT_GE(failures, 4u);
}

TEST_F(DiskWrite, AFailedSizeOrFlushAtTheEndKeepsTheSideFile) {
  using Korvath::File::FaultLayer;
  // Here every write has succeeded and the new header is already in the file. The close must still
  // report failure, since neither the size nor the data on disk is certain, and the next open goes
  // back to the old archive.
  for (uint32_t op : {Korvath::File::OP_SET_SIZE, Korvath::File::OP_FLUSH}) {
    SCOPED_TRACE(op);
    ASSERT_TRUE(WriteHostFile(path_, original_));
    const HTARCHIVE h = Change();
    bool closed;
    {
      FaultLayer fault;
      ASSERT_TRUE(fault.Push());
      fault.FailCalls(op, Korvath::File::FILE_ERROR_DISK_FULL, 112, 1, 0, "w.tvk");
      closed = TFileCloseArchive(h);
    }
    EXPECT_FALSE(closed);
    ExpectOriginal(path_);
  }
}

TEST_F(DiskWrite, AWriterCutOffMidWayIsUndoneAtTheNextOpen) {
  const HTARCHIVE h = Change();
  // What a crash would leave: the host and side file as they are now.
  TestSupport::TempFolder copy;
  const std::string copied = copy.Utf8() + "\\w.tvk";
  // Both files are read while the writer is still open; a close that succeeds removes the side
  // file and finishes the host.
  const Bytes host = ReadHostFile(path_), side = ReadHostFile(path_ + ".writeCacheBackup");
  ASSERT_FALSE(host.empty());
  ASSERT_FALSE(side.empty());
  EXPECT_NE(original_, host);
  EXPECT_EQ(0u, Get32(host, 0));  // the magic is zeroed meanwhile
  ASSERT_TRUE(WriteHostFile(copied, host));
  ASSERT_TRUE(WriteHostFile(copied + ".writeCacheBackup", side));
  // Ends the real writer normally. Only the copy plays the interrupted archive.
  EXPECT_TRUE(TFileCloseArchive(h));
  ExpectOriginal(copied);
}

TEST_F(DiskWrite, WithoutSpecialMembersTheTablesAreBackedUp) {
  // Without a listfile or attributes, LowestSpecialOffset finds nothing and the backup's start has
  // to come from the table offsets.
  TvkFixtureBuilder builder;
  builder.Add(DataMember("keep.txt", Text("keep")));
  // Replaces the archive from SetUp, because ExpectOriginal compares against `original_`.
  original_ = builder.Build();
  ASSERT_TRUE(WriteHostFile(path_, original_));
  HTARCHIVE h = 0;
  ASSERT_TRUE(TFileOpenArchive(path_.c_str(), 1, kWritable, &h));
  // Appends start where the old tables are.
  ASSERT_TRUE(Put(h, "new.bin", NoiseBytes(5000, 3), kSectors));
  TestSupport::TempFolder copy;
  const std::string copied = copy.Utf8() + "\\w.tvk";
  ASSERT_TRUE(WriteHostFile(copied, ReadHostFile(path_)));
  ASSERT_TRUE(
      WriteHostFile(copied + ".writeCacheBackup", ReadHostFile(path_ + ".writeCacheBackup")));
  EXPECT_TRUE(TFileCloseArchive(h));
  ExpectOriginal(copied);
}

TEST_F(DiskWrite, AMemberWhoseWriteFailedIsNeitherKeptNorListed) {
  using Korvath::File::FaultLayer;
  HTARCHIVE h = 0;
  ASSERT_TRUE(TFileOpenArchive(path_.c_str(), 1, kWritable, &h));
  for (uint32_t flags : {kRaw, kSectors}) {
    const std::string name = flags ? "bad-sectors.bin" : "bad-raw.bin";
    HTFILE file = nullptr;
    ASSERT_TRUE(TFileCreateFile(name.c_str(), 3000, h, flags, &file));
    const Bytes data = NoiseBytes(3000, 4);
    {
      FaultLayer fault;
      ASSERT_TRUE(fault.Push());
      fault.FailCalls(Korvath::File::OP_WRITE_AT, Korvath::File::FILE_ERROR_DISK_FULL, 112, 1, 0,
                      "w.tvk");
      // The result is not checked, as the failure may show up only later. The close has to report
      // it in either case.
      TFileWriteFile(file, data.data(), uint32_t(data.size()));
      EXPECT_FALSE(TFileCloseFile(file));
    }
  }
  // Runs after the fault is gone: a failed member must not spoil the write phase for those that
  // follow.
  ASSERT_TRUE(Put(h, "good.bin", Text("good"), kRaw));
  ASSERT_TRUE(TFileCloseArchive(h));
  HTARCHIVE back = 0;
  ASSERT_TRUE(TFileOpenArchive(path_.c_str(), 1, 0x800, &back));
  EXPECT_EQ("<fail>", LoadText(back, "bad-raw.bin"));
  EXPECT_EQ("<fail>", LoadText(back, "bad-sectors.bin"));
  EXPECT_EQ("good", LoadText(back, "good.bin"));
  EXPECT_EQ("big.bin\r\ngood.bin\r\nkeep.txt\r\n", LoadText(back, "(listfile)"));
  EXPECT_TRUE(TFileCloseArchive(back));
}

TEST_F(DiskWrite, WithoutASideFileNothingIsChanged) {
  using Korvath::File::FaultLayer;
  HTARCHIVE h = 0;
  ASSERT_TRUE(TFileOpenArchive(path_.c_str(), 1, kWritable, &h));
  {
    FaultLayer fault;
    ASSERT_TRUE(fault.Push());
    // Matches the side file only, so writes to the archive would succeed. BeginWrite must give up
    // before it makes any.
    fault.FailCalls(Korvath::File::OP_WRITE_AT, Korvath::File::FILE_ERROR_DISK_FULL, 112, 1, 0,
                    ".writeCacheBackup");
    EXPECT_FALSE(Put(h, "new.bin", NoiseBytes(100, 1), kSectors));
  }
  // The phase never began, so there is no close callback to run, and the close succeeds without
  // writing.
  EXPECT_TRUE(TFileCloseArchive(h));
  ExpectOriginal(path_);
}

TEST_F(DiskWrite, DamagedSideFilesAreDroppedAndTheArchiveLeftAsItIs) {
  const HTARCHIVE h = Change();
  // Has to be read before the close, which removes the side file when it succeeds.
  const Bytes side = ReadHostFile(path_ + ".writeCacheBackup");
  EXPECT_TRUE(TFileCloseArchive(h));
  const Bytes written = ReadHostFile(path_);
  ASSERT_FALSE(side.empty());
  // A side file that does not match its digest or its size is not applied.
  std::vector<Bytes> damaged;
  // One byte each from the archive's offset, the header length, the header copy (32 bytes of
  // descriptor, then 8 more) and the digest at the end. XOR with a non-zero value always changes
  // the byte.
  for (size_t at : {size_t(0), size_t(8), size_t(40), side.size() - 1}) {
    Bytes d = side;
    d[at] ^= 0x5A;
    damaged.push_back(d);
  }
  // One byte short, so the lengths in the descriptor no longer agree with the file's size.
  damaged.push_back(Bytes(side.begin(), side.end() - 1));
  for (const Bytes& d : damaged) {
    ASSERT_TRUE(WriteHostFile(path_ + ".writeCacheBackup", d));
    HTARCHIVE back = 0;
    ASSERT_TRUE(TFileOpenArchive(path_.c_str(), 1, 0x800, &back));
    // keep.txt was deleted by the finished write. If it could be loaded again, the damaged side
    // file would have been applied.
    EXPECT_EQ("<fail>", LoadText(back, "keep.txt"));
    EXPECT_TRUE(TFileCloseArchive(back));
    EXPECT_FALSE(Exists(path_ + ".writeCacheBackup"));
    EXPECT_TRUE(ReadHostFile(path_) == written);
  }
}

}  // namespace
}  // namespace System_TFile
