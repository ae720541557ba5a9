// Member streams and the accessors that reach a stream's archive.
#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/io/attributes_layer.h"
#include "archive/io/io_stream.h"
#include "archive/io/md5_verify_layer.h"
#include "archive/open/archive_record.h"
#include "archive/write/member_slots.h"
#include "archive/write/space_manager.h"
#include "core/lock/lock.h"
#include "streaming/api/streaming.h"

namespace System_Tavrak {

HTFILE OpenMemberStream(const char* name, System_TFile::ArchiveRecord* archive,
                        System_TFile::HTARCHIVE archiveHandle,
                        const System_TFile::BlockEntry& entry, int32_t blockIndex, uint32_t flags) {
  if (!archive) return nullptr;
  const bool patch = (entry.flags & System_TFile::kFlagPatchMask) != 0;
  // A patch member's header and patch data are stored as they are: the
  // header is found by its place in the stored bytes.
  if (patch &&
      (entry.flags & (System_TFile::kFlagCompressionMask | System_TFile::kFlagEncryptedMask))) {
    Korvath::Tavrak::RecordError(System_TFile::kErrorFileInvalid,
                                 "TFileOpenFileEx - %s - coded patch member", name);
    return nullptr;
  }
  // A member stored without coding must be stored whole.
  if (!(entry.flags & 0x001FFF00) && entry.storedSize != entry.memberSize) {
    Korvath::Tavrak::RecordError(System_TFile::kErrorFileInvalid, "TFileOpenFileEx - %s", name);
    return nullptr;
  }
  uint32_t mask = (flags & kMemberLock) ? 0x12 : 0x2;
  uint32_t repairMode;
  {
    Korvath::Lock::ScopedSection lock(System_TFile::GetConfigLock());
    repairMode = System_TFile::GetConfig().repairHandlerMode;
  }
  // Members marked for checking are verified against their stored MD5.
  if (entry.checkFlag && repairMode != 0 && !(flags & kMemberNoAttributeCheck))
    mask |= LAYER_ATTRIBUTES;
  // A member rewritten in the write phase gets the attributes the archive
  // keeps.
  if ((flags & kMemberWritePhase) &&
      (GetAttributeArchiveHooks().attributeFlags(archive) & (kAttributeCrc32 | kAttributeMd5)))
    mask |= LAYER_ATTRIBUTES;
  if (patch) mask |= LAYER_METADATA;
  IOStreamRecord* record = NewStreamRecord(name);
  if (!record) return nullptr;
  record->archive = archive;
  record->archiveHandle = archiveHandle;
  record->blockIndex = blockIndex;
  IORequest request = {};
  request.name = record->name;
  request.flags = static_cast<int32_t>(flags);
  request.blockEntry = &entry;
  HTFILE file = OpenOnStack(mask, record, &request);
  // In an archive with MD5 chunks the stored bytes are read through a view
  // that checks them; a patch member gets it when its header is read.
  const uint32_t rawChunkSize = patch ? 0 : System_TFile::RawChunkSize(archive);
  // A rewrite in place writes the member's table anew.
  const int32_t viewFlags = request.flags | ((flags & kMemberWritePhase) ? kRequestWrite : 0);
  if (file && rawChunkSize > 0 && !AttachMD5View(file->record(), rawChunkSize, viewFlags)) {
    Korvath::Tavrak::RecordError(System_TFile::kErrorFileInvalid,
                                 "TFileOpenFileEx - %s - no MD5 view", name);
    CloseFile(file);
    return nullptr;
  }
  return file;
}

HTFILE OpenMemberWriteStream(const char* name, System_TFile::ArchiveRecord* archive, uint32_t flags,
                             const System_TFile::BlockEntry& entry, int32_t blockIndex) {
  if (!archive || !name) return nullptr;
  // A patch member is written through the delta layer, which puts its
  // header in front of the patch data; both are stored as they are.
  const bool patch = (entry.flags & System_TFile::kFlagPatchMask) != 0;
  if (patch &&
      ((entry.flags & System_TFile::kFlagCompressionMask) || !(entry.flags & 0x00100000))) {
    Korvath::Tavrak::RecordError(System_TFile::kErrorFileInvalid,
                                 "TFileCreateFile - %s - coded patch member", name);
    return nullptr;
  }
  uint32_t mask = ((flags & kMemberLock) ? 0x10 : 0) | LAYER_MEMBER;
  // The attributes the archive keeps are computed as the member is written;
  // a patch member's are its patched file's, which the delta layer gives.
  if (patch)
    mask |= LAYER_DELTA;
  else if (!(flags & kMemberNoAttributeCheck) &&
           (GetAttributeArchiveHooks().attributeFlags(archive) & (kAttributeCrc32 | kAttributeMd5)))
    mask |= LAYER_ATTRIBUTES;
  IOStreamRecord* record = NewStreamRecord(name);
  if (!record) return nullptr;
  record->archive = archive;
  record->archiveHandle = archive->handle;
  record->blockIndex = blockIndex;
  IORequest request = {};
  request.name = record->name;
  request.flags = static_cast<int32_t>(flags | kRequestWrite);
  request.blockEntry = &entry;
  HTFILE file = OpenOnStack(mask, record, &request);
  // In an archive with MD5 chunks the stored bytes go through a view that
  // hashes them and writes the member's table behind them. A member created
  // empty gets its view too: it may still grow by a set-size before its
  // first write.
  const uint32_t rawChunkSize = System_TFile::RawChunkSize(archive);
  if (file && rawChunkSize > 0 && !AttachMD5View(file->record(), rawChunkSize, request.flags)) {
    Korvath::Tavrak::RecordError(System_TFile::kErrorFileInvalid,
                                 "TFileCreateFile - %s - no MD5 view", name);
    CloseFile(file);
    return nullptr;
  }
  return file;
}

bool RepairMember(HTFILE file) {
  IOStreamRecord* record = file ? file->record() : nullptr;
  if (!record) return false;
  {
    Korvath::Lock::ScopedSection lock(System_TFile::GetConfigLock());
    if (System_TFile::GetConfig().noRepair) return false;
  }
  if (!record->patchChainComplete) {
    Korvath::Tavrak::DebugPrint("Repair of %s: failed due to incomplete patch chain.\n",
                                record->name);
    return false;
  }
  System_TFile::ArchiveRecord* archive = record->archive;
  IOStreamRecord* archiveFile = archive && archive->file ? archive->file->record() : nullptr;
  // Refetch: the member's stored bytes, and its MD5 table behind them, go
  // back to the servers so that the next read fetches them again.
  Korvath::File::StreamRecord* storage = record->fileStream ? record->fileStream
                                         : archiveFile      ? archiveFile->fileStream
                                                            : nullptr;
  if (storage && archiveFile) {
    const uint64_t offset = archiveFile->baseOffset + record->entry.offset;
    const uint64_t length =
        record->entry.storedSize +
        System_TFile::GetMD5TableSize(archive, int64_t(record->entry.storedSize));
    const bool ok = Korvath::Streaming::MarkRangeRemote(storage, offset, length);
    Korvath::Tavrak::DebugPrint("Repair of %s: %s, %lld, %lld\n", record->name,
                                ok ? "success" : "failed",
                                static_cast<long long>(record->entry.offset),
                                static_cast<long long>(record->entry.storedSize));
    if (ok) {
      record->repaired = 1;
      return true;
    }
  }
  // Cache purge: a member of a cache archive is deleted there and read
  // from the archives after it.
  if (!archive || !(archive->flags &
                    (System_TFile::ARCHIVE_WRITABLE | System_TFile::ARCHIVE_DELETE_WITHOUT_WRITE)))
    return false;
  const bool purged =
      System_TFile::DeleteFile(archive->handle, record->name) == System_TFile::kDeleteMember;
  Korvath::Tavrak::DebugPrint("Cache Purge of %s: %s\n", record->name,
                              purged ? "success" : "failed");
  if (!purged) return false;
  HTFILE fresh = nullptr;
  const uint8_t* md5 = record->entry.md5;
  if (!TFileOpenFileEx(record->name, md5, archive->handle, System_TFile::kLookupAfterArchive,
                       &fresh))
    return false;
  file->Swap(*fresh);
  CloseFile(fresh);
  file->record()->repaired = 1;
  return true;
}

}  // namespace System_Tavrak

