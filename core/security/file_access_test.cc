/*
 * Checks the access test and the DACL repair in two ways. The FileAccess fixture swaps in fakes
 * that mostly pass on to the real calls, but can script AccessCheck's verdicts, supply a prepared
 * descriptor, record DACL writes instead of making them and inject one failure, all steered
 * through g_fake. Its destructor checks that the handles opened through the table were closed. The
 * RealAcl fixture swaps nothing and edits a real temporary folder and file. Ace and Dacl are the
 * plain form in which both compare lists.
 */
#include "core/security/file_access.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/security/security_api.h"
#include "core/security/user_sid.h"
#include "core/string/utf.h"
#include "core/util/scoped_override.h"

#include <sddl.h>

namespace Korvath {
namespace Win32 {
namespace {

// One access-control entry with its SID as text, so that lists can be compared by value and in
// order.
struct Ace {
  std::string sid;
  DWORD mask;
  BYTE type;
  BYTE flags;
  bool operator==(const Ace& o) const {
    return sid == o.sid && mask == o.mask && type == o.type && flags == o.flags;
  }
};
struct Dacl {
  bool isProtected = false;
  std::vector<Ace> aces;
};

std::ostream& operator<<(std::ostream& os, const Ace& a) {
  // The casts keep the two bytes from being printed as characters. std::hex stays in force, so
  // type and flags come out in hexadecimal too.
  return os << a.sid << ":" << std::hex << a.mask << "/" << int(a.type) << "/" << int(a.flags);
}

// Turns a descriptor's DACL into comparable form. A missing or null DACL gives false, so a test
// that expects true also proves that a list is there.
bool ReadDacl(PSECURITY_DESCRIPTOR sd, Dacl& out) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted) ||
      !GetSecurityDescriptorControl(sd, &control, &revision) || !present || !acl)
    return false;
  out.isProtected = (control & SE_DACL_PROTECTED) != 0;
  out.aces.clear();
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(acl, i, &raw)) return false;
    auto* header = static_cast<ACE_HEADER*>(raw);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(raw);  // same layout for deny
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(&allowed->SidStart, &text)) return false;
    // A SID has at most 15 sub-authorities of up to 10 digits, each after a dash: 165 characters,
    // which leaves 35 bytes for the prefix and the terminator.
    char utf8[200];
    Korvath::String::WideToUtf8(utf8, sizeof utf8, text);
    // ConvertSidToStringSidW allocates the text with LocalAlloc, so the caller frees it this way.
    LocalFree(text);
    out.aces.push_back({utf8, allowed->Mask, header->AceType, header->AceFlags});
  }
  return true;
}

// The two flags together equal SUB_CONTAINERS_AND_OBJECTS_INHERIT, which the repair puts on its
// grants.
const BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
Ace Allow(const std::string& sid, DWORD mask) {
  return {sid, mask, ACCESS_ALLOWED_ACE_TYPE, kInherit};
}

// The fake platform: the real calls, with scripted answers, recorded writes,
// counted handles and injected failures.
enum Failure {
  kNoFailure,
  kFailCreateFile,
  kFailReadSecurity,
  kFailOpenToken,
  kFailDuplicateToken,
  kFailTokenInformation,
  kFailSetEntries,
  kFailWriteSecurity,
  kFailAccessCheck,
};

struct FakeState {
  std::deque<int> accessAnswers;    // 1 granted, 0 denied; empty: real check
  DWORD privilegeSetNeeded = 0;     // > 20: the first AccessCheck asks for it
  std::vector<uint8_t> descriptor;  // a prepared descriptor; empty: the real one
  // When set, a write lands in writes and the folder's own list stays as it is, so a later read
  // still gives the original DACL.
  bool recordWrites = false;
  std::vector<Dacl> writes;
  std::vector<DWORD> openFlags;
  // Files and tokens share this count, because both are closed through the table's CloseHandle.
  int handles = 0;  // opened minus closed
  int accessChecks = 0;
  Failure failure = kNoFailure;
};
FakeState g_fake;

