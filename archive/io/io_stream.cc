/*
 * Opens streams on layer stacks, counts the references to them and turns stream operations into
 * requests. An open takes a cached stack for a mask, sends AIO_OPEN down it with a fresh record,
 * and wraps the record in a heap-allocated handle. Later operations fill an IORequest and send it
 * to the record's stack, with results coming back in the same request. Handles share a record
 * through its atomic count, and whoever drops the last reference sends AIO_CLOSE and frees the
 * record.
 */
#include "archive/io/io_stream.h"

#include <new>

#include "archive/base/memory.h"
#include "core/file/file_types.h"

namespace System_Tavrak {

using Korvath::Tavrak::Allocate;
using Korvath::Tavrak::Free;

HTFILERecord::HTFILERecord(IOStreamRecord* record) : record_(record) {
  if (record_) record_->references.fetch_add(1);
}

HTFILERecord::HTFILERecord(const HTFILERecord& other) : HTFILERecord(other.record_) {}

HTFILERecord& HTFILERecord::operator=(const HTFILERecord& other) {
  if (this != &other) Reset(other.record_);
  return *this;
}

HTFILERecord::~HTFILERecord() { Release(); }

// The new reference is taken before the old one is dropped. Resetting to the record already held
// then goes 1, 2, 1; the other order would reach 0 and free the record while it is still needed.
// The result of a close is discarded here, so call Release when it matters.
void HTFILERecord::Reset(IOStreamRecord* record) {
  if (record) record->references.fetch_add(1);
  IOStreamRecord* old = record_;
  record_ = record;
  if (old) StreamRelease(old);
}

void HTFILERecord::Swap(HTFILERecord& other) {
  IOStreamRecord* r = record_;
  record_ = other.record_;
  other.record_ = r;
}

// The pointer is cleared before the release, so a second call, or the destructor after it, finds
// null and does nothing.
bool HTFILERecord::Release() {
  IOStreamRecord* old = record_;
  record_ = nullptr;
  return !old || StreamRelease(old);
}

// Flags add up independently: lock, unbuffered and verify together give 0x11 | 0xC0 | 0x100 =
// 0x1D1.
uint32_t DiskStreamMask(uint32_t flags) {
  uint32_t mask = (flags & kDiskLock) ? 0x11 : 0x1;
  if (flags & kDiskUnbuffered) mask |= 0xC0;
  if (flags & kDiskVerify) mask |= 0x100;
  return mask;
}

uint32_t DiskStreamFileFlags(uint32_t flags) {
  using namespace Korvath::File;
  uint32_t f = OPEN_READ | OPEN_SHARE_READ;
  if (flags & kDiskShareWrite) f |= OPEN_SHARE_WRITE;
  // OPEN_MUST_EXIST is set for read-only opens alone; a writable open replaces it with OPEN_WRITE
  // and OPEN_APPEND.
  f |= (flags & kDiskWrite) ? (OPEN_WRITE | OPEN_APPEND) : OPEN_MUST_EXIST;
  if (flags & kDiskUnbuffered) f |= OPEN_WRITE_THROUGH;
  return f;
}

// The two values differ only in bit 0x800, which is present without kCreateReplace; creating over
// an existing file then fails.
uint32_t CreateDiskStreamFileFlags(uint32_t flags) {
  return (flags & kCreateReplace) ? 0x407 : 0xC07;
}

// Owns `record` from the first line, so a caller must not touch it after a null result. The null
// check lets front ends pass the result of NewStreamRecord straight in.
HTFILE OpenOnStack(uint32_t mask, IOStreamRecord* record, IORequest* request) {
  if (!record) return nullptr;
  LayerDescriptor* stack = IOStackManager::GetStack(mask);
  if (!stack) {
    FreeStreamRecord(record);
    return nullptr;
  }
  record->stack = stack;
  request->code = AIO_OPEN;
  request->stream = record;
  if (!request->name) request->name = record->name;
  // A layer that fails closes what it opened below, so only the record is
  // left to free here.
  if (!CallSlot(stack, request)) {
    FreeStreamRecord(record);
    return nullptr;
  }
  // The handle is allocated only after the open succeeded, so a failure here must close the stack
  // by hand. StreamRelease would not do it: the record has no reference yet, and only a count
  // dropping from 1 triggers the close.
  void* block = Allocate(sizeof(HTFILERecord));
  if (!block) {
    IORequest close = {};
    close.code = AIO_CLOSE;
    close.stream = record;
    CallSlot(stack, &close);
    FreeStreamRecord(record);
    return nullptr;
  }
  return new (block) HTFILERecord(record);
}

HTFILE OpenDiskStream(const char* path, uint32_t flags) {
  IORequest request = {};
  request.name = path;
  request.openFlags = static_cast<int32_t>(DiskStreamFileFlags(flags));
  // Write access is told twice: in openFlags for the file open, and as kRequestWrite in the
  // request flags.
  if (flags & kDiskWrite) request.flags |= kRequestWrite;
  return OpenOnStack(DiskStreamMask(flags), NewStreamRecord(path), &request);
}

// Only kDiskLock and kCreateReplace have an effect here; the unbuffered and verify flags are
// ignored. For example, 0x21 opens stack 0x11 with file flags 0x407.
HTFILE CreateDiskStream(const char* path, uint32_t flags) {
  IORequest request = {};
  request.name = path;
  request.openFlags = static_cast<int32_t>(CreateDiskStreamFileFlags(flags));
  request.flags = kRequestWrite;
  return OpenOnStack((flags & kDiskLock) ? 0x11 : 0x1, NewStreamRecord(path), &request);
}

HTFILE OpenMemoryStream(Korvath::Util::DynamicBuffer* block) {
  IORequest request = {};
  request.memoryBlock = block;
  return OpenOnStack(LAYER_MEMORY, NewStreamRecord(""), &request);
}

// Release is called explicitly because the destructor would drop the close result. The destructor
// then finds an empty handle, and Free matches the Allocate in OpenOnStack.
bool CloseFile(HTFILE file) {
  if (!file) return true;
  bool ok = file->Release();
  file->~HTFILERecord();
  Free(file);
  return ok;
}

namespace {

// Needs a non-null record with its stack set; the callers deal with null first because their
// answers to it differ.
bool Send(IOStreamRecord* record, IORequest* request) {
  request->stream = record;
  return CallSlot(record->stack, request);
}

}  // namespace

// `count` is the wanted size on entry and the transferred size on success. On failure it keeps its
// old value, so it says nothing about bytes already moved.
bool StreamRead(IOStreamRecord* record, void* buffer, uint64_t offset, uint32_t* count) {
  if (!record) return false;
  IORequest request = {};
  request.code = AIO_READ;
  request.buffer = buffer;
  request.offset = static_cast<int64_t>(offset);
  request.count = *count;
  if (!Send(record, &request)) return false;
  *count = request.count;
  return true;
}

bool StreamWrite(IOStreamRecord* record, const void* buffer, uint64_t offset, uint32_t* count) {
  if (!record) return false;
  IORequest request = {};
  request.code = AIO_WRITE;
  request.buffer = const_cast<void*>(buffer);
  request.offset = static_cast<int64_t>(offset);
  request.count = *count;
  if (!Send(record, &request)) return false;
  *count = request.count;
  return true;
}

bool StreamFlush(IOStreamRecord* record) {
  if (!record) return true;
  IORequest request = {};
  request.code = AIO_FLUSH;
  return Send(record, &request);
}

bool StreamSetSize(IOStreamRecord* record, uint64_t size) {
  if (!record) return true;
  IORequest request = {};
  request.code = AIO_SET_SIZE;
  // The new size travels in the offset field, the same field in which AIO_GET_SIZE returns its
  // answer.
  request.offset = static_cast<int64_t>(size);
  return Send(record, &request);
}

uint64_t StreamGetSize(IOStreamRecord* record) {
  if (!record) return UINT64_MAX;
  IORequest request = {};
  request.code = AIO_GET_SIZE;
  // A failed request must not fall through to the offset, which starts as 0 and would look like an
  // empty file.
  if (!Send(record, &request)) return UINT64_MAX;
  return static_cast<uint64_t>(request.offset);
}

// Both values are replaced on success and untouched on failure. A null record also leaves them as
// they are, so the range maps to itself.
bool StreamPhysicalSpan(IOStreamRecord* record, uint64_t* offset, uint32_t* count, bool allowInit) {
  if (!record) return true;
  IORequest request = {};
  request.code = AIO_PHYSICAL_SPAN;
  request.offset = static_cast<int64_t>(*offset);
  request.count = *count;
  request.allowInit = allowInit;
  if (!Send(record, &request)) return false;
  *offset = static_cast<uint64_t>(request.offset);
  *count = request.count;
  return true;
}

bool StreamRelease(IOStreamRecord* record) {
  if (!record) return true;
  // fetch_sub returns the count before the decrement, so with two handles the first release sees 2
  // and the second sees 1. Exactly one caller gets 1, even when threads race, and only that one
  // closes.
  if (record->references.fetch_sub(1) != 1) return true;
  IORequest request = {};
  request.code = AIO_CLOSE;
  bool ok = Send(record, &request);
  // Freed even when the close failed, so the record cannot be used to try again.
  FreeStreamRecord(record);
  return ok;
}

}  // namespace System_Tavrak

uint64_t TFileGetFileSize(HTFILE file) {
  return System_Tavrak::StreamGetSize(file ? file->record() : nullptr);
}
