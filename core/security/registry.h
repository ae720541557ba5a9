// The maker's registry values under HKEY_CURRENT_USER
// "Software\Korvath Works\<sub key>". Key paths, value names and string
// values are UTF-8; they reach the wide registry API converted to UTF-16, so
// values written by any program of the maker read back the same. Stateless;
// any thread. Nothing here logs.
#pragma once

#include <stddef.h>

#include <string>

#include "core/base/win32.h"

namespace Korvath {
namespace Win32 {

// The maker's root key below HKEY_CURRENT_USER.
constexpr char kMakerKeyRoot[] = "Software\\Korvath Works\\";
// Room for a joined key path, terminator included.
constexpr size_t kMakerKeyPathSize = 260;

// Writes kMakerKeyRoot + `subKey` into `out`. A path that does not fit is
// never cut: the result is then false and `out` holds "". A null sub key
// counts as "".
bool BuildMakerKeyPath(const char* subKey, char (&out)[kMakerKeyPathSize]);

// Reads the value `valueName` of the maker's key + `subKey` into `data`
// (room `bufferSize` bytes). `type` is preset to REG_DWORD, then receives the
// value's type; `dataSize` receives the bytes stored. On failure (no key, no
// value, too little room, a path that does not fit) returns false and sets
// the thread's last error to the registry error.
bool QueryMakerRegistryValue(const char* subKey, const char* valueName, DWORD* type, void* data,
                             DWORD bufferSize, DWORD* dataSize);

// Sets `valueName` = `value` as REG_SZ (the UTF-16 text without a
// terminator) under the maker's key + `subKey`, creating the key when it
// cannot be opened. Returns whether the value was written; callers of the
// setup ignore failures.
bool WriteMakerRegistryString(const char* subKey, const char* valueName, const char* value);

// Reads the string value `valueName` of the maker's key + `subKey` (at most
// 511 UTF-16 units as stored, terminator included) into `out` as UTF-8, up
// to its first NUL. Returns false, leaving `out` unchanged, when the key or
// value cannot be read or the value is longer.
bool ReadMakerRegistryString(const char* subKey, const char* valueName, std::string& out);

}  // namespace Win32
}  // namespace Korvath
