// Opening, closing and describing streams in the Win32 layer, and the table
// of open streams reported at shutdown.
#include <stdio.h>
#include <string.h>

#include <new>
#include <unordered_set>

#include "core/file/file.h"
#include "core/file/stream_info_lock.h"
#include "core/file/thread_error_state.h"
#include "core/file/win32_internal.h"
#include "core/file/win32_layer.h"
#include "core/memory/memory.h"
#include "core/string/format.h"
#include "core/string/string.h"
#include "core/lock/lock.h"

namespace Korvath {
namespace File {
namespace Win32 {
namespace {

// Registry of every record that HandleOpen completed and HandleClose has not yet taken back. The
// set holds plain pointers and owns nothing, so a record must leave it before its memory is freed;
// the lock guards each access to the set.
struct OpenStreams {
  Lock::CriticalSection lock;
  std::unordered_set<StreamRecord*> streams;
};

Lock::OnceFlag s_openStreamsOnce;
// Never deleted once created, so a stream closed late in process exit still finds a live table and
// lock.
OpenStreams* s_openStreams = nullptr;

// A failed allocation leaves the pointer null. CallOnce does not try again, so the callers of
// GetOpenStreams test for null and go on without tracking.
void CreateOpenStreams(void*) { s_openStreams = new (std::nothrow) OpenStreams; }

OpenStreams* GetOpenStreams() {
  Lock::CallOnce(&s_openStreamsOnce, &CreateOpenStreams, nullptr);
  return s_openStreams;
}

HANDLE HandleOf(const StreamRecord* stream) { return static_cast<HANDLE>(stream->handle); }

// Opens `path` with the translated flags; INVALID_HANDLE_VALUE and the
// failure recorded otherwise.
HANDLE OpenHandle(const char* path, uint32_t openFlags, DWORD* error) {
  String::WideBuffer wide;
  // When the path cannot be converted, the error comes from ToWidePath and no Win32 open is
  // attempted.
  if (!ToWidePath(path, kPathBufferSize - 1, &wide, error)) return INVALID_HANDLE_VALUE;
  Win32OpenArguments args = TranslateOpenFlags(openFlags);
  HANDLE handle = CreateFileW(wide.Data(), args.access, args.shareMode, nullptr, args.disposition,
                              args.flagsAndAttributes, nullptr);
  // The error is read before anything else runs, because a later call, even a destructor's, may
  // overwrite the thread's last error.
  if (handle == INVALID_HANDLE_VALUE) *error = GetLastError();
  return handle;
}

}  // namespace

// Inserting a record that is already listed changes nothing, so one stream is counted once.
void AddOpenStream(StreamRecord* stream) {
  OpenStreams* table = GetOpenStreams();
  if (!table) return;
  Lock::ScopedSection hold(table->lock);
  table->streams.insert(stream);
}

void RemoveOpenStream(StreamRecord* stream) {
  OpenStreams* table = GetOpenStreams();
  if (!table) return;
  Lock::ScopedSection hold(table->lock);
  table->streams.erase(stream);
}

// Fills the cached info from the handle and the path. A valid cache is reused unless the stream
// shares writing, since another handle may then change the file at any time. Only a failed size
// query can make this return false, and only when no earlier refresh succeeded; failed path
// queries leave their fields as they were.
bool RefreshInfo(StreamRecord* stream) {
  if (stream->infoValid && !(stream->openFlags & OPEN_SHARE_WRITE)) return true;
  StreamInfoLock hold(stream);
  FileInfo& info = stream->info;
  // The streaming layer's attached object owns the size of a streamed file.
  const bool streamedSize = stream->streamingLink && stream->streamingLink->attached;
  if (!streamedSize) {
    LARGE_INTEGER size;
    // The old size stays in place, and the result says whether the info had been filled before.
    if (!GetFileSizeEx(HandleOf(stream), &size)) return stream->infoValid != 0;
    info.size = static_cast<uint64_t>(size.QuadPart);
  }
  String::WideBuffer wide;
  DWORD error = 0;
  if (stream->path && ToWidePath(stream->path, kPathBufferSize, &wide, &error)) {
    DWORD high = 0;
    DWORD low = GetCompressedFileSizeW(wide.Data(), &high);
    // The low half alone cannot signal failure: a size of 0x1FFFFFFFF gives high 1 and low
    // 0xFFFFFFFF, which equals INVALID_FILE_SIZE. The last error tells the two cases apart.
    if (low != INVALID_FILE_SIZE || GetLastError() == NO_ERROR) {
      info.sizeOnDisk = (uint64_t(high) << 32) | low;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(wide.Data(), GetFileExInfoStandard, &data)) {
      info.attributes = FromWin32Attributes(data.dwFileAttributes);
      info.creationTime = FromFileTime(data.ftCreationTime);
      info.lastWriteTime = FromFileTime(data.ftLastWriteTime);
      info.lastAccessTime = FromFileTime(data.ftLastAccessTime);
      info.type =
          (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_TYPE_DIRECTORY : FILE_TYPE_FILE;
      info.isFile = (info.attributes & ATTRIBUTE_FILE) ? 1 : 0;
    }
  }
  stream->infoValid = 1;
  return true;
}

// Opens the file before it allocates a record, so a failed open has no memory to release. A record
// passed in the request is filled in and kept; otherwise one is allocated here and handed back
// through the request.
bool HandleOpen(const LayerRef&, Request* request) {
  const char* path = request->path;
  DWORD error = 0;
  HANDLE handle = OpenHandle(path, request->openFlags, &error);
  if (handle == INVALID_HANDLE_VALUE) {
    SetSystemError(FILE_ERROR_OPEN, error);
    Record("Win32 Open (%d) - '%s'", static_cast<int>(error), path ? path : "");
    return false;
  }
  StreamRecord* stream = request->stream;
  if (!stream) {
    size_t length = String::Length(path);
    // Record and path share one block, so the single Free in HandleClose releases both. Zeroed
    // memory gives the fields not set below a known start.
    stream = static_cast<StreamRecord*>(
        Memory::AllocateEx(StreamRecordSize(length), Memory::FLAG_ZERO, "StreamRecord"));
    if (!stream) {
      // Nothing else refers to the handle yet, so it would leak if it were not closed here.
      CloseHandle(handle);
      SetSystemError(FILE_ERROR_OPEN, ERROR_NOT_ENOUGH_MEMORY);
      Record("Win32 Open (%d) - '%s'", static_cast<int>(ERROR_NOT_ENOUGH_MEMORY), path);
      return false;
    }
    memcpy(stream->inlinePath, path, length + 1);
    stream->path = stream->inlinePath;
  }
  stream->handle = handle;
  stream->openFlags = request->openFlags;
  // Forces RefreshInfo to query the file instead of trusting info left in a reused record.
  stream->infoValid = 0;
  stream->info.name = stream->path;
  RefreshInfo(stream);
  request->stream = stream;
  // Needs the size that RefreshInfo has just read: for a file holding "hello" the position becomes
  // 5, so the next write lands after the old content.
  if (request->openFlags & OPEN_APPEND) SeekThroughStack(stream, stream->info.size);
  AddOpenStream(stream);
  return true;
}

// The order matters: the record leaves the table first, so ReportOpenStreams cannot reach it once
// it is freed. Closing a request without a stream succeeds and does nothing.
bool HandleClose(const LayerRef&, Request* request) {
  StreamRecord* stream = request->stream;
  if (!stream) return true;
  RemoveOpenStream(stream);
  // A stream whose reopen failed has no handle, but its record must still be freed.
  if (stream->handle != kInvalidHandle) CloseHandle(HandleOf(stream));
  Memory::Free(stream);
  request->stream = nullptr;
  return true;
}

// Swaps the handle inside the same record, so pointers to the stream stay good and its table entry
// needs no change. A failed reopen keeps the record listed and allocated until HandleClose.
bool HandleReopen(const LayerRef&, Request* request) {
  StreamRecord* stream = request->stream;
  if (!stream) return FailSystem(ERROR_INVALID_PARAMETER);
  // Old and requested flags are merged, but write-through survives only if the request asks for it
  // again. OPEN_READ | OPEN_WRITE_THROUGH reopened with OPEN_WRITE gives OPEN_READ | OPEN_WRITE.
  const uint32_t flags = (stream->openFlags & ~uint32_t(OPEN_WRITE_THROUGH)) | request->openFlags;
  // The old handle may deny the sharing the new one needs: close it first.
  if (stream->handle != kInvalidHandle) CloseHandle(HandleOf(stream));
  stream->handle = kInvalidHandle;
  stream->infoValid = 0;
  DWORD error = 0;
  HANDLE handle = OpenHandle(stream->path, flags, &error);
  if (handle == INVALID_HANDLE_VALUE) {
    // The stream keeps no handle: later calls fail instead of reaching a
    // closed (or reused) one.
    SetSystemError(FILE_ERROR_OPEN, error);
    Record("Win32 Close (%d)", static_cast<int>(error));
    return false;
  }
  stream->handle = handle;
  stream->openFlags = flags;
  RefreshInfo(stream);
  return true;
}

// Answers from the stream when the request has one, otherwise queries by path into the request's
// own storage. The path branch opens no handle.
bool HandleGetFileInfo(const LayerRef&, Request* request) {
  if (StreamRecord* stream = request->stream) {
    if (stream->handle == kInvalidHandle) return FailSystem(ERROR_INVALID_HANDLE);
    RefreshInfo(stream);
    if (!stream->info.name) stream->info.name = stream->path;
    // Points into the record itself, so the result lasts no longer than the stream.
    request->info = &stream->info;
    return stream->infoValid != 0;
  }
  if (!request->path) return FailSystem(ERROR_INVALID_PARAMETER);
  String::WideBuffer wide;
  DWORD error = 0;
  if (!ToWidePath(request->path, kPathBufferSize, &wide, &error)) return FailSystem(error);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.Data(), GetFileExInfoStandard, &data)) {
    return FailSystem(GetLastError());
  }
  FileInfo& info = request->ownInfo;
  // Clears what an earlier use of the request left, so the name stays null and a folder reports no
  // size on disk.
  info = FileInfo();
  info.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.attributes = FromWin32Attributes(data.dwFileAttributes);
  info.creationTime = FromFileTime(data.ftCreationTime);
  info.lastWriteTime = FromFileTime(data.ftLastWriteTime);
  info.lastAccessTime = FromFileTime(data.ftLastAccessTime);
  info.type =
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_TYPE_DIRECTORY : FILE_TYPE_FILE;
  info.isFile = (info.attributes & ATTRIBUTE_FILE) ? 1 : 0;
  request->info = &info;
  if (info.type == FILE_TYPE_DIRECTORY) return true;  // no compressed size for a folder
  DWORD high = 0;
  DWORD low = GetCompressedFileSizeW(wide.Data(), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  info.sizeOnDisk = (uint64_t(high) << 32) | low;
  return true;
}

// Clears each mask bit once its change is applied and succeeds only when none remain. If the
// attributes fail after the time was set, the time stays changed and only its bit is gone.
bool HandleSetFileInfo(const LayerRef&, Request* request) {
  const FileInfo* info = request->info ? request->info : &request->ownInfo;
  StreamRecord* stream = request->stream;
  if (request->setInfoMask & SET_INFO_LAST_WRITE_TIME) {
    if (!stream || stream->handle == kInvalidHandle) return FailSystem(ERROR_INVALID_HANDLE);
    FILETIME time = ToFileTime(info->lastWriteTime);
    // Null for creation and access time leaves both unchanged.
    if (!SetFileTime(HandleOf(stream), nullptr, nullptr, &time)) {
      return FailSystem(GetLastError());
    }
    StreamInfoLock hold(stream);
    stream->info.lastWriteTime = info->lastWriteTime;
    request->setInfoMask &= ~uint32_t(SET_INFO_LAST_WRITE_TIME);
  }
  if (request->setInfoMask & SET_INFO_ATTRIBUTES) {
    const char* path = request->path ? request->path : (stream ? stream->path : nullptr);
    String::WideBuffer wide;
    DWORD error = 0;
    if (!ToWidePath(path, kPathBufferSize, &wide, &error)) return FailSystem(error);
    if (!SetFileAttributesW(wide.Data(), ToWin32Attributes(info->attributes))) {
      return FailSystem(GetLastError());
    }
    // The attributes are not copied into the cache; the next RefreshInfo reads them back from the
    // file.
    if (stream) stream->infoValid = 0;
    request->setInfoMask &= ~uint32_t(SET_INFO_ATTRIBUTES);
  }
  return request->setInfoMask == 0;
}

bool HandleShutdown(const LayerRef&, Request*) {
  ReportOpenStreams();
  return true;
}

}  // namespace Win32

// Prints a line for each listed stream, then empties the table, so OpenStreamCount returns 0
// afterwards. The records are not freed and their handles stay open.
void ReportOpenStreams() {
  Win32::OpenStreams* table = Win32::GetOpenStreams();
  if (!table) return;
  // Held for the whole walk: a concurrent HandleClose waits in RemoveOpenStream before it frees
  // its record.
  Lock::ScopedSection hold(table->lock);
  for (StreamRecord* stream : table->streams) {
    char quoted[kPathBufferSize + 8];
    String::Format(quoted, sizeof(quoted), "\"%s\"", stream->path ? stream->path : "");
    char line[String::kFormatBufferSize + kPathBufferSize];
    String::Format(line, sizeof(line), "Leaked %s %08X {%s}\n", "Korvath::File::StreamRecord",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(stream)), quoted);
    fputs(line, stderr);
  }
  fflush(stderr);
  table->streams.clear();
}

uint32_t OpenStreamCount() {
  Win32::OpenStreams* table = Win32::GetOpenStreams();
  if (!table) return 0;
  Lock::ScopedSection hold(table->lock);
  return static_cast<uint32_t>(table->streams.size());
}

}  // namespace File
}  // namespace Korvath
