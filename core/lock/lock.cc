/*
 * Implements the interlocked helpers, the run-once gate and the auto-reset event on top of Win32
 * calls, plus a TryEnterCriticalSection that is looked up at run time. The lookup goes through the
 * run-once gate, so its result is complete before a caller reads it.
 */
#include "core/lock/lock.h"

namespace Korvath {
namespace Lock {

// The casts from int32_t* to LONG* below rely on this.
static_assert(sizeof(LONG) == sizeof(int32_t), "interlocked words are 32-bit");

bool CompareAndSwap(volatile int32_t* word, int32_t expected, int32_t desired) {
  // The call returns the value found before the exchange, so a match with expected means the swap
  // took place.
  return InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(word), desired, expected) ==
         expected;
}

int32_t AtomicIncrement(volatile int32_t* word) {
  return InterlockedIncrement(reinterpret_cast<volatile LONG*>(word));
}

int32_t AtomicDecrement(volatile int32_t* word) {
  return InterlockedDecrement(reinterpret_cast<volatile LONG*>(word));
}

void CallOnce(OnceFlag* flag, OnceInitializer initializer, void* argument) {
  // The acquire load pairs with the release store below, so a caller that sees done also sees what
  // the initializer wrote.
  if (flag->done.load(std::memory_order_acquire)) return;
  // fetch_add returns the old count, so the first arrival gets 0 and runs the initializer; later
  // ones wait for done.
  if (flag->counter.fetch_add(1, std::memory_order_acq_rel) == 0) {
    initializer(argument);
    flag->done.store(true, std::memory_order_release);
    return;
  }
  while (!flag->done.load(std::memory_order_acquire)) Sleep(1);
}

Event::~Event() {
  if (handle_) CloseHandle(handle_);
}

bool Event::Create() {
  if (handle_) CloseHandle(handle_);
  // The two FALSE arguments select auto-reset and an unsignalled start.
  handle_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return handle_ != nullptr;
}

bool Event::Signal() { return handle_ && SetEvent(handle_); }

Event* Event::Wait(Event* event, uint32_t milliseconds) {
  if (!event || !event->handle_) return nullptr;
  return WaitForSingleObject(event->handle_, milliseconds) == WAIT_OBJECT_0 ? event : nullptr;
}

namespace {

using TryEnterFn = BOOL(WINAPI*)(CRITICAL_SECTION*);
OnceFlag g_tryEnterOnce;
TryEnterFn g_tryEnter = nullptr;

void ResolveTryEnter(void*) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel)
    g_tryEnter = reinterpret_cast<TryEnterFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "TryEnterCriticalSection")));
}

}  // namespace

CRITICAL_SECTION* TryEnterCriticalSection(CRITICAL_SECTION* section) {
  CallOnce(&g_tryEnterOnce, ResolveTryEnter, nullptr);
  // Null here means "not entered", so a failed lookup looks to the caller like a section held by
  // another thread.
  if (!g_tryEnter || !section) return nullptr;
  return g_tryEnter(section) ? section : nullptr;
}

}  // namespace Lock
}  // namespace Korvath
