/*
 * Checks the naming, creation and pruning of log files against real files in temporary folders.
 * Most pruning tests plant files with chosen write times, prune at the fixed time kNow and compare
 * the names that remain. Tests that add sinks run in a child process, which reports by exit code,
 * 0 for success and another number for a failed check; the parent then looks at that code and the
 * files.
 */
#include "core/log/log_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/log/sinks.h"
#include "core/base/win32.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace zorv {
namespace log {
namespace {

using TestSupport::TempFolder;

const int64_t kSecond = 10000000;  // in 100 ns units
const int64_t kDay = 86400 * kSecond;
const int64_t kNow = 1500714303LL * kSecond;  // 2017-07-22 09:05:03 UTC, since 1970

// Plants an empty file whose last write time is `written`, in 100 ns units since 1970. A failed
// ASSERT leaves only this helper; the calling test goes on.
void Touch(const TempFolder& dir, const std::string& name, int64_t written) {
  const std::wstring path = dir.Wide() + L"\\" + TempFolder::ToWide(name);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << name;
  // Back to the 1601 base of FILETIME, the reverse of the subtraction in RemoveOldLogFilesAt. The
  // casts then split the value into its low and high 32 bits.
  const int64_t ticks = written + 116444736000000000LL;
  FILETIME ft = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
}

// Returns the names of the files without the subfolders, in a set so that the order of the listing
// does not matter. A folder that cannot be listed gives an empty set.
std::set<std::string> Names(const TempFolder& dir) {
  std::set<std::string> out;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((dir.Wide() + L"\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      out.insert(TempFolder::ToUtf8(d.cFileName));
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return out;
}

const std::vector<std::string> kPrefixes = {"gamvora-setup", "gamvora-launcher"};

// Single-digit fields get a blank, not a zero: month 7 and day 22 give " 722", hour 9 gives " 9".
// The other cases show that a folder's trailing backslash is not doubled, that a name without a
// dot gets the stamp at its end, and that the last dot wins over one in the folder.
TEST(LogFileName, InsertsTheBlankPaddedStamp) {
  const Korvath::Time::Calendar t = {2017, 7, 22, 9, 5, 3, 0, 0, 0};
  EXPECT_EQ("C:\\Logs\\gamvora-setup-2017 722T 9 5 3.log",
            detail::StampedLogPath("C:\\Logs", "gamvora-setup.log", t));
  EXPECT_EQ("C:\\Logs\\gamvora-2017 722T 9 5 3",
            detail::StampedLogPath("C:\\Logs\\", "gamvora", t));
  EXPECT_EQ("C:\\a.b\\gamvora-setup-2017 722T 9 5 3.log",
            detail::StampedLogPath("C:\\a.b", "gamvora-setup.log", t));
}

TEST(RemoveOldLogFiles, MatchesNamesIgnoringCaseAndLeavesOthers) {
  TempFolder dir;
  // At 30 days every planted file is past the age limit, so only the name tests can save one. The
  // .txt and .bak names fail on the suffix, other.log on the prefix.
  const int64_t old = kNow - 30 * kDay;
  for (const char* n : {"Gamvora-Setup-x.LOG", "gamvora-launcher-1.log", "gamvora-setup-1.txt",
                        "other.log", "gamvora-setup.log.bak"})
    Touch(dir, n, old);
  detail::RemoveOldLogFilesAt(dir.Utf8(), kPrefixes, kNow);
  EXPECT_EQ((std::set<std::string>{"gamvora-setup-1.txt", "other.log", "gamvora-setup.log.bak"}),
            Names(dir));
}

TEST(RemoveOldLogFiles, AgeBoundaryIsFourteenDaysExactly) {
  TempFolder dir;
  Touch(dir, "gamvora-setup-a.log", kNow - 14 * kDay);
  Touch(dir, "gamvora-setup-b.log", kNow - 14 * kDay - kSecond);
  detail::RemoveOldLogFilesAt(dir.Utf8(), kPrefixes, kNow);
  EXPECT_EQ((std::set<std::string>{"gamvora-setup-a.log"}), Names(dir));
}

TEST(RemoveOldLogFiles, KeepsTheFifteenNewestPerPrefix) {
  TempFolder dir;
  // Larger numbers are older here, so 115 is the sixteenth newest and goes. The 15 launcher files
  // fill a group of their own, which leaves 15 + 15 = 30.
  for (int i = 0; i < 16; ++i)
    Touch(dir, "gamvora-setup-" + std::to_string(100 + i) + ".log", kNow - i * kSecond);
  for (int i = 0; i < 15; ++i)
    Touch(dir, "gamvora-launcher-" + std::to_string(100 + i) + ".log", kNow - i * kSecond);
  detail::RemoveOldLogFilesAt(dir.Utf8(), kPrefixes, kNow);
  const auto names = Names(dir);
  EXPECT_EQ(30u, names.size());
  EXPECT_EQ(0u, names.count("gamvora-setup-115.log"));  // the oldest one
}

TEST(RemoveOldLogFiles, AgedFilesDoNotCountAndTiesGoByName) {
  TempFolder dir;
  for (int i = 0; i < 6; ++i)
    Touch(dir, "gamvora-setup-old" + std::to_string(i) + ".log", kNow - 20 * kDay);
  for (int i = 0; i < 14; ++i)
    Touch(dir, "gamvora-setup-new" + std::to_string(10 + i) + ".log", kNow - kDay);
  detail::RemoveOldLogFilesAt(dir.Utf8(), kPrefixes, kNow);
  EXPECT_EQ(14u, Names(dir).size());

  Touch(dir, "gamvora-setup-new00.log", kNow - kDay);  // 15 with the same time
  Touch(dir, "gamvora-setup-new01.log", kNow - kDay);  // 16
  // With 16 equal times the sort falls back to the name, and new00 comes first, so it is the one
  // surplus file.
  detail::RemoveOldLogFilesAt(dir.Utf8(), kPrefixes, kNow);
  const auto names = Names(dir);
  EXPECT_EQ(15u, names.size());
  EXPECT_EQ(0u, names.count("gamvora-setup-new00.log"));
}

TEST(RemoveOldLogFiles, MissingFolderIsNoError) {
  TempFolder dir;
  Touch(dir, "gamvora-setup-old.log", kNow - 30 * kDay);
  const std::string missing = dir.Utf8() + "\\missing";
  EXPECT_NO_THROW(detail::RemoveOldLogFilesAt(missing, kPrefixes, kNow));
  // Nothing is made, and the folder around it is not pruned instead.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(TempFolder::ToWide(missing).c_str()));
  EXPECT_EQ((std::set<std::string>{"gamvora-setup-old.log"}), Names(dir));
}

// Binary mode keeps the CR LF line ends visible to the checks.
std::string ReadFile(const std::string& path) {
  std::ifstream in(TempFolder::ToWide(path).c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The core is process-wide: sinks are added in a child process.
TEST_CHILD(LogFileRun) {
  const std::string folder = TempFolder::ToUtf8(args.at(0));
  const Korvath::Time::Calendar t = {2017, 7, 22, 9, 5, 3, 0, 0, 0};
  const std::string first = detail::AddFileSinkAt(folder, "gamvora-setup.log", t);
  ZORV_LOG(Source("Main"), kInfo) << "first run";
  // A second run in the same second must not empty the first one's file.
  const std::string second = detail::AddFileSinkAt(folder, "gamvora-setup.log", t);
  ZORV_LOG(Source("Main"), kInfo) << "second run";
  // Shutdown deletes the sinks and so closes both files before they are read.
  Core::Instance()->Shutdown();
  if (first != folder + "\\gamvora-setup-2017 722T 9 5 3.log") return 2;
  if (second != folder + "\\gamvora-setup-2017 722T 9 5 3-2.log") return 3;
  if (!IsFileLoggingActive()) return 4;
  const std::string a = ReadFile(first), b = ReadFile(second);
  if (a.find("[Main] {") == std::string::npos || a.find("} first run\r\n") == std::string::npos)
    return 5;
  if (a.find("} second run\r\n") == std::string::npos) return 6;  // both sinks get every line
  if (b.find("first run") != std::string::npos || b.find("} second run\r\n") == std::string::npos)
    return 7;
  return 0;
}

TEST(AddFileSink, WritesCrLfLinesAndNeverEmptiesAnotherRunsFile) {
  TempFolder dir;
  EXPECT_EQ(0, TestSupport::RunChild("LogFileRun", {dir.Wide()}));
}

// Every name of the second is taken: the run logs nowhere and every other
// run's file keeps its lines.
TEST_CHILD(LogFileNamesRunOut) {
  const std::string folder = TempFolder::ToUtf8(args.at(0));
  const Korvath::Time::Calendar t = {2017, 7, 22, 9, 5, 3, 0, 0, 0};
  const std::string path = detail::AddFileSinkAt(folder, "gamvora-setup.log", t);
  ZORV_LOG(Source("Main"), kInfo) << "late run";
  Core::Instance()->Shutdown();
  return path.empty() ? 0 : 2;
}

TEST(AddFileSink, WithEveryNameOfTheSecondTakenTheRunLogsNowhere) {
  TempFolder dir;
  // The plain name plus "-2" to "-100" makes 100 names, all that AddFileSinkAt tries.
  std::vector<std::string> names = {"gamvora-setup-2017 722T 9 5 3.log"};
  for (int n = 2; n <= 100; ++n)
    names.push_back("gamvora-setup-2017 722T 9 5 3-" + std::to_string(n) + ".log");
  for (const std::string& name : names) {
    // Opened in text mode, so the line end reaches the disk as CR LF, which the comparison after
    // the child run expects.
    std::ofstream out((dir.Wide() + L"\\" + TempFolder::ToWide(name)).c_str());
    out << "earlier run\n";
  }
  EXPECT_EQ(0, TestSupport::RunChild("LogFileNamesRunOut", {dir.Wide()}));
  EXPECT_EQ(names.size(), Names(dir).size());
  for (const std::string& name : names)
    EXPECT_EQ("earlier run\r\n", ReadFile(dir.Utf8() + "\\" + name)) << name;
}

TEST_CHILD(LogFilePruneIntoRun) {
  const std::string folder = TempFolder::ToUtf8(args.at(0));
  Korvath::Time::Calendar now = {};
  Korvath::Time::ToCalendar(Korvath::Time::Now(), &now);
  const std::string path = detail::AddFileSinkAt(folder, "gamvora-launcher.log", now);
  // The sink is already attached, so the removal is recorded in the run's file. That file was
  // created moments ago and is far from the age limit.
  RemoveOldLogFiles(folder, kPrefixes);
  Core::Instance()->Shutdown();
  const std::string text = ReadFile(path);
  return text.find("[Main] {") != std::string::npos &&
                 text.find("} Removing old/extra log file: gamvora-launcher-old.log\r\n") !=
                     std::string::npos
             ? 0
             : 1;
}

TEST(RemoveOldLogFiles, TheRunsOwnFileSurvivesAndHoldsTheRemovals) {
  TempFolder dir;
  // The child prunes by the real clock, not by kNow; 400 days before kNow lies in June 2016, past
  // the 14 days either way.
  Touch(dir, "gamvora-launcher-old.log", kNow - 400 * kDay);
  EXPECT_EQ(0, TestSupport::RunChild("LogFilePruneIntoRun", {dir.Wide()}));
  const auto names = Names(dir);
  ASSERT_EQ(1u, names.size());
  EXPECT_EQ(0u, names.count("gamvora-launcher-old.log"));
}

}  // namespace
}  // namespace log
}  // namespace zorv
