// Crashes provoked in child runs of this program, each from a copy of it in
// a folder of its own with the reporter double beside it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/debug/crash_report.h"
#include "core/debug/crash_secrets.h"
#include "core/debug/threads.h"
#include "core/base/win32.h"
#include "core/util/scoped_handle.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Debug {
namespace {

// InstallForChild registers this text and CrashByNullRead copies it onto the crashing stack, so
// the access-violation test can search the text report and the dump for it and expect no hit.
const char kSecret[] = "auth-token-7c1e9a55d0";

// Every child body calls this before it provokes its fault. The values come back in the parent's
// checks, for instance build 2810 and project 127, so a change here needs the same change in the
// expected report texts.
void InstallForChild() {
  CrashReportConfig config;
  // This must come before the other assignments: it zero-fills the whole structure and would wipe
  // texts set earlier.
  InitCrashReportConfig(&config, 19150001, 2810);
  snprintf(config.buildText, sizeof config.buildText, "%s", "Bootstrapper 1.2.3.4");
  snprintf(config.priority, sizeof config.priority, "%s", "None");
  snprintf(config.platform, sizeof config.platform, "%s", "All PC");
  snprintf(config.module, sizeof config.module, "%s", "Aldrune Launcher");
  snprintf(config.application, sizeof config.application, "%s", "Aldrune Launcher");
  config.projectId = 127;
  RecordThreadStartAddresses();
  InstallCrashHandler(config);
  RegisterCrashSecret(kSecret);
}

// The faults below must reach the crash handler as the processor raises them,
// not as the undefined-behaviour checks' trap.
#define VOIDMARCH_UNCHECKED __attribute__((no_sanitize("undefined")))

// Kept out of line so that the function has a stack frame of its own; the parent looks for its
// name among the report's frames. The volatile pointer target keeps the read from being dropped.
__attribute__((noinline)) VOIDMARCH_UNCHECKED int CrashByNullRead(volatile int* where) {
  // The secret sits on the crashing stack, inside the dumped kilobyte.
  volatile char token[sizeof kSecret];
  // Writes to a volatile array cannot be optimised away, so the text really lies on the stack when
  // the fault comes. The count includes the terminating zero.
  for (size_t i = 0; i < sizeof kSecret; ++i) token[i] = kSecret[i];
  return *where + token[0];
}

// The volatile divisor hides the zero from the compiler, so the division is carried out at run
// time and the processor raises 0xc0000094.
__attribute__((noinline)) VOIDMARCH_UNCHECKED int DivideBy(volatile int divisor) {
  return 100 / divisor;
}

// Recurse calls itself through this volatile pointer. The compiler cannot tell where the call
// goes, so it can neither turn the recursion into a loop nor reason about its missing end.
int (*volatile g_recurse)(int);
__attribute__((noinline)) int Recurse(int depth) {
  // Each call takes at least 4096 bytes of stack, so a stack of 1 MiB, for example, is used up in
  // fewer than 256 calls.
  volatile char room[4096];
  room[0] = static_cast<char>(depth);
  // The addition after the call keeps this frame in use until the call returns; as a tail call the
  // recursion could run without using up the stack.
  return g_recurse(depth + 1) + room[0];
}

// Waits for the start event before faulting, so that both threads exist by then and their faults
// fall close together.
DWORD WINAPI FaultingThread(void* start) {
  WaitForSingleObject(static_cast<HANDLE>(start), INFINITE);
  return static_cast<DWORD>(CrashByNullRead(nullptr));
}

// The return is not reached when the handler works: the filter ends the process with exit code 1,
// which the parent asserts.
TEST_CHILD(CrashAccessViolation) {
  InstallForChild();
  return CrashByNullRead(nullptr);
}

TEST_CHILD(CrashDivideByZero) {
  InstallForChild();
  return DivideBy(0);
}

TEST_CHILD(CrashStackOverflow) {
  InstallForChild();
  // Set before the first call. The pointer starts as null, and a call through null would give an
  // access violation instead of a stack overflow.
  g_recurse = Recurse;
  return Recurse(0);
}

TEST_CHILD(CrashThrowOnThread) {
  InstallForChild();
  // An exception that leaves a thread's function makes the library call std::terminate, so this
  // case goes through the terminate handler that InstallCrashHandler sets.
  std::thread worker([] { throw std::runtime_error("escaped"); });
  worker.join();
  // Reached only if the exception did not end the process; the 0 then fails the parent's check for
  // 1.
  return 0;
}

TEST_CHILD(CrashTwoThreads) {
  InstallForChild();
  // A manual-reset event: a single SetEvent releases both threads, where an auto-reset event would
  // let just one go.
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE threads[2];
  for (HANDLE& thread : threads)
    thread = CreateThread(nullptr, 0, FaultingThread, start, 0, nullptr);
  SetEvent(start);
  // The first fault's report ends the process; however long it takes,
  // this child never ends on its own.
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  return 0;
}

VOIDMARCH_UNCHECKED void DieInHandler(ReportRecord*) { *static_cast<volatile int*>(nullptr) = 1; }

TEST_CHILD(CrashHandlerDies) {
  InstallForChild();
  // Appended behind the handlers InstallCrashHandler registered, so the text report, the dump and
  // the reporter have had their turn before this one faults. The parent can therefore still wait
  // for the reporter.
  AddReportHandler(DieInHandler);
  return CrashByNullRead(nullptr);
}

// Returns the bytes unchanged, with "\r\n" kept. A file that cannot be opened gives an empty
// string, so the failure shows up in the caller's check of the content.
std::string ReadAll(const std::wstring& path) {
  std::string data;
  // Sharing for writing lets the open succeed while another process still holds the file open for
  // writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return data;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got) data.append(chunk, got);
  CloseHandle(file);
  return data;
}

// Gives bare names without the folder. No match and a missing folder both give an empty list.
std::vector<std::wstring> FilesIn(const std::wstring& folder, const wchar_t* pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\" + pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

std::wstring OwnPath() {
  wchar_t self[MAX_PATH];
  // The returned length leaves out the terminating zero, so it is the right count for the string.
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::wstring(self, n);
}

// The stamp and the space after it take 20 characters: "2017-07-22 09.05.03 Crash.txt" has 20 + 9
// = 29. The length is compared first, which keeps the indexing below in range.
bool IsStampedName(const std::wstring& name, const std::wstring& tail) {
  // "yyyy-mm-dd hh.mm.ss <tail>"
  if (name.size() != 20 + tail.size() || name.substr(20) != tail) return false;
  // A 'd' stands for a digit and other characters must match as they are. The ranges are not
  // checked, so a month of 99 would pass.
  const wchar_t* shape = L"dddd-dd-dd dd.dd.dd ";
  for (size_t i = 0; i < 20; ++i) {
    const bool fits = shape[i] == L'd' ? iswdigit(name[i]) != 0 : name[i] == shape[i];
    if (!fits) return false;
  }
  return true;
}

// Text after the last "\n" is dropped and a "\r" stays in its line: "a\nb\nc" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
    lines.push_back(text.substr(start, at - start));
  return lines;
}

// A folder with this program (as a link or copy) and the reporter double
// named as the program looks for it.
class CrashChild : public ::testing::Test {
 protected:
  void SetUp() override { PlaceIn(folder_.Wide()); }
  // SetUp calls this for the temporary folder; a test may call it again to move the program
  // elsewhere, which also replaces home_, program_ and the event.
  void PlaceIn(const std::wstring& folder) {
    home_ = folder;
    const std::wstring own = OwnPath();
    program_ = folder + L"\\crashing.exe";
    // A hard link avoids copying the program but works only within one volume, hence the copy as
    // the second way.
    if (!CreateHardLinkW(program_.c_str(), own.c_str(), nullptr)) {
      ASSERT_TRUE(CopyFileW(own.c_str(), program_.c_str(), TRUE));
    }
    const std::wstring ownFolder = own.substr(0, own.find_last_of(L'\\'));
    // InitCrashReportConfig looks for this name first in the program's own folder, so the child
    // picks up the double without being told.
    const std::wstring reporter = folder + L"\\RxlError.exe";
    ASSERT_TRUE(
        CopyFileW((ownFolder + L"\\crash_reporter_double.exe").c_str(), reporter.c_str(), TRUE));
    const std::wstring name = folder.substr(folder.find_last_of(L'\\') + 1);
    // Named after the last part of the folder, so tests in different folders do not share an
    // event. It is manual-reset and made before the child starts: once set, it stays set until
    // ReporterArguments waits for it.
    reporterDone_.Reset(
        CreateEventW(nullptr, TRUE, FALSE, (L"Local\\crash-reporter-double-" + name).c_str()));
    ASSERT_TRUE(reporterDone_);
  }

