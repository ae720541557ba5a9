// Layer 0x1: a disk file over the core's file API.
#include <cstring>

#include "archive/io/io_layers.h"
#include "core/file/file.h"

namespace System_Tavrak {
namespace {

namespace File = Korvath::File;

bool DiskOpen(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* s = r->stream;
  const char* path = r->path ? r->path : r->name;
  // A stream the caller already holds is adopted as it is. Only without one is the file opened by
  // path, with r->name standing in for a null r->path.
  File::StreamRecord* stream = r->fileStream;
  if (!stream && !File::Open(path, static_cast<uint32_t>(r->openFlags), &stream)) return false;
  s->fileStream = stream;
  // A plain file's stored bytes are its contents, so both entry sizes take the file size.
  uint64_t size = File::GetStreamInfo(stream)->size;
  s->entry.storedSize = size;
  s->entry.memberSize = size;
  return true;
}

bool DiskClose(LayerDescriptor*, IORequest* r) {
  File::StreamRecord* stream = r->stream->fileStream;
  // The record's pointer is cleared before the close, so it does not keep a closed stream even
  // when Close reports a failure.
  r->stream->fileStream = nullptr;
  return File::Close(stream);
}

bool DiskRead(LayerDescriptor*, IORequest* r) {
  // The cast would turn a negative offset into a huge position, so it is refused first.
  if (r->offset < 0) return false;
  return File::ReadAt(r->stream->fileStream, r->buffer, static_cast<uint64_t>(r->offset),
                      &r->count);
}

bool DiskWrite(LayerDescriptor*, IORequest* r) {
  if (r->offset < 0) return false;
  return File::WriteAt(r->stream->fileStream, r->buffer, static_cast<uint64_t>(r->offset),
                       &r->count);
}

bool DiskFlush(LayerDescriptor*, IORequest* r) { return File::Flush(r->stream->fileStream); }

bool DiskGetSize(LayerDescriptor*, IORequest* r) {
  File::FileInfo info;
  if (!File::CopyStreamInfo(r->stream->fileStream, &info)) return false;
  // The size goes back through r->offset, the same request field from which DiskSetSize takes its
  // new size.
  r->offset = static_cast<int64_t>(info.size);
  return true;
}

bool DiskSetSize(LayerDescriptor*, IORequest* r) {
  return r->offset >= 0 && File::SetSize(r->stream->fileStream, static_cast<uint64_t>(r->offset));
}

bool DiskSetPosition(LayerDescriptor*, IORequest* r) {
  return File::SetPosition(r->stream->fileStream, File::SEEK_ORIGIN_BEGIN, r->offset);
}

bool DiskReopen(LayerDescriptor*, IORequest* r) {
  IOStreamRecord* s = r->stream;
  if (!s->fileStream) return false;
  uint32_t flags = s->fileStream->openFlags;
  // The path lives in the stream being closed.
  char path[File::kPathBufferSize];
  size_t length = std::strlen(s->fileStream->path);
  // The length is tested before the close, so a path too long for the buffer leaves the stream
  // open and in place.
  if (length >= sizeof path) return false;
  std::memcpy(path, s->fileStream->path, length + 1);
  File::Close(s->fileStream);
  // The closed stream must not stay reachable through the record if the open below fails.
  s->fileStream = nullptr;
  return File::Open(path, flags, &s->fileStream);
}

const LayerDescriptor kDisk = {
    LAYER_DISK,
    nullptr,
    {DiskOpen, DiskClose, DiskRead, DiskWrite, DiskFlush, DiskGetSize, DiskSetSize, DiskSetPosition,
     DiskReopen, nullptr, nullptr},
};

}  // namespace

const LayerDescriptor& DiskLayerTemplate() { return kDisk; }

}  // namespace System_Tavrak
