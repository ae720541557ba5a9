/*
 * Tests the process queries against the running test program itself, and the system and processor
 * information beside them. Where a fresh process is needed, the program starts a copy of itself in
 * a child role and judges it by its output or exit code. Version and processor answers that the
 * host cannot give are put in through scoped overrides of the function tables.
 */
#include "core/process/process.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/process/launch.h"
#include "core/system/processor.h"
#include "core/system/system_info.h"
#include "core/system/text.h"
#include "core/util/scoped_override.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Process {
namespace {

TEST(Process, ModulePathAndFolderAgree) {
  char path[1024], folder[1024];
  ASSERT_TRUE(GetModuleFileName(path, sizeof path));
  ASSERT_TRUE(GetModuleDirectory(folder, sizeof folder));
  const char* name = std::strrchr(path, '\\');
  ASSERT_NE(nullptr, name);
  // The folder keeps its last separator, so folder and name joined without anything between them
  // must give the path again.
  EXPECT_EQ(std::string(path), std::string(folder) + (name + 1));
  // Five bytes cannot hold the path, and the call must fail rather than shorten it.
  EXPECT_FALSE(GetModuleFileName(path, 5));  // never a cut path
  EXPECT_FALSE(GetModuleFileName(nullptr, 10));
  EXPECT_FALSE(GetModuleFileName(path, 0));
}

TEST_CHILD(PrintArguments) {
  const auto all = GetArguments();
  std::string joined;
  // Starts at 1 to leave out the program name, which differs between machines. The bar after each
  // argument shows where it ends, so a split or joined argument changes the output.
  for (size_t i = 1; i < all.size(); ++i) joined += all[i] + "|";
  fwrite(joined.data(), 1, joined.size(), stdout);
  return 0;
}

// Checks three risks at once: characters outside an ANSI code page, an argument far longer than
// MAX_PATH, and a blank inside an argument. U+00E9 must arrive as the bytes C3 A9 and U+6F22 as E6
// BC A2. The child's own selecting switch comes first in the expected text.
TEST(Process, ArgumentsAreWholeUtf8) {
  std::string output;
  const std::wstring longArg = L"--metadata=" + std::wstring(2000, L'x');
  ASSERT_EQ(0,
            TestSupport::RunChild("PrintArguments", {L"\u00e9\u6f22", longArg, L"a b"}, &output));
  EXPECT_EQ("--test-child=PrintArguments|\xC3\xA9\xE6\xBC\xA2|--metadata=" +
                std::string(2000, 'x') + "|a b|",
            output);
}

TEST(Process, WalksFindThisProgramButCountOnlyOthers) {
  char path[1024];
  ASSERT_TRUE(GetModuleFileName(path, sizeof path));
  const char* name = std::strrchr(path, '\\') + 1;
  HANDLE snapshot;
  ProcessEntry entry;
  bool foundSelf = false;
  ASSERT_TRUE(FirstProcess(&snapshot, &entry));
  do {
    // The entry is recognised by process id and only then compared by name, so another copy of the
    // program cannot satisfy the test.
    if (entry.id == GetCurrentProcessId()) foundSelf = _stricmp(entry.imageName, name) == 0;
  } while (NextProcess(snapshot, &entry));
  CloseHandle(snapshot);
  EXPECT_TRUE(foundSelf);

  int counter = 0;
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  // No match is still a success: the call returns true and leaves the counter at 0.
  EXPECT_TRUE(CountOtherInstances("no-such-program.exe", &counter));
  EXPECT_EQ(0, counter);
  // Other tests start fake agents in the same prefix: their number varies.
  int agents = 0;
  EXPECT_TRUE(CountOtherInstances("agent.EXE", &agents));
}

// A program whose image is the agent's name, in any case, sees an agent run:
// its own process.
TEST_CHILD(AgentSeesItselfRunning) { return IsProcessRunning() ? 0 : 1; }

// Runs a copy of this program under a name that differs from "Agent.exe" in case only. The child
// exits with 0 when IsProcessRunning finds it, which also shows that the caller's own process
// counts.
TEST(Process, AnAgentIsSeenRunningWhateverTheCaseOfItsName) {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  // A length of MAX_PATH would mean that the path was cut, and the copy below would then have a
  // wrong source.
  ASSERT_TRUE(length > 0 && length < MAX_PATH);
  TestSupport::TempFolder folder;
  const std::wstring agent = folder.Wide() + L"\\agent.EXE";
  // A copy: Wine names a hard link's process after the linked file.
  ASSERT_TRUE(CopyFileW(own, agent.c_str(), TRUE));
  EXPECT_EQ(0, TestSupport::RunChildOf(agent, "AgentSeesItselfRunning"));
}

// Tests both sides of the limit: 5.1 is not newer than itself, 5.2 is. The major number is the
// same, so the minor one decides.
TEST(Process, VersionChecks) {
  Util::ScopedOverride<VersionPlatform> swap(GetVersionPlatform(), GetVersionPlatform());
  GetVersionPlatform().getVersion = [](DWORD* a, DWORD* b, DWORD* p) {
    *a = 5, *b = 1, *p = 2;
    return true;
  };
  EXPECT_FALSE(IsNewerThanXP());
  GetVersionPlatform().getVersion = [](DWORD* a, DWORD* b, DWORD* p) {
    *a = 5, *b = 2, *p = 2;
    return true;
  };
  EXPECT_TRUE(IsNewerThanXP());
}

TEST(SystemInfo, CommonAppDataAndComputerName) {
  // One byte apart on purpose: 259 must be refused and 260 accepted, which fixes the smallest
  // buffer the function takes.
  char small[259], big[260];
  EXPECT_FALSE(System::GetCommonAppDataPath(small, sizeof small));
  ASSERT_TRUE(System::GetCommonAppDataPath(big, sizeof big));
  std::wstring wide;
  ASSERT_TRUE(System::ToUtf16(big, &wide));
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // The path must name something that exists, not merely look well formed.
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  char name[256];
  EXPECT_EQ(name, System::GetComputerName(name));
  EXPECT_GT(std::strlen(name), 0u);
}

TEST(Processor, RecordIsConsistent) {
  const uint32_t features = System::DetectProcessor();
  const System::ProcessorRecord& r = System::GetProcessorRecord();
  // 0x5F is binary 0101 1111, so bit 5 and the bits above 6 must be clear. A new feature bit needs
  // a wider mask here.
  EXPECT_EQ(0u, features & ~0x5Fu);
  EXPECT_TRUE(features & System::FEATURE_SSE2);  // any x86-64 host
  EXPECT_GE(System::GetProcessorCount(), 1u);
  EXPECT_GE(r.packages, 1u);
  // A logical count of 0 means it is unknown; the cores are then compared with themselves, which
  // passes.
  EXPECT_LE(r.cores, r.logicalProcessors == 0 ? r.cores : r.logicalProcessors);
}

// Takes away both sources of a count: the lookup yields no function and the system reports 0
// processors. CountProcessors must then fail, and GetProcessorCount must still answer 1, so
// callers can rely on at least one.
TEST(Processor, OlderSystemsWithoutTheLogicalInformation) {
  Util::ScopedOverride<System::ProcessorPlatform> swap(System::GetProcessorPlatform(),
                                                       System::GetProcessorPlatform());
  System::GetProcessorPlatform().lookupLogicalProcessorInformation = [] {
    return static_cast<System::LogicalProcessorInformationFn>(nullptr);
  };
  System::GetProcessorPlatform().systemProcessorCount = [] { return static_cast<DWORD>(0); };
  EXPECT_FALSE(System::CountProcessors());
  // Clears a count that an earlier detection may have left in the shared record, so the 1 below
  // can only come from the fallback. The override covers the platform table, not this record,
  // which keeps the 0 afterwards.
  System::GetProcessorRecord().logicalProcessors = 0;
  EXPECT_EQ(1u, System::GetProcessorCount());
}

}  // namespace
}  // namespace Process
}  // namespace Korvath
