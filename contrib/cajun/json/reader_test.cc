/*
 * Feeds JSON text through the reader and checks what comes out: the tree of elements, the
 * exceptions with their exact messages and positions, and the raw tokens of a scan. Small helpers
 * build the text and unwrap the result, so that a test can state just its input and its
 * expectation. The failure cases are rows of a table that one parameterized test runs through.
 * Further tests cover number conversion, escapes, repeated names and the nesting limit, the last
 * also on a thread with a small stack. Some of them write a tree back to text, so they depend on
 * the writer as well.
 */
#include "contrib/cajun/json/reader.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "contrib/cajun/json/writer.h"
#include "core/base/win32.h"

namespace json {
namespace {

// Starts from an empty object, so a duplicate name can come only from the text itself. Exceptions
// of the reader pass through to the test.
Object Read(const std::string& text) {
  Object object;
  Reader::Read(text, object);
  return object;
}

// Wraps the literal as the member "n", so it takes the same way through scanner and parser as a
// number in real text. The object is a temporary, which is fine because the double is copied out
// before it goes. A member of another kind ends in a "Bad cast" exception.
double NumberOf(const std::string& literal) {
  return Read("{\"n\":" + literal + "}").FindOrInsert("n").CastToNumber().Value();
}

// Nested(3) gives {"a":[[]]}. The depth must be at least 2: with 1 the member has no value, and
// with 0 the unsigned subtraction wraps around.
std::string Nested(uint32_t depth) {
  // The outermost object plus depth - 1 arrays.
  return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// One row of the failure table. Rows for scan errors leave out the three end fields, which
// aggregate initialization then sets to 0 and the test does not look at.
struct Failure {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters and digits.
  const char* name;  // of the test case
  const char* text;
  bool scan;  // ScanException, else ParseException
  const char* message;
  uint32_t beginLine, beginColumn, beginOffset;
  uint32_t endLine, endColumn, endOffset;  // parse errors only
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing row instead
// of the bytes of the struct.
void PrintTo(const Failure& failure, std::ostream* os) { *os << failure.name; }

class ReaderFailureTest : public ::testing::TestWithParam<Failure> {};

TEST_P(ReaderFailureTest, ThrowsTheMessageAtTheLocation) {
  const Failure& f = GetParam();
  Object object;
  try {
    Reader::Read(f.text, object);
    FAIL() << "no exception";
  } catch (const Reader::ScanException& e) {
    // The row says which exception is due. An assertion, not an expectation, so that a wrong kind
    // stops here and its location is not compared with numbers meant for the other kind.
    ASSERT_TRUE(f.scan) << e.what();
    // Making one side a std::string compares the characters and not two pointers.
    EXPECT_EQ(e.what(), std::string(f.message));
    EXPECT_EQ(e.location.line, f.beginLine);
    EXPECT_EQ(e.location.column, f.beginColumn);
    EXPECT_EQ(e.location.offset, f.beginOffset);
  } catch (const Reader::ParseException& e) {
    ASSERT_FALSE(f.scan) << e.what();
    EXPECT_EQ(e.what(), std::string(f.message));
    EXPECT_EQ(e.begin.line, f.beginLine);
    EXPECT_EQ(e.begin.column, f.beginColumn);
    EXPECT_EQ(e.begin.offset, f.beginOffset);
    EXPECT_EQ(e.end.line, f.endLine);
    EXPECT_EQ(e.end.column, f.endColumn);
    EXPECT_EQ(e.end.offset, f.endOffset);
  }
}

// Messages are compared exactly, down to the small "end" in EndAfterColon. A begin is the token's
// first character, an end is one past its last: in {"a":1,"a":2} the second name covers offsets 7
// to 10, quotes included, although the message shows it without them. Scan errors point at the
// character that did not fit: for {"a":tru} that is the brace at offset 8, not the start of the
// word at 5. When the tokens run out, all six numbers are 0.
INSTANTIATE_TEST_SUITE_P(
    Messages, ReaderFailureTest,
    ::testing::Values(
        Failure{"Empty", "", false, "Unexpected End of token stream", 0, 0, 0, 0, 0, 0},
        Failure{"OnlySpace", "  \n ", false, "Unexpected End of token stream", 0, 0, 0, 0, 0, 0},
        Failure{"TopLevelArray", "[1]", false, "Unexpected token: [", 0, 0, 0, 0, 1, 1},
        Failure{"SecondObject", "{} {}", false, "Expected End of token stream; found {", 0, 3, 3, 0,
                4, 4},
        Failure{"ExtraBrace", "{\"a\":1}}", false, "Expected End of token stream; found }", 0, 7, 7,
                0, 8, 8},
        Failure{"LoneMinus", "{\"a\":-}", false, "Unexpected character in NUMBER token: -", 0, 5, 5,
                0, 6, 6},
        Failure{"TwoPoints", "{\"a\":1.2.3}", false, "Unexpected character in NUMBER token: 1.2.3",
                0, 5, 5, 0, 10, 10},
        Failure{"BareExponent", "{\"a\":1e+}", false, "Unexpected character in NUMBER token: 1e+",
                0, 5, 5, 0, 8, 8},
        Failure{"DoubleMinus", "{\"a\":--1}", false, "Unexpected character in NUMBER token: --1", 0,
                5, 5, 0, 8, 8},
        Failure{"EscapeU", "{\"a\":\"\\u0041\"}", true,
                "Unrecognized escape sequence found in string: \\u", 0, 7, 7},
        Failure{"EscapeX", "{\"a\":\"\\x\"}", true,
                "Unrecognized escape sequence found in string: \\x", 0, 7, 7},
        Failure{"Tru", "{\"a\":tru}", true, "Expected string: true", 0, 8, 8},
        Failure{"FalsAtEnd", "{\"a\":fals", true, "Expected string: false", 0, 9, 9},
        Failure{"Nul", "{\"a\":nul}", true, "Expected string: null", 0, 8, 8},
        Failure{"UnterminatedString", "{\"a\":\"abc", true, "Expected string: \"", 0, 9, 9},
        Failure{"BackslashAtEnd", "{\"a\":\"abc\\", true, "Expected string: \"", 0, 10, 10},
        Failure{"DuplicateName", "{\"a\":1,\"a\":2}", false, "Duplicate object member token: a", 0,
                7, 7, 0, 10, 10},
        Failure{"ArrayTrailingComma", "{\"a\":[1,]}", false, "Unexpected token: ]", 0, 8, 8, 0, 9,
                9},
        Failure{"ObjectTrailingComma", "{\"a\":1,}", false, "Unexpected token: }", 0, 7, 7, 0, 8,
                8},
        Failure{"ArrayMissingComma", "{\"a\":[1 2]}", false, "Unexpected token: 2", 0, 8, 8, 0, 9,
                9},
        Failure{"ObjectMissingComma", "{\"a\":1 \"b\":2}", false, "Unexpected token: b", 0, 7, 7, 0,
                10, 10},
        Failure{"MissingValue", "{\"a\":}", false, "Unexpected token: }", 0, 5, 5, 0, 6, 6},
        Failure{"MissingColon", "{\"a\" 1}", false, "Unexpected token: 1", 0, 5, 5, 0, 6, 6},
        Failure{"NumberAsName", "{1:2}", false, "Unexpected token: 1", 0, 1, 1, 0, 2, 2},
        Failure{"EndAfterName", "{\"a\"", false, "Unexpected End of token stream", 0, 0, 0, 0, 0,
                0},
        Failure{"EndAfterColon", "{\"a\":", false, "Unexpected end of token stream", 0, 0, 0, 0, 0,
                0},
        Failure{"EndInArray", "{\"a\":[", false, "Unexpected End of token stream", 0, 0, 0, 0, 0,
                0},
        Failure{"EndAfterValue", "{\"a\":1", false, "Unexpected End of token stream", 0, 0, 0, 0, 0,
                0},
        Failure{"ScanLocationAfterNewlines", "{\n\n  @}", true, "Unexpected character in stream: @",
                2, 2, 5},
        Failure{"SingleQuote", "{\"a\":'x'}", true, "Unexpected character in stream: '", 0, 5, 5},
        Failure{"ByteOrderMark", "\xEF\xBB\xBF{}", true, "Unexpected character in stream: \xEF", 0,
                0, 0},
        // The whole text is scanned before parsing begins.
        Failure{"ScanBeforeParse", "{\"a\":} @", true, "Unexpected character in stream: @", 0, 7,
                7},
        // A string may hold raw newlines; locations count them.
        Failure{"LocationsCountNewlinesInStrings", "{\"a\n\":1,\"a\n\":2}", false,
                "Duplicate object member token: a\n", 1, 4, 8, 2, 1, 12}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// The spaces and control characters around the object check that whitespace is skipped at both
// ends, \v and \f included.
TEST(ReaderTest, ReadsEveryKind) {
  Object object = Read(
      " {\"s\":\"text\", \"n\":-2.5, \"t\":true, \"f\":false, \"z\":null,"
      " \"o\":{\"inner\":[1, {}, []]}, \"e\":{}, \"a\":[]}\t\n\v\f\r ");
  // Comes before the lookups, because FindOrInsert adds a name it does not find and would hide a
  // missing member.
  ASSERT_EQ(object.Size(), 8u);
  EXPECT_EQ(object.FindOrInsert("s").CastToString().Value(), "text");
  EXPECT_EQ(object.FindOrInsert("n").CastToNumber().Value(), -2.5);
  EXPECT_TRUE(object.FindOrInsert("t").CastToBoolean().Value());
  EXPECT_FALSE(object.FindOrInsert("f").CastToBoolean().Value());
  EXPECT_EQ(object.FindOrInsert("z"), UnknownElement());
  const Array& inner = object.FindOrInsert("o").CastToObject().Find("inner")->element.CastToArray();
  ASSERT_EQ(inner.Size(), 3u);
  EXPECT_EQ(inner[0], UnknownElement(Number(1)));
  EXPECT_EQ(inner[1], UnknownElement(Object()));
  EXPECT_EQ(inner[2], UnknownElement(Array()));
  EXPECT_TRUE(object.FindOrInsert("e").CastToObject().Empty());
  EXPECT_TRUE(object.FindOrInsert("a").CastToArray().Empty());
  // Members are iterated in the order of the text. The check stands last, so a member added by one
  // of the lookups above would show up as an extra letter.
  std::string order;
  for (const Object::Member& m : object) order += m.name;
  EXPECT_EQ(order, "sntfzoea");
}

// Pins forms that strict JSON forbids but the reader takes, such as 01, 1. and -.5. Values too
// large become infinity and values too small become zero; neither is an error.
TEST(ReaderTest, NumbersConvertAsStrtod) {
  EXPECT_EQ(NumberOf("1.5e3"), 1500.0);
  EXPECT_EQ(NumberOf("01"), 1.0);
  EXPECT_EQ(NumberOf("1E+02"), 100.0);
  EXPECT_EQ(NumberOf("1."), 1.0);
  EXPECT_EQ(NumberOf("-.5"), -0.5);
  EXPECT_EQ(NumberOf("0.1"), 0.1);
  // Negative zero compares equal to zero, so only the sign bit can show that the minus was kept.
  EXPECT_TRUE(std::signbit(NumberOf("-0")));
  EXPECT_EQ(NumberOf("123456789012345678901234567890"), 1.2345678901234568e29);
  EXPECT_EQ(NumberOf("1e999"), HUGE_VAL);
  EXPECT_EQ(NumberOf("-1e999"), -HUGE_VAL);
  // Overflows through the sheer number of digits, without an exponent; the literal with 400 zeros
  // after the point below does the same for underflow.
  EXPECT_EQ(NumberOf("1" + std::string(400, '0')), HUGE_VAL);
  EXPECT_EQ(NumberOf("1e-400"), 0.0);
  EXPECT_TRUE(std::signbit(NumberOf("-1e-400")));
  EXPECT_EQ(NumberOf("0." + std::string(400, '0') + "1"), 0.0);
  EXPECT_EQ(NumberOf("4.9e-324"), 4.9e-324);
}

TEST(ReaderTest, NumbersIgnoreTheProcessLocale) {
  // Copied into a string, because later calls of setlocale may overwrite the buffer it returns.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  // A failed setlocale leaves the locale as it was, so skipping needs no restore.
  if (std::setlocale(LC_ALL, "German_Germany.1252") == nullptr &&
      std::setlocale(LC_ALL, "de-DE") == nullptr) {
    GTEST_SKIP() << "no German locale";
  }
  // Under a German locale the decimal sign is a comma: plain strtod would stop at the point and
  // give 1, and printf-style output would write 0,500000.
  double value = NumberOf("1.25");
  std::string written;
  Object object;
  object.FindOrInsert("n") = Number(0.5);
  Writer::Write(object, written);
  // Restored before the checks, so that their output and the tests that follow run under the usual
  // locale.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(value, 1.25);
  EXPECT_EQ(written, "{\n\t\"n\" : 0.500000\n}");
}

// Each backslash of the JSON text is doubled in the C++ literal; the single ones, as in \x01 or
// \n, put the raw byte into the text.
TEST(ReaderTest, StringsTakeTheEightEscapesAndCopyEverythingElse) {
  Object object = Read(
      "{\"e\":\"\\\"\\/\\\\\\b\\f\\n\\r\\t\", \"raw\":\"\x01\ttab\nline \xC3\xA9\xE2\x82\xAC\","
      " \"mix\":\"a\\nb\\tc\", \"\\\"quoted\\\" name\":1}");
  EXPECT_EQ(object.FindOrInsert("e").CastToString().Value(), "\"/\\\b\f\n\r\t");
  EXPECT_EQ(object.FindOrInsert("raw").CastToString().Value(),
            "\x01\ttab\nline \xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(object.FindOrInsert("mix").CastToString().Value(), "a\nb\tc");
  // Names are unescaped like values, so the member is found under its name with real quotes.
  EXPECT_NE(object.Find("\"quoted\" name"), object.End());
}

TEST(ReaderTest, ReadingIntoAnObjectAppendsAndChecksExistingNames) {
  Object object = Read("{\"a\":1}");
  Reader::Read("{\"b\":2}", object);
  EXPECT_EQ(object, Read("{\"a\":1,\"b\":2}"));
  EXPECT_THROW(Reader::Read("{\"a\":3}", object), Reader::ParseException);
}

TEST(ReaderTest, DuplicatesFoundInLargeObjects) {
  // The text stays open and ends in a comma, so each use below adds one last member and the
  // closing brace.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The repeated name is near the start, in the middle, or the one read just before.
  for (int dup : {3, 25, 39}) {
    try {
      Read(text + "\"m" + std::to_string(dup) + "\":0}");
      FAIL() << "no exception for m" << dup;
    } catch (const Reader::ParseException& e) {
      EXPECT_EQ(e.what(), "Duplicate object member token: m" + std::to_string(dup));
    }
  }
  Object whole = Read(text + "\"last\":0}");
  EXPECT_EQ(whole.Size(), 41u);

  // Here the clash is with a member that was in the object before reading began, and it comes
  // after 40 new names.
  Object existing;
  for (int i = 0; i < 20; ++i) existing.FindOrInsert("x" + std::to_string(i));
  EXPECT_THROW(Reader::Read(text + "\"x5\":0}", existing), Reader::ParseException);
}

TEST(ReaderTest, NestingUpToTheLimitReads) {
  Object object = Read(Nested(Reader::kMaxDepth));
  const UnknownElement* element = &object.FindOrInsert("a");
  uint32_t depth = 1;
  // With the limit of 128 the text holds 127 arrays, of which all but the innermost have one
  // element. The loop thus takes 126 steps, and the count goes from 1, for the outer object, to
  // 127.
  while (element->IsArray() && !element->CastToArray().Empty()) {
    element = &element->CastToArray()[0];
    ++depth;
  }
  EXPECT_EQ(depth + 1, Reader::kMaxDepth);  // the innermost array is empty
}

// Two of the texts never close their containers, so the limit has to be noticed on opening one,
// before the tokens run out. The offsets follow from the depth: the first bracket, at offset 5, is
// level 2, so level 129 is at 132, which is 4 + 128. In the text made of objects each level adds
// the five characters "a":{ and level 129 is at 5 * 128 = 640.
TEST(ReaderTest, NestingBeyondTheLimitFails) {
  for (const std::string& text :
       {Nested(Reader::kMaxDepth + 1), "{\"a\":" + std::string(100000, '['), [] {
          std::string deep = "{";
          for (int i = 0; i < 100000; ++i) deep += "\"a\":{";
          return deep;
        }()}) {
    try {
      Read(text);
      FAIL() << "no exception";
    } catch (const Reader::ParseException& e) {
      EXPECT_STREQ(e.what(), "Maximum nesting depth exceeded");
      // The first container past the limit.
      EXPECT_EQ(e.begin.offset,
                text[1] == '"' && text[5] == '{' ? 5 * Reader::kMaxDepth : 4 + Reader::kMaxDepth);
    }
  }
}

// A tree at the depth limit is copied, compared, written and destroyed on a
// thread with a small stack.
DWORD WINAPI DeepTreeRoundTrip(void* result) {
  std::string text = "{";
  // The outer object, kMaxDepth - 2 objects inside it, and an array.
  for (uint32_t i = 2; i < Reader::kMaxDepth; ++i) text += "\"o\":{";
  // At this point 127 objects are open, the outer one and 126 from the loop, hence 127 closing
  // braces. The array makes level 128.
  text += "\"leaf\":[1]" + std::string(Reader::kMaxDepth - 1, '}');
  Object object = Read(text);
  UnknownElement copy(object);
  // Builds a second, temporary copy, so copying, comparing and destroying all run on this thread's
  // stack.
  bool equal = copy == UnknownElement(object);
  std::string written;
  Writer::Write(object, written);
  // The writer's output has the same depth and must be accepted by the reader again.
  Object again = Read(written);
  *static_cast<bool*>(result) = equal && again == object;
  return 0;
}

TEST(ReaderTest, TreesAtTheLimitFitASmallStack) {
  bool ok = false;
  // The flag makes 64 KB the reserved size, which is the most the stack can grow to. Without it
  // the number would be the initial commit, and the reservation would come from the executable's
  // default.
  HANDLE thread = ::CreateThread(nullptr, 64 * 1024, DeepTreeRoundTrip, &ok,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(::WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  // Starts as a failure, so that a failed query of the exit code does not pass for success.
  DWORD code = 1;
  ::GetExitCodeThread(thread, &code);
  ::CloseHandle(thread);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(ok);
}

TEST(ReaderTest, ScanGivesKindsValuesAndLocations) {
  Reader::Tokens tokens = Reader::Scan("{\"k\\n\":[-1.5e3,true,\nfalse,null]}");
  struct Expected {
    Reader::Token::Type type;
    const char* value;
    uint32_t beginLine, beginColumn, beginOffset, endOffset;
  };
  const Expected expected[] = {
      {Reader::Token::TOKEN_OBJECT_BEGIN, "{", 0, 0, 0, 1},
      {Reader::Token::TOKEN_STRING, "k\n", 0, 1, 1, 6},
      {Reader::Token::TOKEN_MEMBER_ASSIGN, ":", 0, 6, 6, 7},
      {Reader::Token::TOKEN_ARRAY_BEGIN, "[", 0, 7, 7, 8},
      {Reader::Token::TOKEN_NUMBER, "-1.5e3", 0, 8, 8, 14},
      {Reader::Token::TOKEN_NEXT_ELEMENT, ",", 0, 14, 14, 15},
      {Reader::Token::TOKEN_BOOLEAN, "true", 0, 15, 15, 19},
      {Reader::Token::TOKEN_NEXT_ELEMENT, ",", 0, 19, 19, 20},
      {Reader::Token::TOKEN_BOOLEAN, "false", 1, 0, 21, 26},
      {Reader::Token::TOKEN_NEXT_ELEMENT, ",", 1, 5, 26, 27},
      {Reader::Token::TOKEN_NULL, "null", 1, 6, 27, 31},
      {Reader::Token::TOKEN_ARRAY_END, "]", 1, 10, 31, 32},
      {Reader::Token::TOKEN_OBJECT_END, "}", 1, 11, 32, 33},
  };
  // Must stop the test on a mismatch, since the loop indexes both lists with one counter.
  ASSERT_EQ(tokens.size(), std::size(expected));
  for (size_t i = 0; i < tokens.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tokens[i].type, expected[i].type);
    EXPECT_EQ(tokens[i].value, expected[i].value);
    EXPECT_EQ(tokens[i].begin.line, expected[i].beginLine);
    EXPECT_EQ(tokens[i].begin.column, expected[i].beginColumn);
    EXPECT_EQ(tokens[i].begin.offset, expected[i].beginOffset);
    EXPECT_EQ(tokens[i].end.offset, expected[i].endOffset);
  }
  // The enumerators carry no explicit values, so these three checks catch an insertion or
  // reordering that would shift the numbers.
  EXPECT_EQ(tokens[0].type, 0u);
  EXPECT_EQ(tokens.back().type, 1u);
  EXPECT_EQ(Reader::Token::TOKEN_NULL, 9u);
}

}  // namespace
}  // namespace json
