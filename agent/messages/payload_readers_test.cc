/*
 * Checks the JSON parsing and the member readers against tables of accepted and refused texts.
 * Outputs are often filled with an old value before a call, because the readers promise different
 * things on failure: some leave the output alone, while an array without a usable element clears
 * it. The old value makes the two visible. The parsing tests also require that a refused text
 * leaves the object empty and that its error message does not quote the body.
 */
#include "agent/messages/payload_readers.h"

#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/json_text.h"

namespace Agent {
namespace {

using AgentTest::Parse;

TEST(ParsePayload, KeepsTheObjectItsMemberNamesInOrderAndTheText) {
  // The names are out of alphabetical order, so a sorted list would fail. The nested "x" must not
  // appear among them, and the two-byte characters must come through in the text unchanged.
  const std::string text = "{\"b\": 1, \"a\": {\"x\": [1, 2]}, \"c\": \"\xC3\xA9t\xC3\xA9\"}";
  ParsedData parsed;
  ASSERT_TRUE(ParsePayload(text, parsed));
  EXPECT_EQ((std::vector<std::string>{"b", "a", "c"}), parsed.memberNames);
  EXPECT_EQ(text, parsed.text);
  EXPECT_EQ(3u, parsed.object.Size());
}

TEST(ParsePayload, AnEmptyBodyIsAnEmptyObject) {
  ParsedData parsed;
  // A leftover name shows that parsing replaces old content, even when the body is empty and the
  // JSON reader has nothing to read.
  parsed.memberNames.push_back("old");
  ASSERT_TRUE(ParsePayload("", parsed));
  EXPECT_TRUE(parsed.object.Empty());
  EXPECT_TRUE(parsed.memberNames.empty());
}

TEST(ParsePayload, RefusesTextThatIsNotStrictUtf8) {
  // Offsets count bytes from zero and point to the start of the bad sequence, not to the byte that
  // proves it bad. The opening {"a": " takes 7 bytes, so a fault right after it is at 7, and one
  // after a further x is at 8.
  const struct {
    std::string text;
    size_t offset;
  } cases[] = {
      {"{\"a\": \"\xC0\xAF\"}", 7},          // overlong '/'
      {"{\"a\": \"\xED\xA0\x80\"}", 7},      // surrogate
      {"{\"a\": \"\xF4\x90\x80\x80\"}", 7},  // above U+10FFFF
      {"{\"a\": \"x\xFF\"}", 8},             // invalid byte
      {"{\"\x80\": 1}", 2},                  // stray continuation in a name
      {"{\"a\": \"\xE2\x82\"}", 7},          // cut short
      {"{\"a\": 1}\xC3", 8},                 // cut by the end of the body
      {"\xEF\xBB\xBF{}", 99},                // a byte-order mark is valid UTF-8 but not JSON
  };
  for (const auto& c : cases) {
    ParsedData parsed;
    std::string error;
    EXPECT_FALSE(ParsePayload(c.text, parsed, &error)) << c.text;
    EXPECT_TRUE(parsed.object.Empty());
    EXPECT_TRUE(parsed.text.empty());
    // 99 is no real offset. It marks the text that passes the UTF-8 check and is refused by the
    // JSON reader, whose message has another form.
    if (c.offset != 99) {
      EXPECT_EQ("answer is not valid UTF-8 at byte " + std::to_string(c.offset), error);
    }
  }
}

TEST(ParsePayload, RefusesTextThatIsNotOneObject) {
  const char* cases[] = {
      "[1, 2]",
      "\"text\"",
      "{\"a\": 1",
      "{\"a\": 1} {}",
      "{\"a\": 1, \"a\": 2}",
      "{\"a\": \"unterminated}",
      "{\"a\": \"\\u0041\"}",
      "{\"a\": tru}",
      "{\"a\": 1,}",
      "{a: 1}",
  };
  for (const char* text : cases) {
    ParsedData parsed;
    std::string error;
    EXPECT_FALSE(ParsePayload(text, parsed, &error)) << text;
    EXPECT_TRUE(parsed.object.Empty()) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  ParsedData parsed;
  // The length of 3 takes in the null byte, which must be refused as text after the object.
  // Without an explicit length the view would end after {} and parse as an empty object.
  EXPECT_FALSE(ParsePayload(std::string_view("{}\0", 3), parsed));
}

TEST(ParsePayload, ErrorsNeverQuoteTheAnswer) {
  // The handshake answer carries the authorization token.
  const std::string token = "0123456789abcdef0123456789abcdef";
  // Each text breaks at a different place around the token: a missing comma after it, a repeated
  // member, a value without quotes, more text after the object, and a name without a value.
  const std::string cases[] = {
      "{\"authorization\": \"" + token + "\" \"pid\": 1}",
      "{\"authorization\": \"" + token + "\", \"authorization\": \"" + token + "\"}",
      "{\"authorization\": " + token + "}",
      "{\"authorization\": \"" + token + "\"} \"" + token + "\"",
      "{\"" + token + "\"}",
  };
  for (const std::string& text : cases) {
    ParsedData parsed;
    std::string error;
    EXPECT_FALSE(ParsePayload(text, parsed, &error)) << text;
    // Looks for the first ten characters only, so a message that quoted just the beginning of the
    // token would fail too.
    EXPECT_EQ(std::string::npos, error.find("0123456789")) << error;
    EXPECT_EQ(std::string::npos, error.find("authorization")) << error;
  }
}

TEST(ParsePayload, ReadsHugeArrays) {
  std::string text = "{\"list\": [";
  const int count = 200000;
  // The first element gets no comma before it, since a stray comma would make the whole text
  // invalid.
  for (int i = 0; i < count; ++i) text += i ? ",\"enUS\"" : "\"enUS\"";
  text += "], \"numbers\": [";
  for (int i = 0; i < count; ++i) text += i ? ",12345678" : "12345678";
  text += "]}";
  ParsedData parsed;
  ASSERT_TRUE(ParsePayload(text, parsed));
  std::vector<std::string> list;
  EXPECT_TRUE(ReadStringArray(parsed.object, "list", list));
  EXPECT_EQ(static_cast<size_t>(count), list.size());
  std::vector<uint64_t> numbers;
  EXPECT_TRUE(ReadUnsigned64Array(parsed.object, "numbers", numbers));
  // Must stop the test on a mismatch, because back() on an empty vector is undefined.
  ASSERT_EQ(static_cast<size_t>(count), numbers.size());
  EXPECT_EQ(12345678u, numbers.back());
}

TEST(ParsePayload, RefusesNestingBeyondTheReadersDepth) {
  // Every bracket is closed again, so the depth of the arrays is the only thing that can get this
  // text refused.
  std::string text = "{\"a\": ";
  for (int i = 0; i < 5000; ++i) text += "[";
  for (int i = 0; i < 5000; ++i) text += "]";
  text += "}";
  ParsedData parsed;
  EXPECT_FALSE(ParsePayload(text, parsed));
}

TEST(ReadUnsigned64, TakesNumbersInRangeTruncatedTowardZero) {
  // Refused rows expect 7, the value that the output holds before each call. Near 2^64 doubles lie
  // 2048 apart, so the largest accepted number is 2^64 - 2048 and the next one is already 2^64.
  const struct {
    const char* json;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", true, 0},
      {"12.9", true, 12},
      {"-0.5", true, 0},
      {"4294967296", true, 4294967296ull},
      {"9007199254740992", true, 9007199254740992ull},
      {"9223372036854775808", true, 9223372036854775808ull},
      {"18446744073709549568", true, 18446744073709549568ull},  // largest double below 2^64
      {"18446744073709551616", false, 7},                       // 2^64
      {"1e300", false, 7},
      {"1e999", false, 7},  // read as infinity
      {"-1e999", false, 7},
      {"-1", false, 7},
      {"-12", false, 7},
      {"\"5\"", false, 7},
      {"true", false, 7},
      {"null", false, 7},
      {"[5]", false, 7},
  };
  for (const auto& c : cases) {
    json::Object object = Parse(std::string("{\"n\": ") + c.json + "}");
    uint64_t value = 7;
    EXPECT_EQ(c.ok, ReadUnsigned64(object, "n", value)) << c.json;
    EXPECT_EQ(c.value, value) << c.json;
  }
  uint64_t value = 7;
  EXPECT_FALSE(ReadUnsigned64(Parse("{}"), "n", value));
  EXPECT_EQ(7u, value);
}

TEST(ReadArrays, TakeTheElementsOfTheirKindAndSucceedWhenEmptyOrAnyWasTaken) {
  // "mixed" has elements of every JSON kind, with a string and a number also nested one level
  // down. Those nested values must not be taken, as the readers look only at the array's own
  // elements.
  json::Object object = Parse(
      "{\"mixed\": [\"a\", 1, \"b\", null, -2, 3.5, true, [\"c\"], {\"d\": 1}],"
      " \"empty\": [], \"numbers\": [1, 2], \"strings\": [\"x\"], \"notArray\": \"a\"}");
  const std::vector<std::string> oldStrings{"old"};

  std::vector<std::string> strings = oldStrings;
  EXPECT_TRUE(ReadStringArray(object, "mixed", strings));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), strings);
  strings = oldStrings;
  EXPECT_TRUE(ReadStringArray(object, "empty", strings));
  EXPECT_TRUE(strings.empty());
  // All three fail, but for different reasons: "numbers" is an array with no string in it,
  // "notArray" is of the wrong kind and "missing" does not exist.
  for (const char* name : {"numbers", "notArray", "missing"}) {
    strings = oldStrings;
    EXPECT_FALSE(ReadStringArray(object, name, strings)) << name;
    // An array without strings has been cleared; other members leave it.
    if (std::string(name) == "numbers") {
      EXPECT_TRUE(strings.empty());
    } else {
      EXPECT_EQ(oldStrings, strings) << name;
    }
  }

