/*
 * Joins two paths in a fixed stack buffer, whose 261 bytes hold 260 characters and the terminator.
 */
#include "bootstrapper/base/combine_path.h"

#include "core/string/path.h"

namespace Bootstrapper {

std::string CombinePath(const std::string& first, const std::string& second) {
  char buffer[261];
  if (!Korvath::Path::Combine(buffer, sizeof buffer, first.c_str(), second.c_str()))
    return std::string();
  return buffer;
}

}  // namespace Bootstrapper
