/*
 * Checks per-thread values on threads made by Thread::CreateThread, on raw Win32 threads and on a
 * process's main thread. The recording destructors are given small integers cast to pointers, so
 * nothing is freed and a test can compare exactly what was destroyed and in which order. Tests
 * that touch the process-wide table of remembered values, or that end the process, are TEST_CHILD
 * bodies started through RunChild; each failed step there has its own non-zero exit code.
 */
#include "core/thread/tls.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory/memory.h"
#include "core/lock/lock.h"
#include "core/thread/thread.h"
#include "core/thread/thread_pool.h"
#include "tests/support/child_process.h"

namespace Korvath {
namespace ThreadLocalStorage {
namespace {

// Destroyed values, in order, and what the destructor saw.
struct Destroyed {
  std::vector<intptr_t> values;
  std::vector<int32_t> threadStates;
  std::vector<bool> slotWasClear;
};
// Has no lock of its own: the test clears it before it starts the thread and reads it only after
// WaitForThread has returned.
Destroyed g_destroyed;
Slot g_counted;

// Looks at the thread from inside the destructor: 99 stands for a thread without a record, and the
// GetValue call notes whether the slot was cleared before its value was handed over.
void CountedDestructor(void* value) {
  g_destroyed.values.push_back(reinterpret_cast<intptr_t>(value));
  Thread::ThreadRecord* record = Thread::GetCurrentThreadRecord();
  g_destroyed.threadStates.push_back(record ? record->state.load() : 99);
  g_destroyed.slotWasClear.push_back(GetValue(&g_counted) == nullptr);
}

TEST(ThreadLocalStorage, ValuesArePerThreadAndMadeOnce) {
  static Slot slot;
  int made = 0;
  // Factory is a plain function pointer, which only a lambda without captures converts to, so the
  // count is reached through a static pointer. The same holds for otherOut below.
  static int* madeCount;
  madeCount = &made;
  auto factory = []() -> void* {
    ++*madeCount;
    return new int(*madeCount);
  };
  auto destroy = [](void* v) { delete static_cast<int*>(v); };
  void* first = GetOrCreate(&slot, factory, destroy);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetOrCreate(&slot, factory, destroy), first);
  EXPECT_EQ(made, 1);