namespace System_TFile {
namespace {
System_Tavrak::IOStreamRecord* RecordOf(HTFILE file) { return file ? file->record() : nullptr; }
}  // namespace

bool GetPhysicalAddressSpan(HTFILE file, uint64_t* offset, uint32_t* count, bool allowInit) {
  return System_Tavrak::StreamPhysicalSpan(RecordOf(file), offset, count, allowInit);
}

Korvath::File::StreamRecord* GetStorageUnit(HTFILE file) {
  auto* r = RecordOf(file);
  return r ? r->fileStream : nullptr;
}

Korvath::File::StreamRecord* GetArchiveStorageUnit(HTFILE file) {
  auto* r = RecordOf(file);
  if (!r || !r->archive || !r->archive->file || !r->archive->file->record()) return nullptr;
  return r->archive->file->record()->fileStream;
}

int64_t GetFileDataSize(HTFILE file) {
  auto* r = RecordOf(file);
  return r ? static_cast<int64_t>(r->entry.storedSize) : -1;
}

uint64_t GetFileDataOffset(HTFILE file) {
  auto* r = RecordOf(file);
  return r ? r->entry.offset : 0;
}

const char* GetFileName(HTFILE file) {
  auto* r = RecordOf(file);
  return r ? r->name : nullptr;
}

HTARCHIVE GetOpenArchiveHandle(HTFILE file) {
  auto* r = RecordOf(file);
  return r && r->archive ? r->archive->handle : 0;
}

HTARCHIVE GetFileArchiveHandle(HTFILE file) {
  auto* r = RecordOf(file);
  if (!r) return 0;
  return r->archiveHandle ? r->archiveHandle : GetOpenArchiveHandle(file);
}

}  // namespace System_TFile
