/*
 * Checks WildcardMatch against a table of names and patterns, covering '*', '?', the '\' escape,
 * case folding and empty texts, then null arguments.
 */
#include "core/string/string.h"

#include <gtest/gtest.h>

namespace Korvath {
namespace String {
namespace {

TEST(WildcardMatchTest, Table) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"Agent.EXE", "*.exe", true},
      {"BA", "*a", true},
      {"a*b", "a\\*b", true},
      {"axb", "a\\*b", false},
      {"", "*", true},
      {"", "?", false},
      {"", "", true},
      {"a", "", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"aaab", "*a*b", true},
      {"aaac", "*a*b", false},
      {"abcabd", "*ab?", true},
      {"x.log", "**.LOG", true},
      {"a\\", "a\\", true},  // a '\' at the very end is literal
      {"a", "a\\", false},
      {"a?", "a\\?", true},
      {"ab", "a\\?", false},
      {"config.wtf", "*.wtf", true},
      {"config.wtfx", "*.wtf", false},
      {"deDE", "?\?DE", true},
      {"abc", "abc*", true},
      {"ab", "abc*", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.match, WildcardMatch(c.name, c.pattern)) << c.name << " ~ " << c.pattern;
  }
  EXPECT_FALSE(WildcardMatch(nullptr, "*"));
  EXPECT_FALSE(WildcardMatch("a", nullptr));
}

}  // namespace
}  // namespace String
}  // namespace Korvath
