// Conversions between UTF-8 texts and the UTF-16 of Win32 calls.
//
// UTF-8 is decoded strictly: overlong forms, surrogate code points, values
// above U+10FFFF, stray or missing continuation bytes and the lead bytes
// F5-FF are rejected, never turned into other characters. Outputs are always
// terminated within their size when it is at least 1. All functions may be
// called from any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>

namespace Korvath {
namespace String {

// Result of a conversion.
enum UtfResult {
  UTF_DONE = 0,           // the whole text and its terminator were written
  UTF_NO_ROOM = 1,        // the output ran out: it holds the whole characters that fit
  UTF_SOURCE_ENDED = -1,  // Utf16ToUtf8: a counted source ended (see there)
  UTF_INVALID = -2,       // Utf8ToUtf16: the text is not valid UTF-8; the output is ""
};

// Converts UTF-16 units until the terminator or, when sourceCount >= 0,
// until sourceCount units are used. A surrogate pair becomes one 4-byte
// character; an unpaired surrogate is encoded as its own value, so that any
// Windows name converts.
// Results:
//   0   everything including the terminator was written;
//   1-4 the first character that did not fit with a terminator after it
//       needed that many bytes (1 also when only the terminator was left);
//       the output holds the whole characters before it, terminated;
//   -1  a counted source was used up without a terminator (the output holds
//       all of it, terminated), or its last unit is a high surrogate (the
//       output holds the text before it).
// `outLength`, when given, receives the bytes written, terminator included
// (0 for size 0). A null destination or size 0 writes nothing and gives 1;
// a null source converts "".
int Utf16ToUtf8(char* destination, size_t size, const wchar_t* source, int sourceCount,
                size_t* outLength = nullptr);

// Utf16ToUtf8 over a terminated source.
int WideToUtf8(char* destination, size_t size, const wchar_t* text);

// Converts the terminated UTF-8 `text` into `capacity` UTF-16 units.
// Returns UTF_DONE, UTF_NO_ROOM (the output holds the whole characters that
// fit, terminated; a surrogate pair is never split) or UTF_INVALID (the
// output is ""). A null text converts "". Capacity 0 writes nothing and
// gives UTF_NO_ROOM.
int Utf8ToUtf16(wchar_t* destination, size_t capacity, const char* text);

// True when the counted `text` is valid UTF-8 by the strict rules above;
// NUL bytes count as characters. Otherwise false, with the offset of the
// first invalid sequence in `badOffset` when given.
bool IsValidUtf8(std::string_view text, size_t* badOffset = nullptr);

// Size of the AnsiToUtf8 destination.
constexpr size_t kAnsiToUtf8Size = 260;

// Converts a text in the system ANSI code page to UTF-8. Returns false (the
// destination then holds "") when the text does not fit whole or cannot be
// converted. A null text gives "" and true.
bool AnsiToUtf8(char (&destination)[kAnsiToUtf8Size], const char* text);

// A UTF-16 buffer for handing UTF-8 texts to wide Win32 calls. Up to
// kInlineUnits units live inside the object; larger capacities take a heap
// block that the buffer owns. Not copyable. One thread at a time.
class WideBuffer {
 public:
  static constexpr uint32_t kInlineUnits = 300;

  WideBuffer();
  ~WideBuffer();
  WideBuffer(const WideBuffer&) = delete;
  WideBuffer& operator=(const WideBuffer&) = delete;

  // Makes room for `capacity` units; the contents are not kept (the buffer
  // holds "" afterwards). Returns false when the heap block cannot be had;
  // the buffer then keeps its old storage.
  bool Resize(uint32_t capacity);

  // Resizes to the text's byte length + 1 units and converts the text.
  // Returns false (the buffer holds "") when the text is not valid UTF-8 or
  // the room cannot be had. A null text gives "".
  bool AssignUtf8(const char* text);

  wchar_t* Data() { return data_; }
  const wchar_t* Data() const { return data_; }
  uint32_t Capacity() const { return capacity_; }

 private:
  uint32_t capacity_;
  wchar_t* data_;
  wchar_t inline_[kInlineUnits];
};

}  // namespace String
}  // namespace Korvath
