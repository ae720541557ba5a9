// COM (with OLE, which the folder dialogs need) on the calling thread for one
// scope. Nested scopes on one thread are counted by the system.
#pragma once

#include "core/base/win32.h"
#include <ole2.h>

namespace Bootstrapper {

class ComScope {
 public:
  ComScope() : result_(OleInitialize(nullptr)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) OleUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool Ok() const { return SUCCEEDED(result_); }

 private:
  HRESULT result_;
};

// Releases a COM interface with the holder.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** Out() {
    Reset();
    return &p_;
  }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace Bootstrapper
