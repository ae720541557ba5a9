// Hostile archives end in a clean error or a read, never in an allocation of
// what they declare. Their peak memory is reported by
// scripts/bench-memory.sh, not asserted here.
#include "archive/tests/hostile_archives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/open/archive_open.h"
#include "archive/special/listfile.h"
#include "archive/tests/stack_reader.h"
#include "tests/support/temp_folder.h"

namespace ArchiveTest {
namespace {

using namespace System_TFile;

struct Expected {
  HostileCase which;
  bool opened;
  bool readPiece;
  bool loaded;
};

TEST(HostileArchives, EachCaseFailsCleanlyOrReads) {
  const Expected cases[] = {
      // Table counts beyond what the archive's bytes and hash slots allow:
      // the load fails, so the open with table loading does.
      {HostileCase::kHashTableOf2To24, false, false, false},
      {HostileCase::kBlockTableOf2To23, false, false, false},
      // A single unit whose stored bytes cannot decode to its size.
      {HostileCase::kSingleUnitZlib400MB, true, false, false},
      {HostileCase::kSingleUnitBzip2288MB, true, false, false},
      // The BET is refused and the classic tables serve.
      {HostileCase::kBetOf2To24, true, true, true},
      // A sector table that cannot lie in the member's stored bytes.
      {HostileCase::kSectorTableOf2To27, true, false, false},
      // One name, listed once.
      {HostileCase::kListfileOfOneName, true, true, true},
      {HostileCase::kShippedMember, true, true, true},
  };
  TestSupport::TempFolder folder;
  for (const Expected& c : cases) {
    const HostileArchive archive = BuildHostileArchive(c.which, false);
    SCOPED_TRACE(archive.label);
    const std::string path = folder.Utf8() + "\\hostile.tvk";
    ASSERT_TRUE(WriteHostFile(path, archive.host));
    Korvath::Tavrak::ClearLastError();
    const HostileOutcome outcome = ExerciseHostileArchive(path, archive);
    EXPECT_EQ(c.opened, outcome.opened);
    EXPECT_EQ(c.readPiece, outcome.readPiece);
    EXPECT_EQ(c.loaded, outcome.loaded);
    // Every failure is recorded.
    if (!c.opened || !c.loaded) {
      EXPECT_NE(0, Korvath::Tavrak::LastError().message[0]);
    }
  }
}

TEST(HostileArchives, OtherMembersOfAnArchiveWithABadUnitStillRead) {
  const HostileArchive archive = BuildHostileArchive(HostileCase::kSingleUnitZlib400MB, false);
  MemoryArchive opened;
  ASSERT_TRUE(opened.Open(archive.host, 0x800));
  Bytes data;
  EXPECT_TRUE(ReadMemberThroughStack(opened.handle(), "data\\file1.bin", &data));
  EXPECT_EQ(PatternBytes(6100, 2), data);
  EXPECT_FALSE(ReadMemberThroughStack(opened.handle(), "unit.bin", &data, 4096));
}

TEST(HostileArchives, ARepeatedListfileNameIsKnownOnce) {
  const HostileArchive archive = BuildHostileArchive(HostileCase::kListfileOfOneName, false);
  MemoryArchive opened;
  ASSERT_TRUE(opened.Open(archive.host, 0x800));
  ArchiveRecord* record = GetArchivePtr(true, opened.handle());
  ASSERT_NE(nullptr, record);
  AcquireListfile(record);
  std::vector<std::string> members;
  for (const KnownName& k : record->knownNames.list)
    if (k.blockIndex >= 0) members.push_back(k.name);
  EXPECT_EQ(std::vector<std::string>{"a"}, members);
  ReleaseListfile(record);
  ArchiveRecord::Release(record);
}

}  // namespace
}  // namespace ArchiveTest
