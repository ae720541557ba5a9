#include "ui/app/free_space.h"

#include "core/system/win32.h"
#include "ui/app/wide_text.h"

namespace Bootstrapper {

uint64_t GetFreeSpaceForPath(const std::string& path) {
  std::string folder = path;
  while (!folder.empty()) {
    const std::wstring wide = Wide(folder);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ULARGE_INTEGER available;
      if (GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr))
        return available.QuadPart;
      return 0;
    }
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    const size_t cut = folder.find_last_of("\\/");
    if (cut == std::string::npos) break;
    folder.resize(cut + 1);  // keeps a drive root's separator
  }
  return 0;
}

}  // namespace Bootstrapper
