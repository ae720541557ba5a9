// Capture of one thread's call stack for the crash and assertion reports.
// The stack queries and the walk step belong to the debug services (loaded
// debug-help library, stop addresses); they reach this capture through
// StackWalkServices, which those services install at start-up. Until then a
// capture fills its header and no frames.
#pragma once

#include <cstdint>

#include "core/base/win32.h"

#include <dbghelp.h>

namespace Korvath {
namespace Debug {

// 16 bytes, zeroed before use.
struct StackHeader {
  uint32_t threadId;
  uint32_t stackTop;
  uint32_t stackBottom;
  uint32_t reserved;
};

struct StackFrameRecord {
  uint32_t programCounter;
  uint32_t frameAddress;
  uint32_t stackAddress;
  uint8_t valid;
  uint32_t parameters[4];
};

// The stack of another thread, or of an exception: its id, its i386 context
// and its stack bounds.
struct CaptureContext {
  uint32_t threadId;
  CONTEXT context;
  uint32_t stackTop;
  uint32_t stackBottom;
};

constexpr uint32_t kFramesPerCapture = 50;
constexpr uint32_t kMaxWalkSteps = 256;

struct StackWalkServices {
  // The calling thread's stack bounds; false when they cannot be told.
  bool (*getCurrentStackBounds)(uint32_t* top, uint32_t* bottom);
  // One StackWalk64 step for an i386 machine; false when the walk ends.
  bool (*walkStep)(HANDLE thread, STACKFRAME64* frame, CONTEXT* context);
  // True for the addresses where a walk ends (thread and fiber starts).
  bool (*isStopAddress)(uint32_t address);
};

// The services in use (a null entry is a missing service): the debug library
// assigns them once at start-up, before any capture; tests swap them with
// Util::ScopedOverride.
StackWalkServices& GetStackWalkServices();

// Fills `header` and up to `wanted` frame records; returns the number of
// records filled. Without `context` the calling thread's stack is walked
// from this call's caller; with it, the walk starts at the context. Any
// thread.
uint32_t CaptureThreadStack(StackHeader* header, StackFrameRecord* frames, uint32_t wanted,
                            const CaptureContext* context);

}  // namespace Debug
}  // namespace Korvath
