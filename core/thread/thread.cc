/*
 * Starts, tracks and ends threads, each described by a reference-counted record shared between the
 * thread and its owner. A new record enters the live set, travels to the thread as its argument,
 * becomes that thread's current record, and is deleted by whichever side drops the last reference.
 * Priority and affinity calls act on a handle found through the record. The registry lock and the
 * current-thread slot exist only after the one-time set-up, so that must run before either is
 * used.
 */
#include "core/thread/thread.h"

#include <process.h>

#include <cstring>
#include <new>
#include <set>

#include "core/memory/memory.h"
#include "core/lock/lock.h"
#include "core/thread/thread_platform.h"
#include "core/thread/thread_pool.h"
#include "core/thread/tls.h"
#include "core/util/module_registry.h"

namespace Korvath {
namespace Thread {
namespace {

// Indexed by priority level, so the order must match the Priority enum: level 3 gives 0.
constexpr int kWin32Priorities[] = {-15, -2, -1, 0, 1, 2, 15};
constexpr DWORD kThreadNameException = 0x406D1388;

Lock::OnceFlag g_initOnce;
CRITICAL_SECTION g_registryLock;
std::set<ThreadRecord*>* g_liveRecords = nullptr;
ThreadLocalStorage::Slot g_currentThread;
ThreadRecord* g_mainRecord = nullptr;

void Register(ThreadRecord* record) {
  Lock::ScopedSection hold(&g_registryLock);
  if (!g_liveRecords) g_liveRecords = new (std::nothrow) std::set<ThreadRecord*>;
  // If the set cannot be allocated, the record still works but is not counted.
  if (g_liveRecords) g_liveRecords->insert(record);
}

void Unregister(ThreadRecord* record) {
  Lock::ScopedSection hold(&g_registryLock);
  if (!g_liveRecords) return;
  g_liveRecords->erase(record);
  // An empty set is freed at once; the next Register makes a new one.
  if (g_liveRecords->empty()) {
    delete g_liveRecords;
    g_liveRecords = nullptr;
  }
}

void InitializeOnce(void*) {
  InitializeCriticalSection(&g_registryLock);
  ThreadLocalStorage::EnterLibraryLock();
  ThreadLocalStorage::LeaveLibraryLock();
  ThreadLocalStorage::EnsureSlot(&g_currentThread, nullptr);

  ThreadRecord* main = NewRecord("Main");
  if (!main) return;
  HANDLE self = nullptr;
  // GetCurrentThread gives a pseudo handle that means whichever thread uses it; the duplicate is a
  // real handle that other threads can use.
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  main->handle = self;
  main->threadId = GetCurrentThreadId();
  main->state.store(STATE_RUNNING);
  // This single reference belongs to g_mainRecord and is dropped by Shutdown.
  main->references = 1;
  g_mainRecord = main;
  // SetCurrentThreadRecord would call Initialize again from inside the one-time call. The slot
  // holds the TLS index complemented, hence the ~.
  TlsSetValue(~g_currentThread.index.load(), main);
}

unsigned __stdcall ThreadMain(void* argument) {
  auto* record = static_cast<ThreadRecord*>(argument);
  SetCurrentThreadRecord(record);
  while (record->state.load(std::memory_order_acquire) == STATE_CREATED) Sleep(1);
  record->exitCode = record->function(record->parameter);
  // Runs while the record is still current, so destructors can look it up.
  ThreadLocalStorage::RunDestructors();
  // Copied out because ReleaseThread may free the record.
  const uint32_t exitCode = record->exitCode;
  SetCurrentThreadRecord(nullptr);
  // The release order lets a thread that sees the finished state also see the exit code.
  record->state.store(STATE_FINISHED, std::memory_order_release);
  ReleaseThread(record);
  return exitCode;
}

// Resumes only after the thread-naming exception; others go on to the next handler.
LONG CALLBACK ContinueAfterName(EXCEPTION_POINTERS* info) {
  return info->ExceptionRecord->ExceptionCode == kThreadNameException ? EXCEPTION_CONTINUE_EXECUTION
                                                                      : EXCEPTION_CONTINUE_SEARCH;
}

Using::ModuleDeclaration g_declaration("Korvath::Thread", Shutdown, {"Korvath::Memory"});

// The thread that runs the static initialisers is the program's main thread:
// it owns "Main".
struct MainRecord {
  MainRecord() { Initialize(); }
} g_mainRecordMaker;

Using::ModuleUse g_use("Korvath::Thread");

}  // namespace

void Initialize() { Lock::CallOnce(&g_initOnce, InitializeOnce, nullptr); }

ThreadRecord* NewRecord(const char* name) {
  if (!name) name = "";
  const size_t length = std::strlen(name);
  void* block =
      Memory::AllocateEx(sizeof(ThreadRecord) + length, Memory::FLAG_ZERO, "Thread::ThreadRecord");
  if (!block) return nullptr;
  auto* record = static_cast<ThreadRecord*>(block);
  // The block is raw memory, so the atomic has to be constructed in place. The creator must still
  // set the references.
  new (&record->state) std::atomic<int32_t>(STATE_CREATED);
  record->affinity = {AFFINITY_ALL_PROCESSORS, 0};
  std::memcpy(record->name, name, length + 1);
  Register(record);
  return record;
}

// Ignores the reference count, so it is for the last release or for a record that no one else
// holds.
void DeleteRecord(ThreadRecord* record) {
  if (!record) return;
  Unregister(record);
  if (record->handle) CloseHandle(record->handle);
  Memory::Free(record);
}

void SetCurrentThreadRecord(ThreadRecord* record) {
  Initialize();
  TlsSetValue(~g_currentThread.index.load(), record);
}

bool CreateThread(ThreadFunction function, void* parameter, ThreadRecord** out, const char* name,
                  int32_t stackSize) {
  Initialize();
  if (out) *out = nullptr;
  if (!function || !out) return false;
  ThreadRecord* record = NewRecord(name);
  if (!record) return false;
  record->function = function;
  record->parameter = parameter;
  // Both references are set before the start, since the thread may finish and drop its own before
  // this function returns.
  record->references = 2;
  // Running before the thread exists, so ThreadMain never waits.
  record->state.store(STATE_RUNNING, std::memory_order_release);
  // Started suspended, so that the handle and id are in the record before
  // the thread can read them.
  unsigned threadId = 0;
  // Without the reservation flag, Windows would take the size as the amount to commit.
  const unsigned flags = CREATE_SUSPENDED | (stackSize > 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0);
  const uintptr_t handle =
      _beginthreadex(nullptr, stackSize > 0 ? static_cast<unsigned>(stackSize) : 0, ThreadMain,
                     record, flags, &threadId);
  if (!handle) {
    DeleteRecord(record);
    return false;
  }
  record->handle = reinterpret_cast<HANDLE>(handle);
  record->threadId = threadId;
  if (ResumeThread(record->handle) == static_cast<DWORD>(-1)) {
    // The thread never ran: nothing but the record and its handle exist.
    TerminateThread(record->handle, 1);
    DeleteRecord(record);
    return false;
  }
  // The caller's reference keeps the record valid here even if the thread has already ended.
  if (record->name[0]) SetDebuggerThreadName(record->name, threadId);
  *out = record;
  return true;
}

void ReleaseThread(ThreadRecord* record) {
  if (!record) return;
  if (Lock::AtomicDecrement(&record->references) != 0) return;
  DeleteRecord(record);
}

bool IsRunning(const ThreadRecord* record) {
  // A created record (0) counts as running too; only the finished state is negative.
  return record && record->state.load(std::memory_order_acquire) >= 0;
}

bool WaitForThread(ThreadRecord* record, uint32_t milliseconds) {
  // A null record also gives true. The state turns finished shortly before the thread exits, so
  // true does not mean that the system thread is gone.
  if (!IsRunning(record)) return true;
  if (!record->handle) return false;
  return WaitForSingleObject(record->handle, milliseconds) == WAIT_OBJECT_0;
}

ThreadRecord* GetCurrentThreadRecord() {
  Initialize();
  return static_cast<ThreadRecord*>(ThreadLocalStorage::GetValue(&g_currentThread));
}

HANDLE ThreadHandleOf(const ThreadRecord* record) {
  if (!record) return nullptr;
  // A pool task runs on its worker's thread.
  if (record->poolWorker && record->poolWorker->record != record)
    return record->poolWorker->record ? record->poolWorker->record->handle : nullptr;
  // A worker's own record ends up here, as does a record without a worker.
  return record->handle;
}

bool SetPriority(ThreadRecord* record, int32_t level) {
  if (level < PRIORITY_IDLE || level > PRIORITY_TIME_CRITICAL) return false;
  HANDLE thread = ThreadHandleOf(record);
  return thread && SetThreadPriority(thread, kWin32Priorities[level]);
}

bool GetPriority(ThreadRecord* record, int32_t* level) {
  HANDLE thread = ThreadHandleOf(record);
  if (!thread) return false;
  const int priority = GetThreadPriority(thread);
  // Looks the table up in reverse: Win32 priority 2 gives level 5.
  for (int32_t i = PRIORITY_IDLE; i <= PRIORITY_TIME_CRITICAL; ++i) {
    if (kWin32Priorities[i] == priority) {
      *level = i;
      return true;
    }
  }
  return false;
}

bool IsValidAffinity(const AffinitySpec& spec) {
  if (spec.kind == AFFINITY_ALL_PROCESSORS) return true;
  return spec.kind == AFFINITY_ONE_PROCESSOR && spec.index < GetThreadPlatform().processorCount();
}

bool SetAffinity(ThreadRecord* record, const AffinitySpec& spec) {
  if (!IsValidAffinity(spec)) return false;
  HANDLE thread = ThreadHandleOf(record);
  if (!thread) return false;
  const uint32_t bits = sizeof(DWORD_PTR) * 8;
  DWORD_PTR mask;
  if (spec.kind == AFFINITY_ONE_PROCESSOR) {
    // Shifting by the mask's width or more is undefined; the same limit guards the shift below.
    if (spec.index >= bits) return false;
    mask = DWORD_PTR(1) << spec.index;
  } else {
    const uint32_t count = GetThreadPlatform().processorCount();
    // Four processors give (1 << 4) - 1 = 0xF.
    mask = count < bits ? (DWORD_PTR(1) << count) - 1 : ~DWORD_PTR(0);
  }
  if (!SetThreadAffinityMask(thread, mask)) return false;
  // For a pool task the spec goes into the task's record, although the mask was applied to the
  // worker's thread.
  record->affinity = spec;
  return true;
}

bool GetAffinity(const ThreadRecord* record, AffinitySpec* spec) {
  // The stored spec is checked again against the processor count at the time of this call.
  if (!record || !IsValidAffinity(record->affinity)) return false;
  *spec = record->affinity;
  return true;
}

void SetDebuggerThreadName(const char* name, uint32_t threadId) {
  if (!name || !name[0] || !GetThreadPlatform().isDebuggerPresent()) return;
  const ULONG_PTR arguments[4] = {0x1000, reinterpret_cast<ULONG_PTR>(name), threadId, 0};
  // GCC has no __try on i686: a first vectored handler resumes after it.
  PVOID handler = AddVectoredExceptionHandler(1, ContinueAfterName);
  GetThreadPlatform().raiseException(kThreadNameException, 0, 4, arguments);
  if (handler) RemoveVectoredExceptionHandler(handler);
}

void Shutdown() {
  Initialize();
  ThreadLocalStorage::RunDestructors();
  if (g_mainRecord) {
    // The slot is cleared before the release, so that it does not keep a pointer to a freed
    // record.
    if (GetCurrentThreadRecord() == g_mainRecord) SetCurrentThreadRecord(nullptr);
    ThreadRecord* main = g_mainRecord;
    // Cleared first, so a repeated Shutdown does not release the record twice.
    g_mainRecord = nullptr;
    ReleaseThread(main);
  }
  DestroyDefaultPool();
}

uint32_t LiveRecordCount() {
  Initialize();
  // The set may be deleted or replaced by other threads, so even reading its size needs the lock.
  Lock::ScopedSection hold(&g_registryLock);
  return g_liveRecords ? static_cast<uint32_t>(g_liveRecords->size()) : 0;
}

}  // namespace Thread
}  // namespace Korvath
