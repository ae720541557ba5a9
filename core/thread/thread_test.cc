/*
 * Tests the library's threads through their records: creation, exit codes, bounded waits,
 * reference counts, debugger names, stack size, priority and affinity. Threads that must stay
 * alive while they are examined wait at a Gate, which the test opens before its final wait. Where
 * a result would depend on the machine or on a debugger, the test swaps entries of the
 * ThreadPlatform table for the length of its scope and leaves the other entries as they were.
 */
#include "core/thread/thread.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/lock/lock.h"
#include "core/thread/thread_platform.h"
#include "core/util/scoped_override.h"
#include "tests/support/eventually.h"

namespace Korvath {
namespace Thread {
namespace {

using TestSupport::Eventually;

// Hands the pointer's low 32 bits back as the exit code, so a test passes a number in and reads
// the same number out.
uint32_t ReturnParameter(void* parameter) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parameter));
}

TEST(Thread, RunsTheFunctionAndKeepsItsExitCode) {
  ThreadRecord* record = nullptr;
  ASSERT_TRUE(CreateThread(ReturnParameter, reinterpret_cast<void*>(77), &record, "Exit", 0));
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, "Exit");
  EXPECT_NE(record->threadId, 0u);
  ASSERT_TRUE(WaitForThread(record, 10000));
  EXPECT_EQ(record->exitCode, 77u);
  EXPECT_FALSE(IsRunning(record));
  EXPECT_EQ(record->state.load(), STATE_FINISHED);
  EXPECT_TRUE(WaitForThread(record, 0));  // finished: at once
  ReleaseThread(record);
  EXPECT_FALSE(IsRunning(nullptr));
}

// The event is created in the constructor, so a Gate is ready before any thread can wait on it. It
// lives on the test's stack and must outlast the thread that uses it.
struct Gate {
  Lock::Event go;
  Gate() { go.Create(); }
};

uint32_t WaitAtGate(void* parameter) {
  // The bound lets the thread end by itself if a test fails before it opens the gate.
  Lock::Event::Wait(&static_cast<Gate*>(parameter)->go, 10000);
  return 5;
}

TEST(Thread, RecordIsFreedWhicheverSideReleasesLast) {
  // Other records, such as the main thread's, may already exist, so the test compares with this
  // count and not with zero.
  const uint32_t before = LiveRecordCount();
  // Creator releases first, thread ends later.
  Gate gate;
  ThreadRecord* record = nullptr;
  ASSERT_TRUE(CreateThread(WaitAtGate, &gate, &record, "Late", 0));
  EXPECT_EQ(LiveRecordCount(), before + 1);
  ReleaseThread(record);
  // The running thread still holds its own reference, so the creator's release frees nothing yet.
  EXPECT_EQ(LiveRecordCount(), before + 1);
  gate.go.Signal();
  EXPECT_TRUE(Eventually([&] { return LiveRecordCount() == before; }));

  // Thread ends first, creator releases later.
  ASSERT_TRUE(CreateThread(ReturnParameter, nullptr, &record, "Early", 0));
  ASSERT_TRUE(WaitForThread(record, 10000));
  // The wait can return before the thread's own reference has been dropped. Once the count is 1,
  // the release below is surely the last one, and the live count can be checked without polling.
  EXPECT_TRUE(Eventually([&] { return record->references == 1; }));
  ReleaseThread(record);
  EXPECT_EQ(LiveRecordCount(), before);
}

TEST(Thread, WaitEndsAfterItsBound) {
  Gate gate;
  ThreadRecord* record = nullptr;
  ASSERT_TRUE(CreateThread(WaitAtGate, &gate, &record, "Bounded", 0));
  EXPECT_FALSE(WaitForThread(record, 0));
  gate.go.Signal();
  EXPECT_TRUE(WaitForThread(record, 10000));
  ReleaseThread(record);
}

TEST(Thread, CreateRejectsMissingArguments) {
  // Starts as a non-null value to show that a refused call resets it.
  ThreadRecord* record = reinterpret_cast<ThreadRecord*>(1);
  EXPECT_FALSE(CreateThread(nullptr, nullptr, &record, "x", 0));
  EXPECT_EQ(record, nullptr);
}

uint32_t ReportOwnRecord(void* parameter) {
  *static_cast<ThreadRecord**>(parameter) = GetCurrentThreadRecord();
  return 0;
}

