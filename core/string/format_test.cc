/*
 * Checks the formatter's texts, return values and limits, mostly through Format; ParseFormatSpec
 * is called directly and FormatV through a small variadic helper. Many buffers are filled with 'x'
 * or other text beforehand, so that a missing terminator or a write beyond the given size becomes
 * visible.
 */
#include "core/string/format.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace Korvath {
namespace String {
namespace {

TEST(FormatTest, RendersConversionsAndPositions) {
  char out[64];
  EXPECT_EQ(4, Format(out, sizeof out, "%d %s", 7, "ab"));
  EXPECT_STREQ("7 ab", out);
  EXPECT_EQ(4, Format(out, sizeof out, "%2$s-%1$d", 7, "ab"));
  EXPECT_STREQ("ab-7", out);
  EXPECT_EQ(1, Format(out, sizeof out, "%%"));
  EXPECT_STREQ("%", out);
  Format(out, sizeof out, "[%1$5d][%2$-4s|]", 42, "x");
  EXPECT_STREQ("[   42][x   |]", out);
  // A numbered conversion followed by an unnumbered one takes the next index.
  Format(out, sizeof out, "%2$d %d %1$d", 1, 2, 3);
  EXPECT_STREQ("2 3 1", out);
  // One argument used twice with the same class.
  Format(out, sizeof out, "%1$s/%1$s", "x");
  EXPECT_STREQ("x/x", out);
}

TEST(FormatTest, RendersEveryArgumentClass) {
  char out[128];
  // 3.14159 with one decimal is 3.1, which the zero flag pads to the width of five as 003.1; 8 in
  // octal is 10.
  Format(out, sizeof out, "%c|%05.1f|%x|%X|%o|%u|%+d|%#x", 'q', 3.14159, 255, 255, 8, 4000000000u,
         5, 16);
  EXPECT_STREQ("q|003.1|ff|FF|10|4000000000|+5|0x10", out);
  Format(out, sizeof out, "%e|%g|%G|%E|%F", 1.5, 0.25, 1e20, 2.0, 1.0);
  EXPECT_STREQ("1.500000e+00|0.25|1E+20|2.000000E+00|1.000000", out);
  // The letters that are not C conversions render as their C forms.
  Format(out, sizeof out, "%D|%U|%O", -3, 7u, 9);
  EXPECT_STREQ("-3|7|11", out);
  char expected[32];
  // The text of a pointer depends on the C runtime, so the expected value comes from snprintf too.
  snprintf(expected, sizeof expected, "%p", static_cast<void*>(out));
  Format(out, sizeof out, "%P", static_cast<void*>(out));
  EXPECT_STREQ(expected, out);
  // The null pointer goes with a plain "%s" because that direct path supplies "(null)" itself; a
  // width or precision would pass the null on to snprintf.
  Format(out, sizeof out, "%s|%5s|%-3s|%.2s", static_cast<const char*>(nullptr), "ab", "c", "xyz");
  EXPECT_STREQ("(null)|   ab|c  |xy", out);
  // INT32_MIN has no positive int32_t counterpart, so the direct path must take its magnitude in
  // unsigned arithmetic. Its 11 characters are the longest that path produces.
  Format(out, sizeof out, "%d %i %d", INT32_MIN, 0, INT32_MAX);
  EXPECT_STREQ("-2147483648 0 2147483647", out);
}

TEST(FormatTest, Renders64BitValuesWithEitherModifier) {
  char out[128];
  // "I64" is handed to snprintf unchanged, so this also depends on the C runtime accepting it. The
  // last value is the largest unsigned 64-bit number.
  Format(out, sizeof out, "%llx %I64X %lld %I64d %llu", 0x123456789ABCDEF0ll, 0x123456789ABCDEF0ll,
         -1234567890123ll, -1234567890123ll, 18446744073709551615ull);
  EXPECT_STREQ(
      "123456789abcdef0 123456789ABCDEF0 -1234567890123 -1234567890123 "
      "18446744073709551615",
      out);
  // 64-bit and 32-bit arguments mixed, by position.
  Format(out, sizeof out, "%3$d %1$lld %2$s", 5000000000ll, "s", 9);
  EXPECT_STREQ("9 5000000000 s", out);
}

TEST(FormatTest, CutsToTheBufferAndKeepsItTerminated) {
  char out[16];
  memset(out, 'x', sizeof out);
  // The result is the count actually written, 3, and not the full length of 6 that snprintf would
  // report.
  EXPECT_EQ(3, Format(out, 4, "abcdef"));
  EXPECT_STREQ("abc", out);
  memset(out, 'x', sizeof out);
  // A conversion cut at the room boundary.
  EXPECT_EQ(4, Format(out, 5, "abc%s", "defg"));
  EXPECT_STREQ("abcd", out);
  // The conversion renders as four spaces and the digit, but only two places are left after "ab",
  // so the digit is lost.
  EXPECT_EQ(4, Format(out, 5, "ab%5d", 1));
  EXPECT_STREQ("ab  ", out);
  EXPECT_EQ(4, Format(out, 5, "%d", 123456));
  EXPECT_STREQ("1234", out);
  // Size 1 has room for the terminator only, whereas size 0 must not write even that.
  EXPECT_EQ(0, Format(out, 1, "abc"));
  EXPECT_STREQ("", out);
  out[0] = 'x';
  EXPECT_EQ(0, Format(out, 0, "abc"));
  EXPECT_EQ('x', out[0]);
  EXPECT_EQ(0, Format(nullptr, 10, "abc"));
  EXPECT_EQ(0, Format(out, sizeof out, nullptr));
  EXPECT_STREQ("", out);
}

TEST(FormatTest, CutsEverySizeToAPrefix) {
  const char* full = "id=42 name=alpha 3.50%";
  char out[64];
  // The text has 22 characters, so sizes 1 to 23 put the cut at every position: in literal text,
  // in the directly rendered conversions, in the snprintf one and before the final percent sign.
  for (size_t size = 1; size <= strlen(full) + 1; ++size) {
    memset(out, 'x', sizeof out);
    int n = Format(out, size, "id=%d name=%s %.2f%%", 42, "alpha", 3.5);
    ASSERT_EQ(std::string(full, size - 1), out) << size;
    ASSERT_EQ(static_cast<int>(size - 1), n);
    // The first byte beyond the given size must keep its fill.
    ASSERT_EQ('x', out[size]);
  }
}

// Rejected formats give "" and 0, never a partial text.
TEST(FormatTest, RejectsMalformedFormatsWhole) {
  // The cases fail for different reasons: "%1$d %3$d" leaves the second argument without a type,
  // "%1$d %1$s" gives one argument two classes, "%65$d" and "%0$d" lie outside 1 to 64, and "%lls"
  // puts a 64-bit modifier on a pointer. In "abc %" the literal text before the error must vanish
  // as well.
  struct Case {
    const char* format;
  } cases[] = {
      {"abc %"}, {"abc %ld"}, {"%hd"},   {"%*d"},       {"%n"},        {"%Lf"},   {"%lf"},
      {"%lls"},  {"%q"},      {"%I32d"}, {"%1$d %3$d"}, {"%1$d %1$s"}, {"%65$d"}, {"%0$d"},
      {"%$d"},   {"%1$2$d"},  {"%lll"},  {"%z"},        {"%j"},
  };
  for (const Case& c : cases) {
    char out[32] = "untouched";
    EXPECT_EQ(0, Format(out, sizeof out, c.format, 1, 2, 3)) << c.format;
    EXPECT_STREQ("", out) << c.format;
  }
}

TEST(FormatTest, EnforcesTheConversionLimits) {
  std::string sixtyFour, sixtyFive;
  // "%%" takes no argument but still uses up a conversion, so this reaches the conversion limit
  // without touching the argument limit.
  for (int i = 0; i < 64; ++i) sixtyFour += "%%";
  sixtyFive = sixtyFour + "%%";
  char out[256];
  EXPECT_EQ(64, Format(out, sizeof out, sixtyFour.c_str()));
  EXPECT_EQ(0, Format(out, sizeof out, sixtyFive.c_str()));
  EXPECT_STREQ("", out);

  // The text of one conversion: 63 characters are accepted, 64 are not.
  std::string spec63 = "%" + std::string(61, '0') + "d";
  std::string spec64 = "%" + std::string(62, '0') + "d";
  ASSERT_EQ(63u, spec63.size());
  // The zeros are one flag repeated and set no width, so 5 renders as a single character and fits
  // size 2.
  EXPECT_EQ(1, Format(out, 2, spec63.c_str(), 5));
  EXPECT_EQ(0, Format(out, sizeof out, spec64.c_str(), 5));

  // Index 64 is the last one allowed; it needs all 64 arguments.
  std::string all;
  for (int i = 1; i <= 64; ++i) all += "%" + std::to_string(i) + "$c";
  // 26 lower-case letters, 26 upper-case letters, 10 digits and two signs make the 64 arguments.
  EXPECT_EQ(64, Format(out, sizeof out, all.c_str(), 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i',
                       'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x',
                       'y', 'z', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
                       'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '0', '1',
                       '2', '3', '4', '5', '6', '7', '8', '9', '+', '-'));
  EXPECT_STREQ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-", out);
}

TEST(FormatTest, ParseFormatSpecReadsOneConversion) {
  FormatSpec spec;
  ASSERT_TRUE(ParseFormatSpec("%12$-08.3I64x rest", &spec));
  // The length runs from '%' through 'x' and leaves out " rest"; position 12 becomes the
  // zero-based index 11.
  EXPECT_EQ(13, spec.length);
  EXPECT_EQ(11, spec.argIndex);
  EXPECT_TRUE(spec.hasPosition);
  EXPECT_EQ(3, spec.positionEnd);
  EXPECT_EQ(FORMAT_ARG_INT64, spec.argClass);
  EXPECT_EQ('x', spec.letter);
  ASSERT_TRUE(ParseFormatSpec("%s", &spec));
  EXPECT_EQ(FORMAT_ARG_POINTER, spec.argClass);
  EXPECT_FALSE(spec.hasPosition);
  EXPECT_FALSE(ParseFormatSpec("%", &spec));
  EXPECT_FALSE(ParseFormatSpec("%I6d", &spec));
}

// FormatV takes a va_list, which only a variadic function can make from plain arguments.
int CallFormatV(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatV(out, size, format, args);
  va_end(args);
  return n;
}

TEST(FormatTest, FormatVAndFormatToBuffer) {
  char out[8];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(2, CallFormatV(out, sizeof out, "%d", 12));
  EXPECT_STREQ("12", out);
  // The text ends at index 2, so this zero comes from the extra terminator that FormatV puts in
  // the last byte.
  EXPECT_EQ(0, out[7]);

  char buffer[kFormatBufferSize];
  EXPECT_EQ(buffer, FormatToBuffer(buffer, "Win32 Read (%d) - %s %u %u", 5, "f.bin", 1u, 2u));
  EXPECT_STREQ("Win32 Read (5) - f.bin 1 2", buffer);
  // Longer than the buffer, so 1023 characters and the terminator remain.
  std::string longText(2000, 'a');
  FormatToBuffer(buffer, "%s", longText.c_str());
  EXPECT_EQ(kFormatBufferSize - 1, strlen(buffer));
}

}  // namespace
}  // namespace String
}  // namespace Korvath
