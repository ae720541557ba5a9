// Reads, writes, positions and sizes of streams in the Win32 layer, and the
// file copy.
#include "core/file/win32_layer.h"

#include "core/base/win32.h"
// After windows.h, which it needs.
#include <winioctl.h>

#include "core/file/file.h"
#include "core/file/thread_error_state.h"
#include "core/file/win32_internal.h"
#include "core/file/win32_platform.h"
#include "core/memory/memory.h"
#include "core/string/path.h"
#include "core/lock/lock.h"

namespace Korvath {
namespace File {
namespace Win32 {
namespace {

HANDLE HandleOf(const StreamRecord* stream) { return static_cast<HANDLE>(stream->handle); }

const char* PathOf(const StreamRecord* stream) { return stream->path ? stream->path : ""; }

OVERLAPPED* AtOffset(OVERLAPPED* overlapped, const uint64_t* offset) {
  if (!offset) return nullptr;
  *overlapped = OVERLAPPED();
  overlapped->Offset = static_cast<DWORD>(*offset);
  overlapped->OffsetHigh = static_cast<DWORD>(*offset >> 32);
  return overlapped;
}

// A synchronous handle has one file pointer, and a read or write at an
// offset moves it too. Every read and write of a stream holds its position
// lock, so that the check and the read of the sequential path below see
// the same pointer. Windows carries out the calls on a synchronous handle
// one at a time anyway, so nothing is lost in parallel. Held only around
// the Win32 calls; never across a dispatch.
static_assert(sizeof(SRWLOCK) == sizeof(void*), "a slim lock is one pointer");

class PositionLock {
 public:
  // The record's word is a slim reader/writer lock (one pointer, free when
  // zero), so a thread that waits for another's transfer sleeps instead of
  // spinning through a slow disk read.
  explicit PositionLock(StreamRecord* stream)
      : lock_(reinterpret_cast<PSRWLOCK>(&stream->positionLock)) {
    AcquireSRWLockExclusive(lock_);
  }
  ~PositionLock() { ReleaseSRWLockExclusive(lock_); }
  PositionLock(const PositionLock&) = delete;
  PositionLock& operator=(const PositionLock&) = delete;

