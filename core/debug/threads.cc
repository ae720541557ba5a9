/*
 * Finds the bounds of thread stacks, learns where stack walks should end, and captures the stacks
 * of the process. Short probe threads and fibers record the return address of their start
 * function, and IsStopAddress compares against those values through the service table.
 * CaptureAllThreads records the caller directly, then suspends the other threads one by one and
 * passes their registers to CaptureCrashedThread. RecordThreadStartAddresses has to run before a
 * walk can recognize the thread starts.
 */
#include "core/debug/threads.h"

#include <process.h>
#include <string.h>

#include <atomic>

#include "core/debug/debug_help.h"
#include "core/base/win32.h"

#include <tlhelp32.h>

namespace Korvath {
namespace Debug {
namespace {

constexpr uint32_t kStopAddresses = 5;
constexpr SIZE_T kProbeStack = 64 * 1024;
constexpr uint32_t kMaxChainFrames = 128;

// One slot for each kind of start: 0 CreateThread, 1 _beginthreadex, 2 _beginthread, 3
// CreateFiber, 4 CreateFiberEx. Zero means not recorded.
std::atomic<uint32_t> g_stopAddresses[kStopAddresses];
std::atomic<bool> g_recorded(false);
// Claims the recording for one caller and is never cleared, while g_recorded tells that the work
// is finished.
std::atomic_flag g_recording = ATOMIC_FLAG_INIT;

void Record(int slot, void* address) {
  g_stopAddresses[slot].store(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)),
                              std::memory_order_release);
}

// The fiber probes switch back to the thread's own fiber.
void* g_mainFiber = nullptr;

// Must not be inlined, or the return address would not be the one in the system's fiber start. It
// switches back instead of returning, because a fiber function that returns ends its thread.
__attribute__((noinline)) void WINAPI FiberProbe(void* slot) {
  Record(static_cast<int>(reinterpret_cast<intptr_t>(slot)), __builtin_return_address(0));
  SwitchToFiber(g_mainFiber);
}

// Records its own start, then turns the thread into a fiber, which SwitchToFiber requires. Each
// probe fiber gets its slot number as its argument and is deleted only after control is back here.
__attribute__((noinline)) DWORD WINAPI CreateThreadProbe(void*) {
  Record(0, __builtin_return_address(0));
  g_mainFiber = ConvertThreadToFiber(nullptr);
  if (g_mainFiber) {
    void* first = CreateFiber(kProbeStack, FiberProbe, reinterpret_cast<void*>(3));
    if (first) {
      SwitchToFiber(first);
      DeleteFiber(first);
    }
    void* second =
        CreateFiberEx(kProbeStack, kProbeStack, 0, FiberProbe, reinterpret_cast<void*>(4));
    if (second) {
      SwitchToFiber(second);
      DeleteFiber(second);
    }
    ConvertFiberToThread();
  }
  return 0;
}

__attribute__((noinline)) unsigned __stdcall BeginThreadExProbe(void*) {
  Record(1, __builtin_return_address(0));
  return 0;
}

// Signals an event because a thread from _beginthread closes its own handle when it ends, so the
// creator cannot rely on waiting for that handle.
__attribute__((noinline)) void __cdecl BeginThreadProbe(void* event) {
  Record(2, __builtin_return_address(0));
  SetEvent(static_cast<HANDLE>(event));
}

// Bounded: a probe that does not end in time leaves its address unrecorded.
constexpr DWORD kProbeWaitMs = 10000;

void WaitAndClose(HANDLE handle) {
  if (!handle) return;
  WaitForSingleObject(handle, kProbeWaitMs);
  CloseHandle(handle);
}

bool WalkStepService(HANDLE thread, STACKFRAME64* frame, CONTEXT* context) {
  return WalkStep(thread, frame, context);
}

}  // namespace

