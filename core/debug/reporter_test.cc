/*
 * Tests the command line built for the reporter and the launch itself, without starting a process.
 * The quoting test feeds lines from QuoteCommandLine to the Windows parser and expects the
 * original arguments back. The launch tests swap the createProcess entry for a recorder that keeps
 * the program and command line in two globals, which the fixture clears before each test.
 */
#include "core/debug/reporter.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/process/launch.h"
#include "core/system/text.h"
#include "core/base/win32.h"
#include "core/util/scoped_override.h"

#include <shellapi.h>

namespace Korvath {
namespace Debug {
namespace {

// CommandLineToArgvW returns one block that LocalFree releases, so the strings are copied into the
// vector first.
std::vector<std::wstring> Split(const wchar_t* commandLine) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(commandLine, &argc);
  std::vector<std::wstring> out(argv, argv + argc);
  LocalFree(argv);
  return out;
}

// The cases hold what is hard to quote: a backslash before a quote, a trailing backslash before
// the closing quote, and an empty argument that must not vanish. Backslashes are special only in
// front of a quote.
TEST(ReporterCommandLine, QuotesAsTheWindowsRulesReadBack) {
  const std::vector<std::vector<std::wstring>> cases = {
      {L"C:\\R\\RxlError.exe", L"C:\\Game Dir\\Errors\\2017-07-22 09.05.03 Crash.txt"},
      {L"C:\\R.exe", L"a\"b", L"tail\\", L"-attachment", L"x \\\"y\\"},
      {L"C:\\R.exe", L"", L"two  spaces\\\\"},
  };
  for (const auto& args : cases) {
    std::vector<const wchar_t*> pointers;
    for (const auto& a : args) pointers.push_back(a.c_str());
    wchar_t line[1024];
    ASSERT_TRUE(QuoteCommandLine(pointers.data(), static_cast<int>(pointers.size()), line, 1024));
    EXPECT_EQ(args, Split(line)) << System::ToUtf8(line);
  }
  const wchar_t* one[] = {L"C:\\R.exe", L"C:\\A B\\r.txt"};
  wchar_t line[1024];
  ASSERT_TRUE(QuoteCommandLine(one, 2, line, 1024));
  std::wstring expected;
  ASSERT_TRUE(System::ToUtf16(Process::QuoteArguments({"C:\\R.exe", "C:\\A B\\r.txt"}), &expected));
  EXPECT_EQ(expected, line);
  // The first argument alone has 8 characters, so 8 units leave no room for its terminator.
  wchar_t tiny[8];
  EXPECT_FALSE(QuoteCommandLine(one, 2, tiny, 8));
}

std::wstring g_program, g_commandLine;
bool RecordLaunch(const wchar_t* program, wchar_t* commandLine) {
  g_program = program;
  g_commandLine = commandLine;
  return true;
}

class ReporterLaunch : public ::testing::Test {
 protected:
  ReporterLaunch() {
    // Members are built before this body runs, so platform_ sees the table before the recorder
    // goes in.
    GetReporterPlatform().createProcess = RecordLaunch;
    g_program.clear();
    g_commandLine.clear();
  }
  // The test's changes to the table end with it.
  Util::ScopedOverride<ReporterPlatform> platform_{GetReporterPlatform(), GetReporterPlatform()};
};

TEST_F(ReporterLaunch, PassesTheReportAndTheAttachment) {
  ASSERT_TRUE(LaunchReporter("C:\\Agent\\KorvathError.exe", "C:\\P\\Errors\\a b Crash.txt",
                             "C:\\P\\Errors\\a b Crash.dmp"));
  EXPECT_EQ(L"C:\\Agent\\KorvathError.exe", g_program);
  EXPECT_EQ(
      (std::vector<std::wstring>{L"C:\\Agent\\KorvathError.exe", L"C:\\P\\Errors\\a b Crash.txt",
                                 L"-attachment", L"C:\\P\\Errors\\a b Crash.dmp"}),
      Split(g_commandLine.c_str()));
}

TEST_F(ReporterLaunch, WithoutADumpThereIsNoAttachment) {
  ASSERT_TRUE(LaunchReporter("C:\\R.exe", "C:\\P\\r.txt", ""));
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\R.exe", L"C:\\P\\r.txt"}),
            Split(g_commandLine.c_str()));
}

TEST_F(ReporterLaunch, NoReporterOrNoReportStartsNothing) {
  EXPECT_FALSE(LaunchReporter("", "C:\\P\\r.txt", ""));
  ReportFiles& files = GetReportFiles();
  // Zeroed paths mean that no report was written, so the handler must start nothing.
  memset(&files, 0, sizeof files);
  LaunchReporterHandler(nullptr);
  EXPECT_TRUE(g_program.empty());
}

}  // namespace
}  // namespace Debug
}  // namespace Korvath
