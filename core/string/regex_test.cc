/*
 * Checks the Regex wrapper through literal patterns: group extraction, options, a pattern that
 * fails to compile and a subject with a zero byte.
 */
#include "core/string/regex.h"

#include <gtest/gtest.h>

namespace Korvath {
namespace String {
namespace {

TEST(Regex, GivesTheGroupsOfTheFirstMatchAndTellsUnsetOnesApart) {
  Regex regex("^--([a-z_-]+)(?:=(.*))?$");
  ASSERT_TRUE(regex.IsValid());
  RegexMatch match;
  ASSERT_TRUE(regex.Match("--locale=deDE", &match));
  EXPECT_EQ(match.Group(1), "locale");
  EXPECT_EQ(match.Group(2), "deDE");
  // Reusing `match` shows that the "deDE" of the earlier call is gone.
  ASSERT_TRUE(regex.Match("--silent", &match));
  EXPECT_TRUE(match.Has(1));
  EXPECT_FALSE(match.Has(2));
  EXPECT_EQ(match.Group(2), "");
  EXPECT_FALSE(match.Has(9));
  EXPECT_FALSE(regex.Match("locale=deDE"));
}

TEST(Regex, OptionsChangeCaseAndLineEnds) {
  EXPECT_FALSE(Regex("^dimension(\\d+)$").Match("Dimension10"));
  RegexMatch match;
  ASSERT_TRUE(Regex("^dimension(\\d+)$", Regex::kCaseless).Match("Dimension10", &match));
  EXPECT_EQ(match.Group(1), "10");

  const std::string text = "a=1\rlocale = frFR\rb=2";
  // Without (?m), "^" matches just at the start, where "a=1" stands.
  EXPECT_FALSE(Regex("^locale\\s*=\\s*(\\w+)$").Match(text));
  // Here each "\r" ends a line, so "^" and "$" close around the middle one.
  EXPECT_TRUE(Regex("(?m)^locale\\s*=\\s*(\\w+)$", Regex::kAnyCrlf).Match(text, &match));
  EXPECT_EQ(match.Group(1), "frFR");
}

TEST(Regex, ABrokenPatternMatchesNothing) {
  Regex broken("(unclosed");
  EXPECT_FALSE(broken.IsValid());
  EXPECT_FALSE(broken.Match("(unclosed"));
}

TEST(Regex, SubjectsMayHoldZeroBytes) {
  // The explicit length keeps the text after the zero byte.
  const std::string subject("a\0b42", 5);
  RegexMatch match;
  ASSERT_TRUE(Regex("b(\\d+)").Match(subject, &match));
  EXPECT_EQ(match.Group(1), "42");
}

}  // namespace
}  // namespace String
}  // namespace Korvath
