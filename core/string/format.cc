#include "core/string/format.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

// The engine parses the whole format first, gathers the arguments by index,
// then renders each conversion on its own through the C99 snprintf (which
// returns the full length it would produce), so that widths, precisions and
// flags mean what they mean there. Plain "%s" and "%d" are rendered
// directly: they are most of the library's log texts.

namespace Korvath {
namespace String {
namespace {

union FormatArg {
  int32_t i32;
  const void* pointer;
  long long i64;
  double d;
};

bool IsFlag(char c) { return c == ' ' || c == '#' || c == '+' || c == '-' || c == '.'; }

// The conversion text handed to snprintf: without "n$", and with the
// letters that are not C conversions mapped onto their C forms.
int BuildConversion(const char* text, const FormatSpec& spec, char* out) {
  int n = 0;
  out[n++] = '%';
  int from = spec.hasPosition ? spec.positionEnd + 1 : 1;
  for (int i = from; i < spec.length; ++i) out[n++] = text[i];
  switch (out[n - 1]) {
    case 'D':
      out[n - 1] = 'd';
      break;
    case 'O':
      out[n - 1] = 'o';
      break;
    case 'U':
      out[n - 1] = 'u';
      break;
    case 'P':
      out[n - 1] = 'p';
      break;
    default:
      break;
  }
  out[n] = 0;
  return n;
}

// Writes the decimal form of `value` backwards ending at `end`; returns the
// first character.
char* DecimalBackwards(char* end, int32_t value) {
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--end = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--end = '-';
  return end;
}

// Copies up to `room` characters of `text`; returns the count.
size_t CopyWithin(char* out, const char* text, size_t length, size_t room) {
  size_t n = length < room ? length : room;
  memcpy(out, text, n);
  return n;
}

}  // namespace

bool ParseFormatSpec(const char* text, FormatSpec* spec) {
  if (!text || *text != '%' || !spec) return false;
  int number = 0;
  bool haveNumber = false;
  bool is64 = false;
  spec->argIndex = -1;
  spec->hasPosition = false;
  spec->positionEnd = 0;
  for (int i = 1;; ++i) {
    // The text through the letter at i has i + 1 characters.
    if (i + 1 > kFormatMaxSpecLength) return false;
    char c = text[i];
    if (c >= '0' && c <= '9') {
      if (number < 100000) number = number * 10 + (c - '0');
      haveNumber = true;
      continue;
    }
    if (c == '$') {
      if (spec->hasPosition || !haveNumber || number < 1) return false;
      if (number > kFormatMaxArguments) return false;
      spec->argIndex = number - 1;
      spec->hasPosition = true;
      spec->positionEnd = i;
      number = 0;
      haveNumber = false;
      continue;
    }
    if (IsFlag(c)) {
      number = 0;
      haveNumber = false;
      continue;
    }
    if (c == 'l') {
      if (is64 || text[i + 1] != 'l') return false;
      is64 = true;
      ++i;
      continue;
    }
    if (c == 'I') {
      if (is64 || text[i + 1] != '6' || text[i + 2] != '4') return false;
      is64 = true;
      i += 2;
      continue;
    }
    FormatArgClass argClass;
    switch (c) {
      case 'c':
      case 'C':
      case 'd':
      case 'D':
      case 'i':
      case 'o':
      case 'O':
      case 'u':
      case 'U':
      case 'x':
      case 'X':
        argClass = is64 ? FORMAT_ARG_INT64 : FORMAT_ARG_INT32;
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        if (is64) return false;
        argClass = FORMAT_ARG_DOUBLE;
        break;
      case 'p':
      case 'P':
      case 's':
      case 'S':
        if (is64) return false;
        argClass = FORMAT_ARG_POINTER;
        break;
      case '%':
        if (is64) return false;
        argClass = FORMAT_ARG_NONE;
        break;
      default:
        // NUL (a format ending inside a conversion), 'h', '*', 'n' and every
        // other character.
        return false;
    }
    spec->length = i + 1;
    spec->letter = c;
    spec->argClass = argClass;
    return true;
  }
}

int FormatPositional(char* buffer, size_t size, const char* format, va_list args) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (!format) return 0;