  void* other = nullptr;
  Thread::ThreadRecord* record = nullptr;
  static void** otherOut;
  otherOut = &other;
  ASSERT_TRUE(Thread::CreateThread(
      [](void*) -> uint32_t {
        *otherOut = GetOrCreate(
            &slot, []() -> void* { return new int(100); },
            [](void* v) { delete static_cast<int*>(v); });
        return 0;
      },
      nullptr, &record, "Other", 0));
  ASSERT_TRUE(Thread::WaitForThread(record, 10000));
  Thread::ReleaseThread(record);
  EXPECT_NE(other, nullptr);
  // The other thread's int may already be gone, but only its address is compared. `first` is still
  // allocated, so the two addresses cannot coincide through reuse.
  EXPECT_NE(other, first);
  EXPECT_EQ(GetValue(&slot), first);
  // The slot must let go of the pointer before it is deleted by hand, or the main thread's
  // destructors would be left with a dangling value.
  SetValue(&slot, nullptr);
  destroy(first);
}

// 41 is destroyed by the first explicit run; 42 is stored afterwards and left for the run at the
// thread's end. The recorded order 41, 42 therefore covers both paths.
uint32_t StoreAndRunDestructorsTwice(void*) {
  SetValue(&g_counted, reinterpret_cast<void*>(41));
  RunDestructors();
  // A second run (and the thread's own at its end) finds the slot empty.
  RunDestructors();
  SetValue(&g_counted, reinterpret_cast<void*>(42));
  return 0;
}

TEST(ThreadLocalStorage, LibraryThreadDestroysItsValuesBeforeItFinishes) {
  // SetValue takes no destructor, so the slot is given its destructor here, before the thread
  // stores anything.
  ASSERT_TRUE(EnsureSlot(&g_counted, CountedDestructor));
  g_destroyed = {};
  Thread::ThreadRecord* record = nullptr;
  ASSERT_TRUE(Thread::CreateThread(StoreAndRunDestructorsTwice, nullptr, &record, "TLS", 0));
  ASSERT_TRUE(Thread::WaitForThread(record, 10000));
  Thread::ReleaseThread(record);
  ASSERT_EQ(g_destroyed.values, (std::vector<intptr_t>{41, 42}));
  // State 1 for both values shows that the thread's own final run happens while its record is
  // still in the state it had during the thread function.
  EXPECT_EQ(g_destroyed.threadStates, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(g_destroyed.slotWasClear, (std::vector<bool>{true, true}));
}

TEST(ThreadLocalStorage, FactoriesGiveEmptyValues) {
  auto* text = static_cast<std::string*>(NewString());
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->empty());
  DeleteString(text);
  auto* flag = static_cast<unsigned char*>(NewBool());
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(*flag, 0);
  // NewBool and NewInt take their memory from Korvath::Memory, so it goes back there and not to
  // delete; the string has DeleteString instead.
  Memory::Free(flag);
  auto* number = static_cast<int32_t*>(NewInt());
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(*number, 0);
  Memory::Free(number);
}

// --- threads the library did not start (child processes: the foreign table
// and the TLS callback are process-wide) ---------------------------------

Slot g_slots[17];
volatile LONG g_destructions[17];
std::vector<intptr_t> g_destroyedValues;

// The value encodes its slot: 16001 / 1000 is 16, while 1 and 2 both belong to slot 0. Values must
// stay below 17000 to remain within the array. The vector relies on the library lock under which
// destructors run.
void DestroyInto(void* value) {
  const intptr_t v = reinterpret_cast<intptr_t>(value);
  g_destroyedValues.push_back(v);
  InterlockedIncrement(&g_destructions[v / 1000]);
}

// A thread handle is signalled only after the thread-detach callbacks have run, so on a result of
// 0 the caller can inspect what was destroyed without further waiting.
int RunForeign(LPTHREAD_START_ROUTINE routine) {
  HANDLE thread = ::CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
  if (!thread) return 1;
  const bool ended = WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended ? 0 : 2;
}

// Stores 1, 1001, 2001 and so on up to 16001: one value more than kMaxForeignEntries, so the last
// finds the table full.
DWORD WINAPI SeventeenValues(void*) {
  for (int i = 0; i < 17; ++i) {
    EnsureSlot(&g_slots[i], DestroyInto);
    SetValue(&g_slots[i], reinterpret_cast<void*>(static_cast<intptr_t>(i * 1000 + 1)));
  }
  return 0;
}

TEST_CHILD(TlsForeignSeventeen) {
  if (Thread::GetCurrentThreadRecord() == nullptr) return 3;
  if (RunForeign(SeventeenValues)) return 4;
  int destroyed = 0;
  for (int i = 0; i < 17; ++i) destroyed += g_destructions[i];
  std::printf("destroyed=%d first16=%d last=%ld remembered=%u\n", destroyed,
              destroyed - static_cast<int>(g_destructions[16]), g_destructions[16],
              ForeignEntryCount());
  if (destroyed != 16 || g_destructions[16] != 0) return 5;
  return ForeignEntryCount() == 0 ? 0 : 6;
}

TEST(ThreadLocalStorage, TlsCallbackDestroysTheFirstSixteenValuesOfAForeignThread) {
  std::string output;
  EXPECT_EQ(TestSupport::RunChild("TlsForeignSeventeen", {}, &output), 0) << output;
}

DWORD WINAPI ReplaceAndForget(void*) {
  EnsureSlot(&g_slots[0], DestroyInto);
  EnsureSlot(&g_slots[1], DestroyInto);
  // Replaced: the caller has freed 1 itself; only 2 is destroyed at exit.
  SetValue(&g_slots[0], reinterpret_cast<void*>(1));
  SetValue(&g_slots[0], reinterpret_cast<void*>(2));
  // Set and cleared again: nothing left to destroy.
  SetValue(&g_slots[1], reinterpret_cast<void*>(1001));
  SetValue(&g_slots[1], nullptr);
  return ForeignEntryCount() == 1 ? 0 : 1;
}

// Comparing the whole vector with {2} rules out a destroyed 1, a destroyed 1001 and a second
// destruction of 2 at once.
TEST_CHILD(TlsForeignReplace) {
  if (RunForeign(ReplaceAndForget)) return 4;
  for (intptr_t v : g_destroyedValues) std::printf("destroyed %ld\n", static_cast<long>(v));
  if (g_destroyedValues != std::vector<intptr_t>{2}) return 5;
  return ForeignEntryCount() == 0 ? 0 : 6;
}

TEST(ThreadLocalStorage, ForeignThreadKeepsOneEntryPerSlot) {
  std::string output;
  EXPECT_EQ(TestSupport::RunChild("TlsForeignReplace", {}, &output), 0) << output;
}

// Keeps the thread alive after it has stored its value, so that Shutdown meets an entry whose
// thread has not ended.
DWORD WINAPI StoreAndStay(void* parameter) {
  EnsureSlot(&g_slots[2], DestroyInto);
  SetValue(&g_slots[2], reinterpret_cast<void*>(2002));
  Lock::Event::Wait(static_cast<Lock::Event*>(parameter), 30000);
  return 0;
}

TEST_CHILD(TlsShutdownDestroysRemembered) {
  Lock::Event release;
  release.Create();
  HANDLE thread = ::CreateThread(nullptr, 0, StoreAndStay, &release, 0, nullptr);
  if (!thread) return 1;
  // The thread gives no signal once its value is stored, so the entry count is polled, with a
  // pause of 1 ms and at most 10000 passes.
  for (int i = 0; i < 10000 && ForeignEntryCount() == 0; ++i) Sleep(1);
  if (ForeignEntryCount() != 1) return 2;
  Shutdown();
  if (g_destroyedValues != std::vector<intptr_t>{2002} || ForeignEntryCount() != 0) return 3;
  release.Signal();
  // The wait lets the thread's detach callback run before the final size check, and keeps
  // `release` alive while the thread may still use it.
  WaitForSingleObject(thread, 30000);
  CloseHandle(thread);
  // Forgotten by the shutdown: not destroyed a second time at thread exit.
  return g_destroyedValues.size() == 1 ? 0 : 4;
}

TEST(ThreadLocalStorage, ShutdownDestroysEveryRememberedValueOnce) {
  std::string output;
  EXPECT_EQ(TestSupport::RunChild("TlsShutdownDestroysRemembered", {}, &output), 0) << output;
}

}  // namespace
}  // namespace ThreadLocalStorage
}  // namespace Korvath

