/*
 * Tests whether the calling context may read, write and execute a file or folder, and rewrites its
 * DACL to make that so. RepairFileAccess drives the rest: it tries a merge, then two replacements,
 * and HasFullAccess judges the entry after each. Both kinds of edit take their entries from
 * Grants, let SetEntriesInAclW build the list and hand it to WriteDacl. Opened entries and built
 * lists sit in scoped owners, so an early return releases them.
 */
#include "core/security/file_access.h"

#include <string.h>

#include "core/security/security_api.h"
#include "core/string/utf.h"

namespace Korvath {
namespace Win32 {
namespace {

constexpr DWORD kDefaultDescriptorSize = 64 * 1024;
// One privilege; AccessCheck says when it needs more.
constexpr DWORD kPrivilegeSetSize = 20;
constexpr DWORD kMaxPrivilegeSetSize = 64 * 1024;
constexpr DWORD kGrantInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;

using AclPointer = Util::ScopedLocalPointer<ACL>;

// Opens the entry itself (never a reparse point's target) for `access`.
bool OpenEntry(const char* path, DWORD access, ApiHandle& handle) {
  String::WideBuffer wide;
  if (!wide.AssignUtf8(path) || wide.Data()[0] == L'\0') return false;
  // Folders can be opened only with FILE_FLAG_BACKUP_SEMANTICS. Sharing read, write and delete
  // lets the open succeed beside other handles in use on the entry.
  HANDLE h = GetSecurityApi().CreateFileW(
      wide.Data(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  *handle.Receive() = h;
  return true;
}

bool ReadSecurity(HANDLE handle, SECURITY_INFORMATION parts, std::vector<uint8_t>& descriptor) {
  descriptor.clear();
  const SecurityApi& api = GetSecurityApi();
  DWORD needed = 0;
  DWORD size = kDefaultDescriptorSize;
  // A sizing call that gives no usable size is not the end: the read is then tried with the 64 KB
  // default.
  if (!api.GetKernelObjectSecurity(handle, parts, nullptr, 0, &needed) &&
      GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed != 0 &&
      needed <= kDefaultDescriptorSize)
    size = needed;
  descriptor.assign(size, 0);
  if (!api.GetKernelObjectSecurity(handle, parts, descriptor.data(), size, &needed)) {
    descriptor.clear();
    return false;
  }
  return true;
}

// A SID in its own storage.
struct Sid {
  std::vector<uint8_t> bytes;
  PSID get() { return bytes.data(); }
};

bool WellKnownSid(WELL_KNOWN_SID_TYPE type, Sid& sid) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  sid.bytes.assign(size, 0);
  return CreateWellKnownSid(type, nullptr, sid.get(), &size) != FALSE;
}

bool CurrentTokenUserSid(Sid& sid) {
  HANDLE raw = nullptr;
  if (!GetImpersonationToken(&raw)) return false;
  ApiHandle token;
  *token.Receive() = raw;
  const SecurityApi& api = GetSecurityApi();
  DWORD needed = 0;
  api.GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &needed);
  // needed starts at 0, so a sizing call that fails without reporting a size is refused here.
  if (needed < sizeof(TOKEN_USER) || needed > kDefaultDescriptorSize) return false;
  std::vector<uint64_t> block((needed + 7) / 8);
  if (!api.GetTokenInformation(token.Get(), TokenUser, block.data(), needed, &needed)) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(block.data())->User.Sid;
  if (!IsValidSid(user)) return false;
  // The SID lies inside block, which is freed on return, so it is copied out.
  sid.bytes.assign(GetLengthSid(user), 0);
  return CopySid(static_cast<DWORD>(sid.bytes.size()), sid.get(), user) != FALSE;
}

// The repair's grants. Full control goes only to the current user,
// Administrators and SYSTEM: the folders repaired are shared between users
// and hold programs that elevated runs start, so other users get read and
// execute only.
class Grants {
 public:
  explicit Grants(bool includeCurrentUser) {
    // Fill advances count_. When a SID cannot be had, Fill is not called and the next trustee
    // reuses the slot, so the entries stay contiguous: 5 in a full set, 4 without the current
    // user.
    if (includeCurrentUser && CurrentTokenUserSid(sids_[count_]))
      Fill(TRUSTEE_IS_USER, kFileAllAccess);
    Add(WinBuiltinAdministratorsSid, TRUSTEE_IS_WELL_KNOWN_GROUP, kFileAllAccess);
    Add(WinLocalSystemSid, TRUSTEE_IS_WELL_KNOWN_GROUP, kFileAllAccess);
    Add(WinBuiltinUsersSid, TRUSTEE_IS_WELL_KNOWN_GROUP, kFileReadAndExecute);
    Add(WinInteractiveSid, TRUSTEE_IS_WELL_KNOWN_GROUP, kFileReadAndExecute);
  }
  // The trustees point into this object's sids_; a copy's entries would still point into the
  // original's storage.
  Grants(const Grants&) = delete;
  Grants& operator=(const Grants&) = delete;

