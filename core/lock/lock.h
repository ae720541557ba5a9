// Thin synchronisation wrappers: interlocked counters, run-once, events and a
// run-time resolved TryEnterCriticalSection. None of them allocates, so the
// allocator stack can use them before anything else is set up.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/base/win32.h"

namespace Korvath {
namespace Lock {

// Interlocked compare-exchange: stores `desired` when `*word` equals
// `expected`. True when the swap happened. Any thread.
bool CompareAndSwap(volatile int32_t* word, int32_t expected, int32_t desired);

// Interlocked +1 / -1 with a full barrier; return the new value. Any thread.
int32_t AtomicIncrement(volatile int32_t* word);
int32_t AtomicDecrement(volatile int32_t* word);

// Zero-initialised statically; usable before any constructor has run.
struct OnceFlag {
  std::atomic<bool> done{false};
  std::atomic<int32_t> counter{0};
};

using OnceInitializer = void (*)(void* argument);

// Runs `initializer(argument)` exactly once per flag. The caller that raises
// the counter to 1 runs it; every other caller returns only after it has
// finished (sleeping 1 ms at a time). An initializer must not call CallOnce
// on its own flag.
void CallOnce(OnceFlag* flag, OnceInitializer initializer, void* argument);

// One unnamed auto-reset Win32 event, initially unsignalled. Owns its handle.
class Event {
 public:
  Event() = default;
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Creates the event (closing a previous one). False when CreateEventW fails.
  bool Create();
  bool IsValid() const { return handle_ != nullptr; }
  // Wakes one waiter, or the next one to wait. False without an event.
  bool Signal();
  HANDLE Handle() const { return handle_; }

  // The event when it was signalled within `milliseconds`; null on time-out,
  // failure or a null event. INFINITE is accepted but callers bound waits.
  static Event* Wait(Event* event, uint32_t milliseconds);

 private:
  HANDLE handle_ = nullptr;
};

// TryEnterCriticalSection, looked up once in kernel32.dll (it is missing on
// the oldest systems). The section when it was entered, null otherwise.
CRITICAL_SECTION* TryEnterCriticalSection(CRITICAL_SECTION* section);

// A CRITICAL_SECTION owned for its lifetime.
class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&section_); }
  ~CriticalSection() { DeleteCriticalSection(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }
  CRITICAL_SECTION* Native() { return &section_; }

 private:
  CRITICAL_SECTION section_;
};

// Holds a CRITICAL_SECTION for one scope.
class ScopedSection {
 public:
  explicit ScopedSection(CRITICAL_SECTION* section) : section_(section) {
    EnterCriticalSection(section_);
  }
  explicit ScopedSection(CriticalSection& section) : ScopedSection(section.Native()) {}
  ~ScopedSection() { LeaveCriticalSection(section_); }
  ScopedSection(const ScopedSection&) = delete;
  ScopedSection& operator=(const ScopedSection&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

}  // namespace Lock
}  // namespace Korvath
