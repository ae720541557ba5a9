// Helpers shared by the parts of the Win32 file layer. Internal to it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/file/file_types.h"
#include "core/file/layer.h"
#include "core/string/utf.h"
#include "core/base/win32.h"

namespace Korvath {
namespace File {
namespace Win32 {

// Copies `path` with backslashes into at most `size` bytes and converts it
// to UTF-16. False, with `*error` set to the Win32 error that describes it,
// for a null path, one that does not fit or one that is not valid UTF-8.
bool ToWidePath(const char* path, size_t size, String::WideBuffer* wide, DWORD* error);

// Stores FILE_ERROR_SYSTEM with `error` as the system error; returns false.
bool FailSystem(DWORD error);
// Stores `code` with `error` as the system error; returns false.
bool Fail(uint32_t code, DWORD error);
// Formats a record onto the thread's chain with source 1 and the code
// already stored in the thread's state.
void Record(const char* format, ...);

// 11 for a full disk (Win32 errors 39 and 112), else `otherwise`.
uint32_t DiskFullOr(DWORD error, uint32_t otherwise);

// Conversions between FILETIMEs and core time stamps.
int64_t FromFileTime(const FILETIME& time);
FILETIME ToFileTime(int64_t timestamp);

// Refreshes the stream's cached information (skipped while it is valid,
// unless the stream was opened with share-write). Returns infoValid.
bool RefreshInfo(StreamRecord* stream);

// The open-streams table.
void AddOpenStream(StreamRecord* stream);
void RemoveOpenStream(StreamRecord* stream);

// Handlers living in the parts of the layer.
bool HandleOpen(const LayerRef& layer, Request* request);
bool HandleClose(const LayerRef& layer, Request* request);
bool HandleReopen(const LayerRef& layer, Request* request);
bool HandleGetFileInfo(const LayerRef& layer, Request* request);
bool HandleSetFileInfo(const LayerRef& layer, Request* request);
bool HandleShutdown(const LayerRef& layer, Request* request);
bool HandleRead(const LayerRef& layer, Request* request);
bool HandleReadAt(const LayerRef& layer, Request* request);
bool HandleWrite(const LayerRef& layer, Request* request);
bool HandleWriteAt(const LayerRef& layer, Request* request);
bool HandleFlush(const LayerRef& layer, Request* request);
bool HandleGetPosition(const LayerRef& layer, Request* request);
bool HandleSetPosition(const LayerRef& layer, Request* request);
bool HandleSetSize(const LayerRef& layer, Request* request);
bool HandleSetSparse(const LayerRef& layer, Request* request);
bool HandleZeroRange(const LayerRef& layer, Request* request);
bool HandleCopy(const LayerRef& layer, Request* request);

// Moves the position of `stream` through the global stack.
bool SeekThroughStack(StreamRecord* stream, uint64_t position);

}  // namespace Win32
}  // namespace File
}  // namespace Korvath
