// The library's printf-style formatter with positional arguments ("%2$s").
//
// Conversions: c C d D i o O u U x X (32-bit integer, or 64-bit after "ll"
// or "I64"), e E f F g G (double), p P s S (pointer), and "%%"; D, O, U and
// P render as d, o, u and p, and "I64" and "ll" both print 64 bits. Flags
// ' ', '#', '+', '-', '.', digits and "n$" (n from 1 to 64). A single 'l' or
// 'h', '*', any other letter, more than 64 conversions, an argument index
// that is skipped, or one index used with two argument classes rejects the
// whole format: the result is then "" and 0, never a partial text.
//
// Never pass text from outside as the format; use "%s".
// All functions may be called from any thread.
#pragma once

#include <stdarg.h>
#include <stddef.h>

namespace Korvath {
namespace String {

constexpr int kFormatMaxConversions = 64;
constexpr int kFormatMaxArguments = 64;
// Longest text of one conversion, from '%' through its letter.
constexpr int kFormatMaxSpecLength = 63;
// The buffer size of FormatToBuffer.
constexpr size_t kFormatBufferSize = 1024;

// Argument class of one conversion.
enum FormatArgClass {
  FORMAT_ARG_NONE = 0,  // "%%"
  FORMAT_ARG_INT32 = 1,
  FORMAT_ARG_POINTER = 2,
  FORMAT_ARG_INT64 = 3,
  FORMAT_ARG_DOUBLE = 4,
};

// One parsed conversion.
struct FormatSpec {
  int length;    // characters from '%' through the letter
  int argIndex;  // explicit index (0-based) or -1 when none given
  FormatArgClass argClass;
  char letter;
  bool hasPosition;  // written with "n$"
  int positionEnd;   // offset of the '$' from the '%' when hasPosition
};

// Parses the conversion that starts at `text` (which points at the '%').
// Returns false when it is malformed or too long.
bool ParseFormatSpec(const char* text, FormatSpec* spec);

// The engine: formats into `buffer` of `size` bytes. Returns the number of
// characters written (the output is cut to fit and always terminated); 0
// and "" for a rejected format. Size 0 writes nothing.
int FormatPositional(char* buffer, size_t size, const char* format, va_list args);

// Formats through FormatPositional. 0 and nothing written for a null buffer
// or size 0; a null format writes "" and returns 0.
int Format(char* buffer, size_t size, const char* format, ...);

// The same with an argument list; also stores a terminator in the buffer's
// last byte.
int FormatV(char* buffer, size_t size, const char* format, va_list args);

// Formats into a buffer of exactly kFormatBufferSize bytes and returns it.
// The common way of building log and error texts.
char* FormatToBuffer(char (&buffer)[kFormatBufferSize], const char* format, ...);

}  // namespace String
}  // namespace Korvath