HANDLE WINAPI FakeCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD flags, HANDLE tmpl) {
  // Recorded before the injected failure, so refused opens are listed too.
  g_fake.openFlags.push_back(flags);
  if (g_fake.failure == kFailCreateFile) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = ::CreateFileW(name, access, share, sa, disposition, flags, tmpl);
  if (h != INVALID_HANDLE_VALUE) ++g_fake.handles;
  return h;
}
BOOL WINAPI FakeCloseHandle(HANDLE h) {
  --g_fake.handles;
  return ::CloseHandle(h);
}
BOOL WINAPI FakeOpenThreadToken(HANDLE thread, DWORD access, BOOL self, PHANDLE token) {
  // For a thread without a token the real call fails with ERROR_NO_TOKEN. That error must reach
  // GetImpersonationToken unchanged, as it selects the process token.
  const BOOL ok = ::OpenThreadToken(thread, access, self, token);
  if (ok) ++g_fake.handles;
  return ok;
}
BOOL WINAPI FakeOpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (g_fake.failure == kFailOpenToken) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const BOOL ok = ::OpenProcessToken(process, access, token);
  if (ok) ++g_fake.handles;
  return ok;
}
BOOL WINAPI FakeDuplicateToken(HANDLE token, SECURITY_IMPERSONATION_LEVEL level, PHANDLE out) {
  // Sets no error code, since GetImpersonationToken looks just at the result here.
  if (g_fake.failure == kFailDuplicateToken) return FALSE;
  const BOOL ok = ::DuplicateToken(token, level, out);
  if (ok) ++g_fake.handles;
  return ok;
}
BOOL WINAPI FakeGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID data,
                                    DWORD size, PDWORD needed) {
  // Reports size 0, which CurrentTokenUserSid refuses; the grants are then built without the
  // current user.
  if (g_fake.failure == kFailTokenInformation) {
    *needed = 0;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return ::GetTokenInformation(token, cls, data, size, needed);
}
BOOL WINAPI FakeGetKernelObjectSecurity(HANDLE h, SECURITY_INFORMATION parts,
                                        PSECURITY_DESCRIPTOR sd, DWORD size, LPDWORD needed) {
  if (g_fake.failure == kFailReadSecurity) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (g_fake.descriptor.empty()) return ::GetKernelObjectSecurity(h, parts, sd, size, needed);
  *needed = DWORD(g_fake.descriptor.size());
  // Plays the platform's two-step protocol: the sizing call with size 0 is refused after the size
  // has been reported, and the second call gets the bytes.
  if (size < g_fake.descriptor.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(sd, g_fake.descriptor.data(), g_fake.descriptor.size());
  return TRUE;
}
BOOL WINAPI FakeSetKernelObjectSecurity(HANDLE h, SECURITY_INFORMATION parts,
                                        PSECURITY_DESCRIPTOR sd) {
  // Comes before the recording, so a failed write leaves writes empty.
  if (g_fake.failure == kFailWriteSecurity) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!g_fake.recordWrites) return ::SetKernelObjectSecurity(h, parts, sd);
  Dacl dacl;
  // The repair may change the DACL alone; owner, group and audit list must not be part of a write.
  EXPECT_EQ(SECURITY_INFORMATION(DACL_SECURITY_INFORMATION), parts);
  EXPECT_TRUE(ReadDacl(sd, dacl));
  g_fake.writes.push_back(dacl);
  return TRUE;
}
DWORD WINAPI FakeSetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL old, PACL* out) {
  if (g_fake.failure == kFailSetEntries) return ERROR_INVALID_PARAMETER;
  return ::SetEntriesInAclW(count, entries, old, out);
}
BOOL WINAPI FakeAccessCheck(PSECURITY_DESCRIPTOR sd, HANDLE token, DWORD desired,
                            PGENERIC_MAPPING mapping, PPRIVILEGE_SET privileges,
                            LPDWORD privilegesSize, LPDWORD granted, LPBOOL status) {
  ++g_fake.accessChecks;
  if (g_fake.failure == kFailAccessCheck) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  // The generic rights must arrive already mapped, as 0x1201BF.
  EXPECT_EQ(kFileGenericRead | kFileGenericWrite | kFileGenericExecute, desired);
  // Refuses before an answer is taken from the queue, so a check that is asked twice still uses up
  // one answer. accessChecks has counted both calls by then.
  if (*privilegesSize < g_fake.privilegeSetNeeded) {
    *privilegesSize = g_fake.privilegeSetNeeded;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (g_fake.accessAnswers.empty())
    return ::AccessCheck(sd, token, desired, mapping, privileges, privilegesSize, granted, status);
  *status = g_fake.accessAnswers.front() != 0;
  *granted = *status ? desired : 0;
  // Each completed check takes one answer. Once the queue is empty the real AccessCheck decides,
  // so a test has to queue as many answers as the repair makes checks.
  g_fake.accessAnswers.pop_front();
  return TRUE;
}

std::string TempFolder() {
  // The counter keeps the folders of one run apart, the process id those of runs going on at the
  // same time.
  static int counter = 0;
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  std::wstring path = std::wstring(base) + L"vm-access-" + std::to_wstring(GetCurrentProcessId()) +
                      L"-" + std::to_wstring(++counter);
  CreateDirectoryW(path.c_str(), nullptr);
  // A UTF-16 unit takes at most 3 bytes in UTF-8, so MAX_PATH units fit into three times as many
  // bytes.
  char utf8[MAX_PATH * 3];
  Korvath::String::WideToUtf8(utf8, sizeof utf8, path.c_str());
  return utf8;
}

std::vector<uint8_t> DescriptorFromSddl(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ULONG size = 0;
  // Callers must check for the empty result: an empty descriptor in g_fake means that the real one
  // is read.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, &size))
    return {};
  // The converted descriptor is self-relative, holding offsets instead of pointers, so a plain
  // byte copy stays valid after LocalFree.
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(sd), static_cast<uint8_t*>(sd) + size);
  LocalFree(sd);
  return bytes;
}

