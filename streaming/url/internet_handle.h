// Owns one WinINet handle and closes it with InternetCloseHandle.
#pragma once

#include "core/base/win32.h"

#include <wininet.h>

namespace Korvath {
namespace URL {

class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() { Close(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;

  HINTERNET Get() const { return handle_; }
  bool IsValid() const { return handle_ != nullptr; }
  void Reset(HINTERNET handle = nullptr) {
    Close();
    handle_ = handle;
  }
  HINTERNET Release() {
    HINTERNET handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  // False when there was a handle and closing it failed.
  bool Close() {
    HINTERNET handle = Release();
    return !handle || InternetCloseHandle(handle);
  }

 private:
  HINTERNET handle_ = nullptr;
};

}  // namespace URL
}  // namespace Korvath
