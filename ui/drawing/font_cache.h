// The process-wide cache of interface fonts.
#pragma once

#include <string>

#include "core/base/win32.h"

namespace ui {

// The font of `face` (UTF-8) whose character height is |size| pixels, normal
// weight, created on first use and kept for the life of the process (the
// cache owns it; never delete it). Null when the font cannot be created;
// GDI then draws with the context's default font. GUI thread.
HFONT GetFont(const std::string& face, float size);

}  // namespace ui