const char kAdministrators[] = "S-1-5-32-544";
const char kSystem[] = "S-1-5-18";
const char kUsers[] = "S-1-5-32-545";
const char kInteractive[] = "S-1-5-4";

class FileAccess : public ::testing::Test {
 protected:
  FileAccess() : api_(MakeApi()), swap_(GetSecurityApi(), api_) {
    // The state is global, so it is reset here to keep one test's script and counts out of the
    // next.
    g_fake = FakeState();
    folder_ = TempFolder();
  }
  ~FileAccess() override {
    EXPECT_EQ(0, g_fake.handles) << "handles left open";
    std::wstring wide(folder_.begin(), folder_.end());
    RemoveDirectoryW(wide.c_str());
  }
  static SecurityApi MakeApi() {
    // Copies the table before the swap and replaces the calls that the repair makes through it.
    // The fakes call the platform with ::, so they do not come back to themselves.
    SecurityApi api = GetSecurityApi();
    api.CreateFileW = FakeCreateFileW;
    api.CloseHandle = FakeCloseHandle;
    api.OpenThreadToken = FakeOpenThreadToken;
    api.OpenProcessToken = FakeOpenProcessToken;
    api.DuplicateToken = FakeDuplicateToken;
    api.GetTokenInformation = FakeGetTokenInformation;
    api.GetKernelObjectSecurity = FakeGetKernelObjectSecurity;
    api.SetKernelObjectSecurity = FakeSetKernelObjectSecurity;
    api.SetEntriesInAclW = FakeSetEntriesInAclW;
    api.AccessCheck = FakeAccessCheck;
    return api;
  }
  SecurityApi api_;
  Util::ScopedOverride<SecurityApi> swap_;
  std::string folder_;
};

TEST_F(FileAccess, TheAccessTestFollowsTheAccessCheck) {
  g_fake.accessAnswers = {1};
  EXPECT_TRUE(HasFullAccess(folder_.c_str()));
  g_fake.accessAnswers = {0};
  EXPECT_FALSE(HasFullAccess(folder_.c_str()));
  g_fake.failure = kFailAccessCheck;
  EXPECT_FALSE(HasFullAccess(folder_.c_str()));
  EXPECT_FALSE(HasFullAccess((folder_ + "\\missing").c_str()));
}

TEST_F(FileAccess, AnAccessCheckNeedingMorePrivilegeRoomIsAskedAgain) {
  // 64 is more than the 20 bytes of the first buffer. The first check is refused and asks for 64,
  // the second brings 64 and takes the answer, which makes two checks.
  g_fake.privilegeSetNeeded = 64;
  g_fake.accessAnswers = {1};
  EXPECT_TRUE(CheckFileAccess(folder_.c_str()));
  EXPECT_EQ(2, g_fake.accessChecks);
}

TEST_F(FileAccess, AFreshFolderIsFullyAccessibleForReal) {
  EXPECT_TRUE(HasFullAccess(folder_.c_str()));
}

