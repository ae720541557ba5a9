// Reading a whole file through the core file API.
#pragma once

#include <string>

namespace Bootstrapper {

// The whole file at `path` (UTF-8), or false when it cannot be opened or
// read. An empty file reads as an empty text.
bool ReadWholeFile(const std::string& path, std::string* text);

}  // namespace Bootstrapper
