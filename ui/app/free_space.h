// Free space for an install path that may not exist yet.
#pragma once

#include <cstdint>
#include <string>

namespace Bootstrapper {

// The free bytes (for the caller) of the volume of the nearest existing
// folder of `path`, walking up one component at a time; 0 when none exists.
// Any thread.
uint64_t GetFreeSpaceForPath(const std::string& path);

}  // namespace Bootstrapper