TEST_F(FileAccess, RepairStopsAfterTheMergeWhenItPassesAndKeepsOtherEntries) {
  // One explicit entry gives Backup Operators full access, and one inherited entry gives Everyone
  // read. AI marks the list as auto-inherited and not protected.
  g_fake.descriptor = DescriptorFromSddl(L"D:AI(A;;FA;;;BO)(A;OICIID;FR;;;WD)");
  ASSERT_FALSE(g_fake.descriptor.empty());
  g_fake.recordWrites = true;
  // A single answer is enough: the test after the merge passes and the repair stops there.
  g_fake.accessAnswers = {1};
  EXPECT_TRUE(RepairFileAccess(folder_.c_str()));
  ASSERT_EQ(1u, g_fake.writes.size());
  const Dacl& d = g_fake.writes[0];
  // The merge hands the old control bits on, so a list that was open to inheritance stays so.
  EXPECT_FALSE(d.isProtected);
  const std::string user = GetCurrentUserSid();
  const std::vector<Ace> expected = {
      Allow(user, kFileAllAccess),
      Allow(kAdministrators, kFileAllAccess),
      Allow(kSystem, kFileAllAccess),
      Allow(kUsers, kFileReadAndExecute),
      Allow(kInteractive, kFileReadAndExecute),
  };
  for (const Ace& a : expected)
    EXPECT_NE(d.aces.end(), std::find(d.aces.begin(), d.aces.end(), a)) << a;
  // The entries that were there stay, the inherited one as inherited.
  EXPECT_NE(d.aces.end(),
            std::find(d.aces.begin(), d.aces.end(),
                      Ace{"S-1-5-32-551", FILE_ALL_ACCESS, ACCESS_ALLOWED_ACE_TYPE, 0}));
  EXPECT_NE(d.aces.end(), std::find(d.aces.begin(), d.aces.end(),
                                    Ace{"S-1-1-0", FILE_GENERIC_READ, ACCESS_ALLOWED_ACE_TYPE,
                                        BYTE(kInherit | INHERITED_ACE)}));
  // Five grants and the two entries from before, so none was lost, doubled or added.
  EXPECT_EQ(7u, d.aces.size());
}

TEST_F(FileAccess, RepairResetsThenWipesWithTheUserAndReportsTheLastTest) {
  const std::string user = GetCurrentUserSid();
  const std::vector<Ace> groups = {
      Allow(kAdministrators, kFileAllAccess), Allow(kSystem, kFileAllAccess),
      Allow(kUsers, kFileReadAndExecute), Allow(kInteractive, kFileReadAndExecute)};
  // The repair puts the current user before the groups, and the lists are compared in order.
  std::vector<Ace> withUser = groups;
  withUser.insert(withUser.begin(), Allow(user, kFileAllAccess));

  g_fake.recordWrites = true;
  // Denied after the merge, granted after the first replacement. writes[0] is therefore the merge
  // and writes[1] the replacement without the user.
  g_fake.accessAnswers = {0, 1};
  EXPECT_TRUE(RepairFileAccess(folder_.c_str()));
  ASSERT_EQ(2u, g_fake.writes.size());
  EXPECT_TRUE(g_fake.writes[1].isProtected);
  EXPECT_EQ(groups, g_fake.writes[1].aces);

  g_fake.writes.clear();
  // Three denials take the repair through its three steps, and the last denial is its result.
  g_fake.accessAnswers = {0, 0, 0};
  EXPECT_FALSE(RepairFileAccess(folder_.c_str()));
  ASSERT_EQ(3u, g_fake.writes.size());
  EXPECT_TRUE(g_fake.writes[2].isProtected);
  EXPECT_EQ(withUser, g_fake.writes[2].aces);

  g_fake.writes.clear();
  // Three writes as before; just the last verdict differs, which shows that the return value
  // follows the last test and not the writes.
  g_fake.accessAnswers = {0, 0, 1};
  EXPECT_TRUE(RepairFileAccess(folder_.c_str()));
  EXPECT_EQ(3u, g_fake.writes.size());
}

TEST_F(FileAccess, EveryFailureReleasesWhatWasOpenedAndChangesNothing) {
  const Failure failures[] = {kFailCreateFile,     kFailReadSecurity, kFailOpenToken,
                              kFailDuplicateToken, kFailSetEntries,   kFailWriteSecurity,
                              kFailAccessCheck};
  for (Failure f : failures) {
    g_fake = FakeState();
    g_fake.recordWrites = true;
    g_fake.failure = f;
    // Queued denials keep the real check from granting access to the temporary folder, which would
    // make the repair return true despite the injected failure.
    g_fake.accessAnswers = {0, 0, 0};
    EXPECT_FALSE(RepairFileAccess(folder_.c_str())) << f;
    EXPECT_EQ(0, g_fake.handles) << f;
    // These three failures stop the merge and both replacements before a write is recorded. With
    // the others a replacement can still write: it needs no read of the old list, and without a
    // token it goes on with the group grants.
    if (f == kFailCreateFile || f == kFailSetEntries || f == kFailWriteSecurity) {
      EXPECT_TRUE(g_fake.writes.empty()) << f;
    }
  }
}

