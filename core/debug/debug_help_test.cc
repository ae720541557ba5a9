/*
 * Runs the loader, the symbol queries and the frame-pointer walk against the test program itself.
 * Load count, table and symbol handler are process-wide and may be left over from an earlier test,
 * so tests that need an unloaded library call ShutdownModule first. Missing entry points are
 * simulated by a resolver that hides one name, and the non-inlined helpers provide real return
 * addresses to look for.
 */
#include "core/debug/debug_help.h"
#include "core/thread/stack_capture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/util/scoped_override.h"

namespace Korvath {
namespace Debug {
namespace {

// Returns an address inside its caller, just behind the call. Inlining would make it the address
// of an outer function instead.
__attribute__((noinline)) uint32_t NamedProbeFunction() {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

// The one name that the resolver below reports as missing; null hides nothing.
const char* g_hidden = nullptr;
FARPROC WINAPI HidingGetProcAddress(HMODULE module, LPCSTR name) {
  if (g_hidden && strcmp(name, g_hidden) == 0) return nullptr;
  return ::GetProcAddress(module, name);
}

class DbgHelpLoad : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // A library still in use would make Load count up and return true without asking the hiding
    // resolver.
    ShutdownModule();  // symbols kept by an earlier test
    ASSERT_EQ(nullptr, DbgHelp::Get().module);
  }
  void TearDown() override { g_hidden = nullptr; }
  Util::ScopedOverride<DbgHelp::DbgHelpPlatform> hiding_{DbgHelp::GetDbgHelpPlatform(),
                                                         {HidingGetProcAddress}};
};

TEST_P(DbgHelpLoad, AMissingRequiredEntryFailsAndLoadsNothing) {
  g_hidden = GetParam();
  EXPECT_FALSE(DbgHelp::Load());
  EXPECT_EQ(nullptr, DbgHelp::Get().module);
}

// Samples from the start, middle and end of the required list, so that failures after some
// successful lookups are covered too.
INSTANTIATE_TEST_SUITE_P(Entries, DbgHelpLoad,
                         ::testing::Values("StackWalk64", "SymGetLineFromAddr64", "SymInitialize",
                                           "SymEnumerateSymbols64"));

TEST(DbgHelp, AMissingDumpFunctionStillLoads) {
  ShutdownModule();
  g_hidden = "MiniDumpWriteDump";
  {
    Util::ScopedOverride<DbgHelp::DbgHelpPlatform> hiding(DbgHelp::GetDbgHelpPlatform(),
                                                          {HidingGetProcAddress});
    ASSERT_TRUE(DbgHelp::Load());
    EXPECT_EQ(nullptr, DbgHelp::Get().miniDumpWriteDump);
    DbgHelp::Unload();
  }
  g_hidden = nullptr;
}

TEST(DbgHelp, EachUseKeepsTheLibraryUntilItsUnload) {
  ShutdownModule();
  ASSERT_TRUE(DbgHelp::Load());
  // The second load is a mere count, so the first Unload has to leave the table intact.
  ASSERT_TRUE(DbgHelp::Load());
  DbgHelp::Unload();
  EXPECT_NE(nullptr, DbgHelp::Get().module);
  EXPECT_NE(nullptr, DbgHelp::Get().symInitialize);
  DbgHelp::Unload();
  EXPECT_EQ(nullptr, DbgHelp::Get().module);
}

TEST(DebugHelp, ResolvesAFunctionOfThisProgram) {
  ASSERT_TRUE(InitializeSymbols());
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&NamedProbeFunction));
  char module[260], symbol[257], file[260];
  uint32_t displacement = 99, line = 0;
  // One byte past the function's start, hence the displacement of 1 expected below.
  const uint32_t result = ResolveAddress(address + 1, module, sizeof module, symbol, sizeof symbol,
                                         &displacement, file, &line);
  EXPECT_EQ(0u, result & (RESOLVE_NO_MODULE | RESOLVE_NO_SYMBOL)) << module << " " << symbol;
  EXPECT_NE(nullptr, strstr(symbol, "NamedProbeFunction")) << symbol;
  EXPECT_EQ(1u, displacement);
  EXPECT_EQ(nullptr, strchr(module, '\\'));

  FrameDescription frame;
  BeginDebugHelp();
  // The probe's return address lies in this test body, so the frame must name this test and not
  // the probe.
  ResolveFrame(NamedProbeFunction(), &frame);
  EndDebugHelp();
  EXPECT_STREQ(module, frame.module);
  EXPECT_NE(nullptr, strstr(frame.symbol, "ResolvesAFunctionOfThisProgram")) << frame.symbol;
  EXPECT_STREQ("debug_help_test.cc", frame.sourceFile);
  EXPECT_GT(frame.line, 0u);
}

TEST(DebugHelp, AnAddressOutsideEveryModuleIsUnknown) {
  ASSERT_TRUE(InitializeSymbols());
  char module[260], symbol[257], file[260];
  uint32_t displacement = 5, line = 5;
  const uint32_t result = ResolveAddress(0x10, module, sizeof module, symbol, sizeof symbol,
                                         &displacement, file, &line);
  // RESOLVE_NO_LINE is absent because the line lookup is skipped when there is no symbol.
  EXPECT_EQ(RESOLVE_NO_MODULE | RESOLVE_NO_SYMBOL, result);
  EXPECT_STREQ("<unknown module>", module);
  EXPECT_STREQ("<unknown symbol>", symbol);
  EXPECT_EQ(0u, displacement);
}

StackFrameRecord g_frames[kFramesPerCapture];
__attribute__((noinline)) uint32_t CaptureHere() {
  StackHeader header;
  const uint32_t count = CaptureThreadStack(&header, g_frames, kFramesPerCapture, nullptr);
  // Work after the call keeps the compiler from turning it into a tail jump, which would remove
  // this function's frame from the chain.
  __asm__ volatile("" ::: "memory");
  return count;
}

uint32_t g_outerReturn = 0;
__attribute__((noinline)) uint32_t CaptureFromOuter() {
  // Points into the test body. The walk must come across it when it steps out of this function.
  g_outerReturn = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  const uint32_t count = CaptureHere();
  __asm__ volatile("" ::: "memory");
  return count;
}

TEST(DebugHelp, WithoutTheLibraryWalksFollowTheFramePointers) {
  ShutdownModule();
  ASSERT_EQ(nullptr, DbgHelp::Get().module);
  uint32_t count = 0;
  {
    // WalkStep itself is the walker here; with no module in the table it takes the frame-pointer
    // path.
    Util::ScopedOverride<StackWalkServices> swap(GetStackWalkServices(),
                                                 {nullptr, WalkStep, nullptr});
    count = CaptureFromOuter();
  }
  ASSERT_GE(count, 1u);
  bool found = false;
  // Searched for instead of expected at a fixed index, as the number of inner frames depends on
  // the capture code.
  for (uint32_t i = 0; i < count; ++i) found = found || g_frames[i].programCounter == g_outerReturn;
  EXPECT_TRUE(found);
  // Callers lie higher on a stack that grows down, so frame addresses must rise strictly from each
  // frame to the next.
  for (uint32_t i = 1; i < count; ++i)
    EXPECT_GT(g_frames[i].frameAddress, g_frames[i - 1].frameAddress);
}

}  // namespace
}  // namespace Debug
}  // namespace Korvath
