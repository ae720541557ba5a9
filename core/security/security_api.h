// The platform calls behind the elevation and file-access helpers, as one
// table of function pointers. It defaults to the real Win32 functions; tests
// swap it with Util::ScopedOverride to play administrators, standard users,
// missing services and denied access, which the machine cannot vary.
#pragma once

#include "core/base/win32.h"
#include "core/util/scoped_handle.h"

#include <aclapi.h>
#include <winsvc.h>

namespace Korvath {
namespace Win32 {

struct SecurityApi {
  // Modules resolved at run time (shell32's administrator test, ntdll's
  // elevation flags).
  decltype(&::LoadLibraryW) LoadLibraryW;
  decltype(&::FreeLibrary) FreeLibrary;
  decltype(&::GetModuleHandleW) GetModuleHandleW;
  decltype(&::GetProcAddress) GetProcAddress;

  // Service control manager.
  decltype(&::OpenSCManagerW) OpenSCManagerW;
  decltype(&::OpenServiceW) OpenServiceW;
  decltype(&::QueryServiceConfigW) QueryServiceConfigW;
  decltype(&::CloseServiceHandle) CloseServiceHandle;

  // Tokens.
  decltype(&::OpenThreadToken) OpenThreadToken;
  decltype(&::OpenProcessToken) OpenProcessToken;
  decltype(&::DuplicateToken) DuplicateToken;
  decltype(&::GetTokenInformation) GetTokenInformation;

  // Files and their security.
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::GetKernelObjectSecurity) GetKernelObjectSecurity;
  decltype(&::SetKernelObjectSecurity) SetKernelObjectSecurity;
  decltype(&::SetEntriesInAclW) SetEntriesInAclW;
  decltype(&::AccessCheck) AccessCheck;
};

// The table in use. Any thread; tests swap it with Util::ScopedOverride only
// while no other thread uses the helpers.
SecurityApi& GetSecurityApi();

// Handles that the table's calls opened, closed through the table too.
struct ApiHandleTraits {
  using Handle = HANDLE;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static bool Close(Handle handle) { return GetSecurityApi().CloseHandle(handle) != 0; }
};
using ApiHandle = Util::UniqueHandle<ApiHandleTraits>;

struct ApiServiceHandleTraits {
  using Handle = SC_HANDLE;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle service) { return service != nullptr; }
  static bool Close(Handle service) { return GetSecurityApi().CloseServiceHandle(service) != 0; }
};
using ApiServiceHandle = Util::UniqueHandle<ApiServiceHandleTraits>;

}  // namespace Win32
}  // namespace Korvath
