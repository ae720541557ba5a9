/*
 * Keeps one identifier per user in the registry and creates it on first demand. GetUserUuid reads
 * first; only a failed read or an empty text leads to a new UUID, which is then stored. Text is
 * narrow in memory and UTF-16 in the registry, so ReadUserUuid and StoreUserUuid convert, while
 * WriteUserUuid passes its bytes on as they are.
 */
#include "core/security/user_uuid.h"

#include <stdio.h>
#include <string.h>

#include "core/security/registry.h"
#include "core/string/utf.h"
#include "core/util/scoped_handle.h"
#include "core/base/win32.h"

#include <rpc.h>

namespace Korvath {
namespace Win32 {
namespace {

constexpr DWORD kUserUuidDataSize = 8192;
constexpr size_t kUuidTextLength = 36;

}  // namespace

bool CreateUuidString(char (&out)[kUuidBufferSize]) {
  UUID uuid;
  const RPC_STATUS status = UuidCreate(&uuid);
  // RPC_S_UUID_LOCAL_ONLY still delivers a UUID, though one guaranteed unique only on this
  // computer.
  if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) return false;
  RPC_CSTR text = nullptr;
  if (UuidToStringA(&uuid, &text) != RPC_S_OK || !text) return false;
  const char* p = reinterpret_cast<const char*>(text);
  const bool fits = strlen(p) == kUuidTextLength;
  if (fits) {
    // The bound is inclusive so that index 36, the terminator, is copied too.
    for (size_t i = 0; i <= kUuidTextLength; ++i) {
      const char c = p[i];
      out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  RpcStringFreeA(&text);
  return fits;
}

std::string GetUserUuid() {
  char uuid[kUuidBufferSize] = {};
  // A value that is neither REG_SZ nor REG_DWORD reads as true without touching `uuid`; the zero
  // fill makes it count as empty, so it is replaced.
  if (!ReadUserUuid(uuid) || uuid[0] == '\0') {
    if (!CreateUuidString(uuid)) return std::string();
    StoreUserUuid(uuid);
  }
  return uuid;
}

bool ReadUserUuid(char (&out)[kUuidBufferSize]) {
  // Zero-filled, so that data of any size reads as bounded text or number.
  static_assert(kUserUuidDataSize % sizeof(wchar_t) == 0, "whole units");
  wchar_t data[kUserUuidDataSize / sizeof(wchar_t)] = {};
  DWORD type = REG_DWORD;
  DWORD size = 0;
  if (!QueryMakerRegistryValue(kUserUuidSubKey, kUserUuidValue, &type, data, kUserUuidDataSize,
                               &size))
    return false;
  if (type == REG_SZ) {
    // Registry strings need not be terminated: convert only the stored units.
    String::Utf16ToUtf8(out, sizeof out, data, static_cast<int>(size / sizeof(wchar_t)));
  } else if (type == REG_DWORD) {
    DWORD value = 0;
    memcpy(&value, data, sizeof value);
    snprintf(out, sizeof out, "%lu", static_cast<unsigned long>(value));
  }
  return true;
}

bool StoreUserUuid(const char* text) {
  String::WideBuffer wide;
  if (!wide.AssignUtf8(text)) return false;
  // The terminator is counted: 36 characters make 37 units, or 74 bytes.
  const size_t units = wcslen(wide.Data()) + 1;
  return WriteUserUuid(wide.Data(), static_cast<unsigned long>(units * sizeof(wchar_t)));
}

bool WriteUserUuid(const wchar_t* data, unsigned long byteSize) {
  char path[kMakerKeyPathSize];
  String::WideBuffer widePath;
  // This is the error reported when the path cannot be built or converted, since no registry call
  // has run by then.
  LONG error = ERROR_FILENAME_EXCED_RANGE;
  if (BuildMakerKeyPath(kUserUuidSubKey, path) && widePath.AssignUtf8(path)) {
    Util::ScopedRegistryKey key;
    error = RegCreateKeyExW(HKEY_CURRENT_USER, widePath.Data(), 0, nullptr, 0,
                            KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, key.Receive(),
                            nullptr);
    if (error == ERROR_SUCCESS)
      error = RegSetValueExW(key.Get(), L"UserUUID", 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                             byteSize);
  }
  if (error != ERROR_SUCCESS) {
    // Set after `key` has gone out of scope, so that its destructor cannot disturb the error the
    // caller reads.
    SetLastError(static_cast<DWORD>(error));
    return false;
  }
  return true;
}

}  // namespace Win32
}  // namespace Korvath
