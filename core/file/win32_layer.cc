// The Win32 layer's table, its path and directory handlers and the helpers
// shared by its other parts.
#include "core/file/win32_layer.h"

#include <stdarg.h>
#include <string.h>

#include "core/file/file.h"
#include "core/file/thread_error_state.h"
#include "core/file/win32_internal.h"
#include "core/file/win32_platform.h"
#include "core/string/format.h"
#include "core/string/path.h"
#include "core/string/string.h"
#include "core/time/time.h"

namespace Korvath {
namespace File {
namespace Win32 {

// Carries out file requests on Win32. A request reaches its handler through kWin32Table; the
// handler turns the UTF-8 path into a wide one with backslashes, makes the system call and leaves
// its answer in the request's fields. On a system failure it stores a file error and the Win32
// error in the thread's error state and returns false, though for a few yes-or-no operations false
// is also a plain answer. ToWidePath is the common first step and reports its error through a
// parameter, so that callers can choose whether to record it. The functions at the end translate
// attributes and open flags and touch no state.
bool ToWidePath(const char* path, size_t size, String::WideBuffer* wide, DWORD* error) {
  if (!path) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  char copy[kPathBufferSize];
  // A caller's size can tighten the limit but not raise it above the local buffer.
  if (size > sizeof(copy)) size = sizeof(copy);
  // The terminator counts: with a size of 10, a path of 9 characters passes and one of 10 is
  // refused rather than cut short.
  if (String::Length(path) + 1 > size) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  Path::ToBackslashes(path, copy, size);
  if (!wide->AssignUtf8(copy)) {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  return true;
}

// Returns false so that a handler can fail in one statement. GetLastError() as the argument is
// read before anything else runs, so no later call can overwrite it.
bool FailSystem(DWORD error) { return Fail(FILE_ERROR_SYSTEM, error); }

bool Fail(uint32_t code, DWORD error) {
  SetSystemError(code, error);
  return false;
}

// Builds the message in a fixed buffer and files it under the code the thread holds now, so the
// code must be stored before this is called.
void Record(const char* format, ...) {
  char text[String::kFormatBufferSize];
  va_list args;
  va_start(args, format);
  String::FormatV(text, sizeof(text), format, args);
  va_end(args);
  // Layers store the code first; the record carries it.
  ThreadErrorState* state = GetThreadErrorState();
  PushErrorRecord(state ? state->code : 0, text, ERROR_SOURCE_FILE);
}

// Windows has two disk-full errors, 39 and 112, and both give the same file error. Anything else
// gives the caller's choice: error 5 with FILE_ERROR_WRITE stays FILE_ERROR_WRITE.
uint32_t DiskFullOr(DWORD error, uint32_t otherwise) {
  return (error == ERROR_HANDLE_DISK_FULL || error == ERROR_DISK_FULL) ? FILE_ERROR_DISK_FULL
                                                                       : otherwise;
}

int64_t FromFileTime(const FILETIME& time) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return Time::FromFileTime((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

FILETIME ToFileTime(int64_t timestamp) {
  const uint64_t ticks = Time::ToFileTime(timestamp);
  FILETIME time;
  // The cast keeps the low 32 bits; the shifted value below supplies the rest.
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

namespace {

// The path as a buffer of the layer's path size, or the failure recorded.
bool WidePathOrFail(const char* path, String::WideBuffer* wide) {
  DWORD error = 0;
  // A null path is turned into ERROR_INVALID_PARAMETER here, which is why handlers such as move
  // and delete have no check of their own.
  if (!ToWidePath(path, kPathBufferSize, wide, &error)) return FailSystem(error);
  return true;
}

bool SupportsSparse(const LayerRef&, Request* request) {
  String::WideBuffer wide;
  if (!WidePathOrFail(request->path, &wide)) return false;
  DWORD flags = 0;
  // Windows expects the root of a volume with its trailing backslash here, such as "C:\", so a
  // path to an ordinary file fails.
  if (!GetVolumeInformationW(wide.Data(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
    return FailSystem(GetLastError());
  }
  // The answer goes into result; a false return means that the volume could not be asked, not that
  // it lacks sparse files.
  request->result = (flags & FILE_SUPPORTS_SPARSE_FILES) ? 1 : 0;
  return true;
}

// The current directory belongs to the whole process, so a change here affects how relative paths
// resolve on every thread.
bool SetWorkingDirectoryHandler(const LayerRef&, Request* request) {
  if (!request->path) return FailSystem(ERROR_INVALID_PARAMETER);
  String::WideBuffer wide;
  if (!WidePathOrFail(request->path, &wide)) return false;
  if (!SetCurrentDirectoryW(wide.Data())) return FailSystem(GetLastError());
  return true;
}

// Fills the reserved slot so that the entries after it keep their places. No system call is
// involved, hence the system error of 0.
bool Reserved12(const LayerRef&, Request*) { return Fail(FILE_ERROR_NOT_SUPPORTED, 0); }

bool GetWorkingDirectoryHandler(const LayerRef&, Request* request) {
  if (!request->outputBuffer || request->outputSize == 0) {
    return FailSystem(ERROR_INVALID_PARAMETER);
  }
  wchar_t wide[kPathBufferSize];
  DWORD length = GetCurrentDirectoryW(kPathBufferSize, wide);
  if (length == 0) return FailSystem(GetLastError());
  // When the buffer is too small, Windows returns the size it needs instead of failing, so a
  // length at or above the buffer size means that nothing usable was stored.
  if (length >= kPathBufferSize) return FailSystem(ERROR_FILENAME_EXCED_RANGE);
  if (String::WideToUtf8(request->outputBuffer, request->outputSize, wide) != 0) {
    // Leaves an empty string rather than part of a path when the caller's buffer is too small.
    request->outputBuffer[0] = 0;
    return FailSystem(ERROR_FILENAME_EXCED_RANGE);
  }
  return true;
}

// Lists a directory by searching for its path plus "*" and calls back once per entry, without
// descending into subdirectories. The callback can end the listing by returning false.
bool ForEachEntryHandler(const LayerRef&, Request* request) {
  if (!request->path || !request->callback) return FailSystem(ERROR_INVALID_PARAMETER);
  char pattern[kPathBufferSize];
  // Each step checks for truncation, because a shortened pattern would list some other directory.
  // A pattern that exactly fills the buffer is refused too, as it cannot be told from a cut one.
  if (String::Copy(pattern, request->path, sizeof(pattern)) < String::Length(request->path) ||
      !Path::AddTrailingSeparator(pattern, sizeof(pattern), 0) ||
      String::Append(pattern, "*", sizeof(pattern)) >= sizeof(pattern) - 1) {
    return FailSystem(ERROR_FILENAME_EXCED_RANGE);
  }
  String::WideBuffer wide;
  if (!WidePathOrFail(pattern, &wide)) return false;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(wide.Data(), &data);
  if (find == INVALID_HANDLE_VALUE) return FailSystem(GetLastError());
  bool result = true;
  do {
    const wchar_t* n = data.cFileName;
    // Skips "." and "..", which would send a recursive caller round in circles. In a do-while
    // loop, continue goes to the condition, so FindNextFileW still advances.
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    char name[kPathBufferSize];
    // A name that cannot be converted is passed over and the listing goes on.
    if (String::WideToUtf8(name, sizeof(name), n) != 0) continue;
    EntryVisit visit = {};
    visit.directory = request->path;
    // Points into a buffer that lives for one pass of the loop, so a callback that wants to keep
    // the name must copy it.
    visit.name = name;
    visit.context = request->context;
    visit.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    visit.isReparsePoint = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? 1 : 0;
    // A stop by the callback makes the whole call return false but stores no error. Leaving by
    // break rather than return lets FindClose run.
    if (!request->callback(visit)) {
      result = false;
      break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return result;
}

bool GetFileTypeHandler(const LayerRef&, Request* request) {
  // The caller may leave info null; the answer is then found in the request's own copy.
  if (!request->info) request->info = &request->ownInfo;
  // Set before the path is converted, so the type is defined even when the call fails.
  request->info->type = FILE_TYPE_MISSING;
  String::WideBuffer wide;
  if (!WidePathOrFail(request->path, &wide)) return false;
  DWORD attributes = GetFileAttributesW(wide.Data());
  // Failing to get attributes is an answer, not an error: the type stays missing and the call
  // succeeds. The test must come first, because the invalid value has all bits set and would
  // otherwise look like a directory.
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    request->info->type =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_TYPE_DIRECTORY : FILE_TYPE_FILE;
  }
  return true;
}

// Asks for the free space of the directory part of the path and, if that fails, of its root. The
// number of bytes comes back in offset.
bool GetFreeSpaceHandler(const LayerRef&, Request* request) {
  if (!request->path || !request->path[0]) return FailSystem(ERROR_INVALID_PARAMETER);
  char directory[kPathBufferSize];
  if (!Path::Split(request->path, directory, sizeof(directory), nullptr, 0)) {
    return FailSystem(ERROR_FILENAME_EXCED_RANGE);
  }
  String::WideBuffer wide;
  if (!WidePathOrFail(directory, &wide)) return false;
  wchar_t shortPath[MAX_PATH];
  // A bare file name has no directory part; null makes Windows use the disk of the current
  // directory.
  const wchar_t* query = directory[0] ? wide.Data() : nullptr;
  if (query) {
    DWORD length = GetShortPathNameW(query, shortPath, MAX_PATH);
    // The short form is used just when it was produced whole. Zero means failure, as for a folder
    // that does not exist, and MAX_PATH or more means that the buffer was too small; both keep the
    // long path.
    if (length > 0 && length < MAX_PATH) query = shortPath;
  }
  Win32FilePlatform& platform = GetWin32FilePlatform();
  ULARGE_INTEGER available = {};
  if (platform.getDiskFreeSpaceEx(query, &available, nullptr, nullptr)) {
    request->offset = available.QuadPart;
    return true;
  }
  // Read at once, before another system call can replace it.
  DWORD error = GetLastError();
  // A full disk, or a call that still reported space, is an answer: no retry.
  if (available.QuadPart != 0 || error == ERROR_HANDLE_DISK_FULL || error == ERROR_DISK_FULL) {
    return FailSystem(error);
  }
  // The folder may not exist yet: ask for the volume's root.
  Request root;
  root.operation = OP_GET_ROOT_LENGTH;
  root.path = request->path;
  // Goes through the stack rather than straight to the local handler, so a layer above can supply
  // its own idea of a root.
  Dispatch(AcquireStack(), &root);
  char rootPath[kPathBufferSize];
  // The extra 1 is room for the terminator: "C:/data/x" has a root length of 3, so a size of 4
  // yields "C:/". A relative path has length 0, which yields an empty string and again the current
  // disk.
  String::Copy(rootPath, request->path, static_cast<size_t>(root.offset) + 1);
  String::WideBuffer wideRoot;
  if (!WidePathOrFail(rootPath, &wideRoot)) return false;
  available.QuadPart = 0;
  if (!platform.getDiskFreeSpaceEx(rootPath[0] ? wideRoot.Data() : nullptr, &available, nullptr,
                                   nullptr)) {
    return FailSystem(GetLastError());
  }
  request->offset = available.QuadPart;
  return true;
}

// Measures the prefix of a path that cannot be removed: "C:\dir" gives 3, "C:dir" gives 2,
// "\\server\share\dir" gives 15, and a relative path gives 0. It works on the text alone and does
// not ask the system.
bool GetRootLengthHandler(const LayerRef&, Request* request) {
  request->offset = 0;
  const char* p = request->path;
  // With two characters known to be present, reading the third is at worst the terminator.
  if (!p || !p[0] || !p[1]) return true;
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (p[1] == ':') {
    request->offset = sep(p[2]) ? 3 : 2;
  } else if (sep(p[0]) && sep(p[1])) {
    // Through the separator after the share name.
    size_t i = 2;
    int separators = 0;
    for (; p[i]; ++i) {
      if (sep(p[i]) && ++separators == 2) {
        request->offset = i + 1;
        return true;
      }
    }
    // The path ended before a second separator, so all of it is root: "\\server\share" gives 14.
    request->offset = i;
  }
  return true;
}

// The return value is the answer itself and no error is stored. Something must follow the root, so
// "C:\a" is absolute here and "C:\" is not. The tests run left to right and stop at the
// terminator, so short paths are not read past their end.
bool IsAbsolutePathHandler(const LayerRef&, Request* request) {
  const char* p = request->path;
  if (!p) return false;
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (sep(p[0]) && sep(p[1]) && p[2]) return true;
  const bool letter = (p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z');
  return letter && p[1] == ':' && sep(p[2]) && p[3];
}

// False means either writable or failed; in the failed case an error is stored as well.
bool IsReadOnlyHandler(const LayerRef&, Request* request) {
  String::WideBuffer wide;
  if (!WidePathOrFail(request->path, &wide)) return false;
  DWORD attributes = GetFileAttributesW(wide.Data());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailSystem(GetLastError());
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool MakeAbsolutePathHandler(const LayerRef&, Request* request) {
  if (!request->outputBuffer || request->outputSize == 0) {
    return FailSystem(ERROR_INVALID_PARAMETER);
  }
  // Emptied first, so a path that fails to convert does not leave old text in the caller's buffer.
  request->outputBuffer[0] = 0;
  String::WideBuffer wide;
  if (!WidePathOrFail(request->path, &wide)) return false;
  wchar_t full[kPathBufferSize];
  // Resolves the text against the current directory without checking that the path exists.
  DWORD length = GetFullPathNameW(wide.Data(), kPathBufferSize, full, nullptr);
  if (length == 0) return FailSystem(GetLastError());
  if (length >= kPathBufferSize) return FailSystem(ERROR_FILENAME_EXCED_RANGE);
  char* out = request->outputBuffer;
  if (String::WideToUtf8(out, request->outputSize, full) != 0) {
    out[0] = 0;
    return FailSystem(ERROR_FILENAME_EXCED_RANGE);
  }
  // Results use forward slashes, whatever the input used.
  for (char* c = out; *c; ++c) {
    if (*c == '\\') *c = '/';
  }
  size_t inLength = String::Length(request->path);
  size_t outLength = String::Length(out);
  // A trailing slash in the input is kept, because it marks the path as a directory for later
  // joins and splits.
  if (inLength > 0 && request->path[inLength - 1] == '/' &&
      (outLength == 0 || out[outLength - 1] != '/')) {
    // The 2 is the slash and the terminator: a result of 5 characters needs a buffer of 7.
    if (outLength + 2 > request->outputSize) {
      out[0] = 0;
      return FailSystem(ERROR_FILENAME_EXCED_RANGE);
    }
    out[outLength] = '/';
    out[outLength + 1] = 0;
  }
  return true;
}

// Records no error, so it suits probing for levels that may be missing. A path that cannot be
// converted looks the same as a missing one.
DWORD AttributesOf(const char* path) {
  String::WideBuffer wide;
  DWORD error = 0;
  if (!ToWidePath(path, kPathBufferSize, &wide, &error)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(wide.Data());
}

// One CreateDirectoryW; an existing directory counts as success, an existing
// file does not.
bool CreateOneDirectory(const char* path) {
  String::WideBuffer wide;
  DWORD error = 0;
  if (!ToWidePath(path, kPathBufferSize, &wide, &error)) return FailSystem(error);
  if (CreateDirectoryW(wide.Data(), nullptr)) return true;
  // Saved before the attribute query below, so a failure reports why the creation failed and not
  // what the query left behind.
  error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    // Accepting an existing directory also covers another process creating it between the probe
    // and this call.
    DWORD attributes = GetFileAttributesW(wide.Data());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return true;
    }
  }
  return FailSystem(error);
}

// Creates one level, or with recursive set every missing level. The path is shortened until an
// existing parent is found and then restored piece by piece. For "C:\a\b\c" with just "C:\a"
// present, cuts are made at 6 and 4; putting back 4 creates "C:\a\b", and putting back 6 creates
// "C:\a\b\c".
bool CreateDirectoryHandler(const LayerRef&, Request* request) {
  if (!request->path) return FailSystem(ERROR_INVALID_PARAMETER);
  char work[kPathBufferSize];
  if (String::Length(request->path) + 1 > sizeof(work)) {
    return FailSystem(ERROR_FILENAME_EXCED_RANGE);
  }
  Path::ToBackslashes(request->path, work, sizeof(work));
  size_t length = String::Length(work);
  // A trailing separator names the same directory ("C:\" stays a root).
  while (length > 1 && work[length - 1] == '\\' && !(length == 3 && work[1] == ':')) {
    // Without this, the first cut below would split off an empty last component.
    work[--length] = 0;
  }
  if (!request->recursive) return CreateOneDirectory(work);

  // Handles the common case early: an existing directory is success, while a file of that name is
  // an error.
  DWORD attributes = AttributesOf(work);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
    return FailSystem(ERROR_ALREADY_EXISTS);
  }
  // Cut at the last separator until an existing level is found.
  size_t cuts[kPathBufferSize / 2];
  size_t cutCount = 0;
  bool baseExists = false;
  while (!baseExists) {
    char* separator = Path::FindLastSeparator(work, static_cast<int>(String::Length(work)));
    if (!separator) {
      // No separator is left although the path names a root or drive, as in "C:dir", so there is
      // no parent to build from.
      if (Path::IsSeparator(request->path[0]) || request->path[1] == ':') {
        return FailSystem(ERROR_PATH_NOT_FOUND);
      }
      break;  // a relative path's first component is created below
    }
    size_t at = static_cast<size_t>(separator - work);
    cuts[cutCount++] = at;
    *separator = 0;
    // "\a" is cut at 0 and "C:\a" at 2. What remains is empty or a bare drive, so it is taken as
    // existing and not probed.
    if (at == 0 || (at == 2 && work[1] == ':')) {
      baseExists = true;  // a root
      break;
    }
    attributes = AttributesOf(work);
    // This level is missing too, so the loop cuts one more off.
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    // A file sits where a parent directory is needed, so nothing below it can be created.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FailSystem(ERROR_ALREADY_EXISTS);
    baseExists = true;
  }
  // Reached with no base for a relative path such as "a\b", when work has been cut down to "a". It
  // must exist before the loop can add "b".
  if (!baseExists && !CreateOneDirectory(work)) return false;
  while (cutCount > 0) {
    // Cuts are undone last first, so parents come before children; the next cut still holds a zero
    // and ends the string there.
    work[cuts[--cutCount]] = '\\';
    if (!CreateOneDirectory(work)) return false;
  }
  return true;
}

bool MoveHandler(const LayerRef&, Request* request) {
  String::WideBuffer source, target;
  if (!WidePathOrFail(request->path, &source) || !WidePathOrFail(request->secondPath, &target)) {
    return false;
  }
  // MoveFileW does not overwrite: an existing target makes the move fail.
  if (!MoveFileW(source.Data(), target.Data())) return FailSystem(GetLastError());
  return true;
}

bool RemoveDirectoryHandler(const LayerRef&, Request* request) {
  if (request->recursive) return RemoveDirectoryRecursive(request->path);
  if (!request->path) return FailSystem(ERROR_INVALID_PARAMETER);
  String::WideBuffer wide;
  if (!WidePathOrFail(request->path, &wide)) return false;
  // Windows removes a directory this way just when it is empty; content calls for the recursive
  // branch above.
  if (!RemoveDirectoryW(wide.Data())) return FailSystem(GetLastError());
  return true;
}

bool DeleteHandler(const LayerRef&, Request* request) {
  String::WideBuffer wide;
  if (!WidePathOrFail(request->path, &wide)) return false;
  // Windows refuses this for directories and for files marked read-only.
  if (!DeleteFileW(wide.Data())) return FailSystem(GetLastError());
  return true;
}

// The entries are positional and share one signature, so a swapped or missing line would still
// compile and send operations to the wrong handler. Keep the order in step with the operation
// numbers.
const LayerTable kWin32Table = {{
    SupportsSparse,              // OP_SUPPORTS_SPARSE
    SetWorkingDirectoryHandler,  // OP_SET_WORKING_DIRECTORY
    HandleClose,                 // OP_CLOSE
    Reserved12,                  // OP_RESERVED_12
    GetWorkingDirectoryHandler,  // OP_GET_WORKING_DIRECTORY
    ForEachEntryHandler,         // OP_FOR_EACH_ENTRY
    GetFileTypeHandler,          // OP_GET_FILE_TYPE
    HandleFlush,                 // OP_FLUSH
    HandleGetFileInfo,           // OP_GET_FILE_INFO
    GetFreeSpaceHandler,         // OP_GET_FREE_SPACE
    HandleGetPosition,           // OP_GET_POSITION
    GetRootLengthHandler,        // OP_GET_ROOT_LENGTH
    IsAbsolutePathHandler,       // OP_IS_ABSOLUTE_PATH
    IsReadOnlyHandler,           // OP_IS_READ_ONLY
    MakeAbsolutePathHandler,     // OP_MAKE_ABSOLUTE_PATH
    CreateDirectoryHandler,      // OP_CREATE_DIRECTORY
    MoveHandler,                 // OP_MOVE
    HandleCopy,                  // OP_COPY
    HandleOpen,                  // OP_OPEN
    HandleRead,                  // OP_READ
    HandleReadAt,                // OP_READ_AT
    RemoveDirectoryHandler,      // OP_REMOVE_DIRECTORY
    HandleReopen,                // OP_REOPEN
    HandleSetSize,               // OP_SET_SIZE
    HandleSetFileInfo,           // OP_SET_FILE_INFO
    HandleSetPosition,           // OP_SET_POSITION
    HandleSetSparse,             // OP_SET_SPARSE
    HandleZeroRange,             // OP_ZERO_RANGE
    DeleteHandler,               // OP_DELETE
    HandleWrite,                 // OP_WRITE
    HandleWriteAt,               // OP_WRITE_AT
    HandleShutdown,              // OP_SHUTDOWN
}};

}  // namespace
}  // namespace Win32

const LayerTable& Win32LayerTable() { return Win32::kWin32Table; }

// The read-only, hidden and system bits are copied as they are, so both sets must give them the
// same values; the others are mapped one by one. A plain directory is reported without
// ATTRIBUTE_FILE, and anything else gets it: no bits at all give just ATTRIBUTE_FILE, and an
// archive file gives archive plus file.
uint32_t FromWin32Attributes(uint32_t win32) {
  uint32_t result =
      win32 & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if (win32 & FILE_ATTRIBUTE_ARCHIVE) result |= ATTRIBUTE_ARCHIVE;
  if (win32 & FILE_ATTRIBUTE_TEMPORARY) result |= ATTRIBUTE_TEMPORARY;
  if (win32 & FILE_ATTRIBUTE_DIRECTORY) result |= ATTRIBUTE_DIRECTORY;
  if (win32 & FILE_ATTRIBUTE_REPARSE_POINT) result |= ATTRIBUTE_REPARSE_POINT;
  const bool plainDirectory =
      (win32 & FILE_ATTRIBUTE_DIRECTORY) && !(win32 & FILE_ATTRIBUTE_NORMAL);
  if (!plainDirectory) result |= ATTRIBUTE_FILE;
  return result;
}

// Not an exact inverse: a reparse point has no counterpart here and is dropped, and ATTRIBUTE_FILE
// adds FILE_ATTRIBUTE_NORMAL, so an archive file read as 0x20 comes back as 0xA0.
uint32_t ToWin32Attributes(uint32_t attributes) {
  uint32_t result = attributes & (ATTRIBUTE_READ_ONLY | ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM);
  if (attributes & ATTRIBUTE_ARCHIVE) result |= FILE_ATTRIBUTE_ARCHIVE;
  if (attributes & ATTRIBUTE_TEMPORARY) result |= FILE_ATTRIBUTE_TEMPORARY;
  if (attributes & ATTRIBUTE_DIRECTORY) result |= FILE_ATTRIBUTE_DIRECTORY;
  if (attributes & ATTRIBUTE_FILE) result |= FILE_ATTRIBUTE_NORMAL;
  return result;
}

// Turns open flags into CreateFile arguments. Read, write and must-exist give both access rights,
// OPEN_EXISTING and a share mode of 0, which keeps others from opening the file meanwhile.
Win32OpenArguments TranslateOpenFlags(uint32_t flags) {
  Win32OpenArguments args = {};
  if (flags & OPEN_READ) args.access |= GENERIC_READ;
  if (flags & OPEN_WRITE) args.access |= GENERIC_WRITE;
  if (flags & OPEN_SHARE_READ) args.shareMode |= FILE_SHARE_READ;
  if (flags & OPEN_SHARE_WRITE) args.shareMode |= FILE_SHARE_WRITE;
  // The order settles conflicts: create-new wins over create-always and truncate, and those win
  // over must-exist. With none of them, the file is opened if present and created if not.
  if (flags & OPEN_CREATE_NEW) {
    args.disposition = CREATE_NEW;
  } else if (flags & (OPEN_CREATE_ALWAYS | OPEN_TRUNCATE)) {
    args.disposition = CREATE_ALWAYS;
  } else if (flags & OPEN_MUST_EXIST) {
    args.disposition = OPEN_EXISTING;
  } else {
    args.disposition = OPEN_ALWAYS;
  }
  args.flagsAndAttributes = FILE_ATTRIBUTE_NORMAL;
  if (flags & OPEN_TEMPORARY) args.flagsAndAttributes |= FILE_ATTRIBUTE_TEMPORARY;
  // Unbuffered access comes with a duty for the caller: Windows then wants offsets, lengths and
  // buffer addresses aligned to the disk's sector size.
  if (flags & OPEN_WRITE_THROUGH) {
    args.flagsAndAttributes |= FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING;
  }
  return args;
}

}  // namespace File
}  // namespace Korvath
