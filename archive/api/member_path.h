// Member names turned into disk paths. Names come from archives and are not
// trusted: they must stay inside the folder they are joined to.
#pragma once

#include <cstddef>

namespace System_TFile {

// Whether `name` is safe below a folder: not empty, strict UTF-8, relative
// (no leading separator, no drive), no ':' or control character, no empty
// component (a trailing separator) and no component ending in '.' or ' '
// (so no "." or ".." however Windows trims it); the same holds for the name
// as an ANSI reader gets it (the system code page with best fit), which has
// no separator the name lacks.
bool IsSafeMemberName(const char* name);

// Joins `folder` (absolute) and the safe member name `name` into `out`
// (`size` bytes, '\' separators) and checks that the absolute result lies
// inside the folder. False for an unsafe name or a path that does not fit.
bool JoinMemberPath(const char* folder, const char* name, char* out, size_t size);

}  // namespace System_TFile