  std::vector<double> doubles{9};
  EXPECT_TRUE(ReadDoubleArray(object, "mixed", doubles));
  // The negative and the fractional number are kept as they are here, while the unsigned reader
  // below skips -2 and cuts 3.5 to 3.
  EXPECT_EQ((std::vector<double>{1, -2, 3.5}), doubles);
  doubles = {9};
  EXPECT_FALSE(ReadDoubleArray(object, "strings", doubles));
  EXPECT_FALSE(ReadDoubleArray(object, "notArray", doubles));

  std::vector<uint64_t> unsigneds{9};
  EXPECT_TRUE(ReadUnsigned64Array(object, "mixed", unsigneds));
  EXPECT_EQ((std::vector<uint64_t>{1, 3}), unsigneds);  // -2 is refused
  unsigneds = {9};
  EXPECT_TRUE(ReadUnsigned64Array(object, "empty", unsigneds));
  EXPECT_TRUE(unsigneds.empty());
  // Both elements are numbers but out of range, so nothing is taken and an array that is not empty
  // gives false.
  EXPECT_FALSE(ReadUnsigned64Array(Parse("{\"n\": [-1, 1e999]}"), "n", unsigneds));
}

TEST(ReadErrorDetails, TakesStringMembersAndStopsAtTheFirstOtherValue) {
  std::map<std::string, std::string> details{{"old", "x"}};
  EXPECT_TRUE(ReadErrorDetails(
      Parse("{\"error_details\": {\"filename\": \"a.txt\", \"error_message\": \"disk\"}}"),
      details));
  EXPECT_EQ((std::map<std::string, std::string>{{"filename", "a.txt"}, {"error_message", "disk"}}),
            details);

  // The map still holds the two members of the first call. Finding only "a" afterwards shows that
  // it was cleared first and that reading stopped at "b" without going on to "c".
  EXPECT_FALSE(ReadErrorDetails(
      Parse("{\"error_details\": {\"a\": \"1\", \"b\": 2, \"c\": \"3\"}}"), details));
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "1"}}), details);

  // An empty object is a success and still clears the map, unlike the missing or wrongly typed
  // member tested below.
  EXPECT_TRUE(ReadErrorDetails(Parse("{\"error_details\": {}}"), details));
  EXPECT_TRUE(details.empty());

  details = {{"old", "x"}};
  for (const char* text : {"{}", "{\"error_details\": [\"a\"]}", "{\"error_details\": \"a\"}"}) {
    EXPECT_FALSE(ReadErrorDetails(Parse(text), details)) << text;
    EXPECT_EQ((std::map<std::string, std::string>{{"old", "x"}}), details) << text;
  }
}

}  // namespace
}  // namespace Agent
