#include "core/debug/minidump.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "core/debug/debug_help.h"
#include "core/util/scoped_override.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Debug {
namespace {

// Gives an empty string when the file cannot be opened; otherwise it reads chunks until a read
// fails or returns 0 bytes, which marks the end.
std::string ReadAll(const std::wstring& path) {
  std::string data;
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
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
  // A minidump header is 32 bytes long: the signature at 0, the version at 4 and the number of
  // streams at 8.
  memcpy(&streams, dump.data() + 8, 4);
  EXPECT_GT(streams, 0u);
  // The comment travels as a user stream where the library keeps them.
  if (dump.find(comments[0]) == std::string::npos)
    std::printf("note: the debug-help library dropped the user streams\n");
}

// A dump function that holds the first dump until released.
HANDLE g_dumpEntered = nullptr;
HANDLE g_dumpRelease = nullptr;
// Reports success without writing a byte, so the first test file stays empty.
BOOL WINAPI HeldDump(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                     PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION) {
  SetEvent(g_dumpEntered);
  WaitForSingleObject(g_dumpRelease, INFINITE);
  return TRUE;
}
// Swaps a single function; other names go to the real lookup, so the rest of the library's table
// is filled as usual.
FARPROC WINAPI DumpHoldingGetProcAddress(HMODULE module, LPCSTR name) {
  if (strcmp(name, "MiniDumpWriteDump") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(HeldDump));
  return ::GetProcAddress(module, name);
}

TEST(Minidump, ASecondDumpWhileOneIsWrittenWritesNothing) {
  TestSupport::TempFolder folder;
  g_dumpEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_dumpRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Installed before the writer thread starts, so that its dump ends up in HeldDump.
  Util::ScopedOverride<DbgHelp::DbgHelpPlatform> holding(DbgHelp::GetDbgHelpPlatform(),
                                                         {DumpHoldingGetProcAddress});
  const std::string first = folder.Utf8() + "\\first.dmp";
  const std::string second = folder.Utf8() + "\\second.dmp";
  bool firstResult = false, firstCreated = false;
  std::thread writer([&] {
    firstResult =
        WriteMinidump(first.c_str(), nullptr, GetCurrentThreadId(), nullptr, 0, &firstCreated);
  });
  // Once this event is set the writer is inside the dump function and holds the dump slot, so the
  // next call is sure to meet a running dump.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_dumpEntered, INFINITE));
  // Starts as true, so that the false expected below proves that the call cleared it.
  bool created = true;
  EXPECT_FALSE(WriteMinidump(second.c_str(), nullptr, GetCurrentThreadId(), nullptr, 0, &created));
  EXPECT_FALSE(created);
  SetEvent(g_dumpRelease);
  // The results of the first call are plain variables written by the other thread; they may be
  // read only after the join.
  writer.join();
  EXPECT_TRUE(firstResult);
  EXPECT_TRUE(firstCreated);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder.Wide() + L"\\second.dmp").c_str()));
  CloseHandle(g_dumpEntered);
  CloseHandle(g_dumpRelease);
}

}  // namespace
}  // namespace Debug
}  // namespace Korvath
