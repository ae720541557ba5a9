/*
 * Gives each thread its own value per slot and destroys those values when the thread ends. Slots
 * are allocated on first use and entered in a table that RunDestructors walks for the calling
 * thread. Threads without a library record are covered by a second table of thread, slot and
 * value, which SetValue maintains and the loader's TLS callback empties for the leaving thread.
 * One library lock guards both tables; it is also held while destructors run, and as a Windows
 * critical section it may be entered again by the same thread.
 */
#include "core/thread/tls.h"

#include <new>
#include <string>

#include "core/memory/memory.h"
#include "core/base/win32.h"
#include "core/lock/lock.h"
#include "core/thread/thread.h"
#include "core/util/module_registry.h"

namespace Korvath {
namespace ThreadLocalStorage {
namespace {

struct ForeignEntry {
  uint32_t threadId;
  Slot* slot;
  void* value;
  Destructor destructor;
};

Lock::OnceFlag g_lockOnce;
CRITICAL_SECTION g_libraryLock;
// True once the lock exists. The clean-up functions test it first and return, since without the
// lock no slot or entry can have been made.
std::atomic<bool> g_initialised{false};

Slot* g_slots[kMaxSlots];
uint32_t g_slotCount = 0;

ForeignEntry g_foreign[kMaxForeignEntries];
uint32_t g_foreignCount = 0;

void MakeLibraryLock(void*) {
  InitializeCriticalSection(&g_libraryLock);
  g_initialised.store(true, std::memory_order_release);
}

struct Hold {
  Hold() { EnterLibraryLock(); }
  ~Hold() { LeaveLibraryLock(); }
};

// The index is stored with its bits inverted, so zero can mean unallocated although 0 is a valid
// Windows index: 0 is stored as 0xFFFFFFFF. Only TLS_OUT_OF_INDEXES would become zero, and
// AllocateSlot never stores that.
DWORD IndexOf(const Slot* slot) { return ~slot->index.load(std::memory_order_acquire); }
bool IsAllocated(const Slot* slot) { return slot->index.load(std::memory_order_acquire) != 0; }

// Fills the gap with the last entry, so order is not kept: removing 0 of three moves entry 2 to
// place 0. The caller holds the lock.
void RemoveForeign(uint32_t at) {
  g_foreign[at] = g_foreign[g_foreignCount - 1];
  --g_foreignCount;
}

int FindForeign(uint32_t threadId, const Slot* slot) {
  for (uint32_t i = 0; i < g_foreignCount; ++i)
    if (g_foreign[i].threadId == threadId && g_foreign[i].slot == slot) return static_cast<int>(i);
  return -1;
}

// Both dependencies are used here: NewBool and NewInt allocate from Memory, and SetValue asks
// Thread for the current record.
Using::ModuleDeclaration g_declaration("Korvath::ThreadLocalStorage", Shutdown,
                                       {"Korvath::Memory", "Korvath::Thread"});
Using::ModuleUse g_use("Korvath::ThreadLocalStorage");

}  // namespace

void EnterLibraryLock() {
  Lock::CallOnce(&g_lockOnce, MakeLibraryLock, nullptr);
  EnterCriticalSection(&g_libraryLock);
}

void LeaveLibraryLock() { LeaveCriticalSection(&g_libraryLock); }

bool AllocateSlot(Slot* slot, Destructor destructor) {
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return false;
  Hold hold;
  if (g_slotCount >= kMaxSlots) {
    TlsFree(index);
    return false;
  }
  slot->destructor = destructor;
  // The table keeps the pointer and nothing here takes it out again, so a slot must live as long
  // as threads may run destructors.
  g_slots[g_slotCount++] = slot;
  // Stored last with release order: a thread that sees the index also sees the destructor.
  slot->index.store(~index, std::memory_order_release);
  return true;
}

bool EnsureSlot(Slot* slot, Destructor destructor) {
  if (IsAllocated(slot)) return true;
  Hold hold;
  // Checked again under the lock, because another thread may have allocated the slot in the
  // meantime.
  if (IsAllocated(slot)) return true;
  return AllocateSlot(slot, destructor);
}

void* GetValue(Slot* slot) { return IsAllocated(slot) ? TlsGetValue(IndexOf(slot)) : nullptr; }

void* GetOrCreate(Slot* slot, Factory factory, Destructor destructor) {
  if (!EnsureSlot(slot, destructor)) return nullptr;
  void* value = TlsGetValue(IndexOf(slot));
  if (value) return value;
  // A null result is returned but not stored, so the next call on this thread runs the factory
  // again.
  value = factory();
  if (value && !SetValue(slot, value)) return nullptr;
  return value;
}

bool SetValue(Slot* slot, void* value) {
  if (!EnsureSlot(slot, slot->destructor)) return false;
  if (!TlsSetValue(IndexOf(slot), value)) return false;
  if (!slot->destructor || Thread::GetCurrentThreadRecord()) return true;
  // A thread the library did not start: remember the value for the TLS
  // callback. One entry per thread and slot, so that a replaced value is not
  // destroyed at exit in place of (or besides) the current one.
  const uint32_t threadId = GetCurrentThreadId();
  Hold hold;
  const int at = FindForeign(threadId, slot);
  if (!value) {
    if (at >= 0) RemoveForeign(static_cast<uint32_t>(at));
  } else if (at >= 0) {
    g_foreign[at].value = value;
    g_foreign[at].destructor = slot->destructor;
  } else if (g_foreignCount < kMaxForeignEntries) {
    g_foreign[g_foreignCount++] = {threadId, slot, value, slot->destructor};
  }
  return true;
}

void RunDestructors() {
  if (!g_initialised.load(std::memory_order_acquire)) return;
  Hold hold;
  for (uint32_t i = 0; i < g_slotCount; ++i) {
    Slot* slot = g_slots[i];
    if (!slot->destructor) continue;
    const DWORD index = IndexOf(slot);
    void* value = TlsGetValue(index);
    if (!value) continue;
    // Cleared first: a later destructor or call on this thread must find no
    // value rather than the freed one.
    TlsSetValue(index, nullptr);
    slot->destructor(value);
  }
}

void RunForeignDestructors(uint32_t threadId) {
  if (!g_initialised.load(std::memory_order_acquire)) return;
  Hold hold;
  const bool onThatThread = threadId == GetCurrentThreadId();
  for (;;) {
    uint32_t i = 0;
    while (i < g_foreignCount && g_foreign[i].threadId != threadId) ++i;
    if (i == g_foreignCount) break;
    // Copied first, because RemoveForeign overwrites this place. The search then starts again from
    // 0, as the destructor may itself change the table through SetValue.
    const ForeignEntry entry = g_foreign[i];
    RemoveForeign(i);
    // Windows lets a thread write only its own values, so this is skipped when called for another
    // thread.
    if (onThatThread) TlsSetValue(IndexOf(entry.slot), nullptr);
    entry.destructor(entry.value);
  }
}

uint32_t ForeignEntryCount() {
  Hold hold;
  return g_foreignCount;
}

void Shutdown() {
  if (!g_initialised.load(std::memory_order_acquire)) return;
  Hold hold;
  while (g_foreignCount) {
    const ForeignEntry entry = g_foreign[g_foreignCount - 1];
    // Taken off before its destructor runs, so a nested call cannot find the entry again.
    --g_foreignCount;
    entry.destructor(entry.value);
  }
}

void* NewString() { return new (std::nothrow) std::string(); }
void DeleteString(void* value) { delete static_cast<std::string*>(value); }
void* NewBool() { return Memory::AllocateEx(1, Memory::FLAG_ZERO, "TLS bool"); }
void* NewInt() { return Memory::AllocateEx(sizeof(int32_t), Memory::FLAG_ZERO, "TLS int"); }

// The executable's TLS callback: for the threads the library did not start.
void NTAPI TlsCallback(PVOID, DWORD reason, PVOID) {
  // Windows makes this call on the thread that is leaving, which is why the current id is the
  // right one below.
  if (reason != DLL_PROCESS_DETACH && reason != DLL_THREAD_DETACH) return;
  if (!g_initialised.load(std::memory_order_acquire)) return;
  RunForeignDestructors(GetCurrentThreadId());
}

}  // namespace ThreadLocalStorage
}  // namespace Korvath

// Between the runtime's __xl_a and __xl_z, so the loader calls it. `used`
// keeps it, and it lives in this file so that it is linked whenever
// thread-local storage is.
extern "C" {
// The linker sorts these sections by the letters after the dollar sign, which puts XLB between XLA
// and XLZ.
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK korvath_tls_callback =
    Korvath::ThreadLocalStorage::TlsCallback;
}
