#include "core/string/ascii.h"
#include "core/string/string.h"

namespace Korvath {
namespace String {
namespace {

bool MatchFrom(const char* name, const char* pattern) {
  for (;;) {
    char p = *pattern;
    if (!p) return *name == 0;
    if (p == '*') {
      while (*pattern == '*') ++pattern;
      if (!*pattern) return true;
      for (;; ++name) {
        if (MatchFrom(name, pattern)) return true;
        if (!*name) return false;
      }
    }
    if (!*name) return false;
    if (p == '?') {
      ++name;
      ++pattern;
      continue;
    }
    // A '\' makes the next character literal; at the very end it is one.
    if (p == '\\' && pattern[1]) p = *++pattern;
    if (Ascii::Lower(*name) != Ascii::Lower(p)) return false;
    ++name;
    ++pattern;
  }
}

}  // namespace

bool WildcardMatch(const char* name, const char* pattern) {
  if (!name || !pattern) return false;
  return MatchFrom(name, pattern);
}

}  // namespace String
}  // namespace Korvath
