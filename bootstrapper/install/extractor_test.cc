/*
 * Runs the extractor on small archives built on the spot and compares the error code, the
 * analytics reports and the resulting folder tree. The fixture supplies a temporary folder, a fake
 * platform and controller, and a report table that records into a shared list. Failures come from
 * a fault layer pushed after the old entries and the archive are in place, and popped before the
 * tree is inspected. The link tests place links to a folder beside the destination and check that
 * its content survives; they are skipped where no link can be made.
 */
#include "bootstrapper/install/extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/api/enumerator.h"
#include "archive/api/tfile.h"
#include "archive/open/archive_open.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "bootstrapper/tests/agent_archive.h"
#include "bootstrapper/errors/error_catalog.h"
#include "bootstrapper/errors/exceptions.h"
#include "bootstrapper/tests/bootstrap_fakes.h"
#include "core/file/fault_layer.h"
#include "core/file/file.h"
#include "core/hash/md5.h"
#include "core/base/win32.h"
#include "core/util/scoped_override.h"
#include "tests/support/log_capture.h"
#include "tests/support/host_link.h"
#include "tests/support/temp_folder.h"
#include "ui/strings/string_table.h"

namespace Bootstrapper {
namespace {

using namespace BootstrapTest;

using ArchiveTest::Bytes;
using ArchiveTest::FixtureMember;
using ArchiveTest::MemberStorage;

// The list is a function-level static because the report table holds plain function pointers: a
// lambda converts to one only when it captures nothing, so it needs a place it can reach without
// state.
struct Reports {
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
};

// Records the extraction's analytics reports while it lives.
class ReportScope {
 public:
  // The list is shared, so a nested scope starts empty but also drops what the outer scope had
  // recorded.
  ReportScope() : reports_(GetExtractorReports(), RecordingReports()) { Reports::Lines().clear(); }

 private:
  static ExtractorReports RecordingReports() {
    ExtractorReports reports = GetExtractorReports();
    reports.reportError = [](const std::string& text, const std::string& additional) {
      Reports::Lines().push_back(text + " | " + additional);
    };
    // Code 12 with the text "10" is recorded as "CODE-12 | 10"; an empty additional text leaves a
    // line ending in " | ".
    reports.reportErrorCode = [](int32_t code, const std::string& additional) {
      Reports::Lines().push_back("CODE-" + std::to_string(code) + " | " + additional);
    };
    return reports;
  }

  Korvath::Util::ScopedOverride<ExtractorReports> reports_;
};

// The English message the user sees for an extraction error.
std::string Message(int32_t code, const ExceptionDetails& details) {
  StringTable::Instance().SetLanguage("enUS");
  LoadErrorCatalogs();
  // The text is held in a string of its own, so it outlives the unloading of the catalogs.
  const std::string message = GetBootstrapperErrorMessage(code, details);
  UnloadErrorCatalogs();
  return message;
}

class ExtractorTest : public ::testing::Test {
 protected:
  ExtractorTest() : platform(folder) {
    dest = folder.Utf8() + "\\dest";
    Korvath::File::CreateDirectory(dest.c_str());
  }
  // Closes the handle the fixture opened. A test whose extractor replaces that handle by a view
  // must set archive to 0 first, or it would be closed twice.
  ~ExtractorTest() override {
    if (archive) TFileCloseArchive(archive);
  }

