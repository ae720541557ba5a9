/*
 * Drives the stack capture with a scripted walk in place of the debug library, so that the exact
 * frames, skips and end conditions can be checked. The fixture installs the scripted services for
 * each test and resets the script. The script's state is static because the services are plain
 * function pointers and cannot carry an object.
 */
#include "core/thread/stack_capture.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/util/scoped_override.h"

namespace Korvath {
namespace Debug {
namespace {

// A scripted walk: each step moves to the next program counter; pc 0 (or the
// end of the script) ends it.
struct Script {
  static std::vector<uint32_t> pcs;
  static size_t next;
  static uint64_t firstPc;
  static int boundsQueries;
  static uint32_t stopAt;

  static bool Step(HANDLE, STACKFRAME64* frame, CONTEXT*) {
    // Read before the frame is overwritten, this is the address the capture started from.
    if (next == 0) firstPc = frame->AddrPC.Offset;
    if (next >= pcs.size()) return false;
    uint32_t pc = pcs[next++];
    // The real start address is unknown when a script is written, so 1 stands in for it.
    if (pc == 1) pc = static_cast<uint32_t>(firstPc);  // "the start again"
    frame->AddrPC.Offset = pc;
    // The index has already moved on: the first step reports 0x1010, the second 0x1020.
    frame->AddrFrame.Offset = 0x1000 + next * 16;
    frame->AddrStack.Offset = 0x2000 + next * 16;
    for (int i = 0; i < 4; ++i) frame->Params[i] = next * 10 + i;
    return true;
  }
  // StackLimit marks only the committed part of the stack, which grows downwards. Lowering it by
  // 0x100000 keeps deeper frames within the cached bounds.
  static bool Bounds(uint32_t* top, uint32_t* bottom) {
    ++boundsQueries;
    // The thread's block through fs directly: gcc takes NtCurrentTeb's
    // segment read for a read of address 0x18 and warns.
    NT_TIB* tib = nullptr;
    asm volatile("movl %%fs:0x18, %0" : "=r"(tib));
    *top = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tib->StackBase));
    *bottom = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tib->StackLimit)) - 0x100000;
    return true;
  }
  static bool Stop(uint32_t address) { return address == stopAt; }
};
std::vector<uint32_t> Script::pcs;
size_t Script::next;
uint64_t Script::firstPc;
int Script::boundsQueries;
uint32_t Script::stopAt;

class StackCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    Script::pcs.clear();
    Script::next = 0;
    Script::boundsQueries = 0;
    // No script uses this address, so by default no walk ends at a stop address.
    Script::stopAt = 0xFFFFFFFF;
  }
  Util::ScopedOverride<StackWalkServices> services_{GetStackWalkServices(),
                                                    {Script::Bounds, Script::Step, Script::Stop}};
  StackHeader header_;
  StackFrameRecord frames_[kFramesPerCapture];
};

TEST_F(StackCapture, SkipsTheCaptureFrameAndKeepsTheRest) {
  Script::pcs = {0xAAAA, 0x1111, 0x2222, 0x3333};
  const uint32_t n = CaptureThreadStack(&header_, frames_, kFramesPerCapture, nullptr);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(frames_[0].programCounter, 0x1111u);
  EXPECT_EQ(frames_[2].programCounter, 0x3333u);
  EXPECT_EQ(frames_[0].valid, 1);
  // The first record comes from the second step, where the index is 2; its last parameter is
  // therefore 2 * 10 + 3 = 23.
  EXPECT_EQ(frames_[0].frameAddress, 0x1000u + 2 * 16);
  EXPECT_EQ(frames_[0].stackAddress, 0x2000u + 2 * 16);
  EXPECT_EQ(frames_[0].parameters[3], 23u);
  EXPECT_EQ(header_.threadId, GetCurrentThreadId());
  EXPECT_GT(header_.stackTop, header_.stackBottom);
}

// The repeated start leaves one frame still to skip, which uses up 0xAAAA.
TEST_F(StackCapture, SkipsOneMoreWhenTheFirstStepRepeatsTheStart) {
  Script::pcs = {1, 0xAAAA, 0x1111};
  ASSERT_EQ(CaptureThreadStack(&header_, frames_, kFramesPerCapture, nullptr), 1u);
  EXPECT_EQ(frames_[0].programCounter, 0x1111u);
}

TEST_F(StackCapture, EndsAtAStopAddressTheWantedCountOrTheStepLimit) {
  Script::pcs = {0xAAAA, 0x1111, 0x2222, 0x5000, 0x3333};
  Script::stopAt = 0x5000;
  // 0xAAAA is skipped, two frames are recorded, and 0x5000 ends the walk without a record of its
  // own.
  EXPECT_EQ(CaptureThreadStack(&header_, frames_, kFramesPerCapture, nullptr), 2u);

  Script::next = 0;
  // Address 0 matches nothing in the script, so now the wanted count ends the walk before 0x3333.
  Script::stopAt = 0;
  EXPECT_EQ(CaptureThreadStack(&header_, frames_, 3, nullptr), 3u);

  Script::pcs.assign(1000, 0x4444);
  Script::next = 0;
  std::vector<StackFrameRecord> many(1000);
  // There is room for 1000 records, so the limit of 256 steps decides; one of them is the skipped
  // capture frame, leaving 255.
  EXPECT_EQ(CaptureThreadStack(&header_, many.data(), 1000, nullptr), kMaxWalkSteps - 1);
}

TEST_F(StackCapture, BoundsAreCachedPerThread) {
  CaptureThreadStack(&header_, frames_, kFramesPerCapture, nullptr);
  const StackHeader first = header_;
  CaptureThreadStack(&header_, frames_, kFramesPerCapture, nullptr);
  // Zero queries are possible as well, because an earlier test on this thread may have filled the
  // cache.
  EXPECT_LE(Script::boundsQueries, 1);
  EXPECT_EQ(header_.stackTop, first.stackTop);
  EXPECT_EQ(header_.stackBottom, first.stackBottom);
}

TEST_F(StackCapture, WithoutAWalkStepOnlyTheHeaderIsFilled) {
  // The bounds service is gone too, so only the thread id is checked.
  GetStackWalkServices() = {nullptr, nullptr, nullptr};  // restored with the fixture
  EXPECT_EQ(CaptureThreadStack(&header_, frames_, kFramesPerCapture, nullptr), 0u);
  EXPECT_EQ(header_.threadId, GetCurrentThreadId());
}

TEST_F(StackCapture, GivenContextStartsTheWalkThereWithoutSkipping) {
  CaptureContext given = {};
  // Using the calling thread's own id avoids opening a thread handle.
  given.threadId = GetCurrentThreadId();
  given.context.Eip = 0x7777;
  given.context.Ebp = 0x100;
  given.context.Esp = 0x80;
  given.stackTop = 0x9000;
  given.stackBottom = 0x1000;
  Script::pcs = {0x7777, 0x1111};
  ASSERT_EQ(CaptureThreadStack(&header_, frames_, kFramesPerCapture, &given), 2u);
  EXPECT_EQ(Script::firstPc, 0x7777u);
  EXPECT_EQ(frames_[0].programCounter, 0x7777u);
  EXPECT_EQ(header_.stackTop, 0x9000u);
  EXPECT_EQ(header_.stackBottom, 0x1000u);
  // Given bounds are copied into the header without asking the service.
  EXPECT_EQ(Script::boundsQueries, 0);
}

}  // namespace
}  // namespace Debug
}  // namespace Korvath