  ULONG Count() const { return count_; }
  EXPLICIT_ACCESS_W* Entries() { return entries_; }

 private:
  void Add(WELL_KNOWN_SID_TYPE type, TRUSTEE_TYPE trusteeType, DWORD mask) {
    if (WellKnownSid(type, sids_[count_])) Fill(trusteeType, mask);
  }
  void Fill(TRUSTEE_TYPE trusteeType, DWORD mask) {
    EXPLICIT_ACCESS_W& e = entries_[count_];
    memset(&e, 0, sizeof e);
    e.grfAccessPermissions = mask;
    // SET_ACCESS replaces what the list already says for this trustee, so a repeated merge does
    // not pile up entries.
    e.grfAccessMode = SET_ACCESS;
    e.grfInheritance = kGrantInheritance;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.TrusteeType = trusteeType;
    e.Trustee.ptstrName = static_cast<LPWSTR>(sids_[count_].get());
    ++count_;
  }

  // Equals the number of trustees the constructor tries. Add and Fill do not check the bound, so a
  // further grant needs a larger kMax.
  static constexpr ULONG kMax = 5;
  Sid sids_[kMax];
  EXPLICIT_ACCESS_W entries_[kMax];
  ULONG count_ = 0;
};

// Writes `acl` as the entry's DACL with the DACL control bits `control`.
bool WriteDacl(HANDLE handle, PACL acl, SECURITY_DESCRIPTOR_CONTROL control) {
  SECURITY_DESCRIPTOR sd;
  if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE))
    return false;
  const SECURITY_DESCRIPTOR_CONTROL bits = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
  // Just these two bits are touched. A control of SE_DACL_PROTECTED sets protection and clears the
  // auto-inherited mark.
  if (!SetSecurityDescriptorControl(&sd, bits, control & bits)) return false;
  return GetSecurityApi().SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, &sd) != FALSE;
}

}  // namespace

bool CheckFileAccess(const char* path) { return HasFullAccess(path); }

bool HasFullAccess(const char* path) {
  std::vector<uint8_t> descriptor;
  // AccessCheck refuses a descriptor without owner and group, so the DACL alone would not do.
  if (!GetFileSecurity(
          path, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          descriptor))
    return false;
  HANDLE raw = nullptr;
  if (!GetImpersonationToken(&raw)) return false;
  ApiHandle token;
  *token.Receive() = raw;

  GENERIC_MAPPING mapping = {kFileGenericRead, kFileGenericWrite, kFileGenericExecute,
                             kFileAllAccess};
  DWORD desired = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE;
  // AccessCheck accepts no generic bits. The three rights map to 0x120089 | 0x120116 | 0x1200A0 =
  // 0x1201BF, which is less than kFileAllAccess: the rights to delete the entry or change its DACL
  // are not tested.
  MapGenericMask(&desired, &mapping);

  std::vector<uint64_t> privileges((kPrivilegeSetSize + 7) / 8);
  DWORD privilegesSize = kPrivilegeSetSize;
  DWORD granted = 0;
  BOOL status = FALSE;
  const SecurityApi& api = GetSecurityApi();
  if (!api.AccessCheck(descriptor.data(), token.Get(), desired, &mapping,
                       reinterpret_cast<PRIVILEGE_SET*>(privileges.data()), &privilegesSize,
                       &granted, &status)) {
    // More privileges took part than the first buffer holds: not a denial.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || privilegesSize <= kPrivilegeSetSize ||
        privilegesSize > kMaxPrivilegeSetSize)
      return false;
    privileges.assign((privilegesSize + 7) / 8, 0);
    if (!api.AccessCheck(descriptor.data(), token.Get(), desired, &mapping,
                         reinterpret_cast<PRIVILEGE_SET*>(privileges.data()), &privilegesSize,
                         &granted, &status))
      return false;
  }
  // The call's own success just means that the check ran; status carries the verdict.
  return status != FALSE;
}

