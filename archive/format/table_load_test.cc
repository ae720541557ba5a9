/*
 * Runs the table load against small archives built in memory. Build makes the archive, locates its
 * header and wires the read callback to the host bytes; each test then damages the header, the
 * bytes or the callbacks before calling InitializeTables. The tests check the debug text, the
 * recorded error, the number of reads and repairs, and which kind of table ends up present.
 */
#include "archive/format/table_load.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/base/error.h"
#include "archive/format/tvk_cipher.h"
#include "archive/tests/tvk_fixture_builder.h"

namespace System_TFile {
namespace {

using ArchiveTest::Bytes;
using ArchiveTest::FixtureLayout;
using ArchiveTest::FixtureOptions;
using ArchiveTest::TvkFixtureBuilder;

// The read callback set by Build keeps a pointer to this object, so it must stay where it is, and
// must not be copied, while io is in use.
struct Loaded {
  Bytes host;
  FixtureLayout layout;
  HeaderSearchResult located;
  int reads = 0;
  TableReadIo io;
};

void Build(FixtureOptions options, Loaded* l) {
  TvkFixtureBuilder builder(options);
  builder.Add({"x.txt", ArchiveTest::PatternBytes(500, 1)});
  builder.Add({"y.txt", ArchiveTest::PatternBytes(900, 2), ArchiveTest::MemberStorage::kSectored});
  l->host = builder.Build(&l->layout);
  HeaderSearchIo search;
  // The header search gets a byte count: 0 past the end, and a short count when the request runs
  // over it. The table read further down is all or nothing instead.
  search.read = [l](uint64_t offset, void* buffer, uint32_t size) -> int64_t {
    if (offset >= l->host.size()) return 0;
    uint64_t n = std::min<uint64_t>(size, l->host.size() - offset);
    std::memcpy(buffer, l->host.data() + offset, n);
    return int64_t(n);
  };
  ASSERT_TRUE(LocateArchiveHeader(search, l->host.size(), 0, &l->located));
  l->io.read = [l](uint64_t offset, void* buffer, uint32_t size) {
    // Counted before the range check, so failed reads count too.
    ++l->reads;
    if (offset > l->host.size() || size > l->host.size() - offset) return false;
    std::memcpy(buffer, l->host.data() + offset, size);
    return true;
  };
  l->io.archivePath = "C:\\games\\t.tvk";
  // Off by default, so a digest mismatch fails at once; the digest test sets this itself.
  l->io.noRepair = true;
}

// The debug text arrives on stderr, so the load must run between the two capture calls. The load's
// result goes out through ok because the text is the return value.
std::string LoadCapturingStderr(Loaded& l, uint32_t flags, ArchiveTables* tables, bool* ok) {
  testing::internal::CaptureStderr();
  *ok = InitializeTables(l.located, l.host.size(), flags, l.io, tables);
  return testing::internal::GetCapturedStderr();
}

TEST(TableLoad, EachFailingTableWritesItsText) {
  struct Case {
    const char* what;
    // A plain function pointer, so the damage lambdas cannot capture; they reach everything
    // through their argument.
    void (*damage)(Loaded&);
    const char* text;
  } cases[] = {
      {"no block entries", [](Loaded& l) { l.located.header.blockEntryCount = 0; },
       "Unable to read archive hash/block table: \"C:\\games\\t.tvk\"\n"},
      {"spans that cannot hold the counts", [](Loaded& l) { l.located.header.blockEntryCount = 1; },
       "Unable to read archive hash/block table: \"C:\\games\\t.tvk\"\n"},
      {"hash table unreadable",
       [](Loaded& l) {
         // The working callback is copied out before it is replaced; the new one forwards to the
         // copy and fails only for the read that starts at the chosen table.
         auto read = l.io.read;
         uint64_t at = l.layout.hashTableOffset;
         l.io.read = [read, at](uint64_t offset, void* buffer, uint32_t size) {
           return offset != at && read(offset, buffer, size);
         };
       },
       "Unable to read archive hash table: \"C:\\games\\t.tvk\"\n"},
      {"block table unreadable",
       [](Loaded& l) {
         auto read = l.io.read;
         uint64_t at = l.layout.blockTableOffset;
         l.io.read = [read, at](uint64_t offset, void* buffer, uint32_t size) {
           return offset != at && read(offset, buffer, size);
         };
       },
       "Unable to read archive block table: \"C:\\games\\t.tvk\"\n"},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case, since the damage alters the header or the callbacks.
    Loaded l;
    Build({}, &l);
    c.damage(l);
    ArchiveTables tables;
    bool ok = true;
    EXPECT_EQ(c.text, LoadCapturingStderr(l, 0, &tables, &ok)) << c.what;
    EXPECT_FALSE(ok) << c.what;
    EXPECT_TRUE(tables.initialised);
    // The reset form keeps one hash entry, and that is why the second load below returns true.
    EXPECT_EQ(1u, tables.classic.hashEntries.size());
    // Later loads do not retry: the reset tables count as present.
    int reads = l.reads;
    EXPECT_TRUE(InitializeTables(l.located, l.host.size(), 0, l.io, &tables));
    EXPECT_EQ(reads, l.reads);
  }
}

// The hash and block tables load normally here; the failure comes at the last step and must still
// undo the whole load.
TEST(TableLoad, HiBlockFailureWritesItsText) {
  FixtureOptions options;
  options.hiBlock = true;
  Loaded l;
  Build(options, &l);
  auto read = l.io.read;
  uint64_t at = l.layout.hiBlockOffset;
  l.io.read = [read, at](uint64_t offset, void* buffer, uint32_t size) {
    return offset != at && read(offset, buffer, size);
  };
  ArchiveTables tables;
  bool ok = true;
  EXPECT_EQ("Unable to read extended block table: \"C:\\games\\t.tvk\"\n",
            LoadCapturingStderr(l, 0, &tables, &ok));
  EXPECT_FALSE(ok);
}

TEST(TableLoad, StreamedTablesMustBeLocal) {
  Loaded l;
  Build({}, &l);
  l.io.streamed = true;
  l.io.isLocal = [](uint64_t, uint64_t) { return false; };
  ArchiveTables tables;
  EXPECT_FALSE(InitializeTables(l.located, l.host.size(), 0, l.io, &tables));
  EXPECT_EQ(2100u, Korvath::Tavrak::LastError().code);
  EXPECT_STREQ("InitializeTables - not local", Korvath::Tavrak::LastError().message);
  // Locality is asked before the first read, so a refusal costs no reads at all.
  EXPECT_EQ(0, l.reads);
}

TEST(TableLoad, DigestFailureIsRepairedOnceUnlessRepairIsOff) {
  FixtureOptions options;
  options.version = 3;
  options.tableDigests = true;
  for (bool noRepair : {true, false}) {
    Loaded l;
    Build(options, &l);
    const Bytes good = l.host;
    // One flipped bit in the block table is enough to break its digest, while the hash table
    // before it still passes.
    l.host[l.layout.blockTableOffset + 3] ^= 0x10;
    int repairs = 0;
    l.io.noRepair = noRepair;
    l.io.repairTable = [&](TableKind kind, uint64_t offset, uint32_t size) {
      ++repairs;
      EXPECT_EQ(TableKind::kBlock, kind);
      EXPECT_EQ(l.layout.blockTableOffset, offset);
      // The read callback looks at l.host on each call, so restoring the bytes here is what the
      // second read sees.
      l.host = good;
      return true;
    };
    ArchiveTables tables;
    testing::internal::CaptureStderr();
    bool ok = InitializeTables(l.located, l.host.size(), 0, l.io, &tables);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(!noRepair, ok);
    // With repair allowed, one call is enough: the re-read bytes match the digest and the loop
    // ends.
    EXPECT_EQ(noRepair ? 0 : 1, repairs);
  }
}

TEST(TableLoad, HetAndBetOnlyForReadOnlyArchivesThatAskForThem) {
  FixtureOptions options;
  options.version = 3;
  options.hetBet = true;
  Loaded l;
  Build(options, &l);
  struct Case {
    uint32_t flags;
    bool het;
  } cases[] = {
      {0, false}, {kArchiveUseHetBet, true}, {kArchiveUseHetBet | kArchiveWritable, false}};
  for (const Case& c : cases) {
    // Fresh tables for each case; once initialised is set, a second load would return early and
    // ignore the new flags.
    ArchiveTables tables;
    ASSERT_TRUE(InitializeTables(l.located, l.host.size(), c.flags, l.io, &tables));
    EXPECT_EQ(c.het, tables.het != nullptr) << c.flags;
    EXPECT_EQ(!c.het, tables.classic.blockEntries.size() == 2) << c.flags;
  }
}

TEST(TableLoad, HetAndBetAreBuiltFromTheClassicTables) {
  Loaded l;
  Build({}, &l);
  ArchiveTables tables;
  ASSERT_TRUE(InitializeTables(l.located, l.host.size(), kArchiveUseHetBet, l.io, &tables));
  // The flag alone gives no HET table for this archive; the load fell back to the classic tables,
  // which the build below needs.
  ASSERT_FALSE(tables.het);
  const char* names[] = {"x.txt", "y.txt", "(listfile)"};
  ASSERT_TRUE(BuildHetBetFromClassic(names, 3, kArchiveUseHetBet, &tables));
  ASSERT_TRUE(tables.het && tables.bet);
  EXPECT_TRUE(tables.classic.blockEntries.empty());
  // Block index 1 is y.txt, the second member added, found although the case differs. "(listfile)"
  // was passed as a name but has no member, so its lookup gives -1 and the build still succeeds.
  int64_t index = HetLookup(*tables.het, HashName64("Y.TXT"), *tables.bet);
  ASSERT_EQ(1, index);
  BlockEntry e;
  ASSERT_TRUE(BetGetEntry(*tables.bet, 1, &e));
  EXPECT_EQ(900u, e.memberSize);
  EXPECT_EQ(-1, HetLookup(*tables.het, HashName64("(listfile)"), *tables.bet));
}

}  // namespace
}  // namespace System_TFile
