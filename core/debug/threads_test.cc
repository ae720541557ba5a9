/*
 * Checks stack bounds, frame-pointer capture, stop addresses and the capture of all threads. The
 * region rules are tested with made-up regions, the rest on live threads. Tests that need a known
 * number of extra threads park them on an event, capture while they wait, and release them when
 * the helper goes out of scope.
 */
#include "core/debug/threads.h"

#include <gtest/gtest.h>

#include <process.h>
#include <string.h>

#include <memory>
#include <vector>

#include "core/debug/debug_help.h"

namespace Korvath {
namespace Debug {
namespace {

TEST(StackBounds, HoldALocalVariable) {
  uint32_t top = 0, bottom = 0;
  ASSERT_TRUE(GetCurrentStackBounds(&top, &bottom));
  volatile int local = 0;
  const uint32_t here = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&local));
  EXPECT_LT(bottom, here);
  EXPECT_GT(top, here);
}

// Describes private read-write memory; tests change single fields to break one condition at a
// time.
MEMORY_BASIC_INFORMATION Region(uintptr_t base, uintptr_t allocation, SIZE_T size, DWORD state) {
  MEMORY_BASIC_INFORMATION m = {};
  m.BaseAddress = reinterpret_cast<void*>(base);
  m.AllocationBase = reinterpret_cast<void*>(allocation);
  m.RegionSize = size;
  m.State = state;
  m.Type = MEM_PRIVATE;
  m.Protect = PAGE_READWRITE;
  return m;
}

TEST(StackBounds, RegionLayouts) {
  uint32_t top = 0, bottom = 0;
  // Reserved below the committed part.
  EXPECT_TRUE(StackBoundsFromRegions(Region(0x1F000, 0x10000, 0x1000, MEM_COMMIT),
                                     Region(0x10000, 0x10000, 0xE000, MEM_RESERVE), &top, &bottom));
  // The top is the end of the committed region, 0x1F000 + 0x1000, and the bottom is the allocation
  // base.
  EXPECT_EQ(0x20000u, top);
  EXPECT_EQ(0x10000u, bottom);
  // Committed whole.
  EXPECT_TRUE(StackBoundsFromRegions(Region(0x10000, 0x10000, 0x10000, MEM_COMMIT),
                                     Region(0x10000, 0x10000, 0x10000, MEM_COMMIT), &top, &bottom));
  // A committed base region that ends elsewhere, or a reserve past the top.
  EXPECT_FALSE(StackBoundsFromRegions(Region(0x1F000, 0x10000, 0x1000, MEM_COMMIT),
                                      Region(0x10000, 0x10000, 0x2000, MEM_COMMIT), &top, &bottom));
  // This reserve would end at 0x30000, beyond the committed end of 0x20000.
  EXPECT_FALSE(StackBoundsFromRegions(Region(0x1F000, 0x10000, 0x1000, MEM_COMMIT),
                                      Region(0x10000, 0x10000, 0x20000, MEM_RESERVE), &top,
                                      &bottom));
  MEMORY_BASIC_INFORMATION image = Region(0x1F000, 0x10000, 0x1000, MEM_COMMIT);
  image.Type = MEM_IMAGE;
  EXPECT_FALSE(
      StackBoundsFromRegions(image, Region(0x10000, 0x10000, 0xE000, MEM_RESERVE), &top, &bottom));
}

__attribute__((noinline)) bool CaptureFromHere(uint32_t* addresses, uint32_t* count,
                                               uint32_t skip) {
  const bool ok = CaptureStack(addresses, count, skip);
  // Work after the call also stops the compiler from turning it into a tail call, which would
  // remove one frame from the chain.
  __asm__ volatile("" ::: "memory");  // keeps this frame
  return ok;
}

TEST(CaptureStack, FramePointerChainHonoursSkipAndCapacity) {
  uint32_t all[128], count = 128;
  ASSERT_TRUE(CaptureFromHere(all, &count, 0));
  ASSERT_GE(count, 2u);
  // The first address lies in this test (the return into it).
  const uintptr_t probe = reinterpret_cast<uintptr_t>(&CaptureFromHere);
  // Entry 0 is the return address of CaptureStack's own frame, so it lies inside CaptureFromHere,
  // above its start.
  EXPECT_GT(all[0], probe);
  uint32_t skipped[128], skippedCount = 128;
  ASSERT_TRUE(CaptureFromHere(skipped, &skippedCount, 1));
  EXPECT_EQ(count - 1, skippedCount);
  // Skipping one frame shifts the entries by one. Entry 1 of the full capture is the return into
  // this test and differs between the two call sites, so the comparison starts at the next entry.
  EXPECT_EQ(all[2], skipped[1]);
  uint32_t two[2], twoCount = 2;
  ASSERT_TRUE(CaptureFromHere(two, &twoCount, 0));
  EXPECT_EQ(2u, twoCount);
}

uint32_t g_seenReturn = 0;
// Must not be inlined, so that its return address lies in the code that starts threads, as with
// the probes.
__attribute__((noinline)) DWORD WINAPI NoteReturn(void*) {
  g_seenReturn = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  return 0;
}
__attribute__((noinline)) unsigned __stdcall NoteReturnEx(void*) {
  g_seenReturn = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  return 0;
}

// Checks the starts made by CreateThread and _beginthreadex. The repeated call must leave the
// recorded addresses usable. Waiting for each thread makes its write to g_seenReturn visible here.
TEST(StopAddresses, ThreadStartsOfEveryKindEndAWalk) {
  RecordThreadStartAddresses();
  RecordThreadStartAddresses();
  EXPECT_FALSE(IsStopAddress(0));
  EXPECT_FALSE(IsStopAddress(0x12345678));
  HANDLE thread = CreateThread(nullptr, 0, NoteReturn, nullptr, 0, nullptr);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  CloseHandle(thread);
  EXPECT_TRUE(IsStopAddress(g_seenReturn));
  // Cleared so that the second check cannot pass on the first thread's address.
  g_seenReturn = 0;
  thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, NoteReturnEx, nullptr, 0, nullptr));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  CloseHandle(thread);
  EXPECT_TRUE(IsStopAddress(g_seenReturn));
}

