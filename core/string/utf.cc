#include "core/string/utf.h"

#include <string.h>

namespace Korvath {
namespace String {
namespace {

inline bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Encodes `cp` (at most 0x10FFFF) into `out`; returns the byte count.
inline int EncodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Decodes one strict UTF-8 sequence at `s` (not at the terminator). Returns
// its byte count and the code point, or 0 for an invalid sequence. A
// sequence cut short by the terminator is invalid; continuation bytes are
// checked one at a time, so nothing past the terminator is read.
inline int DecodeUtf8(const unsigned char* s, uint32_t* cp) {
  unsigned char b0 = s[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  int length;
  uint32_t value;
  uint32_t minimum;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
    minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    minimum = 0x10000;
  } else {
    // Stray continuation bytes, the overlong leads C0 and C1, and F5-FF.
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (!IsContinuation(s[i])) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return length;
}

}  // namespace

int Utf16ToUtf8(char* destination, size_t size, const wchar_t* source, int sourceCount,
                size_t* outLength) {
  if (outLength) *outLength = 0;
  if (!destination || size == 0) return 1;
  static const wchar_t kEmpty[] = {0};
  if (!source) {
    source = kEmpty;
    sourceCount = -1;
  }
  const bool counted = sourceCount >= 0;
  const size_t count = counted ? static_cast<size_t>(sourceCount) : 0;
  // One byte stays free for the terminator, so the output is terminated
  // whatever stops the conversion.
  const size_t room = size - 1;
  size_t written = 0;
  int result = 0;
  for (size_t i = 0;; ++i) {
    if (counted && i == count) {
      result = -1;
      break;
    }
    uint32_t unit = static_cast<uint16_t>(source[i]);
    if (unit == 0) break;
    uint32_t cp = unit;
    if (IsHighSurrogate(unit)) {
      if (counted && i + 1 == count) {
        result = -1;
        break;
      }
      uint32_t next = static_cast<uint16_t>(source[i + 1]);
      if (IsLowSurrogate(next)) {
        cp = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    char bytes[4];
    int n = EncodeUtf8(cp, bytes);
    if (written + n > room) {
      result = n;
      break;
    }
    for (int b = 0; b < n; ++b) destination[written + b] = bytes[b];
    written += n;
  }
  destination[written] = 0;
  if (outLength) *outLength = written + 1;
  return result;
}

int WideToUtf8(char* destination, size_t size, const wchar_t* text) {
  return Utf16ToUtf8(destination, size, text, -1, nullptr);
}

int Utf8ToUtf16(wchar_t* destination, size_t capacity, const char* text) {
  if (!destination || capacity == 0) return UTF_NO_ROOM;
  if (!text) text = "";
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t written = 0;
  for (;;) {
    if (*s == 0) {
      if (written < capacity) {
        destination[written] = 0;
        return UTF_DONE;
      }
      break;
    }
    uint32_t cp;
    int n = DecodeUtf8(s, &cp);
    if (n == 0) {
      destination[0] = 0;
      return UTF_INVALID;
    }
    s += n;
    if (cp < 0x10000) {
      if (written + 1 > capacity) break;
      destination[written++] = static_cast<wchar_t>(cp);
    } else {
      if (written + 2 > capacity) break;
      cp -= 0x10000;
      destination[written++] = static_cast<wchar_t>(0xD800 + (cp >> 10));
      destination[written++] = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  // Out of room: keep the whole characters that fit with a terminator. The
  // output holds no lone surrogates, so a low one ends a pair.
  if (written == capacity) {
    --written;
    if (written > 0 && IsLowSurrogate(static_cast<uint16_t>(destination[written]))) --written;
  }
  destination[written] = 0;
  return UTF_NO_ROOM;
}

bool IsValidUtf8(std::string_view text, size_t* badOffset) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    // A terminated copy of the sequence, so that one cut by the end of the
    // text is invalid and nothing past the text is read.
    unsigned char sequence[5] = {};
    memcpy(sequence, s + i, n - i < 4 ? n - i : 4);
    uint32_t cp;
    const int length = DecodeUtf8(sequence, &cp);
    if (length == 0) {
      if (badOffset) *badOffset = i;
      return false;
    }
    i += static_cast<size_t>(length);
  }
  return true;
}

}  // namespace String
}  // namespace Korvath
