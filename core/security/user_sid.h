// The string SID (S-1-5-21-...) of a process's user. Stateless; any thread.
#pragma once

#include <stdint.h>

#include <string>

namespace Korvath {
namespace Win32 {

// Reads the user of process `processId`'s token into `out`. Returns true only
// when the string was produced; `out` is unchanged otherwise. Every handle and
// block is released on every path.
bool GetProcessUserSid(uint32_t processId, std::string& out);

// The SID string of the current process's user; "" on failure.
std::string GetCurrentUserSid();

}  // namespace Win32
}  // namespace Korvath
