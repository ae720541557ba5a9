// The running Windows version, as the system reports it. The seams of the
// core (process, clock, file layer) use it as their default.
#pragma once

#include "core/base/win32.h"

namespace Korvath {
namespace System {

// Major and minor version and platform id; false when the system cannot say.
bool ReadWindowsVersion(DWORD* major, DWORD* minor, DWORD* platformId);

}  // namespace System
}  // namespace Korvath
