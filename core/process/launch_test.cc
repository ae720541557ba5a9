/*
 * Tests quoting and launching at three levels. A table checks the quoted text itself; a real
 * launch of this same test program checks that the arguments survive the trip through the command
 * line; and the LaunchSeam tests replace entries of the platform tables to see which way Launch
 * picks without starting anything. The launched copy answers through a file that the test waits
 * for. The replacements record into the static members of Recorder, whose counters are reset
 * before each LaunchSeam test.
 */
#include "core/process/launch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/process/process.h"
#include "core/system/text.h"
#include "core/util/scoped_override.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <shellapi.h>

namespace Korvath {
namespace Process {
namespace {

using TestSupport::TempFolder;

TEST(QuoteArguments, QuotesByTheWindowsRules) {
  struct {
    std::vector<std::string> in;
    const char* out;
  } cases[] = {
      {{"one", "two words", "a\"b"}, "one \"two words\" \"a\\\"b\""},
      {{"two\nlines"}, "two lines"},
      {{"a\n\n\nb", "c"}, "a b c"},
      {{"x", "", "y"}, "x  y"},
      {{"C:\\My Games\\"}, "\"C:\\My Games\\\\\""},
      {{"x\\\"y z"}, "\"x\\\\\\\"y z\""},
      {{"C:\\plain\\path\\"}, "C:\\plain\\path\\"},
      {{"--locale=deDE\n--session=abc\n--switcher"}, "--locale=deDE --session=abc --switcher"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, QuoteArguments(c.in));
  LaunchOptions options;
  options.arguments = {"a b"};
  std::string out;
  EXPECT_TRUE(QuoteArguments(options, out));
  EXPECT_EQ("\"a b\"", out);
}

// A launched copy of this test program writes its arguments and working
// folder, one per line, to the file named by its first argument.
TEST_CHILD(ArgvEcho) {
  if (args.empty()) return 1;
  wchar_t dir[MAX_PATH * 2];
  GetCurrentDirectoryW(MAX_PATH * 2, dir);
  // The text goes to a temporary name first and is renamed when complete. The waiting test looks
  // only for the final name, so it cannot read a half-written file.
  const std::wstring tmp = args[0] + L".tmp";
  {
    // The block closes the stream, and so flushes it, before the rename.
    std::ofstream out(tmp.c_str(), std::ios::binary);
    out << System::ToUtf8(dir) << "\n";
    for (size_t i = 1; i < args.size(); ++i) out << System::ToUtf8(args[i]) << "\n";
  }
  MoveFileW(tmp.c_str(), args[0].c_str());
  return 0;
}

// Waits (bounded) for the launched program to write its file.
std::vector<std::string> ReadEcho(const std::wstring& path) {
  // Waits at most 400 * 25 ms, about 10 seconds. If the file never appears, the stream fails to
  // open and the result is an empty list, which the caller's size check then reports.
  for (int i = 0; i < 400 && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(25);
  std::ifstream in(path.c_str(), std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so do not fit a function
// that returns a string.
std::string SelfPath() {
  char path[1024];
  EXPECT_TRUE(GetModuleFileName(path, sizeof path));
  return path;
}

// Sends hard cases through the real system call and the started program's own argument parsing, so
// it tests that the quoting and the reading side agree rather than a fixed text. No entry holds a
// newline, since that would arrive as two arguments.
TEST(Launch, TheStartedProgramReceivesEveryArgumentWhole) {
  TempFolder dir;
  const std::wstring echo = dir.Wide() + L"\\echo.txt";
  const std::vector<std::string> corpus = {"plain",
                                           "two words",
                                           "tab\there",
                                           "quote\"inside",
                                           "x\\\"y",
                                           "C:\\My Games\\",
                                           "\\\\\\",
                                           "trailing\\ \\",
                                           "--metadata=" + std::string(3000, 'm'),
                                           "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE"};
  LaunchOptions options;
  // The first argument selects the ArgvEcho child and the second is its output file; the child
  // echoes what follows.
  options.arguments = {"--test-child=ArgvEcho", TempFolder::ToUtf8(echo)};
  options.arguments.insert(options.arguments.end(), corpus.begin(), corpus.end());
  const std::string work = dir.Utf8();
  options.workingDirectory = work.c_str();
  ASSERT_TRUE(Launch(SelfPath().c_str(), options));
  const auto lines = ReadEcho(echo);
  // One line more than the corpus, because the child writes its working folder first; argument i
  // is therefore at line i + 1.
  ASSERT_EQ(corpus.size() + 1, lines.size());
  EXPECT_EQ(work, lines[0]);
  for (size_t i = 0; i < corpus.size(); ++i) EXPECT_EQ(corpus[i], lines[i + 1]);
}

// A folder exists but is not a file, so it is refused just like a missing path; null is refused
// before it is resolved.
TEST(Launch, RefusesFoldersAndMissingFiles) {
  TempFolder dir;
  LaunchOptions options;
  EXPECT_FALSE(Launch(dir.Utf8().c_str(), options));
  EXPECT_FALSE(Launch((dir.Utf8() + "\\missing.exe").c_str(), options));
  EXPECT_FALSE(Launch(nullptr, options));
}

// Records the shell call instead of making it.
struct Recorder {
  static SHELLEXECUTEINFOW last;
  static std::wstring verb, file, parameters;
  static int calls;
  static BOOL WINAPI ShellExecute(SHELLEXECUTEINFOW* info) {
    ++calls;
    last = *info;
    // The texts are copied because the pointers kept in `last` refer to strings local to Launch
    // and dangle once it returns. Only plain values such as nShow and fMask may be read from
    // `last` afterwards.
    verb = info->lpVerb ? info->lpVerb : L"";
    file = info->lpFile ? info->lpFile : L"";
    parameters = info->lpParameters ? info->lpParameters : L"";
    info->hProcess = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    return TRUE;
  }
  static std::wstring tokenCommandLine;
  static int tokenCalls;
  static bool TokenLaunch(const wchar_t*, wchar_t* commandLine, const wchar_t*, bool) {
    ++tokenCalls;
    tokenCommandLine = commandLine;
    return true;
  }
};
SHELLEXECUTEINFOW Recorder::last;
std::wstring Recorder::verb, Recorder::file, Recorder::parameters, Recorder::tokenCommandLine;
int Recorder::calls = 0, Recorder::tokenCalls = 0;

// Base of the tests that must not start a program: both system calls that would do so are
// recorded, and the privilege step succeeds unless a test replaces it.
class LaunchSeam : public ::testing::Test {
 protected:
  // Each test's changes to the tables end with it.
  void SetUp() override {
    GetLaunchPlatform().shellExecuteEx = Recorder::ShellExecute;
    GetLaunchPlatform().createProcessWithShellToken = Recorder::TokenLaunch;
    GetLaunchPlatform().enableIncreaseQuotaPrivilege = [] { return true; };
    Recorder::calls = Recorder::tokenCalls = 0;
  }
  static void Admin(bool admin) {
    // The plus turns each lambda into a plain function pointer; two different lambda types could
    // not be the branches of one conditional.
    GetLaunchPlatform().isUserAnAdmin = admin ? +[] { return true; } : +[] { return false; };
  }
  // Launch asks about the version in two ways, IsNewerThanXP through the version table and
  // isXPOrLater through its own table, so both must tell the same story: version 6.0.
  static void Vista() {
    GetVersionPlatform().getVersion = [](DWORD* a, DWORD* b, DWORD* p) {
      *a = 6, *b = 0, *p = 2;
      return true;
    };
    GetLaunchPlatform().isXPOrLater = [] { return true; };
  }
  // As members these are constructed before SetUp changes the tables and destroyed after the test
  // body.
  Util::ScopedOverride<LaunchPlatform> launch_{GetLaunchPlatform(), GetLaunchPlatform()};
  Util::ScopedOverride<VersionPlatform> version_{GetVersionPlatform(), GetVersionPlatform()};
};

// The same options are launched twice with only the administrator answer changed, so the verb can
// differ for no other reason.
TEST_F(LaunchSeam, ElevatedRunsAsOnlyForANonAdministrator) {
  Vista();
  LaunchOptions options;
  options.elevationMode = LAUNCH_ELEVATED;
  options.arguments = {"--elevated", "a b"};
  options.hideWindow = true;
  Admin(false);
  ASSERT_TRUE(Launch(SelfPath().c_str(), options));
  EXPECT_EQ(L"runas", Recorder::verb);
  EXPECT_EQ(L"--elevated \"a b\"", Recorder::parameters);
  EXPECT_EQ(SW_HIDE, Recorder::last.nShow);
  EXPECT_EQ(static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI),
            Recorder::last.fMask);
  Admin(true);
  ASSERT_TRUE(Launch(SelfPath().c_str(), options));
  EXPECT_EQ(L"open", Recorder::verb);
}

TEST_F(LaunchSeam, DeElevatedUsesTheShellTokenForAnAdministratorAfterXp) {
  Vista();
  Admin(true);
  LaunchOptions options;
  options.elevationMode = LAUNCH_DEELEVATED;
  options.arguments = {"--x", "y z"};
  ASSERT_TRUE(Launch(SelfPath().c_str(), options));
  // The shell must not have been called at all; the token way replaces it.
  EXPECT_EQ(0, Recorder::calls);
  EXPECT_EQ(1, Recorder::tokenCalls);
  std::wstring self;
  ASSERT_TRUE(System::ToUtf16(SelfPath(), &self));
  // Position 0 means the command line starts with the program's path. This holds for a path
  // without blanks, as one with a blank would start with a quote.
  EXPECT_EQ(0u, Recorder::tokenCommandLine.find(self));
  EXPECT_NE(std::wstring::npos, Recorder::tokenCommandLine.find(L" --x \"y z\""));

  Admin(false);  // nothing to shed: a plain open
  ASSERT_TRUE(Launch(SelfPath().c_str(), options));
  EXPECT_EQ(1, Recorder::calls);
  EXPECT_EQ(L"open", Recorder::verb);
}

// First the token start fails, then the privilege step. The recorded shell call would succeed, so
// a false result also proves that Launch did not fall back to it. With the token recorder back in
// place, zero token calls show that a missing privilege stops the launch earlier.
TEST_F(LaunchSeam, DeElevatedFailsWhenTheShellTokenCannotBeHad) {
  Vista();
  Admin(true);
  GetLaunchPlatform().createProcessWithShellToken = [](const wchar_t*, wchar_t*, const wchar_t*,
                                                       bool) { return false; };
  LaunchOptions options;
  options.elevationMode = LAUNCH_DEELEVATED;
  EXPECT_FALSE(Launch(SelfPath().c_str(), options));
  GetLaunchPlatform().enableIncreaseQuotaPrivilege = [] { return false; };
  GetLaunchPlatform().createProcessWithShellToken = Recorder::TokenLaunch;
  EXPECT_FALSE(Launch(SelfPath().c_str(), options));
  EXPECT_EQ(0, Recorder::tokenCalls);
}

}  // namespace
}  // namespace Process
}  // namespace Korvath
