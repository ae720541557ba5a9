/*
 * Runs the getters against one parsed object that has a member for each interesting case: right
 * kind, wrong kind, null, out of range, and empty or mixed arrays. Outputs start with a marker
 * value, so a test can tell an untouched output from one that was written.
 */
#include "contrib/cajun/json/getters.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contrib/cajun/json/reader.h"

namespace json {
namespace {

// GoogleTest constructs a new fixture for each test, so object_ is parsed afresh and no test sees
// another's changes.
class GettersTest : public ::testing::Test {
 protected:
  GettersTest() {
    Reader::Read(
        "{\"s\":\"text\",\"n\":2.9,\"neg\":-2.9,\"big\":3e9,\"low\":-3e9,\"max\":2147483647,"
        "\"min\":-2147483648,\"t\":true,\"z\":null,\"o\":{},"
        "\"empty\":[],\"bools\":[true,\"x\"],\"mixed\":[1,\"x\",2],\"flags\":[false,1,true]}",
        object_);
  }
  Object object_;
};

TEST_F(GettersTest, StringOnlyFromAString) {
  std::string out = "old";
  EXPECT_TRUE(TryGetString(object_, "s", out));
  EXPECT_EQ(out, "text");
  out = "old";
  EXPECT_FALSE(TryGetString(object_, "n", out));
  EXPECT_FALSE(TryGetString(object_, "missing", out));
  EXPECT_FALSE(TryGetString(object_, "z", out));
  // One check covers the three failed calls above, since none of them may write to out.
  EXPECT_EQ(out, "old");
}

TEST_F(GettersTest, NumbersOnlyFromANumber) {
  double d = -1;
  EXPECT_TRUE(TryGetDouble(object_, "n", d));
  EXPECT_EQ(d, 2.9);
  float f = -1;
  EXPECT_TRUE(TryGetFloat(object_, "neg", f));
  EXPECT_EQ(f, -2.9f);
  d = -1;
  f = -1;
  EXPECT_FALSE(TryGetDouble(object_, "s", d));
  EXPECT_FALSE(TryGetFloat(object_, "t", f));
  EXPECT_FALSE(TryGetDouble(object_, "missing", d));
  EXPECT_EQ(d, -1);
  EXPECT_EQ(f, -1);
}

TEST_F(GettersTest, IntTruncatesTowardZeroAndMarksOutOfRange) {
  struct Case {
    const char* name;
    int32_t expected;
  };
  // The range ends themselves must convert exactly. For "min" the expected value equals the
  // out-of-range marker, so that case alone does not show which branch was taken.
  for (const Case& c : {Case{"n", 2}, Case{"neg", -2}, Case{"big", INT32_MIN},
                        Case{"low", INT32_MIN}, Case{"max", INT32_MAX}, Case{"min", INT32_MIN}}) {
    int32_t out = 77;
    EXPECT_TRUE(TryGetInt(object_, c.name, out)) << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
  int32_t out = 77;
  EXPECT_FALSE(TryGetInt(object_, "s", out));
  EXPECT_EQ(out, 77);

  // NaN is put in directly because the reader accepts no text for it: a number token starts with a
  // digit or a minus sign.
  Object nan;
  nan.FindOrInsert("v") = Number(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(TryGetInt(nan, "v", out));
  EXPECT_EQ(out, INT32_MIN);
}

TEST_F(GettersTest, BoolOnlyFromABoolean) {
  bool out = false;
  EXPECT_TRUE(TryGetBool(object_, "t", out));
  EXPECT_TRUE(out);
  EXPECT_FALSE(TryGetBool(object_, "s", out));
  out = false;
  EXPECT_FALSE(TryGetBool(object_, "n", out));
  EXPECT_FALSE(out);
}

TEST_F(GettersTest, FloatArrayKeepsTheNumbers) {
  std::vector<float> out = {9};
  EXPECT_TRUE(TryGetFloatArray(object_, "empty", out));
  EXPECT_TRUE(out.empty());
  out = {9};
  // "bools" is an array without numbers, so the call fails and still empties the output, unlike
  // the failures for "o" and "missing" below.
  EXPECT_FALSE(TryGetFloatArray(object_, "bools", out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(TryGetFloatArray(object_, "mixed", out));
  EXPECT_EQ(out, (std::vector<float>{1, 2}));
  out = {9};
  EXPECT_FALSE(TryGetFloatArray(object_, "o", out));
  EXPECT_FALSE(TryGetFloatArray(object_, "missing", out));
  EXPECT_EQ(out, std::vector<float>{9});
}

TEST_F(GettersTest, BoolArrayKeepsTheBooleans) {
  std::vector<bool> out = {true};
  EXPECT_TRUE(TryGetBoolArray(object_, "flags", out));
  EXPECT_EQ(out, (std::vector<bool>{false, true}));
  // "mixed" holds numbers and a string but no boolean, so the two values left by the previous call
  // are cleared.
  EXPECT_FALSE(TryGetBoolArray(object_, "mixed", out));
  EXPECT_TRUE(out.empty());
  out = {true};
  // A member that is no array fails before the clear, so the marker survives.
  EXPECT_FALSE(TryGetBoolArray(object_, "s", out));
  EXPECT_EQ(out, std::vector<bool>{true});
}

}  // namespace
}  // namespace json
