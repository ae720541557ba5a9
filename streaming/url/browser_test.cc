/*
 * Checks which launches OpenInBrowser makes and which addresses it refuses, without starting a
 * real browser. The fixture replaces the table from GetBrowserShell with static functions that
 * record into a FakeShell; a test scripts the launch answers, calls OpenInBrowser and then
 * inspects the recorded launches and handler lookups. The table holds plain function pointers, so
 * the fakes find their state through FakeShell::Current(), which SetUp must set before the first
 * launch. Temporary files are real ones in the fixture's own folder.
 */
#include "streaming/url/browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/system/text.h"
#include "core/util/scoped_override.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace URL {
namespace {

// Holds copies of the launch's strings, because the pointers in SHELLEXECUTEINFOW belong to the
// caller and need not outlive the call.
struct ShellCall {
  std::wstring verb, file, parameters;
  HWND owner;
  ULONG mask;
  int show;
};

// Records the shell calls; each ShellExecuteEx answers from a script.
struct FakeShell {
  // Null except between SetUp and TearDown; the fakes use it unchecked.
  static FakeShell*& Current() {
    static FakeShell* current = nullptr;
    return current;
  }
  std::vector<ShellCall> calls;
  // Entry i answers launch i; a launch beyond the end fails.
  std::vector<BOOL> answers;
  std::wstring tempFolder;
  std::wstring foundProgram;
  // FindExecutableW reports success with a value above 32, so 42 means a program was found.
  INT_PTR findResult = 42;
  std::vector<std::wstring> queried;
  bool fileExistedDuringFind = false;

  static BOOL Execute(SHELLEXECUTEINFOW* info) {
    FakeShell* s = Current();
    // Null strings are stored as empty ones, since a std::wstring cannot be built from null; a
    // test therefore cannot tell the two apart.
    s->calls.push_back({info->lpVerb ? info->lpVerb : L"", info->lpFile ? info->lpFile : L"",
                        info->lpParameters ? info->lpParameters : L"", info->hwnd, info->fMask,
                        info->nShow});
    // The call is already recorded, so its index is size - 1: with answers {FALSE, TRUE} the first
    // launch fails and the second succeeds.
    const size_t i = s->calls.size() - 1;
    return i < s->answers.size() ? s->answers[i] : FALSE;
  }
  static HINSTANCE Find(const wchar_t* file, const wchar_t*, wchar_t* result) {
    FakeShell* s = Current();
    s->queried.push_back(file);
    // Has to be looked up during the call, because the temporary file is expected to be gone once
    // OpenInBrowser returns.
    s->fileExistedDuringFind = GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES;
    wcscpy(result, s->foundProgram.c_str());
    return reinterpret_cast<HINSTANCE>(s->findResult);
  }
  static DWORD TempPath(DWORD size, wchar_t* buffer) {
    const std::wstring& t = Current()->tempFolder;
    // Keeps to GetTempPathW's contract: the needed size with the terminator when the buffer is too
    // small, otherwise the length without it.
    if (t.size() + 1 > size) return static_cast<DWORD>(t.size() + 1);
    wcscpy(buffer, t.c_str());
    return static_cast<DWORD>(t.size());
  }
  static HWND Active() { return reinterpret_cast<HWND>(0x1234); }
  // A fixed time makes the temporary file's name predictable: 0xabc appears in it as "abc".
  static uint64_t Clock() { return 0xabc; }
};

class OpenInBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GetTempPathW's result ends in a backslash, and the tests append file names to it directly.
    fake_.tempFolder = temp_.Wide() + L"\\";
    fake_.foundProgram = L"C:\\Browsers\\browser.exe";
    FakeShell::Current() = &fake_;
  }
  void TearDown() override { FakeShell::Current() = nullptr; }
  bool FolderIsEmpty() {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((temp_.Wide() + L"\\*.html").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return true;
    FindClose(find);
    return false;
  }
  TestSupport::TempFolder temp_;
  FakeShell fake_;
  // The functions must stand in the order of BrowserShell's members, because the table is filled
  // by position.
  Util::ScopedOverride<BrowserShell> shell_{
      GetBrowserShell(),
      {&FakeShell::Execute, &FakeShell::Find, &FakeShell::TempPath, &FakeShell::Active,
       &FakeShell::Clock}};
};

