// Thread state for stack walks: stack bounds, the addresses where walks end,
// the frame-pointer capture, and the capture of every thread of the process.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/debug/registers.h"
#include "core/thread/stack_capture.h"

namespace Korvath {
namespace Debug {

struct ThreadStackRecord {
  StackHeader header;
  uint32_t frameCount;
  StackFrameRecord frames[kFramesPerCapture];
};

constexpr uint32_t kMaxCapturedThreads = 100;
constexpr uint32_t kMaxSuspendedThreads = 128;

// The calling thread's stack: `top` is its highest address, `bottom` its
// lowest. False when the layout cannot be told.
bool GetCurrentStackBounds(uint32_t* top, uint32_t* bottom);
// The check behind it, over the two regions VirtualQuery gives for a local
// variable and for that region's allocation base.
bool StackBoundsFromRegions(const MEMORY_BASIC_INFORMATION& local,
                            const MEMORY_BASIC_INFORMATION& allocation, uint32_t* top,
                            uint32_t* bottom);

// Records the return addresses of thread and fiber starts (five of them)
// and installs the stack-walk services. Only the first call does the work.
void RecordThreadStartAddresses();
bool IsStopAddress(uint32_t address);

// Installs the stack-walk services of this module (walk step, bounds, stop
// addresses). Idempotent.
void InstallStackWalkServices();

// Return addresses of the calling thread's frame-pointer chain, skipping the
// first `skip`, up to the capacity in `*count`; `*count` becomes the number
// stored. False when none could be stored.
bool CaptureStack(uint32_t* addresses, uint32_t* count, uint32_t skip);

// Captures the calling thread (first) and the other threads of the process
// into at most `capacity` records (at most kMaxCapturedThreads). Each other
// thread is suspended only while its context and stack are read. Returns
// the number of records.
uint32_t CaptureAllThreads(ThreadStackRecord* records, uint32_t capacity);

// The stack of a crashed thread from its register list.
uint32_t CaptureCrashedThread(const CrashContext& context, ThreadStackRecord* record);

}  // namespace Debug
}  // namespace Korvath
