// The records of the layered file API: operation codes, error codes, file
// information, open streams and the request that travels down the layer
// stack. Texts are NUL-terminated UTF-8; either separator is accepted.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Korvath {
namespace File {

// An operation's code is 4 times its slot in a layer's handler table.
enum Operation : uint32_t {
  OP_SUPPORTS_SPARSE = 0,
  OP_SET_WORKING_DIRECTORY = 4,
  OP_CLOSE = 8,
  OP_RESERVED_12 = 12,
  OP_GET_WORKING_DIRECTORY = 16,
  OP_FOR_EACH_ENTRY = 20,
  OP_GET_FILE_TYPE = 24,
  OP_FLUSH = 28,
  OP_GET_FILE_INFO = 32,
  OP_GET_FREE_SPACE = 36,
  OP_GET_POSITION = 40,
  OP_GET_ROOT_LENGTH = 44,
  OP_IS_ABSOLUTE_PATH = 48,
  OP_IS_READ_ONLY = 52,
  OP_MAKE_ABSOLUTE_PATH = 56,
  OP_CREATE_DIRECTORY = 60,
  OP_MOVE = 64,
  OP_COPY = 68,
  OP_OPEN = 72,
  OP_READ = 76,
  OP_READ_AT = 80,
  OP_REMOVE_DIRECTORY = 84,
  OP_REOPEN = 88,
  OP_SET_SIZE = 92,
  OP_SET_FILE_INFO = 96,
  OP_SET_POSITION = 100,
  OP_SET_SPARSE = 104,
  OP_ZERO_RANGE = 108,
  OP_DELETE = 112,
  OP_WRITE = 116,
  OP_WRITE_AT = 120,
  OP_SHUTDOWN = 124,
};

constexpr int kOperationCount = 32;
inline int OperationSlot(uint32_t operation) { return static_cast<int>(operation / 4); }

// Codes of the per-thread error state set by the file layers. The archive
// library stores its own codes in the same field.
enum ErrorCode : uint32_t {
  FILE_ERROR_NONE = 0,
  FILE_ERROR_NOT_FOUND = 2,
  FILE_ERROR_LOCK = 3,
  FILE_ERROR_OPEN = 4,
  FILE_ERROR_READ = 5,
  FILE_ERROR_WRITE = 6,
  FILE_ERROR_END_OF_FILE = 7,
  FILE_ERROR_SYSTEM = 8,
  FILE_ERROR_NOT_SUPPORTED = 9,
  FILE_ERROR_RANGE = 10,
  FILE_ERROR_DISK_FULL = 11,
};

// Who pushed an error record.
enum ErrorSource : uint32_t {
  ERROR_SOURCE_FILE = 1,
  ERROR_SOURCE_LOCK_FILE = 2,
  ERROR_SOURCE_ARCHIVE = 4,
  ERROR_SOURCE_STREAMING = 20,
  ERROR_SOURCE_TRANSPORT = 21,
  ERROR_SOURCE_PARTIAL_FILE = 22,
};

enum Attribute : uint32_t {
  ATTRIBUTE_READ_ONLY = 0x1,
  ATTRIBUTE_HIDDEN = 0x2,
  ATTRIBUTE_SYSTEM = 0x4,
  ATTRIBUTE_ARCHIVE = 0x8,
  ATTRIBUTE_TEMPORARY = 0x10,
  ATTRIBUTE_FILE = 0x20,  // everything that is not a plain directory
  ATTRIBUTE_DIRECTORY = 0x40,
  // A junction or symbolic link (reported, never set through SET_INFO).
  ATTRIBUTE_REPARSE_POINT = 0x80,
};

enum OpenFlags : uint32_t {
  OPEN_READ = 0x1,
  OPEN_WRITE = 0x2,
  OPEN_SHARE_READ = 0x4,
  OPEN_SHARE_WRITE = 0x8,
  OPEN_WRITE_THROUGH = 0x40,  // unbuffered and written through
  OPEN_TEMPORARY = 0x80,
  OPEN_CREATE_ALWAYS = 0x100,  // truncates; so does 0x400
  OPEN_APPEND = 0x200,         // positioned at the end after opening
  OPEN_TRUNCATE = 0x400,
  OPEN_CREATE_NEW = 0x800,   // fails when the file exists; wins over the others
  OPEN_MUST_EXIST = 0x1000,  // open existing
  // None of 0x100, 0x400, 0x800, 0x1000: open always.
  OPEN_PREALLOCATE_FAST = 0x2000,  // by setting the valid data length
  OPEN_PREALLOCATE_SLOW = 0x4000,  // by writing zeros
};

enum FileType : uint32_t {
  FILE_TYPE_MISSING = 0,
  FILE_TYPE_FILE = 1,
  FILE_TYPE_DIRECTORY = 2,
};

// OP_SET_FILE_INFO mask bits; a layer clears each bit it has applied.
enum SetInfoMask : uint32_t {
  SET_INFO_ATTRIBUTES = 4,
  SET_INFO_LAST_WRITE_TIME = 16,
};

// OP_SET_POSITION origins.
enum SeekOrigin : uint32_t {
  SEEK_ORIGIN_BEGIN = 0,
  SEEK_ORIGIN_CURRENT = 1,
  SEEK_ORIGIN_END = 2,
};

// Information on a file; also cached inside every open stream.
struct FileInfo {
  const char* name;  // the stream's path for a stream query; null for a path query
  uint32_t reserved0;
  uint64_t size;
  uint64_t sizeOnDisk;  // as the volume reports it (compressed, sparse)
  uint32_t attributes;  // Attribute bits
  uint32_t reserved1;
  // Core time stamps (Korvath::Time::Timestamp: nanoseconds since 2000-01-01 UTC).
  int64_t creationTime;
  int64_t lastWriteTime;
  int64_t lastAccessTime;
  uint32_t type;   // FileType
  uint8_t isFile;  // copy of ATTRIBUTE_FILE
};

static_assert(sizeof(void*) != 4 || sizeof(FileInfo) == 64, "FileInfo is 64 bytes");

// What a stream's streaming link points at: the start of the streaming
// layer's own extension. While `attached` is set, that layer owns the size.
struct StreamingLink {
  void* attached;
};

// One open file. Allocated zero-filled through Korvath::Memory with room for
// the path behind it; OP_CLOSE frees it the same way, whoever allocated it,
// so a layer that passes its own record in an OP_OPEN request must allocate
// it through Korvath::Memory and give it up to the stream.
// Not locked: one thread at a time, except for the positional operations
// and CopyStreamInfo.
struct StreamRecord {
  void* handle;        // Win32 file handle; kInvalidHandle when none
  uint32_t openFlags;  // OpenFlags
  uint8_t infoValid;
  // Guards `info` while positional calls on several threads refresh and
  // copy it (0: free); see StreamInfoLock.
  int32_t infoLock;
  // Held by a read or write of the Win32 layer while it depends on or moves
  // the handle's file pointer: a slim reader/writer lock, free when null;
  // see win32_io.cc.
  void* positionLock;
  FileInfo info;  // cached
  // Owned by the streaming layer; when it has an attached object, the size
  // is the streaming layer's and is not read from disk.
  StreamingLink* streamingLink;
  char* path;          // normally inlinePath
  char inlinePath[1];  // the path text, allocated behind the record
};

// The Win32 INVALID_HANDLE_VALUE, without including windows.h here.
inline void* const kInvalidHandle = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

// Bytes of a StreamRecord holding a path of `pathLength` bytes.
inline size_t StreamRecordSize(size_t pathLength) {
  return offsetof(StreamRecord, inlinePath) + pathLength + 1;
}

// What an OP_FOR_EACH_ENTRY callback receives for one entry.
struct EntryVisit {
  const char* directory;  // as passed to the listing
  const char* name;       // UTF-8
  void* context;          // the caller's
  uint8_t isDirectory;
  // The entry is a junction or symbolic link. Walks that delete, rename or
  // change permissions act on the link itself and never descend into it.
  uint8_t isReparsePoint;
};

using EntryCallback = bool (*)(const EntryVisit& visit);

// One operation on its way down the stack. The front ends build it on their
// stack; only the fields the operation uses are set.
struct Request {
  uint32_t operation = 0;
  const char* path = nullptr;
  const char* secondPath = nullptr;  // target of OP_MOVE, OP_COPY
  StreamRecord* stream = nullptr;    // in/out
  FileInfo* info = nullptr;          // &ownInfo, or a stream's cached info
  uint32_t reserved0 = 0;
  FileInfo ownInfo = {};     // input of OP_SET_FILE_INFO, output of path queries
  uint32_t setInfoMask = 0;  // SetInfoMask
  uint32_t reserved1 = 0;
  uint32_t openFlags = 0;  // OP_OPEN, OP_REOPEN; the flag of OP_FOR_EACH_ENTRY
  void* buffer = nullptr;
  uint32_t count = 0;  // bytes asked for; bytes done
  uint32_t reserved2 = 0;
  // Offset of OP_READ_AT, OP_WRITE_AT, OP_ZERO_RANGE; size of OP_SET_SIZE;
  // distance of OP_SET_POSITION; result of OP_GET_POSITION,
  // OP_GET_FREE_SPACE, OP_GET_ROOT_LENGTH.
  uint64_t offset = 0;
  uint64_t length = 0;           // OP_ZERO_RANGE
  uint32_t origin = 0;           // SeekOrigin
  char* outputBuffer = nullptr;  // OP_GET_WORKING_DIRECTORY, OP_MAKE_ABSOLUTE_PATH
  uint32_t outputSize = 0;
  uint8_t recursive = 0;  // make parents (OP_CREATE_DIRECTORY), whole tree (OP_REMOVE_DIRECTORY)
  uint8_t absolutePathFlag = 0;
  void* context = nullptr;           // OP_FOR_EACH_ENTRY
  EntryCallback callback = nullptr;  // OP_FOR_EACH_ENTRY
  uint8_t forEachFlag = 0;
  uint8_t replace = 0;  // OP_COPY
  uint8_t shared = 0;   // OP_CREATE_DIRECTORY
  uint8_t zero = 0;     // OP_SET_SPARSE
  uint8_t result = 0;   // OP_SUPPORTS_SPARSE
  uint32_t reserved3 = 0;
};

// Size of the path buffers of the front ends and layers. 260 UTF-16 units
// take up to 780 bytes of UTF-8; paths that do not fit make the operation
// fail, they are never cut.
constexpr size_t kPathBufferSize = 1024;

}  // namespace File
}  // namespace Korvath
