#include "core/security/security_api.h"

#include <atomic>

namespace Korvath {
namespace Win32 {
namespace {

const SecurityApi kReal = {
    ::LoadLibraryW,       ::FreeLibrary,         ::GetModuleHandleW,
    ::GetProcAddress,     ::OpenSCManagerW,      ::OpenServiceW,
    ::QueryServiceConfigW, ::CloseServiceHandle, ::OpenThreadToken,
    ::OpenProcessToken,   ::DuplicateToken,      ::GetTokenInformation,
    ::CreateFileW,        ::CloseHandle,         ::GetKernelObjectSecurity,
    ::SetKernelObjectSecurity, ::SetEntriesInAclW, ::AccessCheck,
};

std::atomic<const SecurityApi*> g_current{&kReal};

}  // namespace

const SecurityApi& RealSecurityApi() { return kReal; }

const SecurityApi& Api() { return *g_current.load(std::memory_order_acquire); }

ScopedSecurityApi::ScopedSecurityApi(const SecurityApi& api)
    : previous_(g_current.exchange(&api, std::memory_order_acq_rel)) {}

ScopedSecurityApi::~ScopedSecurityApi() { g_current.store(previous_, std::memory_order_release); }

}  // namespace Win32
}  // namespace Korvath