DWORD WINAPI ForeignReportRecord(void* parameter) {
  *static_cast<ThreadRecord**>(parameter) = GetCurrentThreadRecord();
  return 0;
}

TEST(Thread, CurrentRecordIsMainOwnOrNone) {
  ThreadRecord* main = GetCurrentThreadRecord();
  ASSERT_NE(main, nullptr);
  EXPECT_STREQ(main->name, "Main");
  EXPECT_EQ(main->threadId, GetCurrentThreadId());

  ThreadRecord* seen = nullptr;
  ThreadRecord* record = nullptr;
  ASSERT_TRUE(CreateThread(ReportOwnRecord, &seen, &record, "Own", 0));
  ASSERT_TRUE(WaitForThread(record, 10000));
  EXPECT_EQ(seen, record);
  ReleaseThread(record);

  // Preset to a real record, so the null found at the end must have been written by the foreign
  // thread.
  seen = main;
  // The global Windows function, not the library's CreateThread: a thread started this way has no
  // record.
  HANDLE raw = ::CreateThread(nullptr, 0, ForeignReportRecord, &seen, 0, nullptr);
  ASSERT_NE(raw, nullptr);
  ASSERT_EQ(WaitForSingleObject(raw, 10000), WAIT_OBJECT_0);
  CloseHandle(raw);
  EXPECT_EQ(seen, nullptr);
}

// Recorded by the debugger seam.
std::vector<std::vector<ULONG_PTR>> g_raised;
// A copy of the characters, since the name is checked after the record that may hold it has been
// released.
std::string g_raisedName;
BOOL WINAPI DebuggerAttached() { return TRUE; }
void WINAPI RecordRaise(DWORD code, DWORD, DWORD count, const ULONG_PTR* arguments) {
  std::vector<ULONG_PTR> words(arguments, arguments + count);
  // Puts the code in front, so word 0 is the code and word n is arguments[n - 1]. Four arguments
  // therefore give the five words the test expects.
  words.insert(words.begin(), code);
  g_raised.push_back(words);
  g_raisedName = reinterpret_cast<const char*>(arguments[1]);
}

TEST(Thread, NamedThreadsAreAnnouncedToADebuggerAndUnnamedOnesAreNot) {
  ThreadPlatform platform = GetThreadPlatform();
  platform.isDebuggerPresent = DebuggerAttached;
  platform.raiseException = RecordRaise;
  Util::ScopedOverride<ThreadPlatform> swap(GetThreadPlatform(), platform);
  g_raised.clear();

  ThreadRecord* record = nullptr;
  ASSERT_TRUE(CreateThread(ReturnParameter, nullptr, &record, "", 0));
  EXPECT_STREQ(record->name, "");
  WaitForThread(record, 10000);
  ReleaseThread(record);
  EXPECT_TRUE(g_raised.empty());

  ASSERT_TRUE(CreateThread(ReturnParameter, nullptr, &record, "Announced", 0));
  // Read before the release, after which the record may be gone.
  const uint32_t id = record->threadId;
  WaitForThread(record, 10000);
  ReleaseThread(record);
  // The unnamed thread added nothing, so the single entry belongs to the second one. By now that
  // thread has ended, so nothing is still being added.
  ASSERT_EQ(g_raised.size(), 1u);
  ASSERT_EQ(g_raised[0].size(), 5u);
  EXPECT_EQ(g_raised[0][0], 0x406D1388u);
  EXPECT_EQ(g_raised[0][1], 0x1000u);
  EXPECT_EQ(g_raisedName, "Announced");
  EXPECT_EQ(g_raised[0][3], id);
  EXPECT_EQ(g_raised[0][4], 0u);
}

// The real raise, counted on its way in and on its way back.
int g_realRaises = 0;
// Goes up only if RaiseException returns, which it does when a handler asks for execution to
// continue.
int g_resumedRaises = 0;
void WINAPI CountRealRaise(DWORD code, DWORD flags, DWORD count, const ULONG_PTR* arguments) {
  ++g_realRaises;
  ::RaiseException(code, flags, count, arguments);
  ++g_resumedRaises;
}

TEST(Thread, NameExceptionResumesWithoutADebuggerHandler) {
  // The real raise under the library's own handler returns normally.
  ThreadPlatform platform = GetThreadPlatform();
  // Reports a debugger although none need be attached, so the exception meets only the handlers in
  // the process.
  platform.isDebuggerPresent = DebuggerAttached;
  platform.raiseException = CountRealRaise;
  Util::ScopedOverride<ThreadPlatform> swap(GetThreadPlatform(), platform);
  SetDebuggerThreadName("Resumed", GetCurrentThreadId());
  EXPECT_EQ(g_realRaises, 1);
  EXPECT_EQ(g_resumedRaises, 1);
}

