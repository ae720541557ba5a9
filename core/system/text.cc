/*
 * Converts whole strings through a temporary buffer sized for the longest possible result.
 */
#include "core/system/text.h"

#include <cwchar>
#include <vector>

#include "core/string/utf.h"

namespace Korvath {
namespace System {

std::string ToUtf8(const wchar_t* text, size_t count) {
  if (!text || count == 0) return std::string();
  // At most 3 bytes per unit (a pair of units makes 4), plus the terminator.
  std::vector<char> buffer(count * 3 + 1);
  size_t written = 0;
  String::Utf16ToUtf8(buffer.data(), buffer.size(), text, static_cast<int>(count), &written);
  // The count written includes the terminator, hence the minus one; zero must not wrap around.
  return std::string(buffer.data(), written ? written - 1 : 0);
}

std::string ToUtf8(const std::wstring& text) { return ToUtf8(text.data(), text.size()); }

std::string ToUtf8(const wchar_t* text) {
  return text ? ToUtf8(text, std::wcslen(text)) : std::string();
}

bool ToUtf16(const std::string& text, std::wstring* out) {
  out->clear();
  // No UTF-8 byte yields more than one unit: four bytes make two.
  std::vector<wchar_t> buffer(text.size() + 1);
  // An embedded NUL would end c_str() early and silently drop the rest.
  if (text.find('\0') != std::string::npos ||
      String::Utf8ToUtf16(buffer.data(), buffer.size(), text.c_str()) != String::UTF_DONE)
    return false;
  out->assign(buffer.data());
  return true;
}

}  // namespace System
}  // namespace Korvath
