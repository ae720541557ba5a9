/*
 * Checks the log facility by writing through local Facility objects into a temporary folder and
 * comparing the bytes that reach the disk. Where times matter, a ManualTime is set up before the
 * facility's first use, because the start time taken then goes into the header. Slots and channels
 * are read between Lock and Unlock, since the log thread shares them, and files are read once
 * Shutdown or a sweep has closed them. The path tests call BuildLogPath directly, and the
 * process-wide facility runs in a child process, as its shutdown is final.
 */
#include "core/log/core_log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/process/process.h"
#include "core/system/system_info.h"
#include "core/time/manual_time.h"
#include "gtest/gtest.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Log {
namespace {

using Time::ManualTime;
using Time::Timestamp;

// Must match the rule line of both standard headers character for character, since whole files are
// compared.
const char kDashes[] = "#-----------------------------------------------------------";

// 2017-07-22 09:05:03 UTC plus `nanoseconds`.
Timestamp JulyMorning(int nanoseconds = 0) {
  Korvath::Time::Calendar c = {};
  c.year = 2017;
  c.month = 7;
  c.day = 22;
  c.hour = 9;
  c.minute = 5;
  c.second = 3;
  c.nanoseconds = nanoseconds;
  return Korvath::Time::FromCalendar(c);
}

// Reads in binary mode, so the "\r\n" line ends stay visible to the comparisons. A file that
// cannot be opened gives "<missing>", which keeps it apart from an empty one.
std::string ReadFile(const std::string& path) {
  std::string out;
  FILE* f = _wfopen(TestSupport::TempFolder::ToWide(path).c_str(), L"rb");
  if (!f) return "<missing>";
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
  fclose(f);
  return out;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(TestSupport::TempFolder::ToWide(path).c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

std::string ComputerName() {
  char name[256];
  return Korvath::System::GetComputerName(name);
}

// The text a file gets when the run first opens it. It begins with a line break, and the machine's
// own name is part of it, so it is built at run time; `when` carries four fraction digits.
std::string StartHeader(const char* when) {
  return std::string("\r\n") + kDashes + "\r\n# System started at " + when +
         "\r\n# system: " + ComputerName() + "\r\n" + kDashes + "\r\n";
}

// A Facility local to a test body is destroyed, and so shut down, before folder_, which leaves its
// files closed by the time the folder's destructor runs.
class CoreLogTest : public ::testing::Test {
 protected:
  // A log name inside the test's folder (absolute, so the channel folders
  // do not apply).
  std::string Name(const std::string& base) const { return folder_.Utf8() + "/" + base; }
  // The same file as Name gives, with a '\' before the base. Name goes to the log calls and is
  // what a slot stores; Path is for opening the file directly.
  std::string Path(const std::string& base) const { return folder_.Utf8() + "\\" + base; }

  // Runs a sweep at once on the test's own thread instead of waiting for the log thread. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void Sweep(Facility& f) {
    ASSERT_TRUE(f.Lock(0));
    f.CloseIdleFiles();
    f.Unlock();
  }

  TestSupport::TempFolder folder_;
};

TEST_F(CoreLogTest, FirstOpenWritesStartHeaderAndLinesGetTimePrefix) {
  // 123400000 ns is 0.1234 s, which shows up as ".1234" in both the header and the line prefix.
  ManualTime clock(JulyMorning(123400000));
  Facility f;
  f.Printf(0, Name("a.log").c_str(), "first %d\n", 1);
  clock.AdvanceMilliseconds(1000);
  f.Printf(0, Name("a.log").c_str(), "second %s\n", "x");
  ASSERT_TRUE(f.Lock(0));
  EXPECT_NE(nullptr, f.Slot(0).file);  // still open: one file for both
  f.Unlock();
  // Closing the file writes out whatever stdio still buffers, so this has to come before ReadFile.
  f.Shutdown();
  EXPECT_EQ(StartHeader("2017-07-22 09:05:03.1234") +
                "09:05:03.1234 first 1\r\n09:05:04.1234 second x\r\n",
            ReadFile(Path("a.log")));
}

TEST_F(CoreLogTest, AppendsToAnExistingFile) {
  ManualTime clock(JulyMorning());
  {
    FILE* f = _wfopen(TestSupport::TempFolder::ToWide(Path("old.log")).c_str(), L"wb");
    ASSERT_NE(nullptr, f);
    fputs("kept\r\n", f);
    fclose(f);
  }
  Facility f;
  f.Printf(0, Name("old.log").c_str(), "new\n");
  f.Shutdown();
  // The start header depends on the run's first opening, not on the file being new, so it follows
  // the text that was already there.
  EXPECT_EQ("kept\r\n" + StartHeader("2017-07-22 09:05:03.0000") + "09:05:03.0000 new\r\n",
            ReadFile(Path("old.log")));
}

TEST_F(CoreLogTest, ReopenAfterSweepWritesDayHeaderOnlyWhenTheFileVanished) {
  ManualTime clock(JulyMorning());
  Facility f;
  f.Printf(0, Name("gone.log").c_str(), "a\n");
  f.Printf(0, Name("kept.log").c_str(), "a\n");
  // One ms past channel 0's idle time of 15000 ms and well under its maximum open time of 30000
  // ms, so it is idleness that closes both files.
  clock.AdvanceMilliseconds(15001);
  Sweep(f);
  ASSERT_TRUE(f.Lock(0));
  EXPECT_EQ(nullptr, f.Slot(0).file);
  EXPECT_EQ(nullptr, f.Slot(1).file);
  f.Unlock();
  ASSERT_TRUE(DeleteFileW(TestSupport::TempFolder::ToWide(Path("gone.log")).c_str()));

  // The run has opened both names before, so neither gets a second start header. Only gone.log has
  // to be created anew, which brings the day header; kept.log simply continues.
  f.Printf(0, Name("gone.log").c_str(), "b\n");
  f.Printf(0, Name("kept.log").c_str(), "b\n");
  f.Shutdown();
  EXPECT_EQ(std::string("\r\n") + kDashes + "\r\n# 2017-07-22\r\n# system: " + ComputerName() +
                "\r\n" + kDashes + "\r\n09:05:18.0010 b\r\n",
            ReadFile(Path("gone.log")));
  EXPECT_EQ(StartHeader("2017-07-22 09:05:03.0000") + "09:05:03.0000 a\r\n09:05:18.0010 b\r\n",
            ReadFile(Path("kept.log")));
}

TEST_F(CoreLogTest, SweepClosesOnMaximumOpenTimeOrIdleTime) {
  ManualTime clock(JulyMorning());
  Facility f;
  f.Printf(0, Name("busy.log").c_str(), "a\n");
  f.Printf(1, Name("short.log").c_str(), "a\n");  // channel 1: open for 1 ms at most
  // Written every 10 s: never idle, but open longer than 30 s.
  for (int i = 0; i < 3; ++i) {
    // The sweeps run at 10000, 20000 and 30000 ms. At 30000 ms busy.log has been open for exactly
    // its limit and stays, because a file must be open longer than that to be closed; short.log is
    // past its 1 ms at the first sweep.
    clock.AdvanceMilliseconds(10000);
    f.Printf(0, Name("busy.log").c_str(), "b\n");
    Sweep(f);
    ASSERT_TRUE(f.Lock(0));
    EXPECT_NE(nullptr, f.Slot(0).file) << i;
    EXPECT_EQ(nullptr, f.Slot(1).file) << i;
    f.Unlock();
  }
  // Now 30001 ms open: busy.log is closed although its last write was 1 ms ago.
  clock.AdvanceMilliseconds(1);
  Sweep(f);
  ASSERT_TRUE(f.Lock(0));
  EXPECT_EQ(nullptr, f.Slot(0).file);
  f.Unlock();
}

TEST_F(CoreLogTest, LogThreadSweepsOnceTheIntervalHasPassed) {
  ManualTime clock(JulyMorning());
  Facility f;
  f.Printf(0, Name("a.log").c_str(), "x\n");
  ASSERT_TRUE(f.IsThreadRunning());
  // Passes the 5000 ms sweep interval as well as the 15000 ms idle time; the log thread needs both
  // to close the file.
  clock.AdvanceMilliseconds(15001);
  // The thread looks at the clock every 100 ms; the test runner's time-out
  // catches a sweep that never comes.
  bool closed = false;
  // Polls in real time while the manual clock stands still. The lock is released on each pass, or
  // the log thread could not get in to sweep.
  while (!closed) {
    ASSERT_TRUE(f.Lock(0));
    closed = f.Slot(0).file == nullptr;
    f.Unlock();
    if (!closed) Sleep(50);
  }
  EXPECT_TRUE(closed);
  EXPECT_NE(std::string::npos, ReadFile(Path("a.log")).find("09:05:03.0000 x\r\n"));
}

TEST_F(CoreLogTest, SeventeenthNameTakesTheLeastRecentlyWrittenSlot) {
  ManualTime clock(JulyMorning());
  Facility f;
  // Fills all 16 slots in order, f0 written at 0 ms up to f15 at 15 ms.
  for (int i = 0; i < kFileSlots; ++i) {
    f.Printf(0, Name("f" + std::to_string(i) + ".log").c_str(), "x\n");
    clock.AdvanceMilliseconds(1);
  }
  // A known name must reuse its slot, here 3. Were it given another, f0 would be pushed out now
  // and f16 would not land in slot 0.
  f.Printf(0, Name("f3.log").c_str(), "again\n");  // f0 is now the oldest write
  clock.AdvanceMilliseconds(1);
  f.Printf(0, Name("f16.log").c_str(), "x\n");
  ASSERT_TRUE(f.Lock(0));
  EXPECT_EQ(Name("f16.log"), f.Slot(0).name);
  for (int i = 0; i < kFileSlots; ++i) EXPECT_NE(nullptr, f.Slot(i).file) << i;
  f.Unlock();
  f.Shutdown();
  // f0's lines reached the disk when its slot was taken.
  EXPECT_NE(std::string::npos, ReadFile(Path("f0.log")).find("09:05:03.0000 x\r\n"));
  EXPECT_NE(std::string::npos, ReadFile(Path("f16.log")).find(" x\r\n"));
}

TEST_F(CoreLogTest, ClosedSlotIsTakenBeforeAnOpenOne) {
  ManualTime clock(JulyMorning());
  Facility f;
  for (int i = 0; i < kFileSlots; ++i) {
    f.Printf(0, Name("f" + std::to_string(i) + ".log").c_str(), "x\n");
    clock.AdvanceMilliseconds(1);
  }
  // The clock goes from 16 to 10016 ms, where f0 to f3 are written again, and then to 16016 ms. By
  // then f4 (written at 4 ms) has been idle for 16012 ms and f15 for 16001 ms, both over 15000,
  // while f0 to f3 have been idle for 6000 ms.
  clock.AdvanceMilliseconds(10000);
  for (int i = 0; i < 4; ++i) f.Printf(0, Name("f" + std::to_string(i) + ".log").c_str(), "y\n");
  clock.AdvanceMilliseconds(6000);
  Sweep(f);  // f4..f15 idle for 16 s; f0..f3 written 6 s ago
  f.Printf(0, Name("new.log").c_str(), "x\n");
  ASSERT_TRUE(f.Lock(0));
  EXPECT_EQ(Name("new.log"), f.Slot(4).name);
  for (int i = 0; i < 5; ++i) EXPECT_NE(nullptr, f.Slot(i).file) << i;
  for (int i = 5; i < kFileSlots; ++i) EXPECT_EQ(nullptr, f.Slot(i).file) << i;
  f.Unlock();
}

TEST_F(CoreLogTest, DisabledAndDroppedChannelsWriteNothing) {
  ManualTime clock(JulyMorning());
  Facility f;
  f.Printf(3, Name("three.log").c_str(), "x\n");
  // Channel 4 counts as enabled in ChannelTableStartsWithTheProgramFolder, yet its lines leave no
  // file, so IsChannelEnabled alone does not tell whether a line gets written.
  f.Printf(4, Name("four.log").c_str(), "x\n");
  f.Printf(9, Name("nine.log").c_str(), "x\n");  // grows the table; channel 0's settings
  ASSERT_TRUE(f.Lock(0));
  ASSERT_NE(nullptr, f.Channel(9));
  // The table grows just far enough to cover the channel asked for: 9 is the last entry, and
  // looking up 10 gives null without adding it.
  EXPECT_EQ(nullptr, f.Channel(10));
  EXPECT_FALSE(f.IsChannelEnabled(3));
  // Channel 0's flag switches off the other channels too, so channel 9 is disabled while its own
  // flag is still 0.
  f.Channel(0)->disabled = 1;
  EXPECT_FALSE(f.IsChannelEnabled(9));
  f.Unlock();
  f.Printf(0, Name("zero.log").c_str(), "x\n");
  f.Shutdown();
  EXPECT_FALSE(Exists(Path("three.log")));
  EXPECT_FALSE(Exists(Path("four.log")));
  EXPECT_FALSE(Exists(Path("zero.log")));
  EXPECT_EQ(StartHeader("2017-07-22 09:05:03.0000") + "09:05:03.0000 x\r\n",
            ReadFile(Path("nine.log")));
}

TEST_F(CoreLogTest, NoTimeChannelWritesBareLines) {
  ManualTime clock(JulyMorning());
  Facility f;
  ASSERT_TRUE(f.Lock(7));
  f.Channel(7)->noTime = 1;
  // A null startHeader would fall back to channel 0's header. To get no header at all, the channel
  // needs a function that returns null.
  f.Channel(7)->startHeader = [](Timestamp) -> char* { return nullptr; };
  f.Unlock();
  f.Printf(7, Name("bare.log").c_str(), "just %s\n", "this");
  f.Shutdown();
  EXPECT_EQ("just this\r\n", ReadFile(Path("bare.log")));
}

TEST_F(CoreLogTest, NameFolderIsCreated) {
  ManualTime clock(JulyMorning());
  Facility f;
  // Mixes both separators and needs two folder levels that do not exist yet.
  f.Printf(0, Name("Logs\\deep/repair-on-demand.log").c_str(), "x\n");
  f.Shutdown();
  EXPECT_NE("<missing>", ReadFile(Path("Logs\\deep\\repair-on-demand.log")));
}

TEST_F(CoreLogTest, ChannelTableStartsWithTheProgramFolder) {
  Facility f;
  ASSERT_TRUE(f.Lock(0));
  char folder[Korvath::Log::kPathSize];
  ASSERT_TRUE(Korvath::Process::GetModuleDirectory(folder, sizeof(folder)));
  // The table keeps folders with '/' separators, so the expected text is converted before
  // comparing.
  for (char* p = folder; *p; ++p)
    if (*p == '\\') *p = '/';
  const Korvath::Log::ChannelConfig* zero = f.Channel(0);
  EXPECT_STREQ("a", zero->mode);
  EXPECT_STREQ(folder, zero->folder);
  EXPECT_EQ(30000u, zero->maxOpenTime);
  EXPECT_EQ(15000u, zero->idleTime);
  EXPECT_EQ(1u, f.Channel(1)->maxOpenTime);
  EXPECT_EQ(1u, f.Channel(2)->maxOpenTime);
  EXPECT_EQ(1, f.Channel(3)->disabled);
  EXPECT_TRUE(f.IsChannelEnabled(4));
  EXPECT_STREQ(folder, f.Channel(4)->folder);
  EXPECT_NE(zero->folder, f.Channel(4)->folder);  // each channel owns its copy
  ASSERT_NE(nullptr, f.Channel(5));
  // The table starts with six entries, 0 to 5, and Lock(0) does not extend it.
  EXPECT_EQ(nullptr, f.Channel(6));
  f.Unlock();
}

TEST_F(CoreLogTest, RelativeNameLandsInChannelZerosFolder) {
  ManualTime clock(JulyMorning());
  Facility f;
  ASSERT_TRUE(f.Lock(0));
  // The channel owns its folder as a heap text, so the old one is freed and the new one must come
  // from malloc or _strdup.
  free(f.Channel(0)->folder);
  f.Channel(0)->folder = _strdup((folder_.Utf8() + "/").c_str());
  f.Unlock();
  f.Printf(0, "Logs/repair-on-demand.log", "repaired %s\n", "x.pak");
  f.Shutdown();
  EXPECT_EQ(StartHeader("2017-07-22 09:05:03.0000") + "09:05:03.0000 repaired x.pak\r\n",
            ReadFile(Path("Logs\\repair-on-demand.log")));
}

TEST_F(CoreLogTest, NothingHappensAfterShutdown) {
  ManualTime clock(JulyMorning());
  Facility f;
  f.Printf(0, Name("a.log").c_str(), "x\n");
  f.Shutdown();
  EXPECT_FALSE(f.IsThreadRunning());
  // A false result means the lock is not held, so no Unlock may follow.
  EXPECT_FALSE(f.Lock(0));
  f.Printf(0, Name("b.log").c_str(), "x\n");
  EXPECT_FALSE(Exists(Path("b.log")));
}

TEST_F(CoreLogTest, ShutdownBeforeFirstUseStaysShut) {
  Facility f;
  // Shutting down a facility that was never started must still be final; the Lock below may not
  // start it.
  f.Shutdown();
  EXPECT_FALSE(f.Lock(0));
  f.Printf(0, Name("a.log").c_str(), "x\n");
  EXPECT_FALSE(Exists(Path("a.log")));
}

// A writer that waits for the lock while shutdown runs finds the facility
// shut when it gets in, and writes nothing.
TEST_F(CoreLogTest, WriterWaitingThroughShutdownWritesNothing) {
  ManualTime clock(JulyMorning());
  Facility f;
  f.Printf(0, Name("a.log").c_str(), "before\n");
  // Held before the threads start, so that neither the write nor the closing of files can get
  // ahead of the other.
  ASSERT_TRUE(f.Lock(0));
  std::thread writer([&] { f.Printf(0, Name("a.log").c_str(), "late\n"); });
  std::thread closer([&] { f.Shutdown(); });
  // The lock is re-entrant for this thread: Lock fails once shutdown began.
  int polls = 0;
  while (f.Lock(0) && polls < 10000000) {
    f.Unlock();
    ++polls;
    SwitchToThread();
  }
  // Gives back the hold taken before the threads started; the failed Lock that ended the loop
  // added none. Whether or not the writer has reached the lock yet, it now finds the facility
  // shut.
  f.Unlock();
  writer.join();
  closer.join();
  EXPECT_EQ(StartHeader("2017-07-22 09:05:03.0000") + "09:05:03.0000 before\r\n",
            ReadFile(Path("a.log")));
}

TEST(CoreLogPathTest, BuildsPathsFromChannelFolders) {
  ManualTime clock(JulyMorning());
  const Timestamp start = JulyMorning();
  // The cases fix how folders combine: a relative channel folder is added to an f0 with a drive,
  // but replaces a relative f0 ("rel/" and "sub/" give "sub\"); a channel folder with a drive
  // replaces f0, and a name with a drive ignores both. "%T" gives 170722-090503, "%q" vanishes,
  // and so does a lone "%" at the end.
  struct Case {
    const char* name;
    const char* f0;
    const char* fc;
    const char* expected;
  } cases[] = {
      {"Logs/repair-on-demand.log", "C:/game/", nullptr, "C:\\game\\Logs\\repair-on-demand.log"},
      {"Logs\\r.log", "C:/game/", nullptr, "C:\\game\\Logs\\r.log"},
      {"x.log", "C:/game/", "sub/", "C:\\game\\sub\\x.log"},
      {"x.log", "C:/game/", "D:/other/", "D:\\other\\x.log"},
      {"x.log", "rel/", "sub/", "sub\\x.log"},
      {"x.log", nullptr, "sub/", "sub\\x.log"},
      {"x.log", nullptr, nullptr, "x.log"},
      {"E:/abs/x.log", "C:/game/", "sub/", "E:\\abs\\x.log"},
      {"x.log", "C:/game", "sub", "C:\\game\\sub\\x.log"},  // separators supplied
      {"run-%T.log", "C:/g/", nullptr, "C:\\g\\run-170722-090503.log"},
      {"day-%Y.log", "C:/g/", nullptr, "C:\\g\\day-170722.log"},
      {"a%%b%qc.log", "C:/g/", nullptr, "C:\\g\\a%bc.log"},
      {"trail%", "C:/g/", nullptr, "C:\\g\\trail"},
  };
  for (const Case& c : cases) {
    char path[Korvath::Log::kPathSize];
    // The last argument keeps BuildLogPath from creating these folders on the disk.
    ASSERT_TRUE(BuildLogPath(c.name, c.f0, c.fc, start, path, sizeof(path), false)) << c.name;
    EXPECT_STREQ(c.expected, path) << c.name;
  }
}

TEST(CoreLogPathTest, PathLongerThanTheLimitIsNotBuilt) {
  char path[Korvath::Log::kPathSize];
  // 1001 letters plus the three of "C:/" make exactly 1004, the longest path allowed; one more
  // letter is refused and leaves an empty buffer.
  const std::string fits(Korvath::Log::kMaxPathLength - 3, 'a');
  EXPECT_TRUE(BuildLogPath(fits.c_str(), "C:/", nullptr, 0, path, sizeof(path), false));
  EXPECT_EQ(Korvath::Log::kMaxPathLength, strlen(path));
  EXPECT_FALSE(BuildLogPath((fits + "a").c_str(), "C:/", nullptr, 0, path, sizeof(path), false));
  EXPECT_STREQ("", path);
  // Expansion counts too.
  const std::string grows(Korvath::Log::kMaxPathLength - 10, 'a');
  // Unexpanded this is 3 + 994 + 2 = 999 characters and would fit, but "%T" becomes 13 characters,
  // which makes 1010.
  EXPECT_FALSE(BuildLogPath((grows + "%T").c_str(), "C:/", nullptr, 0, path, sizeof(path), false));
  EXPECT_FALSE(BuildLogPath("", "C:/", nullptr, 0, path, sizeof(path), false));
}

// Child body: the first argument is the log file, the second the mode. Exit code 2 reports that
// Lock still succeeded after the shutdown.
TEST_CHILD(CoreLogGlobal) {
  const std::string path = TestSupport::TempFolder::ToUtf8(args.at(0));
  const std::string name = path;
  Korvath::Log::Printf(0, name.c_str(), "one\n");
  if (args.at(1) == L"shutdown") {
    Korvath::Log::ShutdownModule();
    Korvath::Log::Printf(0, name.c_str(), "two\n");
    if (Korvath::Log::Lock(0)) return 2;
  }
  return 0;  // otherwise the module's shutdown at exit closes the file
}

TEST_F(CoreLogTest, ProcessFacilityClosesItsFilesAtShutdown) {
  for (const wchar_t* mode : {L"shutdown", L"exit"}) {
    const std::string path = Path(TestSupport::TempFolder::ToUtf8(mode) + ".log");
    ASSERT_EQ(
        0, TestSupport::RunChild("CoreLogGlobal", {TestSupport::TempFolder::ToWide(path), mode}));
    // The child writes with the real clock, so only fragments without a time can be compared.
    const std::string text = ReadFile(path);
    EXPECT_NE(std::string::npos, text.find("# System started at ")) << text;
    EXPECT_NE(std::string::npos, text.find(" one\r\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("two")) << text;
  }
}

}  // namespace
}  // namespace Log
}  // namespace Korvath