  // Starts the placed copy, not this program, because the child derives its report folder and its
  // reporter from its own path. Returns the exit code.
  int Run(const char* mode) {
    // A report takes what it takes on a loaded machine; the test runner's
    // time-out catches a child that hangs.
    return TestSupport::RunChildOf(program_, mode, {}, nullptr, INFINITE);
  }
  std::wstring Errors() const { return home_ + L"\\Errors"; }
  // The text of the one report, after checking its name.
  std::string OneReport(const std::wstring& folder) {
    const auto reports = FilesIn(folder, L"*.txt");
    // EXPECT instead of ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_EQ(1u, reports.size());
    if (reports.empty()) return std::string();
    reportName_ = reports[0];
    EXPECT_TRUE(IsStampedName(reportName_, L"Crash.txt")) << TempName(reportName_);
    return ReadAll(folder + L"\\" + reportName_);
  }
  // Waits for the reporter before reading what it wrote. Tests that ignore the result still call
  // this, so that the reporter has signalled before the fixture goes away.
  std::vector<std::string> ReporterArguments() {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(reporterDone_.Get(), INFINITE));
    return Lines(ReadAll(home_ + L"\\reporter-args.txt"));
  }
  static std::string TempName(const std::wstring& w) { return TestSupport::TempFolder::ToUtf8(w); }

