// UTF-8 to UTF-16 and back at the window's Win32 calls.
#pragma once

#include <string>

#include "core/string/utf.h"

namespace Bootstrapper {

// "" when `text` is not valid UTF-8.
inline std::wstring Wide(const std::string& text) {
  Korvath::String::WideBuffer buffer;
  if (!buffer.AssignUtf8(text.c_str())) return std::wstring();
  return buffer.Data();
}

// At most `size` - 1 bytes of UTF-8 (521 for paths).
inline std::string Narrow(const wchar_t* text, size_t size = 521) {
  std::string out(size, '\0');
  Korvath::String::WideToUtf8(&out[0], out.size(), text);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

}  // namespace Bootstrapper
