/*
 * Checks when opening a classic-table archive also gives it HET and BET tables. A small archive is
 * built in memory, opened with differing flags and listfiles, and its record inspected for the two
 * tables. The members are then read by name, so a build that loses one, or a refusal that breaks
 * the classic lookup, shows up as a failed read.
 */
#include <gtest/gtest.h>

#include <string>

#include "archive/open/archive_open.h"
#include "archive/open/archive_record.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"

namespace ArchiveTest {
namespace {

using namespace System_TFile;

// An archive of classic tables with three members, two of them listed
// unless `listAll`.
Bytes ClassicArchive(bool listAll) {
  TvkFixtureBuilder builder;
  builder.Add(DataMember("a.txt", PatternBytes(300, 1)));
  builder.Add(DataMember("dir\\b.bin", PatternBytes(5000, 2), MemberStorage::kSectored));
  builder.Add(DataMember("c.bin", PatternBytes(700, 3)));
  std::vector<std::string> names = {"a.txt", "dir\\b.bin"};
  // Without this name the listfile misses a member that the archive does hold, which must stop the
  // build.
  if (listAll) names.push_back("c.bin");
  builder.Add(DataMember("(listfile)", ListfileBytes(names)));
  return builder.Build();
}

TEST(ClassicTables, ReadOnlyArchivesAskingForHetAndBetGetThemBuiltFromAFullListfile) {
  const struct {
    const char* name;
    bool listAll;
    uint32_t flags;
    // Whether both tables must exist after the load; one alone fails the case.
    bool built;
  } cases[] = {
      {"listfile names every member", true, ARCHIVE_USE_HET_BET, true},
      {"a member missing from the listfile", false, ARCHIVE_USE_HET_BET, false},
      {"writable", true, ARCHIVE_USE_HET_BET | ARCHIVE_WRITABLE, false},
      {"not asked", true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryArchive archive;
    ASSERT_TRUE(archive.Open(ClassicArchive(c.listAll), c.flags | ARCHIVE_LOAD_TABLES));
    {
      // The reference lives only in this block, so it is gone before the members are read through
      // the handle.
      ArchiveRef ref(archive.handle());
      ASSERT_TRUE(ref);
      ASSERT_TRUE(LoadArchiveTables(ref.get()));
      EXPECT_EQ(c.built, ref->tables.het != nullptr);
      EXPECT_EQ(c.built, ref->tables.bet != nullptr);
    }
    // Every member stays readable, the listfile too.
    for (const char* name : {"a.txt", "dir\\b.bin", "c.bin", "(listfile)"}) {
      Bytes data;
      EXPECT_TRUE(ReadMemberThroughStack(archive.handle(), name, &data)) << name;
    }
  }
}

}  // namespace
}  // namespace ArchiveTest
