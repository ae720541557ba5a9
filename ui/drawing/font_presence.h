// Whether a font face is installed on the system.
//
// Any thread (uses a screen device context of its own).
#pragma once

#include <string>

namespace ui {

// True when the system enumerates at least one font of the face (UTF-8)
// in any character set; false for an empty face or one longer than a
// face name can be.
bool IsFontInstalled(const std::string& face);

}  // namespace ui