namespace Korvath {
namespace ThreadLocalStorage {
namespace {

Slot g_mainValue;

void AnnounceDestroyed(void*) {
  // Written straight to the handle: stdio may be closing at exit.
  DWORD written = 0;
  const char text[] = "main value destroyed\n";
  // The length leaves out the terminating zero, which would otherwise end up in the output that
  // the parent compares exactly.
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof text - 1, &written, nullptr);
}

uint32_t Nothing(void*) { return 0; }

// Returning from the program runs the module shutdowns through the registry:
// the thread module's destroys the main thread's values and the default pool.
TEST_CHILD(ExitRunsTheThreadShutdown) {
  EnsureSlot(&g_mainValue, AnnounceDestroyed);
  // The destructor ignores its argument; the value only has to be non-null to count as set.
  SetValue(&g_mainValue, reinterpret_cast<void*>(1));
  Thread::ThreadRecord* task = nullptr;
  if (!Thread::RunInPool(nullptr, Nothing, nullptr, &task)) return 2;
  Thread::WaitForThread(task, 10000);
  Thread::ReleaseThread(task);
  return 0;
}

TEST(ThreadLocalStorage, ExitRunsTheMainThreadsDestructorsOnce) {
  std::string output;
  EXPECT_EQ(TestSupport::RunChild("ExitRunsTheThreadShutdown", {}, &output), 0) << output;
  // Exact equality shows that the destructor ran, and ran once: a second run would repeat the
  // line.
  EXPECT_EQ(output, "main value destroyed\n");
}

}  // namespace
}  // namespace ThreadLocalStorage
}  // namespace Korvath