// The bounds come from a committed region holding a local and from the region at its allocation
// base. A region at 0x1F000 of size 0x1000 ends at 0x20000. If the base region is reserved from
// 0x10000 to 0x1E000, the top is 0x20000 and the bottom 0x10000.
bool StackBoundsFromRegions(const MEMORY_BASIC_INFORMATION& local,
                            const MEMORY_BASIC_INFORMATION& allocation, uint32_t* top,
                            uint32_t* bottom) {
  // The mask drops modifier bits such as PAGE_GUARD and leaves the basic protection.
  if (local.State != MEM_COMMIT || local.Type != MEM_PRIVATE ||
      (local.Protect & 0xFF) != PAGE_READWRITE)
    return false;
  const uintptr_t end = reinterpret_cast<uintptr_t>(local.BaseAddress) + local.RegionSize;
  const uintptr_t base = reinterpret_cast<uintptr_t>(local.AllocationBase);
  if (allocation.Type != MEM_PRIVATE || reinterpret_cast<uintptr_t>(allocation.BaseAddress) != base)
    return false;
  const uintptr_t allocationEnd = base + allocation.RegionSize;
  if (allocation.State == MEM_COMMIT) {
    // A stack committed from its base is a single region, so both ends must agree.
    if (allocationEnd != end) return false;
  } else if (allocation.State == MEM_RESERVE) {
    // A reserved part has to end below the committed part that holds the local.
    if (allocationEnd >= end) return false;
  } else {
    return false;
  }
  *top = static_cast<uint32_t>(end);
  *bottom = static_cast<uint32_t>(base);
  return true;
}

bool GetCurrentStackBounds(uint32_t* top, uint32_t* bottom) {
  volatile int local = 0;
  MEMORY_BASIC_INFORMATION first, second;
  if (VirtualQuery(const_cast<int*>(&local), &first, sizeof first) == sizeof first &&
      VirtualQuery(first.AllocationBase, &second, sizeof second) == sizeof second &&
      StackBoundsFromRegions(first, second, top, bottom))
    return true;
  // Wine lays thread stacks out differently; the thread block knows them.
  uintptr_t block;
  // On 32-bit Windows fs:0x18 holds the thread block's own address, and that block starts with the
  // NT_TIB.
  __asm__("movl %%fs:0x18, %0" : "=r"(block));
  const NT_TIB* tib = reinterpret_cast<const NT_TIB*>(block);
  const uintptr_t high = reinterpret_cast<uintptr_t>(tib->StackBase);
  const uintptr_t low = reinterpret_cast<uintptr_t>(first.AllocationBase);
  const uintptr_t here = reinterpret_cast<uintptr_t>(&local);
  // The bottom is the allocation base if that lies below the local, otherwise the thread block's
  // StackLimit, which covers only the committed part.
  if (!high || here >= high) return false;
  *top = static_cast<uint32_t>(high);
  *bottom =
      static_cast<uint32_t>(low && low < here ? low : reinterpret_cast<uintptr_t>(tib->StackLimit));
  return true;
}

void InstallStackWalkServices() {
  GetStackWalkServices() = {GetCurrentStackBounds, WalkStepService, IsStopAddress};
}

// The services are installed on every call, even when the addresses are already known. A caller
// that arrives during another's recording returns at once, so it may find some slots still zero.
void RecordThreadStartAddresses() {
  InstallStackWalkServices();
  if (g_recorded.load(std::memory_order_acquire)) return;
  if (g_recording.test_and_set(std::memory_order_acquire)) return;
  WaitAndClose(::CreateThread(nullptr, kProbeStack, CreateThreadProbe, nullptr,
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  WaitAndClose(reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, kProbeStack, BeginThreadExProbe, nullptr, 0, nullptr)));
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (started) {
    // _beginthread reports failure as -1, and then nobody would set the event, so the wait is
    // skipped.
    if (_beginthread(BeginThreadProbe, static_cast<unsigned>(kProbeStack), started) !=
        static_cast<uintptr_t>(-1))
      WaitForSingleObject(started, kProbeWaitMs);
    CloseHandle(started);
  }
  g_recorded.store(true, std::memory_order_release);
}

bool IsStopAddress(uint32_t address) {
  // Unrecorded slots hold zero, so a zero address would otherwise match them.
  if (!address) return false;
  for (auto& stop : g_stopAddresses)
    if (stop.load(std::memory_order_acquire) == address) return true;
  return false;
}

