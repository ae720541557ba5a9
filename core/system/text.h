// Whole-text conversions between UTF-8 strings and the UTF-16 of Win32 calls.
#pragma once

#include <string>

namespace Korvath {
namespace System {

// UTF-16 to UTF-8; an unpaired surrogate is encoded as its own value, so that
// any Windows name converts.
std::string ToUtf8(const wchar_t* text, size_t count);
std::string ToUtf8(const std::wstring& text);
std::string ToUtf8(const wchar_t* text);  // terminated; null gives ""

// Strict UTF-8 to UTF-16: false (and `out` empty) when the text is not valid UTF-8.
bool ToUtf16(const std::string& text, std::wstring* out);

}  // namespace System
}  // namespace Korvath
