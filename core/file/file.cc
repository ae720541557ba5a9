// The front ends: one request each, on the global stack.
#include "core/file/file.h"

#include "core/file/stream_info_lock.h"
#include "core/string/string.h"

namespace Korvath {
namespace File {
namespace {

// Carries each file operation as one Request: the arguments go into its fields, it travels down a
// layer stack, and the answer is read back out of the same object. Run acquires the global stack
// anew for each request, while GetFileTypeOnStack and OpenOnStack use the stack they are given.
// The request lives in the calling function's frame, so nothing that points into it may be
// returned. Its info pointer starts at the request's own storage and may be moved by a layer, so
// the info queries test it again after dispatch.
bool Run(Request* request) { return Dispatch(AcquireStack(), request); }

// A request for `operation` whose info points at its own info.
#define FILE_REQUEST(name, code) \
  Request name;                  \
  name.operation = code;         \
  name.info = &name.ownInfo

}  // namespace

bool SupportsSparseFiles(const char* path) {
  FILE_REQUEST(request, OP_SUPPORTS_SPARSE);
  request.path = path;
  // The dispatch result only says that the query was answered; the answer itself is in result.
  return Run(&request) && request.result != 0;
}

bool SetWorkingDirectory(const char* path) {
  FILE_REQUEST(request, OP_SET_WORKING_DIRECTORY);
  request.path = path;
  return Run(&request);
}

bool GetWorkingDirectory(char* buffer, size_t size) {
  // Leaves an empty string for a caller that ignores a failure, unless a layer has written to the
  // buffer.
  if (buffer && size > 0) buffer[0] = 0;
  FILE_REQUEST(request, OP_GET_WORKING_DIRECTORY);
  request.outputBuffer = buffer;
  request.outputSize = static_cast<uint32_t>(size);
  return Run(&request);
}

bool Close(StreamRecord* stream) {
  if (!stream) return true;
  FILE_REQUEST(request, OP_CLOSE);
  request.stream = stream;
  return Run(&request);
}

bool ForEachEntry(const char* directory, void* context, EntryCallback callback, uint8_t flag) {
  FILE_REQUEST(request, OP_FOR_EACH_ENTRY);
  request.path = directory;
  request.context = context;
  request.callback = callback;
  request.openFlags = flag;
  return Run(&request);
}

// Takes the stack as a parameter so that a caller can skip upper layers, as CreateParentDirectory
// does.
uint32_t GetFileTypeOnStack(const LayerRef& stack, const char* path) {
  if (!path) return FILE_TYPE_MISSING;
  FILE_REQUEST(request, OP_GET_FILE_TYPE);
  request.path = path;
  if (!Dispatch(stack, &request) || !request.info) return FILE_TYPE_MISSING;
  return request.info->type;
}

uint32_t GetFileType(const char* path) { return GetFileTypeOnStack(AcquireStack(), path); }

bool Flush(StreamRecord* stream) {
  FILE_REQUEST(request, OP_FLUSH);
  request.stream = stream;
  return Run(&request);
}

bool GetFileInfo(const char* path, FileInfo* info) {
  if (!path || !info) return false;
  FILE_REQUEST(request, OP_GET_FILE_INFO);
  request.path = path;
  if (!Run(&request) || !request.info) return false;
  *info = *request.info;
  return true;
}

const FileInfo* GetStreamInfo(StreamRecord* stream) {
  static const FileInfo kNoInfo = {};
  if (!stream) return &kNoInfo;
  FILE_REQUEST(request, OP_GET_FILE_INFO);
  request.stream = stream;
  // An info pointer still at ownInfo means that no layer offered lasting storage; returning it
  // would hand out a pointer into this frame, so the static zero info goes out instead.
  if (!Run(&request) || !request.info || request.info == &request.ownInfo) return &kNoInfo;
  return request.info;
}

bool CopyStreamInfo(StreamRecord* stream, FileInfo* info) {
  if (!stream || !info) return false;
  FILE_REQUEST(request, OP_GET_FILE_INFO);
  request.stream = stream;
  if (!Run(&request) || !request.info) return false;
  // Info held in the stream record can be refreshed by a query on another thread, so it is copied
  // under the lock; ownInfo belongs to this call and needs none.
  if (request.info == &stream->info) {
    StreamInfoLock hold(stream);
    *info = *request.info;
  } else {
    *info = *request.info;
  }
  return true;
}

uint64_t GetFreeSpace(const char* path) {
  FILE_REQUEST(request, OP_GET_FREE_SPACE);
  request.path = path;
  // The byte count comes back in offset; a full volume and a failed query both give 0.
  return Run(&request) ? request.offset : 0;
}

uint64_t GetRootLength(const char* path) {
  FILE_REQUEST(request, OP_GET_ROOT_LENGTH);
  request.path = path;
  return Run(&request) ? request.offset : 0;
}

bool IsAbsolutePath(const char* path) {
  FILE_REQUEST(request, OP_IS_ABSOLUTE_PATH);
  request.path = path;
  return Run(&request);
}

bool MakeAbsolutePath(const char* path, char* buffer, size_t size) {
  if (buffer && size > 0) buffer[0] = 0;
  FILE_REQUEST(request, OP_MAKE_ABSOLUTE_PATH);
  request.path = path;
  request.outputBuffer = buffer;
  request.outputSize = static_cast<uint32_t>(size);
  return Run(&request);
}

std::string GetAbsolutePath(const char* path) {
  char buffer[kPathBufferSize];
  if (!MakeAbsolutePath(path, buffer, sizeof(buffer))) return std::string();
  std::string result(buffer);
  for (char& c : result) {
    // C:/data/a.txt becomes C:\data\a.txt. Swapping single bytes is enough, since '/' never occurs
    // inside a multi-byte UTF-8 character.
    if (c == '/') c = '\\';
  }
  return result;
}

bool CreateDirectory(const char* path, bool shared) {
  FILE_REQUEST(request, OP_CREATE_DIRECTORY);
  request.path = path;
  request.recursive = 1;
  request.shared = shared ? 1 : 0;
  return Run(&request);
}

// Leaves recursive at its default, so a directory with contents makes this fail.
bool RemoveDirectory(const char* path) {
  FILE_REQUEST(request, OP_REMOVE_DIRECTORY);
  request.path = path;
  return Run(&request);
}

bool Move(const char* source, const char* target) {
  FILE_REQUEST(request, OP_MOVE);
  request.path = source;
  request.secondPath = target;
  return Run(&request);
}

bool Copy(const char* source, const char* target) {
  FILE_REQUEST(request, OP_COPY);
  request.path = source;
  request.secondPath = target;
  request.replace = 1;
  return Run(&request);
}

bool Delete(const char* path) {
  FILE_REQUEST(request, OP_DELETE);
  request.path = path;
  return Run(&request);
}

// Clears *stream before dispatch, so a failed open leaves null, which Close accepts.
bool OpenOnStack(const LayerRef& stack, const char* path, uint32_t openFlags,
                 StreamRecord** stream) {
  if (!stream) return false;
  *stream = nullptr;
  FILE_REQUEST(request, OP_OPEN);
  request.path = path;
  request.openFlags = openFlags;
  // A true result without a stream counts as a failure, so success comes with a non-null pointer.
  if (!Dispatch(stack, &request) || !request.stream) return false;
  *stream = request.stream;
  return true;
}

bool Open(const char* path, uint32_t openFlags, StreamRecord** stream) {
  return OpenOnStack(AcquireStack(), path, openFlags, stream);
}

bool Read(StreamRecord* stream, void* buffer, uint32_t count) {
  FILE_REQUEST(request, OP_READ);
  request.stream = stream;
  request.buffer = buffer;
  request.count = count;
  // Layers leave the bytes read in count: asking for 100 with 40 left in the file gives false,
  // though 40 bytes were read.
  return Run(&request) && request.count == count;
}

bool ReadAt(StreamRecord* stream, void* buffer, uint64_t offset, uint32_t* count) {
  if (!count) return false;
  FILE_REQUEST(request, OP_READ_AT);
  request.stream = stream;
  request.buffer = buffer;
  request.count = *count;
  request.offset = offset;
  if (!Run(&request)) return false;
  *count = request.count;
  return true;
}

bool ReadAtExact(StreamRecord* stream, void* buffer, uint64_t offset, uint32_t* count) {
  if (!count) return false;
  // Saved because ReadAt overwrites *count: 4096 wanted with 1000 bytes left gives false and
  // *count 1000.
  const uint32_t wanted = *count;
  return ReadAt(stream, buffer, offset, count) && *count == wanted;
}

bool Write(StreamRecord* stream, const void* buffer, uint32_t* count) {
  if (!count) return false;
  FILE_REQUEST(request, OP_WRITE);
  request.stream = stream;
  // Request has one buffer pointer for reads and writes, so const is dropped here; a write handler
  // must not change the bytes.
  request.buffer = const_cast<void*>(buffer);
  request.count = *count;
  const bool ok = Run(&request);
  *count = request.count;
  return ok;
}

bool WriteAt(StreamRecord* stream, const void* buffer, uint64_t offset, uint32_t* count) {
  if (!count) return false;
  FILE_REQUEST(request, OP_WRITE_AT);
  request.stream = stream;
  request.buffer = const_cast<void*>(buffer);
  request.count = *count;
  request.offset = offset;
  const bool ok = Run(&request);
  *count = request.count;
  return ok;
}

bool WriteAtExact(StreamRecord* stream, const void* buffer, uint64_t offset, uint32_t* count) {
  if (!count) return false;
  const uint32_t wanted = *count;
  return WriteAt(stream, buffer, offset, count) && *count == wanted;
}

bool ResetAttributes(const char* path) {
  FILE_REQUEST(request, OP_SET_FILE_INFO);
  request.path = path;
  // The value goes in ownInfo and setInfoMask names the fields to apply, so the rest of ownInfo
  // has no effect.
  request.ownInfo.attributes = ATTRIBUTE_FILE;
  request.setInfoMask = SET_INFO_ATTRIBUTES;
  return Run(&request);
}

bool SetLastWriteTime(StreamRecord* stream, int64_t timestamp) {
  FILE_REQUEST(request, OP_SET_FILE_INFO);
  request.stream = stream;
  request.ownInfo.lastWriteTime = timestamp;
  request.setInfoMask = SET_INFO_LAST_WRITE_TIME;
  return Run(&request);
}

bool SetSize(StreamRecord* stream, uint64_t size) {
  FILE_REQUEST(request, OP_SET_SIZE);
  request.stream = stream;
  request.offset = size;
  return Run(&request);
}

bool SetSparse(StreamRecord* stream, bool zero) {
  FILE_REQUEST(request, OP_SET_SPARSE);
  request.stream = stream;
  request.zero = zero ? 1 : 0;
  return Run(&request);
}

bool SetPosition(StreamRecord* stream, uint32_t origin, int64_t distance) {
  FILE_REQUEST(request, OP_SET_POSITION);
  request.stream = stream;
  request.origin = origin;
  // The signed distance travels in the unsigned offset: -10 becomes 2^64 - 10, and casting back
  // gives -10.
  request.offset = static_cast<uint64_t>(distance);
  return Run(&request);
}

}  // namespace File
}  // namespace Korvath
