// Redirects HKEY_CURRENT_USER of the test process to a key of its own, so
// that test processes running at the same time never share registry values.
#pragma once

#include <string>

#include "core/base/win32.h"

namespace CoreTests {

class ScopedHkcuOverride {
 public:
  ScopedHkcuOverride() {
    static unsigned counter = 0;
    name_ = L"Software\\Voidmarch Tests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
    if (RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key_, nullptr) != ERROR_SUCCESS)
      key_ = nullptr;
    ok_ = key_ && RegOverridePredefKey(HKEY_CURRENT_USER, key_) == ERROR_SUCCESS;
  }
  ~ScopedHkcuOverride() {
    if (ok_) RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (key_) {
      RegDeleteTreeW(key_, nullptr);
      RegCloseKey(key_);
      RegDeleteKeyW(HKEY_CURRENT_USER, name_.c_str());
    }
  }
  ScopedHkcuOverride(const ScopedHkcuOverride&) = delete;
  ScopedHkcuOverride& operator=(const ScopedHkcuOverride&) = delete;

  bool ok() const { return ok_; }
  // The key that stands for HKEY_CURRENT_USER, opened directly.
  HKEY key() const { return key_; }

 private:
  std::wstring name_;
  HKEY key_ = nullptr;
  bool ok_ = false;
};

// Sets a raw value below HKEY_CURRENT_USER (through the override).
inline bool SetRawValue(const wchar_t* keyPath, const wchar_t* name, DWORD type, const void* data,
                        DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok =
      RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// Reads a raw value below `root`; false when absent.
inline bool GetRawValue(HKEY root, const wchar_t* keyPath, const wchar_t* name, DWORD* type,
                        std::wstring* data, DWORD* size) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  wchar_t buffer[4096] = {};
  DWORD bytes = sizeof buffer - sizeof(wchar_t);
  const bool ok = RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(buffer),
                                   &bytes) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (ok) {
    if (size) *size = bytes;
    if (data) data->assign(buffer, bytes / sizeof(wchar_t));
  }
  return ok;
}

}  // namespace CoreTests