  // Writes the archive file and opens it.
  void Open(const Bytes& bytes) {
    const std::string path = folder.Utf8() + "\\SetupWin.tvk";
    // A test may call Open again, which rewrites the same file, so the archive open on it is
    // closed first.
    if (archive) TFileCloseArchive(archive);
    // Zeroed so that a failure further down does not leave a closed handle for the destructor to
    // close again.
    archive = 0;
    {
      // The inner block ends the stream's life, which flushes and closes the file before the
      // archive is opened from it.
      std::ofstream out(TestSupport::TempFolder::ToWide(path).c_str(),
                        std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    // A failure here returns from Open, not from the test that called it.
    ASSERT_TRUE(TFileOpenArchive(path.c_str(), 0, 0, &archive));
  }

  std::string Path(const std::string& relative) const { return dest + "\\" + relative; }
  void Put(const std::string& relative, const std::string& text) {
    const std::string path = Path(relative);
    Korvath::File::CreateParentDirectory(path.c_str());
    std::ofstream out(TestSupport::TempFolder::ToWide(path).c_str(),
                      std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(TestSupport::TempFolder::ToWide(Path(relative)).c_str(), std::ios::binary);
    // The marker tells a missing file from an empty one, such as a\d.txt of kAgent.
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Every entry below `root` as a sorted list of relative paths; folders end
  // in '\'.
  static std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> out;
    Walk(root, "", &out);
    // The sort makes the result independent of the listing order. It goes by bytes, so "Agent.exe"
    // comes before "a\" in the expected lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  static void Walk(const std::string& root, const std::string& relative,
                   std::vector<std::string>* out) {
    struct Context {
      std::vector<std::pair<std::string, bool>> entries;
    } context;
    // Links are listed, never entered.
    Korvath::File::ForEachEntry((root + "\\" + relative).c_str(), &context,
                                [](const Korvath::File::EntryVisit& v) {
                                  static_cast<Context*>(v.context)->entries.push_back(
                                      {v.name, v.isDirectory != 0 && !v.isReparsePoint});
                                  return true;
                                });
    // The descent waits until the visit has ended. The relative part is empty or ends in '\', so
    // names are simply appended: "a\" and "b" give "a\b", which is walked as "a\b\".
    for (const auto& e : context.entries) {
      const std::string path = relative + e.first;
      out->push_back(e.second ? path + "\\" : path);
      if (e.second) Walk(root, path + "\\", out);
    }
  }

  // Runs Extract and returns the error code it threw, 0 for success, -1 for
  // a stop without error.
  int32_t Run(Extractor& extractor, ExceptionDetails* details = nullptr) {
    try {
      // Exceptions of another type are not caught here and fail the test.
      return extractor.Extract("") ? 0 : -1;
    } catch (const BootstrapperException& e) {
      if (details) *details = e.GetDetails();
      return e.GetCode();
    }
  }

  // Members are built in the order they are declared. The folder has to come before the platform,
  // which is constructed from it.
  TestSupport::TempFolder folder;
  FakePlatform platform;
  FakeController controller;
  ReportScope reports;
  std::string dest;
  System_TFile::HTARCHIVE archive = 0;
};

// The text of a\b\c.txt has a null byte inside, so its length is given: 4 + 1 + 7 = 12. The empty
// a\d.txt covers the case where the extractor creates a file but skips the write.
const Members kAgent = {
    {"Agent.exe", "new agent"},
    {"Agent.7\\Agent.exe", "build seven"},
    {"a\\b\\c.txt", std::string("deep\0content", 12)},
    {"a\\d.txt", ""},
};

TEST_F(ExtractorTest, StagingPathsRenameTheTopLevelEntry) {
  // No archive is needed, because StagingPath works on the name and the destination alone.
  Extractor extractor(dest, 0, controller);
  std::string path;
  ASSERT_TRUE(extractor.StagingPath("Agent.exe", &path));
  EXPECT_EQ(Path("Agent.exe.temp"), path);
  ASSERT_TRUE(extractor.StagingPath("Agent.7/Agent.exe", &path));
  EXPECT_EQ(Path("Agent.7.temp\\Agent.exe"), path);
  ASSERT_TRUE(extractor.StagingPath("a\\b\\c.txt", &path));
  EXPECT_EQ(Path("a.temp\\b\\c.txt"), path);
  // 600 characters do not fit the 520-byte staging buffer. The path still holds the previous
  // result at this point, so the next check shows that a refusal clears it.
  EXPECT_FALSE(extractor.StagingPath(std::string(600, 'x'), &path));
  EXPECT_TRUE(path.empty());
}

TEST_F(ExtractorTest, ExtractionReplacesTheFolderContent) {
  Put("Agent.exe", "old agent");
  // Agent.7 is replaced as a whole, not merged: the old folder becomes trash together with
  // old.txt. keep.txt has no staged counterpart, so the commit leaves it alone.
  Put("Agent.7\\old.txt", "old build file");
  Put("keep.txt", "not in the archive");
  Open(BuildArchive(kAgent));
  Extractor extractor(dest, archive, controller);
  TestSupport::LogCapture log;
  EXPECT_EQ(0, Run(extractor));
  // Four files; the folders Agent.7, a and a\b are not counted.
  EXPECT_EQ(4u, extractor.GetFilesExtracted());
  EXPECT_EQ((std::vector<std::string>{"Agent.7\\", "Agent.7\\Agent.exe", "Agent.exe", "a\\",
                                      "a\\b\\", "a\\b\\c.txt", "a\\d.txt", "keep.txt"}),
            Tree(dest));
  for (const auto& m : kAgent) EXPECT_EQ(m.second, Read(m.first)) << m.first;
  EXPECT_EQ("not in the archive", Read("keep.txt"));
  EXPECT_TRUE(log.Contains("D [Extractor] Extracting file: Agent.exe"));
  EXPECT_TRUE(log.Contains("D [Extractor] Creating directory: a\\b"));
  EXPECT_TRUE(Reports::Lines().empty());

  Korvath::Tavrak::Enumerator* enumerator = nullptr;
  // The empty sub-path opens no view, so the fixture still owns the archive handle. The enumerator
  // belongs to the caller and is closed below.
  ASSERT_TRUE(extractor.OpenEnumerator("", &enumerator));
  EXPECT_TRUE(extractor.Verify(enumerator));
  TFileCloseArchiveEnumerator(enumerator);
}

TEST_F(ExtractorTest, LeftoversOfAnEarlierRunAreRemovedFirst) {
  // Staged entries of an earlier run are deleted, whether file or folder, since nothing says they
  // were complete.
  Put("x.temp", "staged");
  Put("f.temp\\inside.txt", "staged folder");
  Put("y", "current");
  // The live y exists, so its trash is no longer needed and is deleted instead of moved back.
  Put("y.trash", "old trash");
  // A commit cut short left the old entry as trash only: it is kept.
  Put("z.trash", "old live entry");
  Open(BuildArchive({{"Agent.exe", "a"}}));
  Extractor extractor(dest, archive, controller);
  EXPECT_EQ(0, Run(extractor));
  EXPECT_EQ((std::vector<std::string>{"Agent.exe", "y", "z"}), Tree(dest));
  EXPECT_EQ("old live entry", Read("z"));
}

TEST_F(ExtractorTest, AMissingDestinationIsCreated) {
  // Neither folder of this path exists yet. The leftover check accepts that, and staging the first
  // entry creates the missing parents.
  dest = folder.Utf8() + "\\new\\Agent";
  Open(BuildArchive({{"Agent.exe", "a"}, {"Agent.7\\Agent.exe", "b"}}));
  Extractor extractor(dest, archive, controller);
  EXPECT_EQ(0, Run(extractor));
  EXPECT_EQ((std::vector<std::string>{"Agent.7\\", "Agent.7\\Agent.exe", "Agent.exe"}), Tree(dest));
}

TEST_F(ExtractorTest, SubPathExtractsTheViewOfThatFolder) {
  Open(BuildArchive({{"Agent.exe", "top"}, {"sub\\Agent.exe", "inner"}, {"sub\\x\\y.txt", "y"}}));
  Extractor extractor(dest, archive, controller);
  // The extractor closes the handle it was given when it switches to the view, and closes the view
  // itself. The fixture has to forget the handle so that it is not closed a second time.
  archive = 0;  // the view replaced it
  EXPECT_TRUE(extractor.Extract("sub"));
  // Names in the view are relative to "sub": sub\x\y.txt lands as x\y.txt, and the Agent.exe
  // outside the view is left out.
  EXPECT_EQ((std::vector<std::string>{"Agent.exe", "x\\", "x\\y.txt"}), Tree(dest));
  EXPECT_EQ("inner", Read("Agent.exe"));
}

TEST_F(ExtractorTest, UnsafeMemberNamesAreRefusedAndNothingIsWrittenOutside) {
  const char* names[] = {
      "..\\evil.txt",
      "a\\..\\..\\evil.txt",
      "a\\..\\..\\..\\evil.txt",
      "C:evil.txt",
      "C:\\evil.txt",
      "\\evil.txt",
      "a:b.txt",
      "a\\.\\evil.txt",
      "a\\\\evil.txt",
      // Windows trims trailing dots and blanks: these are ".." or another name.
      "..\x20\\evil.txt",
      "...\\evil.txt",
      "a\\...",
      "evil.txt.",
      "a\\",
      // Fullwidth reverse solidus, solidus and colon: '\\', '/' and ':' to an
      // ANSI reader.
      "..\357\274\274evil.txt",
      "..\357\274\217evil.txt",
      "C\357\274\232evil.txt",
  };
  // Deep enough that every escape would still land inside the test folder.
  dest = folder.Utf8() + "\\l1\\l2\\dest";
  ASSERT_TRUE(Korvath::File::CreateDirectory(dest.c_str()));
  Open(BuildArchive({{"good.txt", "fine"}}));
  // Taken after an Open so that SetupWin.tvk is already listed. The loop rewrites that same file,
  // so the tree stays equal unless the extraction adds something.
  const std::vector<std::string> before = Tree(folder.Utf8());
  for (const char* name : names) {
    Open(BuildArchive({{"good.txt", "fine"}, {name, "evil"}}));
    Extractor extractor(dest, archive, controller);
    // Starts an empty list for this name, so the last line checked below comes from this run.
    ReportScope scope;
    EXPECT_EQ(53, Run(extractor)) << name;
    // The whole test folder is compared, not just the destination. This catches a file written
    // outside it as well as a staged good.txt that was not cleaned up.
    EXPECT_EQ(before, Tree(folder.Utf8())) << name;
    ASSERT_FALSE(Reports::Lines().empty()) << name;
    // Position 0 means the line starts with the code. The name after it is not compared.
    EXPECT_EQ(0u, Reports::Lines().back().find("CODE-53 | ")) << name;
  }
}

TEST_F(ExtractorTest, AFailingWriteKeepsTheTargetAndCleansTheStaging) {
  Put("Agent.exe", "old agent");
  Open(BuildArchive(kAgent));
  Korvath::File::FaultLayer faults;
  ASSERT_TRUE(faults.Push());
  // The fault is tied to ".temp", so it strikes the staging files. Both write operations are
  // covered, which keeps the test independent of the one the archive library uses.
  faults.FailCalls(Korvath::File::OP_WRITE, Korvath::File::FILE_ERROR_WRITE, ERROR_DISK_FULL, 1, 0,
                   ".temp");
  faults.FailCalls(Korvath::File::OP_WRITE_AT, Korvath::File::FILE_ERROR_WRITE, ERROR_DISK_FULL, 1,
                   0, ".temp");
  Extractor extractor(dest, archive, controller);
  ExceptionDetails details;
  EXPECT_EQ(52, Run(extractor, &details));
  // Popped first, so the checks that follow read the disk without the faults.
  faults.Pop();
  ASSERT_EQ(1u, details.size());
  EXPECT_EQ(details.begin()->first, "file");
  // Which member is staged first depends on the enumeration, so the test only asks for a staging
  // path and then expects the same path in the message and the report.
  EXPECT_NE(std::string::npos, details.begin()->second.find(".temp"));
  EXPECT_NE(std::string::npos, Message(52, details).find(details.begin()->second));
  EXPECT_EQ((std::vector<std::string>{"Agent.exe"}), Tree(dest));
  EXPECT_EQ("old agent", Read("Agent.exe"));
  // Exactly one report: the clean-up after the failure adds none of its own.
  EXPECT_EQ((std::vector<std::string>{"CODE-52 | " + details.begin()->second}), Reports::Lines());
}

TEST_F(ExtractorTest, AStagingFileThatCannotBeCreatedIsError51) {
  Put("Agent.exe", "old agent");
  Open(BuildArchive({{"Agent.exe", "new"}}));
  Korvath::File::FaultLayer faults;
  ASSERT_TRUE(faults.Push());
  faults.FailCalls(Korvath::File::OP_OPEN, Korvath::File::FILE_ERROR_OPEN, ERROR_ACCESS_DENIED, 1,
                   0, ".temp");
  Extractor extractor(dest, archive, controller);
  TestSupport::LogCapture log;
  ExceptionDetails details;
  EXPECT_EQ(51, Run(extractor, &details));
  faults.Pop();
  // With a single member the path is known in full, and it is the staging name, not the final one.
  EXPECT_EQ((ExceptionDetails{{"file", Path("Agent.exe.temp")}}), details);
  EXPECT_NE(std::string::npos, Message(51, details).find("(\"" + Path("Agent.exe.temp") + "\")"));
  EXPECT_TRUE(log.Contains("E [Extractor] Failed to create file on disk during extraction: " +
                           Path("Agent.exe.temp")));
  EXPECT_EQ((std::vector<std::string>{"Agent.exe"}), Tree(dest));
}

TEST_F(ExtractorTest, NotEnoughFreeSpaceIsError12WithTheSize) {
  Open(BuildArchive({{"Agent.exe", "0123456789"}}));
  // One byte short of the ten the member needs. Ten would be enough, since the extractor refuses
  // only when the free space is less than the size.
  platform.freeSpace = 9;
  Extractor extractor(dest, archive, controller);
  ExceptionDetails details;
  EXPECT_EQ(12, Run(extractor, &details));
  // The needed size goes into the report alone; the exception carries no details.
  EXPECT_TRUE(details.empty());
  EXPECT_EQ((std::vector<std::string>{"CODE-12 | 10"}), Reports::Lines());
  EXPECT_TRUE(Tree(dest).empty());
}

TEST_F(ExtractorTest, AMemberThatCannotBeReadIsError53) {
  FixtureMember broken;
  broken.name = "broken.bin";
  broken.data = Bytes(32, 7);
  broken.declaredSize = 40;  // stored whole, yet the sizes differ
  Open(BuildArchive({{"good.txt", "fine"}}, {}, {broken}));
  Extractor extractor(dest, archive, controller);
  TestSupport::LogCapture log;
  // The load fails before anything of this member is created, and a staged good.txt is removed on
  // the way out, which leaves the destination empty.
  EXPECT_EQ(53, Run(extractor));
  EXPECT_TRUE(log.Contains(
      "E [Extractor] Tried to extract file from archive, but failed. file=broken.bin"));
  EXPECT_EQ((std::vector<std::string>{"CODE-53 | broken.bin"}), Reports::Lines());
  EXPECT_TRUE(Tree(dest).empty());
}

TEST_F(ExtractorTest, AnEnumerationErrorIsError54) {
  // A name longer than the enumerator's buffer ends the listing with 6.
  Open(BuildArchive({{std::string(300, 'n'), "x"}}));
  // The name has 300 characters and the extractor's name buffer holds 261 bytes.
  Extractor extractor(dest, archive, controller);
  TestSupport::LogCapture log;
  // The enumerator's own result, 6, appears in the log and the report, while the caller sees the
  // one code 54 for all such results.
  EXPECT_EQ(54, Run(extractor));
  EXPECT_TRUE(log.Contains("E [Extractor] An error occurred while enumerating archive. result=6"));
  EXPECT_EQ((std::vector<std::string>{"Enumerate Archive Failure: 6 | "}), Reports::Lines());
}

TEST_F(ExtractorTest, NoEnumeratorIsError73) {
  // With no archive at all, OpenEnumerator returns false before trying to open anything.
  Extractor none(dest, 0, controller);
  EXPECT_EQ(73, Run(none));
  // With the first option off, the archive still opens but yields no enumerator, which ends in the
  // same error.
  Open(BuildArchive({{"Agent.exe", "a"}}, {false, true}));
  Extractor unlisted(dest, archive, controller);
  EXPECT_EQ(73, Run(unlisted));
}

TEST_F(ExtractorTest, AQuitStopsWithoutCommitOrError) {
  Put("Agent.exe", "old agent");
  Open(BuildArchive(kAgent));
  // Set before the run, so the extraction loop ends without asking for a first member. Extract
  // then looks at the request again and returns false instead of committing.
  controller.quit = true;
  Extractor extractor(dest, archive, controller);
  EXPECT_EQ(-1, Run(extractor));
  EXPECT_EQ((std::vector<std::string>{"Agent.exe"}), Tree(dest));
  EXPECT_EQ("old agent", Read("Agent.exe"));
}

TEST_F(ExtractorTest, ARenameThatFailsOnceSucceedsOnTheNextCommit) {
  Put("Agent.exe", "old agent");
  Open(BuildArchive({{"Agent.exe", "new agent"}}));
  Korvath::File::FaultLayer faults;
  ASSERT_TRUE(faults.Push());
  // No path is given, so the fault hits the first move of the commit, the one that turns Agent.exe
  // into trash. The second attempt lists the folder afresh and finds the staged file still
  // waiting.
  faults.FailCalls(Korvath::File::OP_MOVE, Korvath::File::FILE_ERROR_SYSTEM,
                   ERROR_SHARING_VIOLATION, 1, 1);
  Extractor extractor(dest, archive, controller);
  EXPECT_EQ(0, Run(extractor));
  faults.Pop();
  // One pause, between the failed attempt and the one that succeeds.
  EXPECT_EQ(1, platform.sleeps.load());
  EXPECT_EQ((std::vector<std::string>{"Rename Conflicting Files Failure | " + dest,
                                      "Retry rename temporary files succeeded after failing | "}),
            Reports::Lines());
  EXPECT_EQ((std::vector<std::string>{"Agent.exe"}), Tree(dest));
  EXPECT_EQ("new agent", Read("Agent.exe"));
}

TEST_F(ExtractorTest, ACommitThatKeepsFailingRestoresTheOldEntries) {
  Put("a.txt", "old a");
  Put("b.txt", "old b");
  Put("keep.txt", "keep");
  Open(BuildArchive({{"a.txt", "new a"}, {"b.txt", "new b"}}));
  Korvath::File::FaultLayer faults;
  ASSERT_TRUE(faults.Push());
  // a.txt takes its new name, b.txt never does.
  faults.FailCalls(Korvath::File::OP_MOVE, Korvath::File::FILE_ERROR_SYSTEM,
                   ERROR_SHARING_VIOLATION, 1, 0, "b.txt.temp");
  Extractor extractor(dest, archive, controller);
  // After the first attempt a.txt is new, with a.txt.trash beside it, and b.txt exists as
  // b.txt.trash and b.txt.temp. Further attempts fail on the same move. The rollback then moves
  // the new a.txt back to a.txt.temp, renames both trash entries to their old names and deletes
  // the staging.
  EXPECT_EQ(55, Run(extractor));
  faults.Pop();
  // The pause lies between attempts, so six attempts make five pauses; the last failure goes
  // straight to the rollback.
  EXPECT_EQ(kCommitAttempts - 1, platform.sleeps.load());
  // The attempts report one by one, so the same line is expected six times.
  EXPECT_EQ(std::vector<std::string>(kCommitAttempts, "Rename Temp Files Failure | " + dest),
            Reports::Lines());
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "keep.txt"}), Tree(dest));
  EXPECT_EQ("old a", Read("a.txt"));
  EXPECT_EQ("old b", Read("b.txt"));
}

TEST_F(ExtractorTest, AMemberNamedLikeStagingOrTrashIsRefused) {
  // The commit and the next run's clean-up would take such an entry for
  // their own and rename or delete it.
  Put("Agent.exe", "old agent");
  // The names vary in case and in place: the suffix test ignores case and looks at the first path
  // component, whether that is a file or a folder.
  for (const char* name : {"notes.trash", "Agent.TEMP", "dir.Trash\\x.txt", "dir.temp\\x.txt"}) {
    Open(BuildArchive({{"Agent.exe", "new agent"}, {name, "x"}}));
    Extractor extractor(dest, archive, controller);
    ReportScope scope;
    EXPECT_EQ(53, Run(extractor)) << name;
    EXPECT_EQ((std::vector<std::string>{"Agent.exe"}), Tree(dest)) << name;
    EXPECT_EQ("old agent", Read("Agent.exe")) << name;
  }
  // Below the top level the names are the member's own.
  Open(BuildArchive({{"dir\\notes.trash", "kept"}, {"dir\\a.temp", "kept too"}}));
  Extractor extractor(dest, archive, controller);
  EXPECT_EQ(0, Run(extractor));
  Open(BuildArchive({{"dir\\notes.trash", "kept"}, {"dir\\a.temp", "kept too"}}));
  // The second run begins with the clean-up, which looks at the destination's direct entries. The
  // files inside dir keep their suffixes and must neither be taken for leftovers nor disturb the
  // commit that replaces dir.
  Extractor again(dest, archive, controller);
  EXPECT_EQ(0, Run(again));
  EXPECT_EQ((std::vector<std::string>{"Agent.exe", "dir\\", "dir\\a.temp", "dir\\notes.trash"}),
            Tree(dest));
}

// Adds a folder beside the destination with one file in it. The links under test point there, so
// following one would show up as a change in that folder.
class ExtractorLinkTest : public ExtractorTest {
 protected:
  ExtractorLinkTest() : outside(folder.Utf8() + "\\outside") {
    Korvath::File::CreateDirectory(outside.c_str());
    std::ofstream out(TestSupport::TempFolder::ToWide(outside + "\\precious.txt").c_str(),
                      std::ios::binary);
    out << "keep";
  }
  std::string Precious() const {
    std::ifstream in(TestSupport::TempFolder::ToWide(outside + "\\precious.txt").c_str(),
                     std::ios::binary);
    // Reading with >> takes a single word, enough for "keep"; a missing file gives an empty text.
    std::string text;
    in >> text;
    return text;
  }
  // Whether this system removes a host link to a folder as the extraction
  // does: Windows removes the link, Wine cannot.
  bool RemovesFolderLinks() const {
    const std::string probe = folder.Utf8() + "\\probe";
    Korvath::File::CreateDirectory(probe.c_str());
    Korvath::File::CreateDirectory((probe + "\\target").c_str());
    // The target is given a file so that the probe meets a folder that is not empty, like the one
    // the tests link to. The probe lies beside the destination and does not show in its tree.
    std::ofstream((TestSupport::TempFolder::ToWide(probe + "\\target\\file.txt")).c_str()) << "x";
    const std::string link = probe + "\\link";
    if (!TestSupport::MakeHostLink(probe, "target", "link")) return false;
    // Success alone is not enough; the link must also be gone.
    return Korvath::File::RemoveDirectoryRecursive(link.c_str()) &&
           Korvath::File::GetFileType(link.c_str()) == Korvath::File::FILE_TYPE_MISSING;
  }
  bool NoStaging() const {
    // The search covers the whole relative path, so files inside a staged folder count too.
    for (const std::string& entry : Tree(dest))
      if (entry.find(".temp") != std::string::npos) return false;
    return true;
  }
  const std::string outside;
};

// Wine cannot remove a host link to a folder, and renaming one moves the
// folder it points to; Windows removes the link. Either way the target stays.
TEST_F(ExtractorLinkTest, AnEntryThatIsALinkIsRemovedNeverRenamedOrEntered) {
  // The target is relative to the link's own place in the destination, hence the "..".
  if (!TestSupport::MakeHostLink(dest, "../outside", "Agent.7")) GTEST_SKIP() << "no host ln";
  const bool removesLinks = RemovesFolderLinks();
  Open(BuildArchive(kAgent));
  Extractor extractor(dest, archive, controller);
  const int32_t result = Run(extractor);
  // Where the link cannot be removed, the first step of the commit fails on all attempts, so the
  // run ends with 55 after a rollback.
  EXPECT_EQ(removesLinks ? 0 : 55, result);
  // The list shows two things at once: the target was not emptied through the link, and nothing
  // was extracted into it.
  EXPECT_EQ((std::vector<std::string>{"precious.txt"}), Tree(outside));
  EXPECT_EQ("keep", Precious());
  EXPECT_TRUE(NoStaging());
  // The link replaced by the archive's folder, or the link left in place.
  EXPECT_EQ(removesLinks ? "build seven" : "<missing>", Read("Agent.7\\Agent.exe"));
}

TEST_F(ExtractorLinkTest, AStagingLeftoverThatIsALinkIsNeverWrittenThrough) {
  // Agent.7.temp is the very name under which the archive's Agent.7 is staged, so a link left
  // there would lead the new files into the outside folder.
  if (!TestSupport::MakeHostLink(dest, "../outside", "Agent.7.temp")) GTEST_SKIP() << "no host ln";
  const bool removesLinks = RemovesFolderLinks();
  Open(BuildArchive(kAgent));
  Extractor extractor(dest, archive, controller);
  ExceptionDetails details;
  const int32_t result = Run(extractor, &details);
  // The leftover link removed, or the extraction refused beside it.
  EXPECT_EQ(removesLinks ? 0 : 50, result);
  // The detail names the destination, not the leftover that stayed.
  const ExceptionDetails refused = {{"directory", dest}};
  EXPECT_EQ(removesLinks ? ExceptionDetails() : refused, details);
  EXPECT_EQ((std::vector<std::string>{"precious.txt"}), Tree(outside));
  EXPECT_EQ("keep", Precious());
}

TEST_F(ExtractorTest, VerifyFindsChangedFilesMissingFoldersAndUnrecordedDigests) {
  Open(BuildArchive(kAgent));
  {
    Extractor extractor(dest, archive, controller);
    ASSERT_EQ(0, Run(extractor));
  }
  // Builds a new extractor on the fixture's current archive for each check, and closes the
  // enumerator, which belongs to the caller.
  auto verify = [&] {
    Extractor extractor(dest, archive, controller);
    Korvath::Tavrak::Enumerator* enumerator = nullptr;
    if (!extractor.OpenEnumerator("", &enumerator)) return false;
    const bool ok = extractor.Verify(enumerator);
    TFileCloseArchiveEnumerator(enumerator);
    return ok;
  };
  // Keeps the handle it is given here, so it must not be used once Open is called again below.
  Extractor extractor(dest, archive, controller);
  EXPECT_TRUE(extractor.MatchesArchive("Agent.7\\Agent.exe"));
  // The new text is longer, 15 bytes against 11, so the size comparison alone already tells them
  // apart.
  Put("Agent.7\\Agent.exe", "build 7 changed");
  EXPECT_FALSE(verify());
  EXPECT_EQ("Verify File failure | Agent.7\\Agent.exe", Reports::Lines().back());
  // With no file on disk the digest stays all zeros, and the method returns false before it opens
  // the member.
  EXPECT_FALSE(extractor.MatchesArchive("missing.txt"));

  // The first mismatch ends Verify, so this file is put right again to let the check get as far as
  // the folder.
  Put("Agent.7\\Agent.exe", "build seven");
  Korvath::File::RemoveDirectoryRecursive(Path("a").c_str());
  // The path exists but is no folder, which Verify must not accept in its place.
  Put("a", "a file where the folder was");
  EXPECT_FALSE(verify());
  EXPECT_EQ("No Directory Found | a", Reports::Lines().back());

  // The same bytes, but the archive records no digests.
  Open(BuildArchive({{"Agent.exe", "new agent"}}, {true, false}));
  // A new extractor, because the one above still holds the handle that Open has closed.
  Extractor unrecorded(dest, archive, controller);
  EXPECT_FALSE(unrecorded.MatchesArchive("Agent.exe"));

  // The archive now open records no digests, so a full check would fail. True shows that a quit
  // request ends Verify before it looks at any entry, and so does not mean the files match.
  controller.quit = true;
  EXPECT_TRUE(verify());
}

}  // namespace
}  // namespace Bootstrapper
