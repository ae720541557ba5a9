/*
 * Exercises Scoped against RefCounted by having objects report their own deletion. Each object
 * holds a pointer to an int in the test body and raises it in its destructor, so the int has to
 * outlive the object. The tests read that int, often beside RefCount, to tie the deletion to the
 * step that drops the last reference.
 */
#include "core/util/scoped_ref.h"

#include <gtest/gtest.h>

namespace Korvath {
namespace Lock {
namespace {

// Counts its deletions so that tests see when the last release happens.
class Counted : public RefCounted {
 public:
  explicit Counted(int* deleted) : deleted_(deleted) {}
  ~Counted() override { ++*deleted_; }

 private:
  int* deleted_;
};

class Derived : public Counted {
 public:
  using Counted::Counted;
};

TEST(Scoped, CopiesShareOneReferenceEachAndTheLastReleaseDeletes) {
  int deleted = 0;
  Counted* object = new Counted(&deleted);
  {
    Scoped<Counted> first(object);
    EXPECT_EQ(1, object->RefCount());
    {
      Scoped<Counted> second(first);
      EXPECT_EQ(2, object->RefCount());
    }
    EXPECT_EQ(1, object->RefCount());
    EXPECT_EQ(0, deleted);
  }
  EXPECT_EQ(1, deleted);
}

TEST(Scoped, AssignmentTakesTheNewReferenceBeforeReleasingTheOld) {
  int deleted = 0;
  Counted* a = new Counted(&deleted);
  Counted* b = new Counted(&deleted);
  Scoped<Counted> holder(a);
  holder = b;
  EXPECT_EQ(1, deleted);  // a
  EXPECT_EQ(1, b->RefCount());
  holder = holder;  // self-assignment keeps the count
  holder = b;
  EXPECT_EQ(1, b->RefCount());
  holder = nullptr;
  EXPECT_EQ(2, deleted);
  EXPECT_FALSE(holder);
}

// Assigning an object kept alive only by the old one must not delete it.
class Chain : public RefCounted {
 public:
  explicit Chain(int* deleted, Chain* next = nullptr) : deleted_(deleted), next(next) {}
  ~Chain() override { ++*deleted_; }
  int* deleted_;
  Scoped<Chain> next;
};

TEST(Scoped, AssigningAnObjectOwnedByTheOldOneKeepsItAlive) {
  int deleted = 0;
  Scoped<Chain> head(new Chain(&deleted, new Chain(&deleted)));
  // The second object's count goes to 2 before the first is released; the first's destructor then
  // drops its next, leaving 1. Releasing first would delete both and leave head dangling.
  head = head->next;
  EXPECT_EQ(1, deleted);
  ASSERT_TRUE(head);
  EXPECT_EQ(1, head->RefCount());
}

TEST(Scoped, ConvertsFromADerivedHolderAndNeverDeletesWithoutAReference) {
  int deleted = 0;
  Derived* object = new Derived(&deleted);
  {
    Scoped<Derived> derived(object);
    // The conversion adds a reference of its own rather than taking over the one in derived, hence
    // 2.
    Scoped<Counted> base(derived);
    EXPECT_EQ(2, object->RefCount());
  }
  EXPECT_EQ(1, deleted);

  // Lives on the stack with count 0; a Scoped holding it would call delete on it at the last
  // release.
  Counted unowned(&deleted);
  { Scoped<Counted> empty; }
  EXPECT_EQ(0, unowned.RefCount());
  EXPECT_EQ(1, deleted);
}

}  // namespace
}  // namespace Lock
}  // namespace Korvath
