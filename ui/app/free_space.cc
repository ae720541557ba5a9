/*
 * Strips components off a path until one is a directory, then asks for the free space there.
 */
#include "ui/app/free_space.h"

#include "core/file/file.h"

namespace Bootstrapper {

uint64_t GetFreeSpaceForPath(const std::string& path) {
  std::string folder = path;
  while (!folder.empty()) {
    if (Korvath::File::IsDirectory(folder.c_str()))
      return Korvath::File::GetFreeSpace(folder.c_str());
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    const size_t cut = folder.find_last_of("\\/");
    // A missing "C:\" is stripped to "C:", which has no separator, so the walk ends with 0 instead
    // of looping.
    if (cut == std::string::npos) break;
    folder.resize(cut + 1);  // keeps a drive root's separator
  }
  return 0;
}

}  // namespace Bootstrapper
