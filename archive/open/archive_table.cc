/*
 * Maps archive handles to records through one process-wide slot table and carries each record from
 * allocation to teardown. A new record is private until it claims a slot, which gives it a handle
 * and its first reference. Lookups index the table by the handle's low byte and compare the whole
 * handle, optionally adding a reference. Giving back the last reference runs the close callback,
 * frees the record and reopens the slot. The reference word decides who may touch a slot: 0 is
 * free, positive is in use, negative is being claimed or torn down.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "archive/base/error.h"
#include "archive/base/memory.h"
#include "archive/io/io_stream.h"
#include "archive/open/archive_open.h"
#include "archive/open/archive_record.h"
#include "core/debug/debug_help.h"
#include "core/debug/threads.h"
#include "core/file/file.h"
#include "core/process/process.h"
#include "core/lock/lock.h"
#include "core/util/module_registry.h"
#include "streaming/api/streaming.h"

namespace System_TFile {
namespace {

using Korvath::Lock::AtomicDecrement;
using Korvath::Lock::AtomicIncrement;
using Korvath::Lock::CompareAndSwap;

struct Slot {
  std::atomic<HTARCHIVE> handle;
  std::atomic<ArchiveRecord*> record;
  volatile int32_t references;
  volatile int32_t closed;  // sign bit: the handle was closed
};

struct GlobalState {
  Slot slots[kArchiveSlots];
  volatile int32_t nextSlot;
  Config config;
  CRITICAL_SECTION configLock;
};

GlobalState* g_state = nullptr;
Korvath::Lock::OnceFlag g_stateOnce;
volatile int32_t g_sequence = 0;
// Above zero while this thread runs a close callback or releases a view's parent. It is a counter
// because releasing the parent can start a second teardown inside the first.
thread_local int t_teardownDepth = 0;

// Runs once, through CallOnce. The pointer is set last, after the lock and base folder are ready.
void CreateState(void*) {
  static GlobalState state;
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  InitializeCriticalSection(&state.configLock);
  if (!Korvath::Process::GetModuleDirectory(state.config.baseFolder,
                                            sizeof state.config.baseFolder))
    state.config.baseFolder[0] = 0;
  g_state = &state;
}

GlobalState* State() {
  Korvath::Lock::CallOnce(&g_stateOnce, &CreateState, nullptr);
  return g_state;
}

// The mask gives 0 to 255, so every handle value lands inside the table; a stale handle is caught
// only by comparing it with the slot's.
Slot& SlotOf(HTARCHIVE handle) { return State()->slots[handle & 0xFF]; }

void AppendDebugLog(const ArchiveRecord* record) {
  char path[kArchivePathSize];
  {
    // The path is copied so that the settings lock is not held during file work.
    Korvath::Lock::ScopedSection lock(GetConfigLock());
    std::memcpy(path, GetConfig().debugLogPath, sizeof path);
  }
  if (!path[0]) return;
  Korvath::File::StreamRecord* log = nullptr;
  using namespace Korvath::File;
  if (!Open(path, OPEN_READ | OPEN_WRITE | OPEN_SHARE_READ | OPEN_APPEND, &log)) return;
  char text[kArchivePathSize + 64];
  int n = std::snprintf(text, sizeof text, "Deleting archive '%s'\n", record->path);
  uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
  Write(log, text, &count);
  // The call stack of the teardown, one resolved frame a line.
  uint32_t frames[128];
  uint32_t captured = sizeof frames / sizeof frames[0];
  // A failed capture still logs the archive's path and the separator, just without frames.
  if (!Korvath::Debug::CaptureStack(frames, &captured, 0)) captured = 0;
  const bool symbols = captured && Korvath::Debug::InitializeSymbols();
  for (uint32_t i = 0; i < captured; ++i) {
    char module[260] = "", symbol[256] = "", source[260] = "", where[300];
    uint32_t displacement = 0, line = 0;
    // Without symbols every part counts as unknown, so the line falls back to the raw address and
    // an empty module name.
    const uint32_t unknown =
        symbols ? Korvath::Debug::ResolveAddress(frames[i], module, sizeof module, symbol,
                                                 sizeof symbol, &displacement, source, &line)
                : Korvath::Debug::RESOLVE_NO_MODULE | Korvath::Debug::RESOLVE_NO_SYMBOL |
                      Korvath::Debug::RESOLVE_NO_LINE;
    if (unknown & Korvath::Debug::RESOLVE_NO_SYMBOL)
      std::snprintf(symbol, sizeof symbol, "0x%08x", frames[i]);
    if (!(unknown & Korvath::Debug::RESOLVE_NO_LINE))
      std::snprintf(where, sizeof where, "%s(%u)", source, line);
    else
      std::snprintf(where, sizeof where, "%s", module);
    char frame[sizeof symbol + sizeof where + 4];
    n = std::snprintf(frame, sizeof frame, "%s %s\n", symbol, where);
    // snprintf returns the length it wanted, so the count is capped at what the buffer holds.
    count = n > 0 ? static_cast<uint32_t>(std::min<size_t>(size_t(n), sizeof frame - 1)) : 0;
    Write(log, frame, &count);
  }
  const char separator[] = "--------------------------\n";
  count = sizeof separator - 1;
  Write(log, separator, &count);
  Close(log);
}

// The record was built in place in library memory, so its destructor is called by hand before the
// block is freed; that also frees the name pool.
void DestroyRecord(ArchiveRecord* record) {
  ResetArchiveTables(&record->tables);
  System_Tavrak::CloseFile(record->file);
  record->file = nullptr;
  DeleteCriticalSection(&record->spaceLock);
  DeleteCriticalSection(&record->lock);
  record->~ArchiveRecord();
  Korvath::Tavrak::Free(record);
}

// Streaming tells the library when it turns on and off: member reads then
// take the streaming checks.
void SetStreamingActive(bool active) {
  Korvath::Lock::ScopedSection lock(GetConfigLock());
  GetConfig().streamingActive = active ? 1 : 0;
}

struct StreamingHookRegistration {
  StreamingHookRegistration() { Korvath::Streaming::SetStreamingActiveHook(&SetStreamingActive); }
} g_streamingHook;

}  // namespace

Config& GetConfig() { return State()->config; }
CRITICAL_SECTION* GetConfigLock() { return &State()->configLock; }

ArchiveRecord* ArchiveRecord::New(uint32_t priority) {
  void* block = Korvath::Tavrak::Allocate(sizeof(ArchiveRecord));
  if (!block) return nullptr;
  // Zeroes the fields that have no initialiser of their own; the placement new then constructs the
  // members that need it.
  std::memset(block, 0, sizeof(ArchiveRecord));
  auto* record = new (block) ArchiveRecord();
  InitializeCriticalSection(&record->lock);
  InitializeCriticalSection(&record->spaceLock);
  record->usedEnd = UINT64_MAX;
  record->priority = priority;
  record->sequence = static_cast<uint32_t>(AtomicIncrement(&g_sequence) - 1);
  record->sectorSize = 0x4000;
  record->setFileSize = 1;
  record->openCount.store(0);
  return record;
}

void ArchiveRecord::Destroy(ArchiveRecord* record) {
  if (record) DestroyRecord(record);
}

// The shared cursor moves on with every try, so claims travel round the table instead of reusing
// the slot just freed. The mask keeps the index valid even after the counter turns negative.
bool ClaimSlot(ArchiveRecord* record) {
  GlobalState* state = State();
  for (uint32_t attempt = 0; attempt < kArchiveSlots; ++attempt) {
    uint32_t index = static_cast<uint32_t>(AtomicIncrement(&state->nextSlot)) & 0xFF;
    Slot& slot = state->slots[index];
    // The plain read skips occupied slots cheaply; the compare-and-swap decides between threads
    // that both saw 0.
    if (slot.references != 0 || !CompareAndSwap(&slot.references, 0, kSlotBusy)) continue;
    // Slot 3, sequence 5 and priority 1 give 0x0001000000000503. The sequence number tells this
    // archive from earlier ones in the same slot.
    HTARCHIVE handle = index | (static_cast<HTARCHIVE>(record->sequence) << 8) |
                       (static_cast<HTARCHIVE>(record->priority & 0xFFFF) << 48);
    record->handle = handle;
    slot.record.store(record);
    slot.handle.store(handle);
    slot.closed = 0;
    std::atomic_thread_fence(std::memory_order_release);
    // Opens the slot to other threads, so record and handle must already be stored. The 1 is the
    // claimant's own reference.
    slot.references = 1;
    return true;
  }
  return false;
}

// Without `takeReference` nothing keeps the record alive, so the caller must already hold a
// reference some other way.
ArchiveRecord* GetArchivePtr(bool takeReference, HTARCHIVE handle) {
  if (handle == 0) return nullptr;
  Slot& slot = SlotOf(handle);
  if (slot.handle.load() != handle) {
    Korvath::Tavrak::RecordError(kErrorInvalidHandle, "GetArchivePtr - TFILE_ERROR_INVALID_HANDLE");
    return nullptr;
  }
  if (!takeReference) return slot.record.load();
  int32_t count = AtomicIncrement(&slot.references);
  if (count < 0) {
    // During a teardown on this thread, nested users still reach the dying
    // archive; their releases only decrement.
    if (t_teardownDepth > 0) return slot.record.load();
    AtomicDecrement(&slot.references);
    Korvath::Tavrak::RecordError(kErrorInvalidHandle, "GetArchivePtr - TFILE_ERROR_INVALID_HANDLE");
    return nullptr;
  }
  ArchiveRecord* record = slot.record.load();
  // The slot may have changed hands between the first comparison and the increment, so the handle
  // is checked again now that the count pins it. A reference taken on another archive goes back
  // through Release, as it may have become the last one; on a free slot the decrement simply
  // undoes the increment.
  if (slot.handle.load() != handle || !record) {
    if (record)
      ArchiveRecord::Release(record);
    else
      AtomicDecrement(&slot.references);
    Korvath::Tavrak::RecordError(kErrorInvalidHandle, "GetArchivePtr - TFILE_ERROR_INVALID_HANDLE");
    return nullptr;
  }
  return record;
}

// A count of 3 becomes 2 and the call is done; a count of 1 becomes kSlotBusy, and the thread
// whose swap succeeds does the teardown alone. A lost swap rereads the count and decides again.
bool ArchiveRecord::Release(ArchiveRecord* record) {
  if (!record) return false;
  Slot& slot = SlotOf(record->handle);
  for (;;) {
    int32_t count = slot.references;
    if (count < 0) {
      // Balances the increment GetArchivePtr left on the busy count for a nested user.
      if (t_teardownDepth > 0) {
        AtomicDecrement(&slot.references);
        return true;
      }
      return false;
    }
    if (count == 0) return false;  // no reference to give back
    if (count > 1) {
      if (CompareAndSwap(&slot.references, count, count - 1)) return true;
      continue;
    }
    if (!CompareAndSwap(&slot.references, count, kSlotBusy)) continue;
    break;
  }
  // Slot, record and handle stay in place through this phase, so the callback can still look the
  // archive up by handle.
  ++t_teardownDepth;
  const bool writePhase = record->closeCallback != nullptr;
  bool result = writePhase ? record->closeCallback(record) : true;
  if (record->parent) {
    // Takes no new reference, because the one given back is the view's own. The parent is released
    // even when the callback failed.
    ArchiveRecord* parent = GetArchivePtr(false, record->parent);
    result = parent ? Release(parent) && result : false;
  }
  --t_teardownDepth;
  AppendDebugLog(record);
  // Cleared before the memory is freed, so that lookups no longer pick up the pointer.
  slot.record.store(nullptr);
  // A write that failed keeps its side file: the next open restores it.
  const std::string sidePath = writePhase && result ? SideFilePath(record->path) : "";
  DestroyRecord(record);
  // The path was built before the record was destroyed, and the deletion waits until the archive's
  // file has been closed.
  if (!sidePath.empty()) Korvath::File::Delete(sidePath.c_str());
  slot.closed = 0;
  slot.handle.store(0);
  // The count goes last: a claim may take the slot as soon as it is 0.
  std::atomic_thread_fence(std::memory_order_release);
  slot.references = 0;
  return result;
}

// The reference comes before the lock, so the record cannot be destroyed while this thread waits
// to enter.
ArchiveRef::ArchiveRef(HTARCHIVE handle, bool locked) : locked_(locked) {
  record_ = GetArchivePtr(true, handle);
  if (record_ && locked_) EnterCriticalSection(&record_->lock);
}

ArchiveRef::~ArchiveRef() {
  if (!record_) return;
  // Must precede the release, which may delete the lock together with the record.
  if (locked_) LeaveCriticalSection(&record_->lock);
  ArchiveRecord::Release(record_);
}

// The old reference goes first, so a failed lookup leaves the object empty, and retargeting to the
// same handle can tear the archive down if this was its last reference.
bool ArchiveRef::Retarget(HTARCHIVE handle) {
  if (record_) {
    if (locked_) LeaveCriticalSection(&record_->lock);
    ArchiveRecord::Release(record_);
  }
  record_ = GetArchivePtr(true, handle);
  if (record_ && locked_) EnterCriticalSection(&record_->lock);
  return record_ != nullptr;
}

// Of several threads closing at once, one gets true. The reference count is untouched, so the
// archive lives on until its references are released.
bool MarkSlotClosed(HTARCHIVE handle) {
  Slot& slot = SlotOf(handle);
  for (;;) {
    int32_t word = slot.closed;
    if (word < 0) return false;
    if (CompareAndSwap(&slot.closed, word,
                       static_cast<int32_t>(static_cast<uint32_t>(word) | 0x80000000u)))
      return true;
  }
}

// A snapshot that takes no references: a listed archive may be closed before the caller uses its
// handle. Slots being claimed or torn down are skipped.
uint32_t ListOpenArchives(HTARCHIVE* handles, uint32_t capacity) {
  GlobalState* state = State();
  uint32_t n = 0;
  for (const Slot& slot : state->slots) {
    if (n == capacity) break;
    const HTARCHIVE handle = slot.handle.load();
    if (handle != 0 && slot.references > 0) handles[n++] = handle;
  }
  return n;
}

uint32_t ArchiveSlotsInUse() {
  GlobalState* state = State();
  uint32_t n = 0;
  // Unlike ListOpenArchives, this also counts busy slots, whose word is negative.
  for (const Slot& slot : state->slots)
    if (slot.references != 0) ++n;
  return n;
}

}  // namespace System_TFile

namespace Korvath {
namespace Tavrak {

void ShutdownModule() {
  // Reads the pointer directly, since State() would create the state just to shut it down.
  if (System_TFile::g_state) DeleteCriticalSection(&System_TFile::g_state->configLock);
}

}  // namespace Tavrak
}  // namespace Korvath

namespace {

// Registered before the program starts, not by whichever thread opens the
// first archive; the static use is released at exit, which shuts the
// archive library down before the modules it uses.
Korvath::Using::ModuleDeclaration s_declaration("Korvath::Tavrak", &Korvath::Tavrak::ShutdownModule,
                                                {"Korvath::Memory", "Korvath::File",
                                                 "Korvath::ThreadLocalStorage",
                                                 "System_Tavrak::IOStackManager"});
// Must stay below the declaration: statics in one file are constructed in order.
Korvath::Using::ModuleUse s_use("Korvath::Tavrak");

}  // namespace