// The steps' own results are ignored, since the access test decides. The merge comes before the
// first test, so an entry that was accessible already is rewritten too. The order runs from the
// mildest change to the hardest: the merge keeps the entries of other trustees, the replacements
// drop them.
bool RepairFileAccess(const char* path) {
  MergeFullControlGrants(path);
  if (HasFullAccess(path)) return true;
  ReplaceDacl(path, false);
  if (HasFullAccess(path)) return true;
  ReplaceDacl(path, true);
  return HasFullAccess(path);
}

bool GetImpersonationToken(HANDLE* token) {
  const SecurityApi& api = GetSecurityApi();
  HANDLE first = nullptr;
  // TRUE opens the token with the process's rights instead of the impersonated user's. Only
  // ERROR_NO_TOKEN leads on to the process token; after another error that token could describe a
  // different identity than the thread's.
  if (!api.OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_DUPLICATE, TRUE, &first)) {
    if (GetLastError() != ERROR_NO_TOKEN) return false;
    if (!api.OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &first))
      return false;
  }
  HANDLE duplicate = nullptr;
  // AccessCheck takes an impersonation token, while a process token is a primary one, hence the
  // duplicate.
  const BOOL ok = api.DuplicateToken(first, SecurityImpersonation, &duplicate);
  api.CloseHandle(first);
  if (!ok || !duplicate) return false;
  *token = duplicate;
  return true;
}

bool GetFileSecurity(const char* path, SECURITY_INFORMATION parts,
                     std::vector<uint8_t>& descriptor) {
  descriptor.clear();
  ApiHandle file;
  if (!OpenEntry(path, READ_CONTROL, file)) return false;
  return ReadSecurity(file.Get(), parts, descriptor);
}

bool MergeFullControlGrants(const char* path) {
  ApiHandle file;
  if (!OpenEntry(path, READ_CONTROL | WRITE_DAC, file)) return false;
  std::vector<uint8_t> descriptor;
  if (!ReadSecurity(file.Get(), DACL_SECURITY_INFORMATION, descriptor)) return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) ||
      !GetSecurityDescriptorControl(descriptor.data(), &control, &revision))
    return false;
  // Without a DACL the merge starts from nothing and the new list holds the grants alone.
  if (!present) dacl = nullptr;

  Grants grants(true);
  if (grants.Count() == 0) return false;
  AclPointer merged;
  if (GetSecurityApi().SetEntriesInAclW(grants.Count(), grants.Entries(), dacl, merged.Receive()) !=
          ERROR_SUCCESS ||
      !merged.Get())
    return false;
  // The entry keeps whether it inherits from its parent.
  return WriteDacl(file.Get(), merged.Get(), control);
}

bool ReplaceDacl(const char* path, bool includeCurrentUser) {
  ApiHandle file;
  // Asks for no READ_CONTROL, so the replacement can work where the merge was not allowed to read
  // the list.
  if (!OpenEntry(path, WRITE_DAC, file)) return false;
  Grants grants(includeCurrentUser);
  if (grants.Count() == 0) return false;
  AclPointer acl;
  // The null old list leaves the grants as the sole content. An empty DACL would deny everyone, so
  // a list without entries is not written.
  if (GetSecurityApi().SetEntriesInAclW(grants.Count(), grants.Entries(), nullptr, acl.Receive()) !=
          ERROR_SUCCESS ||
      !acl.Get() || acl.Get()->AceCount == 0)
    return false;
  return WriteDacl(file.Get(), acl.Get(), SE_DACL_PROTECTED);
}

}  // namespace Win32
}  // namespace Korvath
