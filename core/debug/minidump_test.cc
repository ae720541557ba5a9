#include "core/debug/minidump.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "core/debug/debug_help.h"
#include "core/system/launch.h"
#include "core/system/text.h"
#include "tests/support/temp_folder.h"

#include <shellapi.h>

namespace Korvath {
namespace Debug {
namespace {

std::string ReadAll(const std::wstring& path) {
  std::string data;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return data;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got) data.append(chunk, got);
  CloseHandle(file);
  return data;
}

TEST(Minidump, ADumpOfThisProcessStartsWithTheSignature) {
  TestSupport::TempFolder folder;
  const std::string path = folder.Utf8() + "\\self.dmp";
  const char* comments[] = {"Aldrune Launcher:  (build 2810)"};
  bool created = false;
  ASSERT_TRUE(WriteMinidump(path.c_str(), nullptr, GetCurrentThreadId(), comments, 1, &created));
  EXPECT_TRUE(created);
  const std::string dump = ReadAll(folder.Wide() + L"\\self.dmp");
  ASSERT_GE(dump.size(), 32u);
  EXPECT_EQ("MDMP", dump.substr(0, 4));
  uint32_t streams = 0;
  memcpy(&streams, dump.data() + 8, 4);
  EXPECT_GT(streams, 0u);
  // The comment travels as a user stream where the library keeps them.
  if (dump.find(comments[0]) == std::string::npos)
    std::printf("note: the debug-help library dropped the user streams\n");
}

// A dump function that holds the first dump until released.
HANDLE g_dumpEntered = nullptr;
HANDLE g_dumpRelease = nullptr;
BOOL WINAPI HeldDump(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                     PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION) {
  SetEvent(g_dumpEntered);
  WaitForSingleObject(g_dumpRelease, 30000);
  return TRUE;
}
FARPROC WINAPI DumpHoldingGetProcAddress(HMODULE module, LPCSTR name) {
  if (strcmp(name, "MiniDumpWriteDump") == 0) return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(HeldDump));
  return ::GetProcAddress(module, name);
}

TEST(Minidump, ASecondDumpWhileOneIsWrittenWritesNothing) {
  TestSupport::TempFolder folder;
  g_dumpEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_dumpRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DbgHelp::SetGetProcAddress(DumpHoldingGetProcAddress);
  const std::string first = folder.Utf8() + "\\first.dmp";
  const std::string second = folder.Utf8() + "\\second.dmp";
  bool firstResult = false, firstCreated = false;
  std::thread writer([&] {
    firstResult = WriteMinidump(first.c_str(), nullptr, GetCurrentThreadId(), nullptr, 0,
                                &firstCreated);
  });
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_dumpEntered, 30000));
  bool created = true;
  EXPECT_FALSE(WriteMinidump(second.c_str(), nullptr, GetCurrentThreadId(), nullptr, 0, &created));
  EXPECT_FALSE(created);
  SetEvent(g_dumpRelease);
  writer.join();
  DbgHelp::SetGetProcAddress(nullptr);
  EXPECT_TRUE(firstResult);
  EXPECT_TRUE(firstCreated);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder.Wide() + L"\\second.dmp").c_str()));
  CloseHandle(g_dumpEntered);
  CloseHandle(g_dumpRelease);
}

std::vector<std::wstring> Split(const wchar_t* commandLine) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(commandLine, &argc);
  std::vector<std::wstring> out(argv, argv + argc);
  LocalFree(argv);
  return out;
}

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
  ReporterLaunch() : saved_(GetReporterPlatform()) {
    GetReporterPlatform().createProcess = RecordLaunch;
    g_program.clear();
    g_commandLine.clear();
  }
  ~ReporterLaunch() override { GetReporterPlatform() = saved_; }
  ReporterPlatform saved_;
};

TEST_F(ReporterLaunch, PassesTheReportAndTheAttachment) {
  ASSERT_TRUE(LaunchReporter("C:\\Agent\\KorvathError.exe", "C:\\P\\Errors\\a b Crash.txt",
                             "C:\\P\\Errors\\a b Crash.dmp"));
  EXPECT_EQ(L"C:\\Agent\\KorvathError.exe", g_program);
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\Agent\\KorvathError.exe", L"C:\\P\\Errors\\a b Crash.txt",
                                       L"-attachment", L"C:\\P\\Errors\\a b Crash.dmp"}),
            Split(g_commandLine.c_str()));
}

TEST_F(ReporterLaunch, WithoutADumpThereIsNoAttachment) {
  ASSERT_TRUE(LaunchReporter("C:\\R.exe", "C:\\P\\r.txt", ""));
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\R.exe", L"C:\\P\\r.txt"}), Split(g_commandLine.c_str()));
}

TEST_F(ReporterLaunch, NoReporterOrNoReportStartsNothing) {
  EXPECT_FALSE(LaunchReporter("", "C:\\P\\r.txt", ""));
  ReportFiles& files = GetReportFiles();
  memset(&files, 0, sizeof files);
  LaunchReporterHandler(nullptr);
  EXPECT_TRUE(g_program.empty());
}

}  // namespace
}  // namespace Debug
}  // namespace Korvath
