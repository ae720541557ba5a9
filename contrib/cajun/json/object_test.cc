/*
 * Checks that Object keeps its members in order with unique names, whichever way they are added.
 * Names flattens the order into a string, so one comparison covers both names and positions.
 */
#include "contrib/cajun/json/object.h"

#include <string>

#include <gtest/gtest.h>

#include "contrib/cajun/json/array.h"

namespace json {
namespace {

// Each name is followed by a space, the last one too, hence the trailing space in the expected
// strings.
std::string Names(const Object& object) {
  std::string names;
  for (const Object::Member& member : object) names += member.name + " ";
  return names;
}

TEST(ObjectTest, InsertKeepsOrderAndPlacesBeforeThePosition) {
  Object object;
  object.Insert(Object::Member("a", Number(1)));
  object.Insert(Object::Member("c", Number(3)));
  object.Insert(Object::Member("b", Number(2)), object.Find("c"));
  EXPECT_EQ(Names(object), "a b c ");
  EXPECT_EQ(object.Size(), 3u);
  EXPECT_EQ(object.Find("b")->element, UnknownElement(Number(2)));
  EXPECT_EQ(object.Find("missing"), object.End());
}

TEST(ObjectTest, InsertOfAPresentNameThrows) {
  Object object;
  object.Insert(Object::Member("a", Number(1)));
  try {
    object.Insert(Object::Member("a", Number(2)));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Object member already exists: a");
  }
  // The refused insert must neither add a member nor overwrite the value already there.
  EXPECT_EQ(object.Size(), 1u);
  EXPECT_EQ(object.Find("a")->element, UnknownElement(Number(1)));
}

TEST(ObjectTest, FindOrInsertAppendsANullOnce) {
  Object object;
  object.Insert(Object::Member("a", Number(1)));
  UnknownElement& added = object.FindOrInsert("z");
  EXPECT_EQ(added, UnknownElement());
  EXPECT_EQ(Names(object), "a z ");
  // Compares addresses: the second call must return the very element added before, not an equal
  // one.
  EXPECT_EQ(&object.FindOrInsert("z"), &added);
  EXPECT_EQ(object.Size(), 2u);
  EXPECT_EQ(object.FindOrInsert("a"), UnknownElement(Number(1)));
}

TEST(ObjectTest, ClearEmptiesIt) {
  Object object;
  object.FindOrInsert("a");
  object.Clear();
  EXPECT_TRUE(object.Empty());
  EXPECT_EQ(object, Object());
}

}  // namespace
}  // namespace json
