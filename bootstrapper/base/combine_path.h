// The setup core's path join.
#pragma once

#include <string>

namespace Bootstrapper {

// The first path and the second joined with one separator between them
// (Korvath::Path::Combine into 261 bytes); empty when the result is longer
// than 260 bytes.
std::string CombinePath(const std::string& first, const std::string& second);

}  // namespace Bootstrapper
