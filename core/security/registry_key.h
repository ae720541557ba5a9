// Owner of an open registry key.
#pragma once

#include "core/base/win32.h"

namespace Korvath {
namespace Win32 {

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { Reset(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  HKEY get() const { return key_; }
  // For the out parameter of RegOpenKeyExW and RegCreateKeyExW; closes any
  // key held before.
  HKEY* Receive() {
    Reset();
    return &key_;
  }
  void Reset() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace Win32
}  // namespace Korvath