// Built to use real stack at each level: noinline keeps the calls, the volatile array keeps its 1
// KB, and the work after the inner call rules out a tail call. That work adds 1 and takes away 1,
// so the result is 0 at any depth.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = 1;
  if (depth == 0) return 0;
  return Recurse(depth - 1) + frame[0] - 1;
}

uint32_t DeepRecursion(void*) { return static_cast<uint32_t>(Recurse(6000)); }

TEST(Thread, StackReservationAllowsDeepRecursion) {
  // About 6 MB of frames: more than the executable's default stack.
  ThreadRecord* record = nullptr;
  // Depth 6000 makes 6001 frames of at least 1024 bytes, some 6.1 million bytes, which fits the 16
  // MB asked for here.
  ASSERT_TRUE(CreateThread(DeepRecursion, nullptr, &record, "Deep", 16 << 20));
  ASSERT_TRUE(WaitForThread(record, 30000));
  EXPECT_EQ(record->exitCode, 0u);
  ReleaseThread(record);
}

TEST(Thread, PriorityLevelsRoundTrip) {
  Gate gate;
  ThreadRecord* record = nullptr;
  ASSERT_TRUE(CreateThread(WaitAtGate, &gate, &record, "Priority", 0));
  for (int32_t level :
       {PRIORITY_LOWEST, PRIORITY_BELOW_NORMAL, PRIORITY_NORMAL, PRIORITY_ABOVE_NORMAL}) {
    ASSERT_TRUE(SetPriority(record, level));
    // Not a valid level, so a call that reports success without writing is caught.
    int32_t read = -1;
    EXPECT_TRUE(GetPriority(record, &read));
    EXPECT_EQ(read, level);
  }
  EXPECT_FALSE(SetPriority(record, 7));
  EXPECT_FALSE(SetPriority(record, -1));
  EXPECT_FALSE(SetPriority(nullptr, 3));
  gate.go.Signal();
  WaitForThread(record, 10000);
  ReleaseThread(record);
}

// A fixed count gives the index checks the same limit on any machine: 1 is the last valid index
// and 2 the first refused.
uint32_t TwoProcessors() { return 2; }

TEST(Thread, AffinityIsValidatedAgainstTheProcessorCount) {
  ThreadPlatform platform = GetThreadPlatform();
  platform.processorCount = TwoProcessors;
  Util::ScopedOverride<ThreadPlatform> swap(GetThreadPlatform(), platform);
  // Index 99 passes because the index has no meaning when all processors are chosen.
  EXPECT_TRUE(IsValidAffinity({AFFINITY_ALL_PROCESSORS, 99}));
  EXPECT_TRUE(IsValidAffinity({AFFINITY_ONE_PROCESSOR, 1}));
  EXPECT_FALSE(IsValidAffinity({AFFINITY_ONE_PROCESSOR, 2}));
  EXPECT_FALSE(IsValidAffinity({7, 0}));

  Gate gate;
  ThreadRecord* record = nullptr;
  ASSERT_TRUE(CreateThread(WaitAtGate, &gate, &record, "Affinity", 0));
  // Processor 0 exists even on a machine with a single processor, so this real call does not
  // depend on the faked count.
  ASSERT_TRUE(SetAffinity(record, {AFFINITY_ONE_PROCESSOR, 0}));
  EXPECT_FALSE(SetAffinity(record, {AFFINITY_ONE_PROCESSOR, 2}));
  AffinitySpec spec = {9, 9};
  ASSERT_TRUE(GetAffinity(record, &spec));
  EXPECT_EQ(spec.kind, AFFINITY_ONE_PROCESSOR);
  EXPECT_EQ(spec.index, 0u);
  ASSERT_TRUE(SetAffinity(record, {AFFINITY_ALL_PROCESSORS, 0}));
  ASSERT_TRUE(GetAffinity(record, &spec));
  EXPECT_EQ(spec.kind, AFFINITY_ALL_PROCESSORS);
  gate.go.Signal();
  WaitForThread(record, 10000);
  ReleaseThread(record);
}

}  // namespace
}  // namespace Thread
}  // namespace Korvath
