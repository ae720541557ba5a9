/*
 * Checks how UnknownElement holds, converts, compares, copies and assigns JSON values. The tree
 * cases parse a literal with Parse, change or reassign a part through the ConvertTo and
 * FindOrInsert calls, and compare the outcome with a freshly parsed tree, so they rest on the
 * reader and on operator== as well. The assignment cases use a source that is the target itself or
 * lies inside it. The last case checks visitor dispatch by recording the calls it gets.
 */
#include "contrib/cajun/json/unknown_element.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "contrib/cajun/json/elements.h"
#include "contrib/cajun/json/reader.h"

namespace json {
namespace {

// The reader fills an Object, so the text needs braces at the top; cases that want an array wrap
// it in a member "x" and take it out.
Object Parse(const std::string& text) {
  Object object;
  Reader::Read(text, object);
  return object;
}

// Takes a plain function pointer, so the lambdas passed in must capture nothing. A cast that does
// not throw gives "no exception", which shows up as a mismatch in the caller's EXPECT_EQ.
std::string BadCastMessage(void (*cast)(const UnknownElement&), const UnknownElement& element) {
  try {
    cast(element);
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(UnknownElementTest, DefaultHoldsNullOfNoOtherKind) {
  UnknownElement element;
  EXPECT_FALSE(element.IsObject());
  EXPECT_FALSE(element.IsArray());
  EXPECT_FALSE(element.IsString());
  EXPECT_FALSE(element.IsNumber());
  EXPECT_FALSE(element.IsBoolean());
  EXPECT_EQ(element, UnknownElement(Null()));
}

TEST(UnknownElementTest, CastOfAnotherKindThrowsBadCast) {
  UnknownElement five(String("5"));
  EXPECT_EQ(BadCastMessage([](const UnknownElement& e) { e.CastToNumber(); }, five), "Bad cast");
  EXPECT_EQ(BadCastMessage([](const UnknownElement& e) { e.CastToObject(); }, five), "Bad cast");
  EXPECT_EQ(BadCastMessage([](const UnknownElement& e) { e.CastToArray(); }, five), "Bad cast");
  EXPECT_EQ(BadCastMessage([](const UnknownElement& e) { e.CastToBoolean(); }, five), "Bad cast");
  EXPECT_EQ(BadCastMessage([](const UnknownElement& e) { e.CastToString(); }, UnknownElement()),
            "Bad cast");
  // The failed casts above must have left the held string as it was.
  EXPECT_EQ(five.CastToString().Value(), "5");
}

TEST(UnknownElementTest, ConvertReplacesAnotherKindByItsDefault) {
  UnknownElement element(String("5"));
  // The text is not parsed: "5" becomes 0.0, not 5.
  EXPECT_EQ(element.ConvertToNumber().Value(), 0.0);
  EXPECT_TRUE(element.IsNumber());

  element.ConvertToNumber() = 7.0;
  EXPECT_EQ(element.ConvertToNumber().Value(), 7.0);  // same kind: kept

  // Each call from here on meets a value of another kind, so each must give that kind's default;
  // the 7.0 is gone after the first.
  EXPECT_TRUE(element.ConvertToObject().Empty());
  EXPECT_TRUE(element.ConvertToArray().Empty());
  EXPECT_EQ(element.ConvertToString().Value(), "");
  EXPECT_FALSE(element.ConvertToBoolean().Value());
  element.ConvertToNull();
  EXPECT_EQ(element, UnknownElement());
}

TEST(UnknownElementTest, EqualityNeedsTheSameKindAndValue) {
  EXPECT_EQ(UnknownElement(Number(1)), UnknownElement(Number(1)));
  EXPECT_NE(UnknownElement(Number(1)), UnknownElement(Number(2)));
  // 0 and false are equal as plain C++ values; here the kinds differ, so the elements do too.
  EXPECT_NE(UnknownElement(Number(0)), UnknownElement(Boolean(false)));
  EXPECT_NE(UnknownElement(String("")), UnknownElement());
  EXPECT_EQ(UnknownElement(Boolean(true)), UnknownElement(Boolean(true)));
  UnknownElement nan(Number(std::numeric_limits<double>::quiet_NaN()));
  // Both sides are the same element, so this would fail if operator== took a shortcut for equal
  // addresses.
  EXPECT_NE(nan, nan);
}

TEST(UnknownElementTest, ObjectsCompareMembersInOrder) {
  EXPECT_NE(UnknownElement(Parse(R"({"a":1,"b":2})")), UnknownElement(Parse(R"({"b":2,"a":1})")));
  EXPECT_EQ(UnknownElement(Parse(R"({"a":[1,2]})")), UnknownElement(Parse(R"({"a":[1,2]})")));
  // A common prefix is not enough: [1,2] against [1,2,3], and below one member against two.
  EXPECT_NE(Parse(R"({"a":[1,2]})"), Parse(R"({"a":[1,2,3]})"));
  EXPECT_NE(Parse(R"({"a":1})"), Parse(R"({"a":1,"b":2})"));
  EXPECT_NE(Parse(R"({"a":1})"), Parse(R"({"c":1})"));
}

TEST(UnknownElementTest, CopyIsIndependentOfItsSource) {
  UnknownElement source(Parse(R"({"a":{"b":[1,"x"]}})"));
  UnknownElement copy(source);
  // Both names exist and both kinds match, so nothing is inserted or reset on the way down; just
  // the 1 in the copy becomes 9. A copy that shared its children would show the 9 in the source
  // too.
  copy.ConvertToObject().FindOrInsert("a").ConvertToObject().FindOrInsert("b").ConvertToArray()[0] =
      Number(9);
  EXPECT_EQ(source, UnknownElement(Parse(R"({"a":{"b":[1,"x"]}})")));
  EXPECT_NE(copy, source);
}

TEST(UnknownElementTest, SelfAssignmentKeepsTheValue) {
  UnknownElement element(Parse(R"({"a":{"b":"deep"}})"));
  UnknownElement& alias = element;
  element = alias;
  EXPECT_EQ(element, UnknownElement(Parse(R"({"a":{"b":"deep"}})")));
  // An operator that emptied its source after taking the value would leave a null here.
  element = std::move(alias);
  EXPECT_EQ(element, UnknownElement(Parse(R"({"a":{"b":"deep"}})")));
}

TEST(UnknownElementTest, AssignmentFromOwnChildTakesTheChild) {
  UnknownElement element(Parse(R"({"a":{"b":["deep", {"c":true}]}})"));
  // The source lives in the tree that this assignment destroys, so {"a":X} must become X without
  // reading freed memory.
  element = element.ConvertToObject().FindOrInsert("a");
  EXPECT_EQ(element, UnknownElement(Parse(R"({"b":["deep", {"c":true}]})")));

  element = element.ConvertToObject().FindOrInsert("b").ConvertToArray()[1];
  EXPECT_EQ(element, UnknownElement(Parse(R"({"c":true})")));
}

TEST(UnknownElementTest, MoveAssignmentFromOwnChildTakesTheChild) {
  UnknownElement element(Parse(R"({"a":{"b":["deep"]}})"));
  element = std::move(element.ConvertToObject().FindOrInsert("a"));
  EXPECT_EQ(element, UnknownElement(Parse(R"({"b":["deep"]})")));
  // Goes two levels down, through the object and its array, and changes the element's kind from
  // object to string.
  element = std::move(element.ConvertToObject().FindOrInsert("b").ConvertToArray()[0]);
  EXPECT_EQ(element, UnknownElement(String("deep")));
}

TEST(UnknownElementTest, ContainersAssignedFromOwnChildren) {
  Object object = Parse(R"({"a":{"b":1},"c":2})");
  // Object and Array are assigned directly here, without an UnknownElement as the target.
  // CastToObject gives a const reference, so this copies; the std::move of ConvertToObject below
  // selects the move.
  object = object.FindOrInsert("a").CastToObject();
  EXPECT_EQ(object, Parse(R"({"b":1})"));
  object = Parse(R"({"a":{"b":1},"c":2})");
  object = std::move(object.FindOrInsert("a").ConvertToObject());
  EXPECT_EQ(object, Parse(R"({"b":1})"));

  // The parsed object is a temporary that dies at the end of the statement; the array is copied
  // out of it before that.
  Array array = Parse(R"({"x":[[1,2],3]})").FindOrInsert("x").CastToArray();
  array = array[0].CastToArray();
  EXPECT_EQ(UnknownElement(array), Parse(R"({"x":[1,2]})").FindOrInsert("x"));
  array = Parse(R"({"x":[[1,2],3]})").FindOrInsert("x").CastToArray();
  array = std::move(array[0].ConvertToArray());
  EXPECT_EQ(UnknownElement(array), Parse(R"({"x":[1,2]})").FindOrInsert("x"));
}

// Appends one word per call, so the string shows both which overload ran and in what order.
class CountingVisitor : public ConstVisitor {
 public:
  std::string seen;
  void Visit(const Null&) override { seen += "null "; }
  void Visit(const Boolean&) override { seen += "boolean "; }
  void Visit(const String&) override { seen += "string "; }
  void Visit(const Number&) override { seen += "number "; }
  void Visit(const Object&) override { seen += "object "; }
  void Visit(const Array&) override { seen += "array "; }
};

TEST(UnknownElementTest, AcceptCallsTheVisitOfItsKind) {
  CountingVisitor visitor;
  for (const UnknownElement& e :
       {UnknownElement(), UnknownElement(Boolean(true)), UnknownElement(String("s")),
        UnknownElement(Number(1)), UnknownElement(Object()), UnknownElement(Array())}) {
    e.Accept(visitor);
  }
  EXPECT_EQ(visitor.seen, "null boolean string number object array ");
}

}  // namespace
}  // namespace json
