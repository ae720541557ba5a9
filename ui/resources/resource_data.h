// Read-only access to the resources linked into a module.
//
// Any thread; resources stay mapped for the life of the module.
#pragma once

#include <cstddef>

#include "core/base/win32.h"

namespace ui {

// The bytes of the resource `name` of type `type` (UTF-8) in `module` (null:
// the program). Names match without regard to case. False, with a null
// `data` and a `size` of 0, when the resource is missing.
bool LoadResourceData(HMODULE module, const wchar_t* name, const char* type, const void** data,
                      size_t* size);

}  // namespace ui
