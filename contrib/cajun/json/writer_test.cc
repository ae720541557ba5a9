/*
 * Compares the writer's text byte for byte with expected text, covering layout, number form,
 * escaping and appending. WriteNumber isolates a number's text by writing it as the only member of
 * an object and cutting off the known frame. The last case feeds the output back through the
 * reader and expects an equal tree.
 */
#include "contrib/cajun/json/writer.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "contrib/cajun/json/reader.h"

namespace json {
namespace {

std::string Write(const Object& object) {
  std::string text;
  Writer::Write(object, text);
  return text;
}

// The frame is 9 characters before the number and 2 after it. For 0.1 the whole text has 19
// characters, which leaves the 8 of "0.100000".
std::string WriteNumber(double value) {
  Object object;
  object.FindOrInsert("n") = Number(value);
  std::string text = Write(object);
  const std::string prefix = "{\n\t\"n\" : ", suffix = "\n}";
  // Just the prefix is compared; the suffix is cut off by its length.
  EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
  return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

TEST(WriterTest, EmptyObjectIsTwoBraces) { EXPECT_EQ(Write(Object()), "{}"); }

TEST(WriterTest, MembersOnTabbedLines) {
  Object object;
  object.FindOrInsert("a") = Number(5);
  object.FindOrInsert("b") = String("x\"y");
  EXPECT_EQ(Write(object), "{\n\t\"a\" : 5.000000,\n\t\"b\" : \"x\\\"y\"\n}");
}

TEST(WriterTest, NestedContainersIndentOneTabPerLevel) {
  Object inner;
  inner.FindOrInsert("p") = Boolean(true);
  inner.FindOrInsert("q") = Array();
  Array list;
  list.Insert(Null());
  // The same inner object goes into the list and, below, under "o", so the expected text shows it
  // at two different depths.
  list.Insert(inner);
  list.Insert(Object());
  Object object;
  object.FindOrInsert("o") = inner;
  object.FindOrInsert("l") = list;
  object.FindOrInsert("f") = Boolean(false);
  EXPECT_EQ(Write(object),
            "{\n"
            "\t\"o\" : {\n"
            "\t\t\"p\" : true,\n"
            "\t\t\"q\" : []\n"
            "\t},\n"
            "\t\"l\" : [\n"
            "\t\tnull,\n"
            "\t\t{\n"
            "\t\t\t\"p\" : true,\n"
            "\t\t\t\"q\" : []\n"
            "\t\t},\n"
            "\t\t{}\n"
            "\t],\n"
            "\t\"f\" : false\n"
            "}");
}

TEST(WriterTest, NumbersInPercentFForm) {
  EXPECT_EQ(WriteNumber(0.1), "0.100000");
  EXPECT_EQ(WriteNumber(1e-7), "0.000000");
  // The sign stays although the value rounds to zero, as printf does it.
  EXPECT_EQ(WriteNumber(-1e-7), "-0.000000");
  EXPECT_EQ(WriteNumber(-2.5), "-2.500000");
  EXPECT_EQ(WriteNumber(123456789.0), "123456789.000000");
  // Agreement with the C library's own "%f", large values in full.
  for (double value : {0.0000005, 0.0000015, 2.0000025, 1e21, 1e300,
                       std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                       std::numeric_limits<double>::denorm_min(), 1234.5678949999}) {
    // The largest magnitude needs 317 characters and a terminator, which fits.
    char expected[400];
    std::snprintf(expected, sizeof expected, "%f", value);
    EXPECT_EQ(WriteNumber(value), expected) << value;
  }
  // 309 integer digits, then the point and six decimals.
  EXPECT_EQ(WriteNumber(std::numeric_limits<double>::max()).size(), 309u + 7u);
}

TEST(WriterTest, NanAndInfinityAreWrittenAsNull) {
  EXPECT_EQ(WriteNumber(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(WriteNumber(HUGE_VAL), "null");
  EXPECT_EQ(WriteNumber(-HUGE_VAL), "null");
  // What the reader makes of an overflowing number comes back as JSON.
  Object object;
  Reader::Read("{\"big\":1e999}", object);
  EXPECT_EQ(Write(object), "{\n\t\"big\" : null\n}");
}

TEST(WriterTest, StringsEscapeSevenCharactersOnly) {
  Object object;
  // The slash, the bytes 01 and 1F and the two UTF-8 bytes C3 A9 must come out unchanged.
  object.FindOrInsert("s") = String("\b\t\n\f\r\"\\ / \x01\x1f \xC3\xA9");
  EXPECT_EQ(Write(object), "{\n\t\"s\" : \"\\b\\t\\n\\f\\r\\\"\\\\ / \x01\x1f \xC3\xA9\"\n}");
}

TEST(WriterTest, NamesAreWrittenUnescaped) {
  Object object;
  // Pins that a quote in a name goes out raw, so callers must choose names that need no escaping.
  object.FindOrInsert("a\"b") = Null();
  EXPECT_EQ(Write(object), "{\n\t\"a\"b\" : null\n}");
}

TEST(WriterTest, AppendsToTheOutput) {
  std::string text = "body=";
  Writer::Write(Object(), text);
  EXPECT_EQ(text, "body={}");
}

TEST(WriterTest, OutputReadsBackEqual) {
  // The numbers are chosen to survive six decimals: 0.25 is written as 0.250000 and reads back
  // equal, while a value such as 1e-7 would come back as 0.
  const char* payload =
      "{\"uid\":\"u4\",\"instructions_patch_url\":\"http://127.0.0.1:1119/patch/u4\","
      "\"instructions_dataset\":[\"torrent\",\"win\",\"u4\",\"enUS\"],"
      "\"progress\":{\"state\":\"downloading\",\"download_fraction\":0.25,\"bytes\":123456,"
      "\"paused\":false,\"error\":null,\"notes\":\"line\\none\\ttab \\\"q\\\" \\\\\"},"
      "\"games\":[{\"uid\":\"u4\",\"installed\":true},{}],\"empty\":[]}";
  Object object;
  Reader::Read(payload, object);
  Object again;
  Reader::Read(Write(object), again);
  EXPECT_EQ(again, object);
}

}  // namespace
}  // namespace json
