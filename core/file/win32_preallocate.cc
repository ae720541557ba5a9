// Preallocation of open files: fast through the valid data length, slow by
// writing zeros.
#include "core/file/preallocate.h"

#include "core/file/file.h"
#include "core/file/thread_error_state.h"
#include "core/file/win32_internal.h"
#include "core/memory/memory.h"
#include "core/lock/lock.h"

namespace Korvath {
namespace File {

// The process token with "SeManageVolumePrivilege" looked up; enables it
// for one scope unless it already was, and restores it afterwards.
struct ManageVolumePrivilege {
  // Stays null until the token is open, and tells the destructor whether there is a handle to
  // close.
  HANDLE token = nullptr;
  LUID luid = {};
  bool alreadyEnabled = false;
  // Set only once the privilege has really been switched on, so the destructor never turns off one
  // that was on before.
  bool enabledHere = false;

  // True when the privilege is on, whether found so or enabled here. Call it once per object,
  // because the destructor closes a single token.
  bool Request() {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
      token = nullptr;
      return false;
    }
    if (!LookupPrivilegeValueW(nullptr, L"SeManageVolumePrivilege", &luid)) return false;
    alreadyEnabled = IsEnabled();
    if (alreadyEnabled) return true;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = luid;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // AdjustTokenPrivileges also succeeds when the account does not hold the privilege; only the
    // last error tells, so it must be read before any other call.
    if (!AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr) ||
        GetLastError() == ERROR_NOT_ALL_ASSIGNED) {
      return false;
    }
    enabledHere = true;
    return true;
  }

  // Needs token and luid to be set already. The first query passes no buffer and serves only to
  // learn the size of the list.
  bool IsEnabled() {
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    if (size == 0) return false;
    void* buffer = Memory::Allocate(size);
    if (!buffer) return false;
    bool enabled = false;
    if (GetTokenInformation(token, TokenPrivileges, buffer, size, &size)) {
      const TOKEN_PRIVILEGES* list = static_cast<const TOKEN_PRIVILEGES*>(buffer);
      for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& entry = list->Privileges[i];
        if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart) {
          enabled =
              (entry.Attributes & (SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT)) != 0;
        }
      }
    }
    Memory::Free(buffer);
    return enabled;
  }

  ~ManageVolumePrivilege() {
    if (enabledHere) {
      TOKEN_PRIVILEGES privileges = {};
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Luid = luid;
      privileges.Privileges[0].Attributes = 0;
      AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
    }
    // The token is closed last, as the adjustment above still needs it.
    if (token) CloseHandle(token);
  }
};

namespace {

// The privilege belongs to the token of the whole process. Without one section for all streams, a
// thread restoring it could switch it off between another thread's Request and its
// SetFileValidData.
Lock::CriticalSection* FastLock() {
  static Lock::CriticalSection section;
  return &section;
}

const char* PathOf(const StreamRecord* stream) { return stream->path ? stream->path : ""; }

// The order is fixed: SetEndOfFile cuts or extends the file at the pointer, and the valid data
// length may not exceed the file size. Moving that length skips the zero filling, so the added
// range has undefined content until it is written. The file pointer is left at the target.
bool FastSteps(StreamRecord* stream, uint64_t target) {
  HANDLE handle = static_cast<HANDLE>(stream->handle);
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(target);
  // Cleared before the first step, since a later one can fail after the size has already changed.
  stream->infoValid = 0;
  if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) {
    // Read at once, before recording the failure can replace it.
    DWORD error = GetLastError();
    Win32::Fail(FILE_ERROR_END_OF_FILE, error);
    Win32::Record("PreallocateFast/Win - SetFilePointerEx - err %d - %s", static_cast<int>(error),
                  PathOf(stream));
    return false;
  }
  if (!SetEndOfFile(handle)) {
    DWORD error = GetLastError();
    Win32::Fail(FILE_ERROR_END_OF_FILE, error);
    Win32::Record("PreallocateFast/Win - SetEndOfFile - err %d - %s", static_cast<int>(error),
                  PathOf(stream));
    return false;
  }
  if (!SetFileValidData(handle, position.QuadPart)) {
    DWORD error = GetLastError();
    Win32::Fail(FILE_ERROR_END_OF_FILE, error);
    Win32::Record("PreallocateFast/Win - SetFileValidData - err %d - %s", static_cast<int>(error),
                  PathOf(stream));
    return false;
  }
  return true;
}

}  // namespace

