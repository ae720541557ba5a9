// One owner for every kind of handle: a template over a traits class that
// names the handle type, its empty value, what counts as valid and how it is
// closed. The kinds of the Win32 kernel live here; libraries above core add
// their own traits (WinINet, WinHTTP, GDI, curl) beside their users.
#pragma once

#include "core/base/win32.h"

namespace Korvath {
namespace Util {

// Traits: `Handle`, `static Handle Null()`, `static bool IsValid(Handle)` and
// `static bool Close(Handle)` (false when closing failed).
template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  ~UniqueHandle() { Close(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Detach()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }

  Handle Get() const { return handle_; }
  bool IsValid() const { return Traits::IsValid(handle_); }
  explicit operator bool() const { return IsValid(); }

  // Closes the current handle and owns `handle`.
  void Reset(Handle handle = Traits::Null()) {
    Close();
    handle_ = handle;
  }
  // Gives up ownership without closing.
  Handle Detach() {
    Handle handle = handle_;
    handle_ = Traits::Null();
    return handle;
  }
  // For an out parameter of a creating call; closes any handle held before.
  Handle* Receive() {
    Close();
    return &handle_;
  }
  // Closes now; false when there was a valid handle and closing it failed.
  bool Close() {
    const Handle handle = Detach();
    return !Traits::IsValid(handle) || Traits::Close(handle);
  }

 private:
  Handle handle_ = Traits::Null();
};

// Events, processes, threads, tokens and files: both null and
// INVALID_HANDLE_VALUE mean "no handle", since Win32 returns either.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle handle) { return handle && handle != INVALID_HANDLE_VALUE; }
  static bool Close(Handle handle) { return CloseHandle(handle) != 0; }
};
using ScopedHandle = UniqueHandle<KernelHandleTraits>;

struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle key) { return key != nullptr; }
  static bool Close(Handle key) { return RegCloseKey(key) == ERROR_SUCCESS; }
};
using ScopedRegistryKey = UniqueHandle<RegistryKeyTraits>;

// The service control manager and its services.
struct ServiceHandleTraits {
  using Handle = SC_HANDLE;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle service) { return service != nullptr; }
  static bool Close(Handle service) { return CloseServiceHandle(service) != 0; }
};
using ScopedServiceHandle = UniqueHandle<ServiceHandleTraits>;

// Memory that a Win32 call allocated with LocalAlloc (ACLs, security
// descriptors, SID strings, FormatMessage buffers), held as the pointer type
// the call hands out.
template <typename Pointer>
struct LocalPointerTraits {
  using Handle = Pointer;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle memory) { return memory != nullptr; }
  static bool Close(Handle memory) { return LocalFree(memory) == nullptr; }
};
struct LocalMemoryTraits : LocalPointerTraits<HLOCAL> {};
using ScopedLocalMemory = UniqueHandle<LocalMemoryTraits>;
template <typename T>
using ScopedLocalPointer = UniqueHandle<LocalPointerTraits<T*>>;

}  // namespace Util
}  // namespace Korvath