  TestSupport::TempFolder folder_;
  std::wstring home_;  // the program's folder
  std::wstring program_;
  // Set by OneReport. The names of the dump and the expected reporter arguments are built from it,
  // so OneReport has to run first.
  std::wstring reportName_;
  Util::ScopedHandle reporterDone_;
};

TEST_F(CrashChild, AccessViolationWritesReportDumpAndStartsTheReporter) {
  ASSERT_EQ(1, Run("CrashAccessViolation"));
  const std::string report = OneReport(Errors());
  ASSERT_FALSE(report.empty());
  EXPECT_NE(std::string::npos,
            report.find("<Ostrel.Summary:>\r\n0xc0000005 (ACCESS_VIOLATION) at "));
  // The number is the report kind in decimal: 0x13370001 is 4919 * 65536 + 1 = 322371585.
  EXPECT_NE(std::string::npos,
            report.find(" : error 322371585: ERROR #1 (0x13370001) Fatal Exception"));
  // The detail is formatted with a plain "\n"; in the file it has become "\r\n".
  EXPECT_NE(std::string::npos,
            report.find("referenced memory at \"0x00000000\".\r\nThe memory could not be read."));
  EXPECT_NE(std::string::npos, report.find("Aldrune Launcher:  (build 2810)\r\n"));
  EXPECT_NE(std::string::npos,
            report.find("<Application:>\r\nAldrune Launcher\r\n<:Application>\r\n"));
  EXPECT_NE(std::string::npos, report.find("<Ostrel.ProjectId:>\r\n127\r\n<:Ostrel.ProjectId>"));
  EXPECT_NE(std::string::npos, report.find("<Ostrel.BuildNumber:>\r\nBootstrapper 1.2.3.4\r\n"));
  EXPECT_NE(std::string::npos, report.find("DBG-OPTIONS<FunctionsOnly>\r\nDBG-ADDR<"));
  EXPECT_NE(std::string::npos, report.find("DBG-MODULE<"));
  EXPECT_NE(std::string::npos, report.find("crashing.exe"));
  EXPECT_NE(std::string::npos, report.find("      EAX = "));
  EXPECT_NE(std::string::npos, report.find("Stack: 1024 bytes starting at (ESP = "));
  EXPECT_NE(std::string::npos, report.find("Showing "));
  // Frames are named: the faulting function is resolved from the debug data.
  const size_t assertion = report.find("<Ostrel.Assertion:>");
  ASSERT_NE(std::string::npos, assertion);
  // Cuts out the assertion block so that a match elsewhere in the report does not count. Without
  // the closing tag the length becomes huge and substr stops at the end of the text.
  const std::string frames =
      report.substr(assertion, report.find("<:Ostrel.Assertion>") - assertion);
  EXPECT_NE(std::string::npos, frames.find("CrashByNullRead")) << frames;
  // The text was on the stack inside the dumped kilobyte, so its absence shows that it was removed
  // from the report.
  EXPECT_EQ(std::string::npos, report.find(kSecret));

  // "... Crash.txt" loses its last three characters and gains "dmp": both files must carry the
  // same time stamp.
  const std::wstring dumpName = reportName_.substr(0, reportName_.size() - 3) + L"dmp";
  const std::string dump = ReadAll(Errors() + L"\\" + dumpName);
  // A minidump begins with a 32-byte header whose first four bytes are "MDMP".
  ASSERT_GE(dump.size(), 32u);
  EXPECT_EQ("MDMP", dump.substr(0, 4));
  EXPECT_EQ(std::string::npos, dump.find(kSecret));
  // The stacks of the crashed program, not a megabyte of the writer's own.
  EXPECT_LT(dump.size(), 512u * 1024);

  const std::string errors = TempName(Errors());
  const std::vector<std::string> args = ReporterArguments();
  EXPECT_EQ((std::vector<std::string>{errors + "\\" + TempName(reportName_), "-attachment",
                                      errors + "\\" + TempName(dumpName)}),
            args);
}

TEST_F(CrashChild, DivideByZeroIsNamedInTheSummary) {
  ASSERT_EQ(1, Run("CrashDivideByZero"));
  const std::string report = OneReport(Errors());
  EXPECT_NE(std::string::npos, report.find("<Ostrel.Summary:>\r\n0xc0000094 (INT_DIVIDE_BY_ZERO)"));
  ReporterArguments();
}