  FormatSpec specs[kFormatMaxConversions];
  FormatArgClass classes[kFormatMaxArguments] = {};
  int count = 0;
  int running = 0;
  int highest = -1;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      ++p;
      continue;
    }
    if (count == kFormatMaxConversions) return 0;
    FormatSpec& spec = specs[count++];
    if (!ParseFormatSpec(p, &spec)) return 0;
    if (spec.argClass != FORMAT_ARG_NONE) {
      int index = spec.hasPosition ? spec.argIndex : running;
      if (index >= kFormatMaxArguments) return 0;
      if (classes[index] != FORMAT_ARG_NONE && classes[index] != spec.argClass) return 0;
      classes[index] = spec.argClass;
      spec.argIndex = index;
      running = index + 1;
      if (index > highest) highest = index;
    }
    p += spec.length;
  }

  FormatArg values[kFormatMaxArguments];
  va_list list;
  va_copy(list, args);
  for (int i = 0; i <= highest; ++i) {
    switch (classes[i]) {
      case FORMAT_ARG_INT32:
        values[i].i32 = va_arg(list, int32_t);
        break;
      case FORMAT_ARG_POINTER:
        values[i].pointer = va_arg(list, const void*);
        break;
      case FORMAT_ARG_INT64:
        values[i].i64 = va_arg(list, long long);
        break;
      case FORMAT_ARG_DOUBLE:
        values[i].d = va_arg(list, double);
        break;
      case FORMAT_ARG_NONE:
        // An index below the highest that no conversion uses: its type is
        // unknown, so the later arguments cannot be found.
        va_end(list);
        return 0;
    }
  }
  va_end(list);

  const size_t last = size - 1;
  size_t written = 0;
  int k = 0;
  for (const char* p = format; *p && written < last;) {
    if (*p != '%') {
      buffer[written++] = *p++;
      continue;
    }
    const FormatSpec& spec = specs[k++];
    const size_t room = last - written;
    char* out = buffer + written;
    if (spec.argClass == FORMAT_ARG_NONE) {
      *out = '%';
      ++written;
      p += spec.length;
      continue;
    }
    const FormatArg& arg = values[spec.argIndex];
    char conv[kFormatMaxSpecLength + 2];
    int convLength = BuildConversion(p, spec, conv);
    int rendered = -1;
    if (convLength == 2 && conv[1] == 's') {
      const char* text = static_cast<const char*>(arg.pointer);
      if (!text) text = "(null)";
      written += CopyWithin(out, text, strlen(text), room);
    } else if (convLength == 2 && (conv[1] == 'd' || conv[1] == 'i')) {
      char digits[12];
      char* first = DecimalBackwards(digits + sizeof digits, arg.i32);
      written += CopyWithin(out, first, static_cast<size_t>(digits + sizeof digits - first), room);
    } else {
      switch (spec.argClass) {
        case FORMAT_ARG_INT32:
          rendered = snprintf(out, room + 1, conv, arg.i32);
          break;
        case FORMAT_ARG_POINTER:
          rendered = snprintf(out, room + 1, conv, arg.pointer);
          break;
        case FORMAT_ARG_INT64:
          rendered = snprintf(out, room + 1, conv, arg.i64);
          break;
        case FORMAT_ARG_DOUBLE:
          rendered = snprintf(out, room + 1, conv, arg.d);
          break;
        case FORMAT_ARG_NONE:
          break;
      }
      // A failed rendering contributes nothing.
      if (rendered > 0)
        written += static_cast<size_t>(rendered) < room ? static_cast<size_t>(rendered) : room;
    }
    p += spec.length;
  }
  buffer[written] = 0;
  return static_cast<int>(written);
}

int Format(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatPositional(buffer, size, format, args);
  va_end(args);
  return n;
}

int FormatV(char* buffer, size_t size, const char* format, va_list args) {
  int n = FormatPositional(buffer, size, format, args);
  if (buffer && size) buffer[size - 1] = 0;
  return n;
}

char* FormatToBuffer(char (&buffer)[kFormatBufferSize], const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatPositional(buffer, kFormatBufferSize, format, args);
  va_end(args);
  return buffer;
}

}  // namespace String
}  // namespace Korvath
