// Owns one Win32 handle (events, process tokens) and closes it.
#pragma once

#include "core/system/win32.h"

namespace Korvath {
namespace Util {

class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { Close(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Detach()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }

  HANDLE Get() const { return handle_; }
  bool IsValid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
  // Closes the current handle and owns `handle`.
  void Reset(HANDLE handle = nullptr) {
    Close();
    handle_ = handle;
  }
  HANDLE Detach() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  void Close() {
    if (IsValid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

  HANDLE handle_ = nullptr;
};

}  // namespace Util
}  // namespace Korvath
