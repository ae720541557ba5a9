// The access test on a file or folder and the repair of its access-control
// list. Stateless; any thread. Paths are UTF-8. The platform calls go through
// the SecurityApi table.
//
// Every operation acts on the named entry itself: a reparse point (junction,
// symbolic link) is opened as the link, never followed, and a new access-
// control list is written to that one entry only (nothing is propagated to
// the entries below it).
#pragma once

#include <stdint.h>

#include <vector>

#include "core/base/win32.h"

namespace Korvath {
namespace Win32 {

// The generic mapping of files used by the access test.
constexpr DWORD kFileGenericRead = 0x120089;
constexpr DWORD kFileGenericWrite = 0x120116;
constexpr DWORD kFileGenericExecute = 0x1200A0;
constexpr DWORD kFileAllAccess = 0x1F01FF;
// What the repair grants to the built-in Users group and Interactive.
constexpr DWORD kFileReadAndExecute = kFileGenericRead | kFileGenericExecute;

// HasFullAccess of `path`.
bool CheckFileAccess(const char* path);

// Whether the calling thread's security context may read, write and execute
// the entry. Any failure gives false.
bool HasFullAccess(const char* path);

// Repairs the entry's access-control list step by step until HasFullAccess
// passes: merge the repair's grants into the list, then replace the list by
// the grants alone, then by the grants and the current user. Returns the last
// test's result.
bool RepairFileAccess(const char* path);

// The calling thread's token, or the process's when the thread has none,
// duplicated at the impersonation level. The caller closes `*token` with
// CloseHandle. False on failure (nothing to close).
bool GetImpersonationToken(HANDLE* token);

// Reads the entry's security descriptor (the parts asked for) into
// `descriptor`, which owns it. False on failure (`descriptor` is then empty).
bool GetFileSecurity(const char* path, SECURITY_INFORMATION parts,
                     std::vector<uint8_t>& descriptor);

// Merges into the entry's DACL inheritable grants of full control to the
// current user, Administrators and SYSTEM, and of read and execute to Users
// and Interactive; other entries stay. False, with the entry unchanged, when
// the DACL cannot be read, no grant can be built or the merge fails.
bool MergeFullControlGrants(const char* path);

// Writes a protected DACL holding exactly the repair's grants (full control
// for the current user when `includeCurrentUser`, Administrators and SYSTEM;
// read and execute for Users and Interactive). A trustee whose SID cannot be
// had is left out; the entry is never left with a null or empty DACL.
bool ReplaceDacl(const char* path, bool includeCurrentUser);

}  // namespace Win32
}  // namespace Korvath
