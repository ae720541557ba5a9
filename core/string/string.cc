/*
 * Implements bounded copying, comparing and searching of terminated texts. Append measures the
 * destination and leaves the rest to Copy, which does the cutting and terminating. The NoCase
 * functions fold through Ascii::Lower, byte by byte. Only Duplicate allocates, and its result goes
 * back through Memory.
 */
#include "core/string/string.h"

#include <string.h>

#include "core/memory/memory.h"
#include "core/string/ascii.h"

namespace Korvath {
namespace String {
namespace {

constexpr const char kDuplicateTag[] = "String::Duplicate";

}  // namespace

size_t Copy(char* destination, const char* source, size_t size) {
  if (!destination || size == 0) return 0;
  if (!source) source = "";
  // This counts bytes, so a cut can fall inside a multi-byte UTF-8 character. With size 4,
  // "abcdef" gives n = 3.
  size_t n = 0;
  while (n < size - 1 && source[n]) ++n;
  memmove(destination, source, n);
  // Written after the move, since with overlapping ranges this byte may still belong to the
  // source.
  destination[n] = 0;
  return n;
}

size_t Append(char* destination, const char* source, size_t size) {
  if (!destination || size == 0) return 0;
  size_t length = strnlen(destination, size);
  if (length == size) {
    // Not terminated within the size: keep it so.
    destination[size - 1] = 0;
    return size - 1;
  }
  if (!source) return length;
  // At least one byte is left here: "abcde" in 8 bytes leaves 3, room for two characters and the
  // terminator.
  return length + Copy(destination + length, source, size - length);
}

char* Duplicate(const char* text) {
  if (!text) return nullptr;
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(Memory::AllocateEx(size, 0, kDuplicateTag));
  if (copy) memcpy(copy, text, size);
  return copy;
}

void FreeDuplicate(char* text) { Memory::Free(text); }

size_t Length(const char* text) { return text ? strlen(text) : 0; }

bool Equal(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

bool EqualN(const char* a, const char* b, size_t n) { return a && b && strncmp(a, b, n) == 0; }

bool EqualNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (;; ++a, ++b) {
    if (Ascii::Lower(*a) != Ascii::Lower(*b)) return false;
    // Reached only with equal characters, so one end means both ended.
    if (!*a) return true;
  }
}

bool EqualNoCaseN(const char* a, const char* b, size_t n) {
  if (!a || !b) return false;
  for (; n > 0; --n, ++a, ++b) {
    if (Ascii::Lower(*a) != Ascii::Lower(*b)) return false;
    if (!*a) return true;
  }
  return true;
}

int CompareNoCase(const char* a, const char* b) {
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  for (;; ++a, ++b) {
    // Unsigned values place bytes from 0x80 up after ASCII instead of before it.
    int ca = static_cast<unsigned char>(Ascii::Lower(*a));
    int cb = static_cast<unsigned char>(Ascii::Lower(*b));
    if (ca != cb) return ca - cb;
    if (!ca) return 0;
  }
}

void ToLower(char* text) {
  if (!text) return;
  for (; *text; ++text) *text = Ascii::Lower(*text);
}

const char* FindChar(const char* text, char c) {
  // For a NUL, strchr would find the terminator itself.
  if (!text || !c) return nullptr;
  return strchr(text, c);
}

char* FindChar(char* text, char c) {
  return const_cast<char*>(FindChar(static_cast<const char*>(text), c));
}

const char* FindLastChar(const char* text, char c) {
  if (!text || !c) return nullptr;
  return strrchr(text, c);
}

char* FindLastChar(char* text, char c) {
  return const_cast<char*>(FindLastChar(static_cast<const char*>(text), c));
}

const char* FindSubstring(const char* text, const char* pattern, int n) {
  if (!text || !pattern || n < 0) return nullptr;
  size_t patternLength = strlen(pattern);
  size_t limit = strnlen(text, static_cast<size_t>(n));
  if (patternLength > limit) return nullptr;
  // With "abcd", n = 3 and "cd", the limit is 3, so the match ending at 4 is not tried.
  for (size_t p = 0; p + patternLength <= limit; ++p) {
    if (memcmp(text + p, pattern, patternLength) == 0) return text + p;
  }
  return nullptr;
}

const char* FindFirstOf(const char* text, const char* set, int n) {
  if (!text || !set || !*set || n <= 0) return nullptr;
  // The loop stops at the text's terminator, which strchr would otherwise find at the end of
  // `set`.
  for (int i = 0; i < n && text[i]; ++i) {
    if (strchr(set, text[i])) return text + i;
  }
  return nullptr;
}

}  // namespace String
}  // namespace Korvath