 private:
  PSRWLOCK lock_;
};

// Reads under the position lock. Under Wine a read at an offset costs
// markedly more than a plain one, so a read whose offset is where the file
// pointer already stands (the next piece of a sequential walk) is made
// without the offset. Either way the pointer ends after the bytes read.
// False with `*error` set as ReadFile would fail; a read turned plain that
// finds the end fails with ERROR_HANDLE_EOF, as it would at its offset.
bool LockedRead(StreamRecord* stream, void* buffer, const uint64_t* offset, uint32_t asked,
                DWORD* done, DWORD* error) {
  const Win32FilePlatform& platform = GetWin32FilePlatform();
  HANDLE handle = HandleOf(stream);
  PositionLock hold(stream);
  bool plain = false;
  if (offset) {
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position;
    if (platform.setFilePointerEx(handle, zero, &position, FILE_CURRENT) &&
        static_cast<uint64_t>(position.QuadPart) == *offset) {
      plain = true;
    }
  }
  OVERLAPPED overlapped;
  OVERLAPPED* at = AtOffset(&overlapped, plain ? nullptr : offset);
  if (platform.readFile(handle, buffer, asked, done, at)) {
    if (!plain || *done) return true;
    *error = ERROR_HANDLE_EOF;
    return false;
  }
  *error = GetLastError();
  return false;
}

bool PositionalRead(StreamRecord* stream, void* buffer, const uint64_t* offset, uint32_t* count) {
  if (stream->handle == kInvalidHandle) {
    SetErrorCode(FILE_ERROR_SYSTEM);
    Record("Win32 Execute - %s", PathOf(stream));
    return false;
  }
  if (*count == 0) return true;
  const uint32_t asked = *count;
  DWORD done = 0;
  DWORD error = 0;
  BOOL ok = LockedRead(stream, buffer, offset, asked, &done, &error);
  *count = done;
  if (ok) return true;
  LARGE_INTEGER size;
  const uint64_t at = offset ? *offset : 0;
  if (error == ERROR_HANDLE_EOF && GetFileSizeEx(HandleOf(stream), &size) &&
      static_cast<uint64_t>(size.QuadPart) >= at) {
    // A short read at the end is not an error.
    SetErrorCode(FILE_ERROR_END_OF_FILE);
    Record("Win32 Read - End of File - %s", PathOf(stream));
    return true;
  }
  SetSystemError(FILE_ERROR_READ, error);
  Record("Win32 Read (%d) - %s %u %u", static_cast<int>(error), PathOf(stream), asked, done);
  return false;
}

bool PositionalWrite(StreamRecord* stream, const void* buffer, const uint64_t* offset,
                     uint32_t* count) {
  if (stream->handle == kInvalidHandle) return FailSystem(ERROR_INVALID_HANDLE);
  if (*count == 0) return true;
  stream->infoValid = 0;
  OVERLAPPED overlapped;
  DWORD done = 0;
  BOOL ok;
  DWORD error = 0;
  {
    PositionLock hold(stream);
    ok = GetWin32FilePlatform().writeFile(HandleOf(stream), buffer, *count, &done,
                                          AtOffset(&overlapped, offset));
    if (!ok) error = GetLastError();
  }
  *count = done;
  if (ok) return true;
  SetSystemError(DiskFullOr(error, FILE_ERROR_WRITE), error);
  Record("Win32 Write (%d) - %s", static_cast<int>(error), PathOf(stream));
  return false;
}

// Windows NT 4 and older have no positional I/O on synchronous handles: seek
// and transfer under one lock.
Lock::CriticalSection* SerialLock() {
  static Lock::CriticalSection section;
  return &section;
}

bool SerialSeek(StreamRecord* stream, const uint64_t* offset, uint32_t* count) {
  if (!offset) return true;
  if (SeekThroughStack(stream, *offset)) return true;
  ThreadErrorState* state = GetThreadErrorState();
  SetSystemError(FILE_ERROR_NOT_SUPPORTED, state ? state->systemError : 0);
  *count = 0;
  return false;
}

bool SerialRead(StreamRecord* stream, void* buffer, const uint64_t* offset, uint32_t* count) {
  Lock::ScopedSection hold(*SerialLock());
  if (!SerialSeek(stream, offset, count)) return false;
  return PositionalRead(stream, buffer, nullptr, count);
}

bool SerialWrite(StreamRecord* stream, const void* buffer, const uint64_t* offset,
                 uint32_t* count) {
  Lock::ScopedSection hold(*SerialLock());
  if (!SerialSeek(stream, offset, count)) return false;
  return PositionalWrite(stream, buffer, nullptr, count);
}

using ReadRoutine = bool (*)(StreamRecord*, void*, const uint64_t*, uint32_t*);
using WriteRoutine = bool (*)(StreamRecord*, const void*, const uint64_t*, uint32_t*);

Lock::OnceFlag s_routinesOnce;
ReadRoutine s_read = nullptr;
WriteRoutine s_write = nullptr;

void ChooseRoutines(void*) {
  const bool positional = GetWin32FilePlatform().getMajorVersion() > 4;
  s_read = positional ? &PositionalRead : &SerialRead;
  s_write = positional ? &PositionalWrite : &SerialWrite;
  if (!positional) SerialLock();  // built before any thread may need it
}

void EnsureRoutines() { Lock::CallOnce(&s_routinesOnce, &ChooseRoutines, nullptr); }

bool SetPositionRaw(StreamRecord* stream, uint32_t origin, int64_t distance, uint64_t* result) {
  if (!stream || stream->handle == kInvalidHandle) return FailSystem(ERROR_INVALID_HANDLE);
  static const DWORD kMethods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  if (origin > 2) return FailSystem(ERROR_INVALID_PARAMETER);
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER position;
  if (!GetWin32FilePlatform().setFilePointerEx(HandleOf(stream), move, &position,
                                               kMethods[origin])) {
    DWORD error = GetLastError();
    return Fail(DiskFullOr(error, FILE_ERROR_SYSTEM), error);
  }
  if (result) *result = static_cast<uint64_t>(position.QuadPart);
  return true;
}

}  // namespace

bool ReadAt(StreamRecord* stream, void* buffer, const uint64_t* offset, uint32_t* count) {
  if (!stream || !count) return FailSystem(ERROR_INVALID_PARAMETER);
  EnsureRoutines();
  return s_read(stream, buffer, offset, count);
}

bool WriteAt(StreamRecord* stream, const void* buffer, const uint64_t* offset, uint32_t* count) {
  if (!stream || !count) return FailSystem(ERROR_INVALID_PARAMETER);
  EnsureRoutines();
  return s_write(stream, buffer, offset, count);
}

bool SeekThroughStack(StreamRecord* stream, uint64_t position) {
  return SetPosition(stream, SEEK_ORIGIN_BEGIN, static_cast<int64_t>(position));
}

bool HandleRead(const LayerRef&, Request* request) {
  return Win32::ReadAt(request->stream, request->buffer, nullptr, &request->count);
}

bool HandleReadAt(const LayerRef&, Request* request) {
  return Win32::ReadAt(request->stream, request->buffer, &request->offset, &request->count);
}

bool HandleWrite(const LayerRef&, Request* request) {
  return Win32::WriteAt(request->stream, request->buffer, nullptr, &request->count);
}

bool HandleWriteAt(const LayerRef&, Request* request) {
  return Win32::WriteAt(request->stream, request->buffer, &request->offset, &request->count);
}

bool HandleFlush(const LayerRef&, Request* request) {
  StreamRecord* stream = request->stream;
  if (!stream || stream->handle == kInvalidHandle) return FailSystem(ERROR_INVALID_HANDLE);
  if (!FlushFileBuffers(HandleOf(stream))) return FailSystem(GetLastError());
  return true;
}

bool HandleGetPosition(const LayerRef&, Request* request) {
  StreamRecord* stream = request->stream;
  if (!stream || stream->handle == kInvalidHandle) return FailSystem(ERROR_INVALID_HANDLE);
  LARGE_INTEGER zero = {};
  LARGE_INTEGER position;
  if (!GetWin32FilePlatform().setFilePointerEx(HandleOf(stream), zero, &position, FILE_CURRENT)) {
    return FailSystem(GetLastError());
  }
  request->offset = static_cast<uint64_t>(position.QuadPart);
  return true;
}

bool HandleSetPosition(const LayerRef&, Request* request) {
  return SetPositionRaw(request->stream, request->origin, static_cast<int64_t>(request->offset),
                        nullptr);
}

bool HandleSetSize(const LayerRef&, Request* request) {
  StreamRecord* stream = request->stream;
  if (!stream || stream->handle == kInvalidHandle) return FailSystem(ERROR_INVALID_HANDLE);
  Request get;
  get.operation = OP_GET_POSITION;
  get.stream = stream;
  if (!Dispatch(AcquireStack(), &get)) return false;
  const uint64_t saved = get.offset;
  stream->infoValid = 0;
  if (!SetPosition(stream, SEEK_ORIGIN_BEGIN, static_cast<int64_t>(request->offset))) {
    ThreadErrorState* state = GetThreadErrorState();
    return FailSystem(state ? state->systemError : 0);
  }
  bool ok = true;
  DWORD error = 0;
  if (!GetWin32FilePlatform().setEndOfFile(HandleOf(stream))) {
    ok = false;
    error = GetLastError();
  }
  SetPosition(stream, SEEK_ORIGIN_BEGIN, static_cast<int64_t>(saved));
  if (!ok) return Fail(DiskFullOr(error, FILE_ERROR_SYSTEM), error);
  return true;
}

bool HandleSetSparse(const LayerRef&, Request* request) {
  StreamRecord* stream = request->stream;
  if (!stream || stream->handle == kInvalidHandle) return FailSystem(ERROR_INVALID_HANDLE);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(HandleOf(stream), &size)) return FailSystem(GetLastError());
  DWORD returned = 0;
  if (!DeviceIoControl(HandleOf(stream), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                       nullptr)) {
    return FailSystem(GetLastError());
  }
  if (request->zero && size.QuadPart > 0) {
    FILE_ZERO_DATA_INFORMATION range;
    range.FileOffset.QuadPart = 0;
    range.BeyondFinalZero.QuadPart = size.QuadPart;
    if (!DeviceIoControl(HandleOf(stream), FSCTL_SET_ZERO_DATA, &range, sizeof(range), nullptr, 0,
                         &returned, nullptr)) {
      return FailSystem(GetLastError());
    }
  }
  return true;
}

bool HandleZeroRange(const LayerRef&, Request* request) {
  StreamRecord* stream = request->stream;
  if (!stream || stream->handle == kInvalidHandle) return FailSystem(ERROR_INVALID_HANDLE);
  // The sparse bit is Win32's own; the library's attributes do not carry it.
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(HandleOf(stream), &information)) {
    return FailSystem(GetLastError());
  }
  if (!(information.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE)) return false;
  FILE_ZERO_DATA_INFORMATION range;
  range.FileOffset.QuadPart = static_cast<LONGLONG>(request->offset);
  range.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(request->offset + request->length);
  DWORD returned = 0;
  if (!DeviceIoControl(HandleOf(stream), FSCTL_SET_ZERO_DATA, &range, sizeof(range), nullptr, 0,
                       &returned, nullptr)) {
    return FailSystem(GetLastError());
  }
  stream->infoValid = 0;
  return true;
}

namespace {

constexpr uint32_t kCopyPiece = 0xA00000;  // 10 MB

// Copies `size` bytes between open streams piece by piece. A piece that
// makes no progress (the source turned out shorter than its size) or a
// write that is not whole fails the copy.
bool CopyPieces(StreamRecord* source, StreamRecord* target, uint64_t size) {
  if (size == 0) return true;
  const uint32_t piece = size < kCopyPiece ? static_cast<uint32_t>(size) : kCopyPiece;
  void* buffer = Memory::AllocateEx(piece, 0, "File::Copy");
  if (!buffer) return Fail(FILE_ERROR_SYSTEM, ERROR_NOT_ENOUGH_MEMORY);
  bool ok = true;
  uint64_t offset = 0;
  while (ok && offset < size) {
    uint64_t left = size - offset;
    uint32_t count = left < piece ? static_cast<uint32_t>(left) : piece;
    if (!ReadAt(source, buffer, offset, &count)) {
      ok = false;
    } else if (count == 0) {
      SetSystemError(FILE_ERROR_READ, ERROR_HANDLE_EOF);
      Record("Win32 Read (%d) - %s %u %u", static_cast<int>(ERROR_HANDLE_EOF), PathOf(source),
             static_cast<unsigned>(left < piece ? left : piece), 0u);
      ok = false;
    } else {
      uint32_t written = count;
      ok = WriteAtExact(target, buffer, offset, &written);
      offset += count;
    }
  }
  Memory::Free(buffer);
  return ok;
}

}  // namespace

bool HandleCopy(const LayerRef&, Request* request) {
  char source[kPathBufferSize], target[kPathBufferSize];
  if (!request->path || !request->secondPath) return FailSystem(ERROR_INVALID_PARAMETER);
  if (!Path::ToBackslashes(request->path, source, sizeof(source)) ||
      !Path::ToBackslashes(request->secondPath, target, sizeof(target))) {
    return FailSystem(ERROR_FILENAME_EXCED_RANGE);
  }
  LayerRef stack = AcquireStack();
  StreamRecord* in = nullptr;
  if (!OpenOnStack(stack, source, OPEN_READ | OPEN_SHARE_READ | OPEN_MUST_EXIST, &in)) {
    SetErrorCode(FILE_ERROR_NOT_FOUND);
    return false;
  }
  const uint32_t targetFlags = request->replace ? (OPEN_WRITE | OPEN_TRUNCATE)
                                                : (OPEN_WRITE | OPEN_TRUNCATE | OPEN_CREATE_NEW);
  StreamRecord* out = nullptr;
  if (!OpenOnStack(stack, target, targetFlags, &out)) {
    Close(in);
    SetErrorCode(FILE_ERROR_OPEN);
    return false;
  }
  FileInfo info = {};
  bool ok = CopyStreamInfo(in, &info) && CopyPieces(in, out, info.size);
  Close(in);
  Close(out);
  if (!ok) {
    // Keep the copy's error state: the deletion is clean-up.
    ThreadErrorState* state = GetThreadErrorState();
    ThreadErrorState saved = state ? *state : ThreadErrorState();
    Delete(target);
    if (state) {
      state->code = saved.code;
      state->systemError = saved.systemError;
    }
  }
  return ok;
}

}  // namespace Win32
}  // namespace File
}  // namespace Korvath