TEST_F(OpenInBrowserTest, HttpsOpensThroughTheShellDirectly) {
  fake_.answers = {TRUE};
  EXPECT_TRUE(OpenInBrowser("https://example.test/App/enUS/setup/app"));
  ASSERT_EQ(1u, fake_.calls.size());
  EXPECT_EQ(L"open", fake_.calls[0].verb);
  EXPECT_EQ(L"https://example.test/App/enUS/setup/app", fake_.calls[0].file);
  EXPECT_EQ(L"", fake_.calls[0].parameters);
  EXPECT_EQ(nullptr, fake_.calls[0].owner);
  EXPECT_EQ(static_cast<ULONG>(SEE_MASK_FLAG_NO_UI), fake_.calls[0].mask);
  EXPECT_EQ(SW_SHOWNORMAL, fake_.calls[0].show);
  EXPECT_TRUE(fake_.queried.empty());
}

TEST_F(OpenInBrowserTest, FallbackStartsTheHtmlHandlerWithTheQuotedUrl) {
  fake_.answers = {FALSE, TRUE};
  EXPECT_TRUE(OpenInBrowser("http://example.test/a?b=c&d=e"));
  ASSERT_EQ(2u, fake_.calls.size());
  EXPECT_EQ(L"C:\\Browsers\\browser.exe", fake_.calls[1].file);
  EXPECT_EQ(L"\"http://example.test/a?b=c&d=e\"", fake_.calls[1].parameters);
  // The fallback launch is owned by the active window, while the direct launch has no owner.
  EXPECT_EQ(FakeShell::Active(), fake_.calls[1].owner);
  ASSERT_EQ(1u, fake_.queried.size());
  EXPECT_EQ(fake_.tempFolder + L"TempHTMLFileabc.html", fake_.queried[0]);
  EXPECT_TRUE(fake_.fileExistedDuringFind);
  EXPECT_TRUE(FolderIsEmpty());
}

TEST_F(OpenInBrowserTest, FallbackResultIsTheSecondLaunchsResult) {
  fake_.answers = {FALSE, FALSE};
  EXPECT_FALSE(OpenInBrowser("https://example.test/"));
  EXPECT_EQ(2u, fake_.calls.size());
}

TEST_F(OpenInBrowserTest, NoHtmlHandlerGivesFalseAndLeavesNoTemporaryFile) {
  fake_.answers = {FALSE};
  // SE_ERR_NOASSOC is 31, within the range up to 32 that means failure.
  fake_.findResult = SE_ERR_NOASSOC;
  EXPECT_FALSE(OpenInBrowser("https://example.test/"));
  EXPECT_EQ(1u, fake_.calls.size());
  EXPECT_TRUE(FolderIsEmpty());
}

TEST_F(OpenInBrowserTest, AnExistingTemporaryFileIsNeitherUsedNorRemoved) {
  const std::wstring taken = fake_.tempFolder + L"TempHTMLFileabc.html";
  HANDLE f = CreateFileW(taken.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  DWORD written = 0;
  WriteFile(f, "keep", 4, &written, nullptr);
  CloseHandle(f);
  fake_.answers = {FALSE, TRUE};
  EXPECT_TRUE(OpenInBrowser("https://example.test/"));
  ASSERT_EQ(1u, fake_.queried.size());
  // The name for 0xabc is taken, so the next number, 0xabd, is expected.
  EXPECT_EQ(fake_.tempFolder + L"TempHTMLFileabd.html", fake_.queried[0]);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(taken.c_str(), GetFileExInfoStandard, &data));
  // Still the four bytes of "keep": the file was not truncated either.
  EXPECT_EQ(4u, data.nFileSizeLow);
  DeleteFileW(taken.c_str());
}

TEST_F(OpenInBrowserTest, AddressesThatAreNotWebPagesStartNothing) {
  // Both launches would succeed, so a false result can only come from refusing the address
  // beforehand.
  fake_.answers = {TRUE, TRUE};
  const char* refused[] = {
      "file://C:/a%20b.html",
      "C:\\Windows\\system32\\calc.exe",
      "ftp://example.test/",
      "https://",
      "https:///path",
      "https://example.test/a b",
      "https://example.test/\" --disable-security \"",
      "https://example.test/a\\",
      "https://example.test/\t",
      "https://ex\xc3\xa4mple.test/",
      "javascript:alert(1)",
      "",
  };
  for (const char* address : refused) {
    EXPECT_FALSE(OpenInBrowser(address)) << address;
  }
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_TRUE(fake_.queried.empty());
}

TEST(IsBrowsableUrl, AcceptsHttpAndHttpsInEitherCase) {
  EXPECT_TRUE(IsBrowsableUrl("http://127.0.0.1:8080/x"));
  EXPECT_TRUE(IsBrowsableUrl("HTTPS://example.test/u4/enUS/installer/eula"));
  EXPECT_FALSE(IsBrowsableUrl("httpx://example.test/"));
}

}  // namespace
}  // namespace URL
}  // namespace Korvath
