// Bounded operations on NUL-terminated UTF-8 texts in sized buffers.
//
// A size counts the terminator. Every operation that writes into a sized
// buffer leaves it terminated within the size whenever the size is at least
// 1. All functions are stateless and may be called from any thread; null
// arguments are handled as each one states.
#pragma once

#include <stddef.h>

namespace Korvath {
namespace String {

// Copies at most size-1 characters of `source` and terminates. A null source
// copies "". A null destination or size 0 does nothing. The ranges may
// overlap. Returns the number of characters copied; less than
// Length(source) means the text was cut.
size_t Copy(char* destination, const char* source, size_t size);

// Appends `source` after the destination's text within `size`, the total
// size of the destination, and terminates. A null source appends nothing.
// Returns the resulting length; a result below the sum of both lengths means
// the text was cut.
size_t Append(char* destination, const char* source, size_t size);

// A new copy of `text`, allocated through Korvath::Memory with the tag
// "String::Duplicate"; the caller owns it and frees it with
// Korvath::Memory::Free (or FreeDuplicate). Null for a null text or a failed
// allocation.
char* Duplicate(const char* text);

// Frees a text returned by Duplicate: Korvath::Memory::Free. Null is ignored.
void FreeDuplicate(char* text);

// Byte length; 0 for null.
size_t Length(const char* text);

// Case-sensitive equality; false when either is null.
bool Equal(const char* a, const char* b);
// Equality of the first n characters (fewer when both end earlier);
// false when either is null.
bool EqualN(const char* a, const char* b, size_t n);
// Equality with ASCII letters folded; false when either is null.
bool EqualNoCase(const char* a, const char* b);
bool EqualNoCaseN(const char* a, const char* b, size_t n);

// Case-insensitive order (ASCII letters fold): negative, 0 or positive. The
// same pointer compares equal; a null text sorts before any other.
int CompareNoCase(const char* a, const char* b);

// Lower-cases ASCII letters in place; null is ignored.
void ToLower(char* text);

// First or last occurrence of `c` before the terminator; null when absent,
// when the text is null, or when `c` is NUL.
const char* FindChar(const char* text, char c);
char* FindChar(char* text, char c);
const char* FindLastChar(const char* text, char c);
char* FindLastChar(char* text, char c);

// First position at which the whole `pattern` matches (case-sensitive) with
// the match lying within the first n characters of `text`; the search never
// passes the text's terminator. An empty pattern matches at the start. Null
// when absent, when either argument is null or when n < 0.
const char* FindSubstring(const char* text, const char* pattern, int n);

// First of the first n characters of `text` (never past its terminator)
// that belongs to `set`; null when none, when the set is empty or null, or
// when n <= 0.
const char* FindFirstOf(const char* text, const char* set, int n);

// True when `name` matches `pattern`: '?' matches one character, '*' any
// run, '\' makes the next pattern character literal (a '\' at the very end
// is itself literal); other characters compare with ASCII letters folded.
// False when either is null.
bool WildcardMatch(const char* name, const char* pattern);

}  // namespace String
}  // namespace Korvath
