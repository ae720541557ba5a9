/*
 * Asks Win32 for wide strings and hands them back as UTF-8 in the caller's buffer.
 */
#include "core/system/system_info.h"

#include "core/string/string.h"
#include "core/string/utf.h"
#include "core/base/win32.h"

#include <shlobj.h>

namespace Korvath {
namespace System {

char* GetComputerName(char* buffer) {
  if (!buffer) return nullptr;
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  // The buffer must really hold 256 bytes, since its size is not passed in.
  if (!GetComputerNameW(name, &n) || String::WideToUtf8(buffer, 256, name) != String::UTF_DONE)
    String::Copy(buffer, "<unknown>", 256);
  return buffer;
}

bool GetCommonAppDataPath(char* buffer, size_t size) {
  // This refusal leaves the buffer untouched, whereas the later failures make it an empty string.
  if (!buffer || size < MAX_PATH) return false;
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) {
    buffer[0] = 0;
    return false;
  }
  if (String::WideToUtf8(buffer, size, path) != String::UTF_DONE) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

}  // namespace System
}  // namespace Korvath
