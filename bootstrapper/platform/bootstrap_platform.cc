/*
 * Supplies the functions behind the platform table, most of them thin wrappers that fit core
 * helpers and Win32 calls to the table's signatures. DefaultBootstrapPlatform hands out the
 * constant table, and GetBootstrapPlatform a changeable copy made from it on first use, so a
 * replaced entry never touches the real ones. Holding a copy is the one operation that leaves
 * something open: its handle goes to the caller as a plain pointer and has to come back through
 * the matching release.
 */
#include "bootstrapper/platform/bootstrap_platform.h"

#include "bootstrapper/security/file_version.h"
#include "bootstrapper/locale/geoip.h"
#include "bootstrapper/security/permission_repair.h"
#include "bootstrapper/settings/settings.h"
#include "core/file/file.h"
#include "core/security/elevation.h"
#include "core/security/registry.h"
#include "core/security/user_sid.h"
#include "core/process/process.h"
#include "core/system/system_info.h"
#include "core/system/text.h"
#include "core/util/scoped_handle.h"
#include "core/base/win32.h"

#include <rpc.h>

#include <algorithm>
#include <vector>

namespace Bootstrapper {

namespace {

bool IsUserAdminReal() {
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  if (!shell) return false;
  using IsUserAnAdminFn = BOOL(WINAPI*)();
  // The function is looked up by ordinal, which GetProcAddress takes as a small integer in place
  // of the name pointer.
  auto fn = reinterpret_cast<IsUserAnAdminFn>(
      reinterpret_cast<void*>(GetProcAddress(shell, reinterpret_cast<LPCSTR>(680))));
  // The call has to come before FreeLibrary, after which the pointer may no longer be valid. A
  // failed lookup counts as not being an administrator.
  const bool admin = fn && fn();
  FreeLibrary(shell);
  return admin;
}

bool CountOtherInstancesReal(const char* imageName, int* counter) {
  return Korvath::Process::CountOtherInstances(imageName, counter);
}

uint64_t GetFreeSpaceReal(const char* path) { return Korvath::File::GetFreeSpace(path); }

bool GetModuleFileNameReal(char* buffer, size_t size) {
  return Korvath::Process::GetModuleFileName(buffer, size);
}

bool GetCommonAppDataPathReal(char* buffer, size_t size) {
  return Korvath::System::GetCommonAppDataPath(buffer, size);
}

bool LaunchReal(const char* program, const Korvath::Process::LaunchOptions& options) {
  return Korvath::Process::Launch(program, options);
}

bool CopyFileReal(const char* source, const char* target) {
  return Korvath::File::Copy(source, target);
}

// The whole content of an open file; false when it cannot be read.
bool ReadAll(HANDLE file, std::vector<uint8_t>* data) {
  LARGE_INTEGER size;
  // Files above 1 GiB (1073741824 bytes) are refused before any memory is reserved for them.
  if (!GetFileSizeEx(file, &size) || size.QuadPart > (1ll << 30)) return false;
  data->resize(static_cast<size_t>(size.QuadPart));
  LARGE_INTEGER start = {};
  // Reading starts at the beginning wherever the handle's file pointer stood.
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  size_t done = 0;
  while (done < data->size()) {
    DWORD read = 0;
    // Asks for at most 1 MiB at a time, so a file of 2.5 MiB takes at least three reads. An empty
    // file skips the loop and succeeds with no data.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(data->size() - done, 1 << 20));
    // A read of zero bytes means that the file ended before its reported size. Without this test
    // the loop would never finish.
    if (!ReadFile(file, data->data() + done, want, &read, nullptr) || read == 0) return false;
    done += read;
  }
  return true;
}

// A null or unconvertible path gives the same value as a failed open, so callers have one case to
// test.
HANDLE OpenForReading(const char* path, DWORD share) {
  std::wstring wide;
  if (!path || !Korvath::System::ToUtf16(path, &wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The copy is opened before it is compared. The other order would leave a gap in which the
// compared bytes could still change.
void* HoldCopyReal(const char* copy, const char* source) {
  // Readers may share it (the loader among them); writers, renames and
  // deletions are refused until the holder goes.
  Korvath::Util::ScopedHandle held(OpenForReading(copy, FILE_SHARE_READ));
  if (!held) return nullptr;
  // The source is shared fully, so this open does not fail because another process has it open for
  // writing, and it blocks nobody.
  const Korvath::Util::ScopedHandle original(
      OpenForReading(source, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  std::vector<uint8_t> a, b;
  const bool same = original && ReadAll(held.Get(), &a) && ReadAll(original.Get(), &b) && a == b;
  // Leaving here closes the copy through its scoped handle, so a mismatch holds nothing.
  if (!same) return nullptr;
  // Detach passes ownership to the caller; without it the handle would close on return and the
  // hold would end.
  return held.Detach();
}

void ReleaseCopyReal(void* holder) {
  if (holder) CloseHandle(static_cast<HANDLE>(holder));
}

std::string GetCurrentUserSidReal() { return Korvath::Win32::GetCurrentUserSid(); }

bool WriteMakerRegistryStringReal(const char* subKey, const char* name, const char* value) {
  return Korvath::Win32::WriteMakerRegistryString(subKey, name, value);
}

bool ReadMakerRegistryStringReal(const char* subKey, const char* name, std::string& out) {
  return Korvath::Win32::ReadMakerRegistryString(subKey, name, out);
}

// `version` is written only after a successful read, so on false the caller's values stand.
bool GetFileVersionReal(const char* path, int32_t version[4]) {
  FileVersion read;
  if (!path || !ReadFileVersion(path, &read)) return false;
  version[0] = static_cast<int32_t>(read.major);
  version[1] = static_cast<int32_t>(read.minor);
  version[2] = static_cast<int32_t>(read.build);
  version[3] = static_cast<int32_t>(read.revision);
  return true;
}

std::string CreateUuidTextReal() {
  UUID uuid;
  // UuidCreate also returns something other than RPC_S_OK when the UUID is unique on this machine
  // only; the sequential form is then tried.
  if (UuidCreate(&uuid) != RPC_S_OK && UuidCreateSequential(&uuid) != RPC_S_OK) return "";
  RPC_WSTR text = nullptr;
  if (UuidToStringW(&uuid, &text) != RPC_S_OK || !text) return "";
  std::string out = Korvath::System::ToUtf8(reinterpret_cast<wchar_t*>(text));
  // The RPC runtime allocated the text, so it must be freed by this call, once the UTF-8 copy is
  // made.
  RpcStringFreeW(&text);
  return out;
}

void SleepReal(uint32_t milliseconds) { ::Sleep(milliseconds); }

void EndProcessReal(uint32_t exitCode) { ::ExitProcess(exitCode); }

std::string QueryGeoIpRegion() { return QueryGeoIp().region; }
// The answer is whatever text the settings leave in `locale`; their return value is not used.
std::string DetectInstalledGameLocaleReal(const std::string& folder) {
  std::string locale;
  Settings::GetInstance().DetectInstalledGameLocale(folder, locale);
  return locale;
}

}  // namespace

const BootstrapPlatform& DefaultBootstrapPlatform() {
  // The entries are matched by position and must follow the order of the struct's fields.
  // Neighbours such as the elevation queries share a signature, so swapping two of them would
  // still compile.
  static const BootstrapPlatform platform = {
      IsUserAdminReal,
      Korvath::Win32::IsElevationNeeded,
      Korvath::Win32::IsElevationPossible,
      Korvath::Win32::IsSecondaryLogonAvailable,
      CountOtherInstancesReal,
      GetFreeSpaceReal,
      GetModuleFileNameReal,
      GetCommonAppDataPathReal,
      LaunchReal,
      CopyFileReal,
      HoldCopyReal,
      ReleaseCopyReal,
      GetCurrentUserSidReal,
      WriteMakerRegistryStringReal,
      ReadMakerRegistryStringReal,
      GetFileVersionReal,
      CreateUuidTextReal,
      RemoveAgentDebuggerOverride,
      SleepReal,
      QueryGeoIpRegion,
      DetectInstalledGameLocaleReal,
      EndProcessReal,
  };
  return platform;
}

BootstrapPlatform& GetBootstrapPlatform() {
  // Copied once, on the first call. Restoring it means assigning the default table to it again.
  static BootstrapPlatform platform = DefaultBootstrapPlatform();
  return platform;
}

}  // namespace Bootstrapper
