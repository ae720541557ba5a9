/*
 * Pins the hashes to known FNV-1a values, so a change that alters keys already in use shows up,
 * and checks the null, empty and case-folding rules.
 */
#include "core/hash/fnv.h"

#include <gtest/gtest.h>

namespace Korvath {
namespace Hash {
namespace {

TEST(FnvTest, Vectors) {
  EXPECT_EQ(2166136261u, Fnv1a32(""));
  EXPECT_EQ(2166136261u, Fnv1a32(nullptr));
  EXPECT_EQ(0xE40C292Cu, Fnv1a32("a"));
  EXPECT_EQ(0xBF9CF968u, Fnv1a32("foobar"));
  EXPECT_EQ(Fnv1a32("install_button"), Fnv1a32Text("install_button"));
  EXPECT_EQ(0xcbf29ce484222325ull, Fnv1a64("", 0));
  EXPECT_EQ(0xcbf29ce484222325ull, Fnv1a64(nullptr, 0));
  EXPECT_EQ(0xAF63DC4C8601EC8Cull, Fnv1a64("a", 1));
  EXPECT_EQ(0x85944171F73967E8ull, Fnv1a64("foobar", 6));
  // Embedded NULs count: it is a byte range.
  EXPECT_NE(Fnv1a64("a\0b", 3), Fnv1a64("a", 1));
}

TEST(FnvTest, UpperCaseFoldsAsciiOnly) {
  EXPECT_EQ(0xFA2FE219A07442EBull, Fnv1a64("ABC", 3));
  EXPECT_EQ(Fnv1a64("ABC", 3), Fnv1a64UpperCase("abc", 3));
  EXPECT_EQ(Fnv1a64("ABC", 3), Fnv1a64UpperCase("AbC", 3));
  // A byte above 0x7F is no ASCII letter and passes unchanged.
  EXPECT_EQ(Fnv1a64("\xE9", 1), Fnv1a64UpperCase("\xE9", 1));
  // Both characters lie between 'Z' and 'a', just outside the ranges to fold.
  EXPECT_EQ(Fnv1a64("_[", 2), Fnv1a64UpperCase("_[", 2));
}

}  // namespace
}  // namespace Hash
}  // namespace Korvath
