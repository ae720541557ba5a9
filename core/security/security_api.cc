/*
 * Holds the one table of platform calls and hands it out by reference, so a swapped entry reaches
 * later calls made through it.
 */
#include "core/security/security_api.h"

namespace Korvath {
namespace Win32 {
namespace {

// Filled by position: keep the member order of SecurityApi.
SecurityApi g_current = {
    ::LoadLibraryW,     ::FreeLibrary,      ::GetModuleHandleW,        ::GetProcAddress,
    ::OpenSCManagerW,   ::OpenServiceW,     ::QueryServiceConfigW,     ::CloseServiceHandle,
    ::OpenThreadToken,  ::OpenProcessToken, ::DuplicateToken,          ::GetTokenInformation,
    ::CreateFileW,      ::CloseHandle,      ::GetKernelObjectSecurity, ::SetKernelObjectSecurity,
    ::SetEntriesInAclW, ::AccessCheck,
};

}  // namespace

SecurityApi& GetSecurityApi() { return g_current; }

}  // namespace Win32
}  // namespace Korvath