bool PreallocateFast(StreamRecord* stream, PreallocateRequest* request) {
  if (!stream || !request || stream->handle == kInvalidHandle) {
    if (request) request->status = PREALLOCATE_FAST_FAILED;
    return Win32::FailSystem(ERROR_INVALID_HANDLE);
  }
  Lock::ScopedSection hold(*FastLock());
  bool ok;
  {
    // The inner block restores the privilege while the section is still held.
    ManageVolumePrivilege privilege;
    if (!privilege.Request()) {
      SetErrorCode(FILE_ERROR_NOT_SUPPORTED);
      Win32::Record("PreallocateFast/Win - request rights - %s", PathOf(stream));
      ok = false;
    } else {
      ok = FastSteps(stream, request->targetSize);
    }
  }
  request->status = ok ? PREALLOCATE_FAST_DONE : PREALLOCATE_FAST_FAILED;
  return ok;
}

// Cuts a larger file to the target, or appends zeros from the present end, so existing bytes up to
// the target are kept. A file already at the target is a success without a write.
bool PreallocateSlow(StreamRecord* stream, PreallocateRequest* request) {
  if (!stream || !request) return Win32::FailSystem(ERROR_INVALID_PARAMETER);
  uint32_t chunk = request->chunkSize;
  if (chunk < kPreallocateMinChunk) chunk = kPreallocateMinChunk;
  if (chunk > kPreallocateMaxChunk) chunk = kPreallocateMaxChunk;
  void* zeros = Memory::AllocateEx(chunk, Memory::FLAG_ZERO, "PreallocateSlow");
  if (!zeros) {
    SetErrorCode(FILE_ERROR_NOT_SUPPORTED);
    Win32::Record("PreallocateSlow - memory - %s", PathOf(stream));
    return false;
  }
  bool ok = false;
  FileInfo info = {};
  const uint64_t target = request->targetSize;
  if (CopyStreamInfo(stream, &info)) {
    uint64_t position = info.size;
    ok = true;
    if (position > target) {
      ok = SetSize(stream, target);
      position = target;
    }
    while (ok && position < target) {
      uint64_t left = target - position;
      // With 3 bytes present, a target of 2500003 and chunks of 1000000, the writes are 1000000,
      // 1000000 and 500000.
      uint32_t count = left < chunk ? static_cast<uint32_t>(left) : chunk;
      if (!WriteAtExact(stream, zeros, position, &count)) {
        SetErrorCode(FILE_ERROR_NOT_SUPPORTED);
        Win32::Record("PreallocateSlow - filewrite - %s", PathOf(stream));
        ok = false;
        break;
      }
      position += count;
      // The callback gets the file position reached, not the bytes added. Returning false stops
      // the work, but what was written stays in the file.
      if (request->callback && !request->callback(position, request->userData)) {
        request->status = PREALLOCATE_CANCELLED;
        SetErrorCode(FILE_ERROR_NOT_SUPPORTED);
        Win32::Record("PreallocateSlow - canceled - %s", PathOf(stream));
        ok = false;
        break;
      }
    }
    if (ok) request->status = PREALLOCATE_WRITTEN;
  }
  Memory::Free(zeros);
  return ok;
}

// Tries the fast way first and falls back to the slow one only if the stream was opened with that
// flag too. With neither flag it returns false without touching the request.
bool Preallocate(StreamRecord* stream, PreallocateRequest* request) {
  if (!stream || !request) return Win32::FailSystem(ERROR_INVALID_PARAMETER);
  if ((stream->openFlags & OPEN_PREALLOCATE_FAST) && PreallocateFast(stream, request)) return true;
  if (stream->openFlags & OPEN_PREALLOCATE_SLOW) return PreallocateSlow(stream, request);
  return false;
}

}  // namespace File
}  // namespace Korvath
