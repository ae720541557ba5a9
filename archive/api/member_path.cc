#include "archive/api/member_path.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/file/file.h"
#include "core/string/string.h"
#include "core/string/utf.h"

namespace System_TFile {

bool IsSafeMemberName(const char* name) {
  if (!name || !*name) return false;
  std::vector<wchar_t> wide(std::strlen(name) + 1);
  if (Korvath::String::Utf8ToUtf16(wide.data(), wide.size(), name) != Korvath::String::UTF_DONE) return false;
  if (name[0] == '\\' || name[0] == '/') return false;
  const char* component = name;
  for (const char* p = name;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c != 0 && c < 0x20) return false;
    if (c == ':') return false;
    if (c == 0 || c == '\\' || c == '/') {
      const size_t length = static_cast<size_t>(p - component);
      if (length == 0 && c != 0) return false;  // "a\\b" or a trailing separator mid-name
      if ((length == 1 && component[0] == '.') || (length == 2 && component[0] == '.' && component[1] == '.'))
        return false;
      if (c == 0) break;
      component = p + 1;
    }
  }
  return true;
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
  if (absolute.size() <= base.size() || !Korvath::String::EqualNoCaseN(absolute.c_str(), base.c_str(), base.size()))
    return false;
  if (absolute.size() + 1 > size) return false;
  std::memcpy(out, absolute.c_str(), absolute.size() + 1);
  return true;
}

}  // namespace System_TFile
