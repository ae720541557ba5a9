// Open streams of the archive library: the HTFILE handle, the front ends
// that open disk files, memory files and members on their stacks, and the
// operations on an open stream. Operations on one stream need outside
// serialisation unless its stack has the lock layer; reference counting of
// stream records is atomic.
#pragma once

#include <cstdint>

#include "archive/base/file_handle.h"
#include "archive/io/io_stack.h"

namespace System_Tavrak {

// One counted reference to a stream record (or none).
class HTFILERecord {
 public:
  HTFILERecord() = default;
  // Adds a reference to `record` (may be null).
  explicit HTFILERecord(IOStreamRecord* record);
  HTFILERecord(const HTFILERecord& other);
  HTFILERecord& operator=(const HTFILERecord& other);
  ~HTFILERecord();

  IOStreamRecord* record() const { return record_; }
  // Releases the old record and references `record`.
  void Reset(IOStreamRecord* record = nullptr);
  // Exchanges the records of two handles without touching the counts.
  void Swap(HTFILERecord& other);
  // Releases the record and clears the handle; false when that was the
  // last reference and the close failed.
  bool Release();

 private:
  IOStreamRecord* record_ = nullptr;
};

// Disk open flags (the lookup-and-open flags that choose disk layers).
constexpr uint32_t kDiskWrite = 0x4;
constexpr uint32_t kDiskLock = 0x20;
constexpr uint32_t kDiskUnbuffered = 0x40;
constexpr uint32_t kDiskVerify = 0x80;
constexpr uint32_t kDiskShareWrite = 0x8000;
constexpr uint32_t kCreateReplace = 0x1;

// Member open flags.
constexpr uint32_t kMemberLock = 0x20;
constexpr uint32_t kMemberWritePhase = 0x200;
constexpr uint32_t kMemberNoAttributeCheck = 0x400;
constexpr uint32_t kMemberStandaloneRepair = 0x800;

// Mask and Korvath::File open flags of the disk front ends.
uint32_t DiskStreamMask(uint32_t flags);
uint32_t DiskStreamFileFlags(uint32_t flags);
uint32_t CreateDiskStreamFileFlags(uint32_t flags);

// Opens the stack of `mask` on `record` (from NewStreamRecord; the call
// takes it over) for `request` (code, stream and stack filled in here). On
// success a new handle with one reference; on failure null, every layer
// closed and the record freed.
HTFILE OpenOnStack(uint32_t mask, IOStreamRecord* record, IORequest* request);

// Front ends; null on failure (the cause is in the thread's error state).
HTFILE OpenDiskStream(const char* path, uint32_t flags);
HTFILE CreateDiskStream(const char* path, uint32_t flags);
// A memory file over `block` (the caller keeps it alive), or over a new
// 32,768-byte block of its own when `block` is null.
HTFILE OpenMemoryStream(Korvath::Util::DynamicBuffer* block);
// A member of `archive` (which the stream references while open) through
// `archiveHandle`, with a copy of `entry`.
HTFILE OpenMemberStream(const char* name, System_TFile::ArchiveRecord* archive,
                        System_TFile::HTARCHIVE archiveHandle,
                        const System_TFile::BlockEntry& entry, int32_t blockIndex, uint32_t flags);

// A writing stream on the member `name` of the writable `archive`, whose
// block entry `entry` sits at `blockIndex`: a new member (offset -1) is
// written sequentially and placed at its first write; with flag 0x200 an
// existing member is rewritten in place. Flags 0x20 (lock) and 0x400 (raw)
// as for reads. The member's entry goes back to the archive when its stream
// finishes. In an archive with MD5 chunks the stream writes through an MD5
// view, which writes the member's table; unless flag 0x400 is set, the
// attributes the archive keeps are computed. Null on failure (cause
// recorded).
HTFILE OpenMemberWriteStream(const char* name, System_TFile::ArchiveRecord* archive, uint32_t flags,
                             const System_TFile::BlockEntry& entry, int32_t blockIndex);

// Repairs a member whose read failed, so that the caller may read again:
// a streamed member's stored bytes (and MD5 table) are marked remote, so
// that the next read fetches them again; a member of a cache archive is
// deleted there and `file` takes over a fresh stream of the same name and
// MD5 from the archives after it. False with the no-repair setting, for an
// incomplete patch chain (with its debug text), and when neither applies.
bool RepairMember(HTFILE file);

// Releases the handle's reference and deletes the handle; null is ignored.
// False when the last reference's close failed.
bool CloseFile(HTFILE file);

// Operations; each fails on a null record except as stated.
bool StreamRead(IOStreamRecord* record, void* buffer, uint64_t offset, uint32_t* count);
bool StreamWrite(IOStreamRecord* record, const void* buffer, uint64_t offset, uint32_t* count);
bool StreamFlush(IOStreamRecord* record);                   // true for null
bool StreamSetSize(IOStreamRecord* record, uint64_t size);  // true for null
// The size, or UINT64_MAX when the stack cannot answer.
uint64_t StreamGetSize(IOStreamRecord* record);
// Drops one reference; the last closes the stack and frees the record.
// False when that close failed.
bool StreamRelease(IOStreamRecord* record);
// Maps a logical range to the range it occupies below; true for null.
bool StreamPhysicalSpan(IOStreamRecord* record, uint64_t* offset, uint32_t* count, bool allowInit);
// The `count` bytes at `offset` of a memory file, read in place: a pointer
// into its block when the stream's stack is the memory layer alone (or
// with the base-offset layer, whose shift it applies) and the whole range
// lies inside the block; null otherwise, and the caller reads through the
// stack instead. The pointer stays valid until the block changes size or
// the stream closes: a caller uses it within the read it was taken for and
// never keeps it. Like a read, it must not race a write or a size change
// of the same block.
const uint8_t* StreamMemoryView(IOStreamRecord* record, uint64_t offset, uint32_t count);

}  // namespace System_Tavrak

// The size of an open file; UINT64_MAX (-1) on failure.
uint64_t TFileGetFileSize(HTFILE file);

namespace System_TFile {
bool GetPhysicalAddressSpan(HTFILE file, uint64_t* offset, uint32_t* count, bool allowInit);
Korvath::File::StreamRecord* GetStorageUnit(HTFILE file);
Korvath::File::StreamRecord* GetArchiveStorageUnit(HTFILE file);
int64_t GetFileDataSize(HTFILE file);
uint64_t GetFileDataOffset(HTFILE file);
const char* GetFileName(HTFILE file);
HTARCHIVE GetOpenArchiveHandle(HTFILE file);
HTARCHIVE GetFileArchiveHandle(HTFILE file);
}  // namespace System_TFile