TEST_F(CrashChild, StackOverflowIsReported) {
  ASSERT_EQ(1, Run("CrashStackOverflow"));
  const std::string report = OneReport(Errors());
  EXPECT_NE(std::string::npos, report.find("<Ostrel.Summary:>\r\n0xc00000fd (STACK_OVERFLOW)"));
  // Finding the function's name shows that the stack was walked although it was used up.
  EXPECT_NE(std::string::npos, report.find("Recurse"));
  ReporterArguments();
}

TEST_F(CrashChild, CppExceptionEscapingAThreadIsReported) {
  ASSERT_EQ(1, Run("CrashThrowOnThread"));
  const std::string report = OneReport(Errors());
  EXPECT_NE(std::string::npos, report.find("<Ostrel.Summary:>\r\n0xe0435058 ("));
  EXPECT_NE(std::string::npos, report.find("An uncaught C++ exception ended the program."));
  ReporterArguments();
}

// The second thread must wait for the first one's report. If it wrote its own or ended the process
// early, there would be a second file or a report without its closing rule.
TEST_F(CrashChild, TwoFaultingThreadsGiveOneCompleteReport) {
  ASSERT_EQ(1, Run("CrashTwoThreads"));
  const std::string report = OneReport(Errors());
  const std::string closing(78, '-');
  // The report ends with the machine state's closing rule.
  ASSERT_GE(report.size(), closing.size() + 2);
  // The 2 is for "\r\n". The size check above keeps the subtraction from wrapping round on a short
  // report.
  EXPECT_EQ(closing + "\r\n", report.substr(report.size() - closing.size() - 2));
  EXPECT_EQ(1u, FilesIn(Errors(), L"*.dmp").size());
  ReporterArguments();
}

TEST_F(CrashChild, AProgramPathOfMoreThan260BytesKeepsItsReportsBesideIt) {
  // 120 Cyrillic letters: 240 bytes of UTF-8 in a path of under 260 characters.
  const std::wstring folder = folder_.Wide() + L"\\" + std::wstring(120, L'\u0436');
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  PlaceIn(folder);
  // Confirms what the test rests on: the path is too long for 260 bytes, though it is short enough
  // in UTF-16 units.
  ASSERT_GT(TempName(program_).size(), 260u);
  // Leaves room for the file name: a backslash, 29 characters of stamped name and the terminating
  // zero make 31, below the 40 allowed.
  ASSERT_LT(Errors().size() + 40, static_cast<size_t>(MAX_PATH));
  ASSERT_EQ(1, Run("CrashAccessViolation"));
  const std::string report = OneReport(Errors());
  EXPECT_NE(std::string::npos, report.find("Exe:      " + TempName(program_).substr(0, 200)));
  const std::wstring dumpName = reportName_.substr(0, reportName_.size() - 3) + L"dmp";
  EXPECT_EQ(1u, FilesIn(Errors(), L"*.dmp").size());
  const std::string errors = TempName(Errors());
  EXPECT_EQ((std::vector<std::string>{errors + "\\" + TempName(reportName_), "-attachment",
                                      errors + "\\" + TempName(dumpName)}),
            ReporterArguments());
}

TEST_F(CrashChild, AFileNamedErrorsSendsTheReportToTheProgramFolder) {
  // A file under this name keeps the folder from being created, which drives GetErrorsDirectory to
  // the program folder.
  HANDLE blocker = CreateFileW(Errors().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, blocker);
  CloseHandle(blocker);
  ASSERT_EQ(1, Run("CrashAccessViolation"));
  const std::string report = OneReport(folder_.Wide());
  EXPECT_NE(std::string::npos, report.find("ACCESS_VIOLATION"));
  const std::vector<std::string> args = ReporterArguments();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(folder_.Utf8() + "\\" + TempName(reportName_), args[0]);
}

TEST_F(CrashChild, AFaultInsideTheReportLeavesTheFailureNote) {
  // The note goes to the current folder, which the child inherits.
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(folder_.Wide().c_str()));
  const int code = Run("CrashHandlerDies");
  // Restored before the checks, so that the rest of the test program does not go on in the
  // temporary folder whatever they find.
  SetCurrentDirectoryW(previous);
  EXPECT_EQ(1, code);
  const std::string note = ReadAll(folder_.Wide() + L"\\exception-failed.txt");
  // Position 0 means that the note starts with this text: it names the original exception, not the
  // one raised inside the handler.
  EXPECT_EQ(
      0u, note.find(
              "Exception handler died\r\nOriginal exception:\r\n0xc0000005 (ACCESS_VIOLATION) at "))
      << note;
  EXPECT_NE(std::string::npos, note.find("\r\nThe instruction at \"0x"));
  ReporterArguments();
}

}  // namespace
}  // namespace Debug
}  // namespace Korvath
