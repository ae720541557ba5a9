/*
 * Exercises Array through appended Number and String values, which are compared as UnknownElement.
 * It pins down the returned positions, equality that depends on order and length, and the
 * exception for a bad index.
 */
#include "contrib/cajun/json/array.h"

#include <gtest/gtest.h>

namespace json {
namespace {

TEST(ArrayTest, InsertAppendsAndReturnsThePosition) {
  Array array;
  Array::iterator first = array.Insert(Number(1));
  EXPECT_EQ(*first, UnknownElement(Number(1)));
  Array::iterator second = array.Insert(String("x"));
  EXPECT_EQ(second, array.End() - 1);
  EXPECT_EQ(array.Size(), 2u);
  EXPECT_EQ(array[1], UnknownElement(String("x")));
}

TEST(ArrayTest, EqualWhenSameElementsInOrder) {
  Array a, b;
  a.Insert(Number(1));
  a.Insert(Number(2));
  b.Insert(Number(1));
  b.Insert(Number(2));
  EXPECT_EQ(a, b);
  b.Insert(Number(3));
  EXPECT_NE(a, b);
  Array c;
  c.Insert(Number(2));
  c.Insert(Number(1));
  EXPECT_NE(a, c);
}

TEST(ArrayTest, IndexOutOfRangeThrows) {
  Array array;
  EXPECT_THROW(array[0], Exception);
  array.Insert(Number(1));
  // A const reference can only reach a const subscript, so that access path is covered as well.
  const Array& constant = array;
  EXPECT_NO_THROW(constant[0]);
  try {
    constant[1];
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Array index out of range");
  }
  // The largest size_t: a bounds check that added one to the index would wrap to zero and accept
  // it.
  EXPECT_THROW(array[static_cast<size_t>(-1)], Exception);
}

}  // namespace
}  // namespace json
