/*
 * Reads and writes the maker's values in the current user's registry, turning UTF-8 arguments into
 * UTF-16 on the way. Both readers open the key through OpenMakerKey and fetch through
 * ReadRegistryValueData, which also closes the key; the writer tries the same open first and
 * creates the key when that fails. Paths come from BuildMakerKeyPath, so one length limit holds
 * for reads and writes. The helpers pass registry codes; the public functions reduce them to a
 * bool, and QueryMakerRegistryValue also hands the code on as the thread's last error.
 */
#include "core/security/registry.h"

#include <string.h>

#include "core/string/string.h"
#include "core/string/utf.h"
#include "core/util/scoped_handle.h"

namespace Korvath {
namespace Win32 {
namespace {

// The read buffer of the string values: room for 511 units and a last unit
// that stays zero, so the text is always terminated.
constexpr DWORD kStringBufferUnits = 512;
constexpr DWORD kStringBufferBytes = kStringBufferUnits * sizeof(wchar_t);

// Opens the maker's key + `subKey` with `access`. Returns the registry error.
LONG OpenMakerKey(const char* subKey, REGSAM access, Util::ScopedRegistryKey& key) {
  char path[kMakerKeyPathSize];
  String::WideBuffer widePath;
  if (!BuildMakerKeyPath(subKey, path)) return ERROR_FILENAME_EXCED_RANGE;
  if (!widePath.AssignUtf8(path)) return ERROR_INVALID_NAME;
  return RegOpenKeyExW(HKEY_CURRENT_USER, widePath.Data(), 0, access, key.Receive());
}

// Queries `valueName` of an open key; the key is closed afterwards.
LONG ReadRegistryValueData(Util::ScopedRegistryKey& key, const char* valueName, DWORD* type,
                           void* data, DWORD bufferSize, DWORD* dataSize) {
  String::WideBuffer wideName;
  // Remains the result when the name does not convert; the registry is then not asked.
  LONG error = ERROR_INVALID_NAME;
  if (wideName.AssignUtf8(valueName)) {
    *type = REG_DWORD;
    DWORD size = bufferSize;
    error = RegQueryValueExW(key.Get(), wideName.Data(), nullptr, type, static_cast<BYTE*>(data),
                             &size);
    if (error == ERROR_SUCCESS && dataSize) *dataSize = size;
  }
  // Closing here leaves no key to close after QueryMakerRegistryValue has set the last error.
  key.Reset();
  return error;
}

}  // namespace

bool BuildMakerKeyPath(const char* subKey, char (&out)[kMakerKeyPathSize]) {
  const size_t rootLength = sizeof kMakerKeyRoot - 1;
  const size_t subLength = String::Length(subKey);
  // `>=` keeps a place for the terminator: the root takes 23 characters, so a sub key of 236 fits
  // (259 + 1 = 260) and one of 237 fails.
  if (rootLength + subLength >= kMakerKeyPathSize) {
    out[0] = '\0';
    return false;
  }
  memcpy(out, kMakerKeyRoot, rootLength);
  if (subLength) memcpy(out + rootLength, subKey, subLength);
  out[rootLength + subLength] = '\0';
  return true;
}

bool QueryMakerRegistryValue(const char* subKey, const char* valueName, DWORD* type, void* data,
                             DWORD bufferSize, DWORD* dataSize) {
  Util::ScopedRegistryKey key;
  LONG error = OpenMakerKey(subKey, KEY_READ, key);
  if (error == ERROR_SUCCESS)
    error = ReadRegistryValueData(key, valueName, type, data, bufferSize, dataSize);
  if (error != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(error));
    return false;
  }
  return true;
}

bool WriteMakerRegistryString(const char* subKey, const char* valueName, const char* value) {
  String::WideBuffer wideName;
  String::WideBuffer wideValue;
  // Both texts convert before a key is touched, so a bad name or value cannot leave a new, empty
  // key behind.
  if (!wideName.AssignUtf8(valueName) || !wideValue.AssignUtf8(value)) return false;

  Util::ScopedRegistryKey key;
  if (OpenMakerKey(subKey, KEY_WRITE, key) != ERROR_SUCCESS) {
    char path[kMakerKeyPathSize];
    String::WideBuffer widePath;
    // A path that was too long for OpenMakerKey fails again here, before anything is created.
    if (!BuildMakerKeyPath(subKey, path) || !widePath.AssignUtf8(path)) return false;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, widePath.Data(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr) != ERROR_SUCCESS)
      return false;
  }
  // Counts bytes, not units: "enUS" gives 4 * 2 = 8.
  const DWORD bytes = static_cast<DWORD>(wcslen(wideValue.Data()) * sizeof(wchar_t));
  return RegSetValueExW(key.Get(), wideName.Data(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(wideValue.Data()), bytes) == ERROR_SUCCESS;
}

bool ReadMakerRegistryString(const char* subKey, const char* valueName, std::string& out) {
  Util::ScopedRegistryKey key;
  if (OpenMakerKey(subKey, KEY_READ, key) != ERROR_SUCCESS) return false;
  wchar_t data[kStringBufferUnits] = {};
  DWORD type = REG_DWORD;
  DWORD size = 0;
  // Offers 1022 of the 1024 bytes. The last unit keeps its zero from the initializer and ends a
  // value stored without a terminator.
  if (ReadRegistryValueData(key, valueName, &type, data, kStringBufferBytes - sizeof(wchar_t),
                            &size) != ERROR_SUCCESS)
    return false;
  // Up to 511 units, each at most 3 UTF-8 bytes (a pair gives 4 for 2).
  char text[kStringBufferUnits * 3 + 1];
  String::WideToUtf8(text, sizeof text, data);
  out = text;
  return true;
}

}  // namespace Win32
}  // namespace Korvath
