/*
 * Follows ownership through UniqueHandle with plain ints as handles, so that closes can be counted
 * and made to fail without the system. CountedTraits raises g_closed and obeys g_closeFails, which
 * ScopedOverride sets for one test and puts back. Real kernel handles and nested overrides are
 * checked after that.
 */
#include "core/util/scoped_handle.h"

#include <utility>

#include <gtest/gtest.h>

#include "core/util/scoped_override.h"

namespace Korvath {
namespace Util {
namespace {

// A handle kind whose closes the test counts; -1 is its empty value.
int g_closed = 0;
bool g_closeFails = false;
struct CountedTraits {
  using Handle = int;
  static Handle Null() { return -1; }
  static bool IsValid(Handle handle) { return handle >= 0; }
  static bool Close(Handle) {
    ++g_closed;
    return !g_closeFails;
  }
};
using Counted = UniqueHandle<CountedTraits>;

TEST(UniqueHandle, ClosesOnceWhateverPathItsOwnershipTakes) {
  g_closed = 0;
  {
    Counted a(3);
    Counted b(std::move(a));
    EXPECT_FALSE(a.IsValid());  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(b.Get(), 3);
    Counted c;
    c = std::move(b);
    *c.Receive() = 4;  // the old handle is closed first
    EXPECT_EQ(g_closed, 1);
    EXPECT_EQ(c.Get(), 4);
  }
  // Handle 3 was closed by Receive and 4 by c's destructor; a and b were emptied by the moves and
  // close nothing.
  EXPECT_EQ(g_closed, 2);

  Counted detached(5);
  EXPECT_EQ(detached.Detach(), 5);
  EXPECT_FALSE(detached);
  EXPECT_EQ(g_closed, 2);
}

TEST(UniqueHandle, CloseReportsAFailedCloseButNotAnEmptyHandle) {
  ScopedOverride<bool> failing(g_closeFails, true);
  Counted empty;
  EXPECT_TRUE(empty.Close());
  Counted held(1);
  // Close empties the object before it calls the traits, so the destructor does not try a failed
  // close again.
  EXPECT_FALSE(held.Close());
  EXPECT_FALSE(held.IsValid());
}

TEST(ScopedHandle, NullAndInvalidHandleValueAreBothEmpty) {
  EXPECT_FALSE(ScopedHandle(INVALID_HANDLE_VALUE).IsValid());
  EXPECT_FALSE(ScopedHandle(nullptr).IsValid());
  ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event.IsValid());
  EXPECT_TRUE(event.Close());
}

TEST(ScopedOverride, RestoresTheValueWhenTheScopeEnds) {
  int value = 1;
  {
    ScopedOverride<int> outer(value, 2);
    {
      // inner saves 2 and outer saved 1, so leaving the scopes in reverse order gives 2, then 1.
      ScopedOverride<int> inner(value, 3);
      EXPECT_EQ(value, 3);
    }
    EXPECT_EQ(value, 2);
  }
  EXPECT_EQ(value, 1);
}

}  // namespace
}  // namespace Util
}  // namespace Korvath