TEST_F(FileAccess, WithoutTheUsersSidTheWipeStillWritesTheGroups) {
  g_fake.recordWrites = true;
  g_fake.failure = kFailTokenInformation;
  g_fake.accessAnswers = {0, 0, 0};
  EXPECT_FALSE(RepairFileAccess(folder_.c_str()));
  ASSERT_EQ(3u, g_fake.writes.size());
  // Both replacements hold the four group grants; the second asked for the user as well but could
  // not get the SID. writes[0] is not counted, as the merge also keeps whatever the real folder's
  // list held.
  EXPECT_EQ(4u, g_fake.writes[1].aces.size());
  EXPECT_EQ(4u, g_fake.writes[2].aces.size());
}

TEST_F(FileAccess, EntriesAreOpenedAsThemselvesNeverThroughAReparsePoint) {
  g_fake.recordWrites = true;
  // Denying three times runs the whole repair: three edits and three access tests, each of which
  // opens the entry anew.
  g_fake.accessAnswers = {0, 0, 0};
  RepairFileAccess(folder_.c_str());
  ASSERT_FALSE(g_fake.openFlags.empty());
  for (DWORD flags : g_fake.openFlags) EXPECT_TRUE(flags & FILE_FLAG_OPEN_REPARSE_POINT);
}

// The real platform on real entries. Wine answers the edits with success but
// keeps no access-control list of its own (it shows one made from the Unix
// mode), so the read-back checks run only where the file system keeps them.
class RealAcl : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = TempFolder(); }
  void TearDown() override {
    // The file has to go first, because RemoveDirectoryW removes empty folders only. In a test
    // that made no file the path is empty and the call just fails.
    DeleteFileW(std::wstring(file_.begin(), file_.end()).c_str());
    RemoveDirectoryW(std::wstring(folder_.begin(), folder_.end()).c_str());
  }
  Dacl Read(const std::string& path) {
    Dacl dacl;
    std::vector<uint8_t> sd;
    EXPECT_TRUE(GetFileSecurity(path.c_str(), DACL_SECURITY_INFORMATION, sd));
    EXPECT_TRUE(ReadDacl(sd.data(), dacl));
    return dacl;
  }
  // Meaningful only after ReplaceDacl(folder_, true): a file system that stores the list then
  // shows it protected and with 5 entries, the user and four groups.
  bool KeepsAcls() {
    const Dacl dacl = Read(folder_);
    return dacl.isProtected && dacl.aces.size() == 5;
  }
  std::string folder_;
  std::string file_;
};

TEST_F(RealAcl, EditsOfFoldersAndFilesSucceedAndKeepThemAccessible) {
  file_ = folder_ + "\\Agent.exe";
  HANDLE h = CreateFileW(std::wstring(file_.begin(), file_.end()).c_str(), GENERIC_WRITE, 0,
                         nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  // Each edit works on the list the one before it left, first for the folder and then for the
  // file, so both kinds of entry go through the whole sequence.
  for (const std::string& path : {folder_, file_}) {
    EXPECT_TRUE(MergeFullControlGrants(path.c_str())) << path;
    EXPECT_TRUE(ReplaceDacl(path.c_str(), false)) << path;
    EXPECT_TRUE(ReplaceDacl(path.c_str(), true)) << path;
    EXPECT_TRUE(RepairFileAccess(path.c_str())) << path;
    EXPECT_TRUE(HasFullAccess(path.c_str())) << path;
  }
  // The edits open existing entries and create nothing, so a missing path must give false.
  EXPECT_FALSE(MergeFullControlGrants((folder_ + "\\missing").c_str()));
  EXPECT_FALSE(ReplaceDacl((folder_ + "\\missing").c_str(), true));
}

TEST_F(RealAcl, ReplaceWritesAProtectedListOfExactlyTheGrants) {
  ASSERT_TRUE(ReplaceDacl(folder_.c_str(), true));
  if (!KeepsAcls()) GTEST_SKIP() << "this file system keeps no access-control lists";
  std::vector<Ace> expected = {Allow(GetCurrentUserSid(), kFileAllAccess),
                               Allow(kAdministrators, kFileAllAccess),
                               Allow(kSystem, kFileAllAccess), Allow(kUsers, kFileReadAndExecute),
                               Allow(kInteractive, kFileReadAndExecute)};
  // Equality covers order, masks and flags, so an entry inherited from the parent would make it
  // fail.
  EXPECT_EQ(expected, Read(folder_).aces);

  // Merging the same grants again must change nothing: SET_ACCESS replaces each trustee's entry,
  // so 5 stay 5 instead of becoming 10, and the protected bit is carried over from the old control
  // bits.
  ASSERT_TRUE(MergeFullControlGrants(folder_.c_str()));
  const Dacl merged = Read(folder_);
  EXPECT_TRUE(merged.isProtected);
  EXPECT_EQ(5u, merged.aces.size());
}

}  // namespace
}  // namespace Win32
}  // namespace Korvath
