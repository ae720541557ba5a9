// Helpers for UTF-8 paths in sized buffers. Either separator ('/' or '\')
// is accepted everywhere; operations that must choose one take the first
// separator used in the path.
//
// Operations that write a path never cut it: when the result does not fit,
// they fail and leave "" (or, where stated, the input unchanged). All
// functions are stateless and may be called from any thread.
#pragma once

#include <stddef.h>

namespace Korvath {
namespace Path {

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Pointer just after the last separator (the whole path when there is
// none); "" for null.
const char* GetFileName(const char* path);
char* GetFileName(char* path);

// Pointer to the last '.' of the file-name part, or one past it when
// `skipDot` is 1; the end of the path when the file-name part has no '.';
// "" for null.
const char* FindExtension(const char* path, int skipDot);
char* FindExtension(char* path, int skipDot);

// First separator; null when the path has none or is null.
const char* FindFirstSeparator(const char* path);
char* FindFirstSeparator(char* path);

// Last separator within the first n characters (never past the
// terminator); null when none, when the path is null or n <= 0.
const char* FindLastSeparator(const char* path, int n);
char* FindLastSeparator(char* path, int n);

// Splits into the directory part (the path through its last separator, ""
// when there is none) and the name part (GetFileName). Either buffer may be
// null. A null path writes "" into both. Returns false when a part does not
// fit its buffer; that buffer then holds "".
bool Split(const char* path, char* directory, size_t directorySize, char* name, size_t nameSize);

// Joins `base` and `relative` into `destination`: the base, a separator
// when the base is non-empty and lacks one, the relative part without its
// leading separators; then every separator takes the kind of the first one.
// `destination` may be `base`. Returns the destination, or null when the
// result does not fit (the destination then holds ""). Null parts count as
// "". The relative part is appended unchecked: callers that join names from
// outside must reject "..", drive letters and ':' themselves.
char* Combine(char* destination, size_t size, const char* base, const char* relative);

// Makes the text in `buffer` end with `separator` (0: the first separator
// used in the buffer, or '\' when it has none); a trailing separator of the
// other kind is replaced. Returns false, leaving the buffer unchanged, when
// the size is below 2 or the separator does not fit.
bool AddTrailingSeparator(char* buffer, size_t size, char separator);

// Removes one trailing separator in place, except the one of a drive root
// ("D:\" stays a root). Returns the length before removal (0 for null).
size_t RemoveTrailingSeparator(char* path);

// Copies `source` turning every separator after the first into the first
// one's kind. `source` and `destination` may be the same buffer. Returns the
// destination; null for a null destination, size 0, or a path that does not
// fit (the destination then holds ""). A null source gives "".
char* UnifySeparators(const char* source, char* destination, size_t size);

// Copies with every '\' turned into '/' (ToForwardSlashes) or every '/'
// into '\' (ToBackslashes); the same results as UnifySeparators.
char* ToForwardSlashes(const char* source, char* destination, size_t size);
char* ToBackslashes(const char* source, char* destination, size_t size);

// First occurrence of "/Apps/Gamvora/", compared case-insensitively; null
// when absent or the path is null. Only '/' separators match.
const char* FindAppsServiceDir(const char* path);
// Last occurrence of "/Apps/Gamvora" (no trailing slash), compared
// case-insensitively; null when absent or the path is null.
const char* FindLastAppsServiceDir(const char* path);

}  // namespace Path
}  // namespace Korvath
