/*
 * Walks a thread's stack step by step through replaceable services and turns each step into a
 * fixed-size record. A capture first settles the context and stack bounds, given or taken from the
 * calling thread, then walks until a service ends it, the records are full or the step limit is
 * reached. The calling thread's bounds are cached in thread-local slots.
 */
#include "core/thread/stack_capture.h"

#include <cstring>

#include "core/thread/tls.h"

namespace Korvath {
namespace Debug {
namespace {

StackWalkServices g_services = {nullptr, nullptr, nullptr};

// The calling thread's cached stack bounds.
ThreadLocalStorage::Slot g_stackTop;
ThreadLocalStorage::Slot g_stackBottom;

uint32_t SlotWord(ThreadLocalStorage::Slot* slot) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ThreadLocalStorage::GetValue(slot)));
}

void CurrentBounds(uint32_t frameAddress, uint32_t* top, uint32_t* bottom) {
  *top = SlotWord(&g_stackTop);
  *bottom = SlotWord(&g_stackBottom);
  // The bottom is inclusive and the top exclusive. While both are 0 no address passes, so the
  // bounds are queried.
  if (frameAddress >= *bottom && frameAddress < *top) return;
  uint32_t newTop = 0, newBottom = 0;
  // Without an answer the outputs keep the slots' values and the cache stays as it is.
  if (!g_services.getCurrentStackBounds || !g_services.getCurrentStackBounds(&newTop, &newBottom))
    return;
  *top = newTop;
  *bottom = newBottom;
  ThreadLocalStorage::SetValue(&g_stackTop, reinterpret_cast<void*>(uintptr_t(newTop)));
  ThreadLocalStorage::SetValue(&g_stackBottom, reinterpret_cast<void*>(uintptr_t(newBottom)));
}

void StartFrame(const CONTEXT& context, STACKFRAME64* frame) {
  // StackWalk64 keeps its own state in the other fields, so they must start at zero.
  std::memset(frame, 0, sizeof *frame);
  frame->AddrPC.Offset = context.Eip;
  frame->AddrPC.Mode = AddrModeFlat;
  frame->AddrFrame.Offset = context.Ebp;
  frame->AddrFrame.Mode = AddrModeFlat;
  frame->AddrStack.Offset = context.Esp;
  frame->AddrStack.Mode = AddrModeFlat;
}

}  // namespace

StackWalkServices& GetStackWalkServices() { return g_services; }

// Must keep a frame of its own: the walk drops one frame as the capture's, and if this were
// inlined that would be the caller's.
__attribute__((noinline)) uint32_t CaptureThreadStack(StackHeader* header, StackFrameRecord* frames,
                                                      uint32_t wanted,
                                                      const CaptureContext* given) {
  std::memset(header, 0, sizeof *header);
  CONTEXT context;
  HANDLE thread = GetCurrentThread();
  bool opened = false;
  bool skipCapture = false;
  if (given) {
    header->threadId = given->threadId;
    header->stackTop = given->stackTop;
    header->stackBottom = given->stackBottom;
    context = given->context;
    // GetCurrentThread's pseudo handle stands only for the calling thread, so another thread needs
    // a real one. If it cannot be opened, the header is already filled.
    if (given->threadId != GetCurrentThreadId()) {
      thread = OpenThread(THREAD_QUERY_INFORMATION | THREAD_GET_CONTEXT, FALSE, given->threadId);
      if (!thread) return 0;
      opened = true;
    }
  } else {
    header->threadId = GetCurrentThreadId();
    std::memset(&context, 0, sizeof context);
    context.ContextFlags = CONTEXT_FULL;
    RtlCaptureContext(&context);
    CurrentBounds(context.Ebp, &header->stackTop, &header->stackBottom);
    skipCapture = true;
  }

  uint32_t filled = 0;
  if (g_services.walkStep && wanted) {
    STACKFRAME64 frame;
    StartFrame(context, &frame);
    const uint64_t start = frame.AddrPC.Offset;
    uint32_t skip = skipCapture ? 1 : 0;
    // Skipped steps count towards the limit too.
    for (uint32_t step = 0; step < kMaxWalkSteps && filled < wanted; ++step) {
      if (!g_services.walkStep(thread, &frame, &context)) break;
      const uint32_t pc = static_cast<uint32_t>(frame.AddrPC.Offset);
      if (g_services.isStopAddress && g_services.isStopAddress(pc)) break;
      // The first frame is the capture itself; when the first step only
      // reported the starting address again, the next one is too.
      if (skip) {
        --skip;
        // With start S and steps S, S2, A, the count goes 1, 0, back to 1, then 0 at S2, and A is
        // the first record.
        if (step == 0 && frame.AddrPC.Offset == start) ++skip;
        continue;
      }
      StackFrameRecord& record = frames[filled++];
      std::memset(&record, 0, sizeof record);
      record.programCounter = pc;
      record.frameAddress = static_cast<uint32_t>(frame.AddrFrame.Offset);
      record.stackAddress = static_cast<uint32_t>(frame.AddrStack.Offset);
      record.valid = 1;
      for (int i = 0; i < 4; ++i) record.parameters[i] = static_cast<uint32_t>(frame.Params[i]);
    }
  }
  // Only a handle from OpenThread is closed.
  if (opened) CloseHandle(thread);
  return filled;
}

}  // namespace Debug
}  // namespace Korvath
