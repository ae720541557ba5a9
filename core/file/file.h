// The file API: free functions that send one request each down the global
// layer stack (the ...OnStack forms down a given stack). Any thread may call
// them; a stream is used by one thread at a time, except through the
// positional reads and writes. On failure they return false (or 0, or an
// empty result) and leave the reason in the calling thread's error state
// (core/file/thread_error_state.h). Paths are UTF-8 with either separator.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "core/file/file_types.h"
#include "core/file/layer.h"
#include "core/file/preallocate.h"
#include "core/file/thread_error_state.h"

namespace Korvath {
namespace File {

// Whether the volume of `path` (a root such as "C:\") supports sparse files.
bool SupportsSparseFiles(const char* path);

bool SetWorkingDirectory(const char* path);
// Writes the working directory into `buffer` ("" first). False when it does
// not fit `size` (kPathBufferSize is always enough).
bool GetWorkingDirectory(char* buffer, size_t size);

// Closes the stream and frees its record, whoever allocated it. True also
// for null.
bool Close(StreamRecord* stream);

// Calls `callback` for every entry of `directory` except "." and "..".
// False when the listing fails or a callback returns false.
bool ForEachEntry(const char* directory, void* context, EntryCallback callback, uint8_t flag = 0);

// FileType of `path`; 0 (missing) for a null path or a failure.
uint32_t GetFileType(const char* path);
uint32_t GetFileTypeOnStack(const LayerRef& stack, const char* path);
inline bool IsDirectory(const char* path) { return GetFileType(path) == FILE_TYPE_DIRECTORY; }

bool Flush(StreamRecord* stream);

// Information on `path` (its name field null).
bool GetFileInfo(const char* path, FileInfo* info);
// The stream's cached information, refreshed; a pointer to an all-zero
// info when the query fails. Never null; valid while the stream is open.
// For one thread's stream: a stream shared between threads is described
// with CopyStreamInfo, which copies under the stream's info lock.
const FileInfo* GetStreamInfo(StreamRecord* stream);
bool CopyStreamInfo(StreamRecord* stream, FileInfo* info);

// Bytes available to the caller on the volume of `path`; 0 on failure.
uint64_t GetFreeSpace(const char* path);
// Length of the root prefix of `path` ("C:/" 3, "C:" 2, "//server/share/"
// through the separator after the share); 0 on failure or for none.
uint64_t GetRootLength(const char* path);
bool IsAbsolutePath(const char* path);

// The absolute form of `path` with '/' separators; keeps a trailing '/'.
// False when it cannot be made or does not fit `size`.
bool MakeAbsolutePath(const char* path, char* buffer, size_t size);
// The absolute form of `path` with '\' separators; empty on failure.
std::string GetAbsolutePath(const char* path);

// Creates the directory and any missing parents; `shared` is the caller's
// shared-folder flag. True when the directory exists afterwards.
bool CreateDirectory(const char* path, bool shared = false);
// Removes an empty directory.
bool RemoveDirectory(const char* path);
bool Move(const char* source, const char* target);
// Copies a file, replacing an existing target. A failed copy leaves no target.
bool Copy(const char* source, const char* target);
bool Delete(const char* path);

// Opens `path` with OpenFlags; `*stream` receives the new stream, which the
// caller closes with Close.
bool Open(const char* path, uint32_t openFlags, StreamRecord** stream);
bool OpenOnStack(const LayerRef& stack, const char* path, uint32_t openFlags,
                 StreamRecord** stream);

// Reads `count` bytes at the current position; true only when all were read.
bool Read(StreamRecord* stream, void* buffer, uint32_t count);
// Reads up to `*count` bytes at `offset`; `*count` becomes the bytes read
// (written back only on success). A read that ends at the end of the file
// succeeds with the smaller count.
bool ReadAt(StreamRecord* stream, void* buffer, uint64_t offset, uint32_t* count);
// The same, true only when all `*count` bytes were read.
bool ReadAtExact(StreamRecord* stream, void* buffer, uint64_t offset, uint32_t* count);

bool Write(StreamRecord* stream, const void* buffer, uint32_t* count);
bool WriteAt(StreamRecord* stream, const void* buffer, uint64_t offset, uint32_t* count);
// True only when all `*count` bytes were written.
bool WriteAtExact(StreamRecord* stream, const void* buffer, uint64_t offset, uint32_t* count);

// Makes `path` a plain file: read-only, hidden and system cleared.
bool ResetAttributes(const char* path);
bool SetLastWriteTime(StreamRecord* stream, int64_t timestamp);
// Sets the file's length; the position is kept.
bool SetSize(StreamRecord* stream, uint64_t size);
// Marks the file sparse; with `zero`, also zeroes its current length.
bool SetSparse(StreamRecord* stream, bool zero);
// Moves the file position; origin is a SeekOrigin.
bool SetPosition(StreamRecord* stream, uint32_t origin, int64_t distance);
// Reads the whole file into a new NUL-terminated buffer from Korvath::Memory
// (the caller frees it with Korvath::Memory::Free) and its length. Null for
// an empty file, a file of 4 GB or more, or a failed read.
char* ReadWholeStream(StreamRecord* stream, uint32_t* length);

// The whole file at `path` (UTF-8), opened for reading with reading shared;
// false when it cannot be opened or read. An empty file reads as an empty
// text.
bool ReadWholeFile(const std::string& path, std::string* text);

// Creates the directory part of `path` (through its last separator) on the
// stack below the streaming layer. True when it is empty or a directory is
// there afterwards.
bool CreateParentDirectory(const char* path, bool shared = false);

// Removes the directory `path` and everything below it. Junctions and
// symbolic links inside are removed as links; their targets are never
// entered. Goes on after a failed removal and then keeps the top directory;
// false when anything was left.
bool RemoveDirectoryRecursive(const char* path);

// One directory level: file names are handed to `callback` during the
// listing, directory names after it with the is-directory flag. Stops at
// the first false, which is the result.
bool EnumerateDirectory(const char* directory, void* context, EntryCallback callback);

// The module's shutdown callback (see layer.h).
void ShutdownModule();

}  // namespace File
}  // namespace Korvath
