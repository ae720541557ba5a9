/*
 * Scans paths for their parts and rewrites them in buffers the caller sizes, without allocating.
 * The finders return pointers into the caller's text, so a result lasts only as long as that text.
 * GetFileName supplies the point at which Split divides a path and the range that FindExtension
 * searches. Combine copies the base, has AddTrailingSeparator close it, appends the relative part
 * and then runs UnifySeparators over its own output; the separator conversions all end in
 * CopyMapped.
 */
#include "core/string/path.h"

#include <string.h>

#include "core/string/ascii.h"
#include "core/string/string.h"

namespace Korvath {
namespace Path {
namespace {

constexpr const char kAppsServiceDir[] = "/Apps/Gamvora/";
// Without the closing slash this matches a path that ends at the folder, but also a longer name
// that starts the same way, such as "/Apps/Gamvora2".
constexpr const char kAppsServiceDirNoSlash[] = "/Apps/Gamvora";

// Tries the pattern at each position of the text. EqualNoCaseN stops at the first difference, so a
// tail shorter than the pattern fails at its terminator and nothing past it is read.
const char* FindNoCase(const char* text, const char* pattern, bool last) {
  if (!text) return nullptr;
  size_t patternLength = strlen(pattern);
  const char* found = nullptr;
  for (const char* p = text; *p; ++p) {
    if (String::EqualNoCaseN(p, pattern, patternLength)) {
      if (!last) return p;
      found = p;
    }
  }
  return found;
}

// Copies `source` into `destination`, mapping every separator through
// `map` (0 keeps it). Fails with "" when it does not fit. In-place safe:
// each byte is read before it is written.
char* CopyMapped(const char* source, char* destination, size_t size, char map) {
  if (!destination || size == 0) return nullptr;
  if (!source) source = "";
  size_t length = strlen(source);
  if (length >= size) {
    destination[0] = 0;
    return nullptr;
  }
  for (size_t i = 0; i < length; ++i) {
    char c = source[i];
    destination[i] = (map && IsSeparator(c)) ? map : c;
  }
  destination[length] = 0;
  return destination;
}

}  // namespace

const char* GetFileName(const char* path) {
  if (!path) return "";
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (IsSeparator(*p)) name = p + 1;
  }
  return name;
}

char* GetFileName(char* path) {
  return path ? const_cast<char*>(GetFileName(static_cast<const char*>(path)))
              : const_cast<char*>("");
}

const char* FindExtension(const char* path, int skipDot) {
  if (!path) return "";
  const char* name = GetFileName(path);
  // Searching from the file name on keeps the dot of "dir.old/file" from counting as an extension.
  const char* dot = strrchr(name, '.');
  if (!dot) return name + strlen(name);
  return skipDot ? dot + 1 : dot;
}

char* FindExtension(char* path, int skipDot) {
  return path ? const_cast<char*>(FindExtension(static_cast<const char*>(path), skipDot))
              : const_cast<char*>("");
}

const char* FindFirstSeparator(const char* path) {
  if (!path) return nullptr;
  for (const char* p = path; *p; ++p) {
    if (IsSeparator(*p)) return p;
  }
  return nullptr;
}

char* FindFirstSeparator(char* path) {
  return const_cast<char*>(FindFirstSeparator(static_cast<const char*>(path)));
}

const char* FindLastSeparator(const char* path, int n) {
  if (!path || n <= 0) return nullptr;
  const char* found = nullptr;
  // The count is tested before the character, so a text with no terminator in its first n
  // characters is not read beyond them.
  for (int i = 0; i < n && path[i]; ++i) {
    if (IsSeparator(path[i])) found = path + i;
  }
  return found;
}

char* FindLastSeparator(char* path, int n) {
  return const_cast<char*>(FindLastSeparator(static_cast<const char*>(path), n));
}

bool Split(const char* path, char* directory, size_t directorySize, char* name, size_t nameSize) {
  if (!path) path = "";
  const char* fileName = GetFileName(path);
  size_t directoryLength = static_cast<size_t>(fileName - path);
  size_t nameLength = strlen(fileName);
  bool ok = true;
  // The name is written first: `directory` may alias the path.
  if (name && nameSize) {
    if (nameLength < nameSize) {
      memmove(name, fileName, nameLength + 1);
    } else {
      name[0] = 0;
      ok = false;
    }
  }
  if (directory && directorySize) {
    if (directoryLength < directorySize) {
      memmove(directory, path, directoryLength);
      // When `directory` is the path itself, this zero lands on the first character of the name,
      // which is why the name must already be copied.
      directory[directoryLength] = 0;
    } else {
      directory[0] = 0;
      ok = false;
    }
  }
  return ok;
}

char* Combine(char* destination, size_t size, const char* base, const char* relative) {
  if (!destination || size == 0) return nullptr;
  if (!base) base = "";
  if (!relative) relative = "";
  size_t baseLength = strlen(base);
  if (baseLength >= size) {
    destination[0] = 0;
    return nullptr;
  }
  if (destination != base) memmove(destination, base, baseLength + 1);
  // An empty base gets no separator, so joining "" and "a/b" stays "a/b" rather than becoming
  // rooted.
  if (baseLength > 0 && !AddTrailingSeparator(destination, size, 0)) {
    destination[0] = 0;
    return nullptr;
  }
  while (IsSeparator(*relative)) ++relative;
  size_t length = strlen(destination);
  size_t relativeLength = strlen(relative);
  // `length` includes the separator: "C:\Games\" is 9 and "data" is 4, so the 13 characters need a
  // size of at least 14.
  if (length + relativeLength >= size) {
    destination[0] = 0;
    return nullptr;
  }
  memcpy(destination + length, relative, relativeLength + 1);
  UnifySeparators(destination, destination, size);
  return destination;
}

bool AddTrailingSeparator(char* buffer, size_t size, char separator) {
  if (!buffer || size < 2) return false;
  size_t length = strnlen(buffer, size);
  // No terminator was found within the size; leaving here keeps the unbounded scan in
  // FindFirstSeparator from running past the buffer.
  if (length == size) return false;
  if (separator == 0) {
    const char* first = FindFirstSeparator(buffer);
    separator = first ? *first : '\\';
  }
  // Replacing needs no room, so this succeeds even in a full buffer.
  if (length > 0 && IsSeparator(buffer[length - 1])) {
    buffer[length - 1] = separator;
    return true;
  }
  if (length + 2 > size) return false;
  buffer[length] = separator;
  buffer[length + 1] = 0;
  return true;
}

size_t RemoveTrailingSeparator(char* path) {
  if (!path) return 0;
  size_t length = strlen(path);
  if (length == 0 || !IsSeparator(path[length - 1])) return length;
  // "D:\" names the root; "D:" would name the drive's current folder.
  if (length == 3 && path[1] == ':') return length;
  path[length - 1] = 0;
  return length;
}

char* UnifySeparators(const char* source, char* destination, size_t size) {
  if (!destination || size == 0) return nullptr;
  const char* first = FindFirstSeparator(source);
  return CopyMapped(source, destination, size, first ? *first : 0);
}

char* ToForwardSlashes(const char* source, char* destination, size_t size) {
  return CopyMapped(source, destination, size, '/');
}

char* ToBackslashes(const char* source, char* destination, size_t size) {
  return CopyMapped(source, destination, size, '\\');
}

const char* FindAppsServiceDir(const char* path) {
  return FindNoCase(path, kAppsServiceDir, false);
}

const char* FindLastAppsServiceDir(const char* path) {
  return FindNoCase(path, kAppsServiceDirNoSlash, true);
}

}  // namespace Path
}  // namespace Korvath
