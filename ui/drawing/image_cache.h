// The process-wide cache of interface images decoded from the program's
// "PNG" resources.
#pragma once

#include <string>

#include "core/base/win32.h"

namespace ui {

// The image of the resource `name` (UTF-8, matched without regard to case)
// of type "PNG", decoded once and kept for the life of the process (the
// cache owns it). None when there is no such resource (searched again next
// time) or when it does not decode (remembered). GUI thread, though the
// cache takes its own lock.
HBITMAP LoadImage(const std::string& name);

}  // namespace ui
