// Library threads: every thread of the system starts here, so that it has a
// name, a reference-counted record and clean-up of its thread-local values.
// The first thread to use the library (the program's main thread, through a
// static initialiser) owns the record "Main".
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/win32.h"

namespace Korvath {
namespace Thread {

struct PoolWorker;

using ThreadFunction = uint32_t (*)(void* parameter);

enum Priority : int32_t {
  PRIORITY_IDLE = 0,
  PRIORITY_LOWEST = 1,
  PRIORITY_BELOW_NORMAL = 2,
  PRIORITY_NORMAL = 3,
  PRIORITY_ABOVE_NORMAL = 4,
  PRIORITY_HIGHEST = 5,
  PRIORITY_TIME_CRITICAL = 6,
};

enum AffinityKind : uint32_t {
  AFFINITY_ONE_PROCESSOR = 0,
  AFFINITY_ALL_PROCESSORS = 1,
};

struct AffinitySpec {
  uint32_t kind;
  uint32_t index;  // the processor, for AFFINITY_ONE_PROCESSOR
};

enum ThreadState : int32_t {
  STATE_CREATED = 0,
  STATE_RUNNING = 1,
  STATE_FINISHED = -1,
};

// One per library thread and per pool task; allocated through
// Korvath::Memory with its name behind it.
struct ThreadRecord {
  // The thread's handle; for a pool task a manual-reset event set when the
  // task has finished. Closed with the last reference.
  HANDLE handle;
  uint32_t threadId;
  AffinitySpec affinity;
  void* parameter;
  ThreadFunction function;
  std::atomic<int32_t> state;
  volatile int32_t references;
  uint32_t exitCode;
  PoolWorker* poolWorker;
  char name[1];
};

// Idempotent set-up, run by every entry point: the locks, the current-thread
// slot, and the "Main" record of the first calling thread.
void Initialize();

// Starts `function(parameter)` on a new thread named `name`. `stackSize` > 0
// reserves that much stack, otherwise the executable's default. On success
// the record (two references: the caller's, which it must release with
// ReleaseThread, and the thread's own) goes to `*record`; on failure nothing
// is left behind, `*record` is null and the result false. Any thread.
bool CreateThread(ThreadFunction function, void* parameter, ThreadRecord** record, const char* name,
                  int32_t stackSize);

// Drops one reference; the last closes the handle and frees the record.
// Null is ignored.
void ReleaseThread(ThreadRecord* record);

// Record present and not finished.
bool IsRunning(const ThreadRecord* record);

// Waits up to `milliseconds` for the thread or pool task to finish. True at
// once when it is not running; false on time-out.
bool WaitForThread(ThreadRecord* record, uint32_t milliseconds);

// The calling thread's record (inside a pool task, the task's record); null
// on a thread that the library did not start. Not a new reference.
ThreadRecord* GetCurrentThreadRecord();

// Priority levels 0..6 map to the Win32 priorities -15, -2, -1, 0, 1, 2, 15.
// False for another level or when the call fails.
bool SetPriority(ThreadRecord* record, int32_t level);
// Writes the level of the thread's priority; a priority outside the table
// leaves `*level` unchanged (and gives false).
bool GetPriority(ThreadRecord* record, int32_t* level);

// Kind 1, or kind 0 with index below the processor count.
bool IsValidAffinity(const AffinitySpec& spec);
// Applies a valid spec; on success it is stored in the record.
bool SetAffinity(ThreadRecord* record, const AffinitySpec& spec);
// The stored spec when it is valid.
bool GetAffinity(const ThreadRecord* record, AffinitySpec* spec);

// Names the thread for an attached debugger (exception 0x406D1388); does
// nothing without a debugger or for an empty name.
void SetDebuggerThreadName(const char* name, uint32_t threadId);

// Module shutdown: the calling thread's TLS destructors, the "Main" record
// and the default pool.
void Shutdown();

// Number of live records (threads and pool tasks not yet fully released).
uint32_t LiveRecordCount();

// Internal to the library (the pool): a zero-filled record with the name
// copied, state 0 and no references; null when out of memory.
ThreadRecord* NewRecord(const char* name);
void DeleteRecord(ThreadRecord* record);
// The current-thread slot's value for the calling thread.
void SetCurrentThreadRecord(ThreadRecord* record);
// The thread handle that priority and affinity calls act on.
HANDLE ThreadHandleOf(const ThreadRecord* record);

}  // namespace Thread
}  // namespace Korvath