// Follows the saved frame pointers: the first word of a frame is the caller's frame, the second
// the return address. It must stay a function of its own, so that the first address is the return
// into its caller.
__attribute__((noinline)) bool CaptureStack(uint32_t* addresses, uint32_t* count, uint32_t skip) {
  const uint32_t capacity = *count;
  *count = 0;
  uint32_t top = 0, bottom = 0;
  const bool bounded = GetCurrentStackBounds(&top, &bottom);
  uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t previous = 0;
  for (uint32_t n = 0; n < kMaxChainFrames && *count < capacity; ++n) {
    // Frames of callers lie at higher addresses, so a link that does not climb ends the walk and
    // cannot make it loop.
    if (!frame || frame <= previous) break;
    // Both words of the frame, 8 bytes, must lie inside the stack before they are read.
    if (bounded && (frame < bottom || frame + 8 > top)) break;
    const uintptr_t* words = reinterpret_cast<const uintptr_t*>(frame);
    const uint32_t returnAddress = static_cast<uint32_t>(words[1]);
    // Skipped frames are walked but not stored. With skip 1 and capacity 2 the second and third
    // frames are kept.
    if (n >= skip) addresses[(*count)++] = returnAddress;
    previous = frame;
    frame = words[0];
  }
  return *count > 0;
}

uint32_t CaptureCrashedThread(const CrashContext& crash, ThreadStackRecord* record) {
  CaptureContext given;
  memset(&given, 0, sizeof given);
  given.threadId = crash.threadId;
  RegistersToContext(crash.registers, &given.context);
  given.context.Esp = crash.registers.stackPointer;
  given.context.Ebp = crash.registers.framePointer;
  given.context.Eip = crash.registers.instructionPointer;
  given.context.ContextFlags |= CONTEXT_CONTROL;
  // GetCurrentStackBounds knows only the calling thread's stack, so for another thread the bounds
  // stay zero.
  if (crash.threadId == GetCurrentThreadId()) {
    uint32_t top = 0, bottom = 0;
    if (GetCurrentStackBounds(&top, &bottom)) {
      given.stackTop = top;
      given.stackBottom = bottom;
    }
  }
  record->frameCount =
      CaptureThreadStack(&record->header, record->frames, kFramesPerCapture, &given);
  return record->frameCount;
}

uint32_t CaptureAllThreads(ThreadStackRecord* records, uint32_t capacity) {
  if (capacity > kMaxCapturedThreads) capacity = kMaxCapturedThreads;
  if (capacity == 0) return 0;
  memset(&records[0], 0, sizeof records[0]);
  // The caller cannot suspend itself and go on, so its record is made with no given context.
  records[0].frameCount =
      CaptureThreadStack(&records[0].header, records[0].frames, kFramesPerCapture, nullptr);
  uint32_t filled = 1;

  // The thread ids are gathered before any thread is suspended, so that the
  // snapshot's allocations cannot meet a suspended heap owner.
  static DWORD ids[kMaxSuspendedThreads];
  uint32_t idCount = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentThreadId(), process = GetCurrentProcessId();
    for (BOOL ok = Thread32First(snapshot, &entry); ok && idCount < kMaxSuspendedThreads;
         ok = Thread32Next(snapshot, &entry)) {
      // The snapshot lists threads of the whole system, whatever process id it is given, so they
      // are filtered by owner.
      if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self)
        ids[idCount++] = entry.th32ThreadID;
    }
    CloseHandle(snapshot);
  }

  for (uint32_t i = 0; i < idCount && filled < capacity; ++i) {
    HANDLE thread = OpenThread(
        THREAD_QUERY_INFORMATION | THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME, FALSE, ids[i]);
    // A thread may have ended since the snapshot, and is then skipped.
    if (!thread) continue;
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
      CloseHandle(thread);
      continue;
    }
    CaptureContext given;
    memset(&given, 0, sizeof given);
    given.threadId = ids[i];
    given.context.ContextFlags = CONTEXT_FULL;
    // SuspendThread may return before the thread has really stopped; reading its context waits for
    // that. The thread may hold any lock until it is resumed, so nothing here should allocate.
    if (GetThreadContext(thread, &given.context)) {
      CrashContext crash;
      ClearCrashContext(&crash);
      crash.threadId = ids[i];
      ContextToRegisters(given.context, &crash.registers);
      ThreadStackRecord& record = records[filled];
      memset(&record, 0, sizeof record);
      CaptureCrashedThread(crash, &record);
      // Advances only for a thread whose context was read, so the records stay without gaps.
      ++filled;
    }
    ResumeThread(thread);
    CloseHandle(thread);
  }
  return filled;
}

}  // namespace Debug
}  // namespace Korvath