// Threads parked on an event until the test ends.
class ParkedThreads {
 public:
  // The event is manual-reset, so a single SetEvent releases all the threads. A reserve of 64 KB
  // each keeps 110 threads to about 7 MB of address space.
  explicit ParkedThreads(int count) : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    for (int i = 0; i < count; ++i) {
      HANDLE thread = CreateThread(nullptr, 64 * 1024, Park, release_,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
      if (thread) threads_.push_back(thread);
    }
  }
  // The event is closed last, since a thread may still be waiting on it until its own handle is
  // signalled.
  ~ParkedThreads() {
    SetEvent(release_);
    for (HANDLE thread : threads_) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    CloseHandle(release_);
  }
  size_t size() const { return threads_.size(); }

 private:
  static DWORD WINAPI Park(void* release) {
    WaitForSingleObject(static_cast<HANDLE>(release), INFINITE);
    return 0;
  }
  HANDLE release_;
  std::vector<HANDLE> threads_;
};

// The result includes the calling thread's own record, so it is at least 1.
uint32_t OtherThreadsNow() {
  std::unique_ptr<ThreadStackRecord[]> records(new ThreadStackRecord[kMaxCapturedThreads]);
  return CaptureAllThreads(records.get(), kMaxCapturedThreads);
}

TEST(CaptureAllThreads, TheCallerComesFirstThenEveryOtherThread) {
  RecordThreadStartAddresses();
  BeginDebugHelp();
  const uint32_t before = OtherThreadsNow();
  std::unique_ptr<ThreadStackRecord[]> records(new ThreadStackRecord[kMaxCapturedThreads]);
  uint32_t count;
  {
    ParkedThreads parked(5);
    ASSERT_EQ(5u, parked.size());
    count = CaptureAllThreads(records.get(), kMaxCapturedThreads);
  }
  EndDebugHelp();
  // The count was taken while the five threads were parked. The sum holds only if no other thread
  // starts or ends between the two captures.
  EXPECT_EQ(before + 5, count);
  EXPECT_EQ(GetCurrentThreadId(), records[0].header.threadId);
  EXPECT_GT(records[0].frameCount, 0u);
  for (uint32_t i = 1; i < count; ++i) EXPECT_NE(GetCurrentThreadId(), records[i].header.threadId);
}

TEST(CaptureAllThreads, AtMostAHundredRecords) {
  std::unique_ptr<ThreadStackRecord[]> records(new ThreadStackRecord[kMaxCapturedThreads]);
  // With the caller there are at least 111 threads, more than the 100 records but fewer parked
  // ones than the 128 ids that can be gathered, so the record capacity is the limit reached.
  ParkedThreads parked(110);
  ASSERT_EQ(110u, parked.size());
  EXPECT_EQ(kMaxCapturedThreads, CaptureAllThreads(records.get(), kMaxCapturedThreads));
  EXPECT_EQ(3u, CaptureAllThreads(records.get(), 3));
}

}  // namespace
}  // namespace Debug
}  // namespace Korvath
