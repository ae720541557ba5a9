#include "archive/api/member_path.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/file/file.h"
#include "core/base/win32.h"
#include "core/string/string.h"
#include "core/string/utf.h"

namespace System_TFile {

namespace {

// The component rules of a relative path: no control character or ':', no
// empty component (a doubled or trailing separator), and no component that
// Windows would shorten to another name or to "." or "..": one that ends in
// '.' or ' '.
bool IsSafeRelativePath(const char* path) {
  if (path[0] == '\\' || path[0] == '/') return false;
  const char* component = path;
  for (const char* p = path;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c != 0 && c < 0x20) return false;
    if (c == ':') return false;
    if (c == 0 || c == '\\' || c == '/') {
      const size_t length = static_cast<size_t>(p - component);
      if (length == 0) return false;
      if (component[length - 1] == '.' || component[length - 1] == ' ') return false;
      if (c == 0) break;
      component = p + 1;
    }
  }
  return true;
}

// The name as a program that lists the folder with the ANSI calls gets it:
// each character through the system code page, best fit allowed. Characters
// that become one ASCII byte count as that byte; the others (several bytes,
// or none) as a letter, since a reader that knows the code page steps over
// their trail bytes.
std::string AnsiForm(const std::vector<wchar_t>& wide) {
  std::string out;
  for (size_t i = 0; i < wide.size() && wide[i] != 0; ++i) {
    if (wide[i] < 0x80) {
      out += static_cast<char>(wide[i]);
      continue;
    }
    const int units = (wide[i] >= 0xD800 && wide[i] < 0xDC00 && i + 1 < wide.size()) ? 2 : 1;
    char bytes[8];
    const int n =
        WideCharToMultiByte(CP_ACP, 0, &wide[i], units, bytes, sizeof bytes, nullptr, nullptr);
    out += (n == 1 && static_cast<unsigned char>(bytes[0]) < 0x80) ? bytes[0] : 'x';
    i += units - 1;
  }
  return out;
}

}  // namespace

bool IsSafeMemberName(const char* name) {
  if (!name || !*name) return false;
  std::vector<wchar_t> wide(std::strlen(name) + 1);
  if (Korvath::String::Utf8ToUtf16(wide.data(), wide.size(), name) != Korvath::String::UTF_DONE)
    return false;
  if (!IsSafeRelativePath(name)) return false;
  // A character that an ANSI reader gets as a separator or a drive's ':'
  // adds a path the wide name does not have; one that it gets as '.' or ' '
  // must not make a component the rules above refuse.
  const std::string ansi = AnsiForm(wide);
  size_t separators = 0, ansiSeparators = 0;
  for (const char* p = name; *p; ++p) separators += (*p == '\\' || *p == '/');
  for (char c : ansi) ansiSeparators += (c == '\\' || c == '/');
  return separators == ansiSeparators && IsSafeRelativePath(ansi.c_str());
}

bool JoinMemberPath(const char* folder, const char* name, char* out, size_t size) {
  if (!folder || !IsSafeMemberName(name)) return false;
  std::string joined = folder;
  for (char& c : joined)
    if (c == '/') c = '\\';
  if (!joined.empty() && joined.back() != '\\') joined += '\\';
  const size_t folderLength = joined.size();
  joined += name;
  for (char& c : joined)
    if (c == '/') c = '\\';
  std::string absolute = Korvath::File::GetAbsolutePath(joined.c_str());
  for (char& c : absolute)
    if (c == '/') c = '\\';
  std::string base = Korvath::File::GetAbsolutePath(joined.substr(0, folderLength).c_str());
  for (char& c : base)
    if (c == '/') c = '\\';
  if (absolute.empty() || base.empty()) return false;
  if (base.back() != '\\') base += '\\';
  if (absolute.size() <= base.size() ||
      !Korvath::String::EqualNoCaseN(absolute.c_str(), base.c_str(), base.size()))
    return false;
  if (absolute.size() + 1 > size) return false;
  std::memcpy(out, absolute.c_str(), absolute.size() + 1);
  return true;
}

}  // namespace System_TFile
