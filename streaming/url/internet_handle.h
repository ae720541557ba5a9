// Owns one WinINet handle and closes it with InternetCloseHandle.
#pragma once

#include "core/base/win32.h"
#include "core/util/scoped_handle.h"

#include <wininet.h>

namespace Korvath {
namespace URL {

struct InternetHandleTraits {
  using Handle = HINTERNET;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static bool Close(Handle handle) { return InternetCloseHandle(handle) != FALSE; }
};
using InternetHandle = Util::UniqueHandle<InternetHandleTraits>;

}  // namespace URL
}  // namespace Korvath
