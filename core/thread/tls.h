// Thread-local values with destructors. Library threads run their
// destructors when they end; for threads the library did not start, the
// values set with a destructor are remembered (up to 16 entries) and
// destroyed by the executable's TLS callback when the thread ends.
//
// Destructors run under the library lock: they must not wait for another
// thread that uses thread-local storage.
#pragma once

#include <atomic>
#include <cstdint>

namespace Korvath {
namespace ThreadLocalStorage {

using Destructor = void (*)(void* value);
using Factory = void* (*)();

// A zero-initialised static Slot is valid: the TLS index is stored
// complemented, so 0 means "not yet allocated".
struct Slot {
  std::atomic<uint32_t> index;
  Destructor destructor;
};

constexpr uint32_t kMaxSlots = 128;
constexpr uint32_t kMaxForeignEntries = 16;

// TlsAlloc and entry in the slot list. False when no index is left or the
// list is full.
bool AllocateSlot(Slot* slot, Destructor destructor);
// Allocates unless already allocated. Any thread.
bool EnsureSlot(Slot* slot, Destructor destructor);

// The calling thread's value; when there is none, `factory()` is stored with
// SetValue. Null when the slot cannot be allocated.
void* GetOrCreate(Slot* slot, Factory factory, Destructor destructor);
// The calling thread's value, or null.
void* GetValue(Slot* slot);
// Stores the calling thread's value. The previous value is the caller's.
// On a thread without a record, a non-null value of a slot with a destructor
// is remembered for the TLS callback (one entry per thread and slot; a null
// value forgets it). False when the slot cannot be allocated.
bool SetValue(Slot* slot, void* value);

// Destroys the calling thread's values (each slot is cleared first).
void RunDestructors();
// Destroys and forgets the remembered values of thread `threadId`.
void RunForeignDestructors(uint32_t threadId);
// Number of remembered foreign-thread entries.
uint32_t ForeignEntryCount();

// The executable's TLS callback: for process detach (0) and thread detach
// (3), once the library is initialised, RunForeignDestructors for the
// calling thread.
void __stdcall TlsCallback(void* module, unsigned long reason, void* reserved);

// Module shutdown: destroys every remembered value and empties the table.
void Shutdown();

// Per-thread value factories and destructors.
void* NewString();  // an empty std::string
void DeleteString(void* value);
void* NewBool();  // a zero byte (Korvath::Memory)
void* NewInt();   // a zero 32-bit int (Korvath::Memory)

// Internal: the library lock (guards the slot list and the foreign table).
void EnterLibraryLock();
void LeaveLibraryLock();

}  // namespace ThreadLocalStorage
}  // namespace Korvath
