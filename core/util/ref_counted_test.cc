/*
 * Checks when a reference count deletes its object, on one thread and under contention, and that a
 * ScopedHandle closes what it owns. The counting cases watch g_deleted, which a Counted raises in
 * its destructor. They share it, so each resets it first.
 */
#include "core/util/ref_counted.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/scoped_handle.h"

namespace Korvath {
namespace {

std::atomic<int> g_deleted{0};

struct Counted : Lock::RefCounted {
  ~Counted() override { ++g_deleted; }
};

TEST(RefCounted, LastReleaseDeletes) {
  g_deleted = 0;
  auto* object = new Counted;
  EXPECT_EQ(object->RefCount(), 0);
  EXPECT_EQ(object->AddRef(), 1);
  EXPECT_EQ(object->AddRef(), 2);
  EXPECT_EQ(object->Release(), 1);
  EXPECT_EQ(g_deleted.load(), 0);
  EXPECT_EQ(object->Release(), 0);
  EXPECT_EQ(g_deleted.load(), 1);
}

TEST(RefCounted, ConstructionAloneTakesNoReferenceAndCopiesStartAtZero) {
  g_deleted = 0;
  {
    Counted local;
    // Raised so that a copied count would show as 1. It is not released, because reaching 0 would
    // call delete on a stack object.
    local.AddRef();
    Counted copy(local);
    EXPECT_EQ(copy.RefCount(), 0);
  }
  EXPECT_EQ(g_deleted.load(), 2);  // by scope, never by a count
}

TEST(RefCounted, ConcurrentReleasesDeleteOnce) {
  g_deleted = 0;
  auto* object = new Counted;
  constexpr int kThreads = 8, kEach = 1000;
  // All 8000 references exist before a thread starts, so only the last Release can reach 0.
  for (int i = 0; i < kThreads * kEach; ++i) object->AddRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([object] {
      for (int i = 0; i < kEach; ++i) object->Release();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_deleted.load(), 1);
}

TEST(ScopedHandle, ClosesItsHandle) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  DWORD flags = 0;
  {
    Util::ScopedHandle handle(event);
    EXPECT_TRUE(handle.IsValid());
    EXPECT_TRUE(GetHandleInformation(event, &flags));
  }
  EXPECT_FALSE(GetHandleInformation(event, &flags));
  // Not null, yet the traits count it as empty, so the destructor skips CloseHandle.
  Util::ScopedHandle invalid(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(invalid.IsValid());
}

}  // namespace
}  // namespace Korvath
