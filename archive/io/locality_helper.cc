/*
 * Answers whether member bytes can be read without fetching, by turning a question about a file
 * into ranges of the host file and putting each to IsRangeLocal. IsLogicalRangeLocal builds a
 * helper that maps a logical range, checks the sector table first when the member is compressed,
 * and ends in CheckStoredRange, which adds the MD5 table. Patched members and whole-member ranges
 * go to IsMemberChainLocal instead, which walks by name from the newest level down to the base
 * with a Cursor. IsMemberLocal asks about the whole stored data of an unpatched member directly.
 */
#include "archive/io/locality_helper.h"

#include <cstring>

#include "archive/api/tfile.h"
#include "archive/io/delta_layer.h"
#include "archive/open/archive_record.h"
#include "archive/write/space_manager.h"
#include "streaming/api/streaming.h"

namespace {

using System_TFile::ArchiveRecord;
using System_TFile::BlockEntry;
using System_TFile::HTARCHIVE;

bool Patched(const BlockEntry& e) {
  return e.deltaFlag || (e.flags & System_TFile::kFlagPatchMask);
}

// The ref holds the archive while its table size is worked out; a handle that yields no archive
// counts as having no table.
uint64_t Md5TableSize(HTARCHIVE archive, uint64_t size) {
  System_TFile::ArchiveRef ref(archive);
  return ref ? System_TFile::GetMD5TableSize(ref.get(), static_cast<int64_t>(size)) : 0;
}

struct Cursor {
  HTARCHIVE archive = 0;
  Korvath::File::StreamRecord* hostStream = nullptr;
  BlockEntry entry = {};
  uint64_t hostBase = 0;
};

// Looks `name` up from `archive` with the MD5 filter `md5` (null: any).
bool OpenLocalityCursor(const char* name, const uint8_t* md5, HTARCHIVE archive, uint32_t flags,
                        Cursor* cursor) {
  ArchiveRecord* record = nullptr;
  HTARCHIVE found = 0;
  if (!System_TFile::LookupFileBlockEntry(name, md5, archive, flags, &found, &record,
                                          &cursor->entry))
    return false;
  cursor->archive = found;
  System_Tavrak::IOStreamRecord* host = record && record->file ? record->file->record() : nullptr;
  cursor->hostStream = host ? host->fileStream : nullptr;
  cursor->hostBase = host ? host->baseOffset : 0;
  // The host fields are copied out before this drops the reference that the lookup handed over.
  if (record) ArchiveRecord::Release(record);
  return true;
}

// Steps from a patch to its base; false when there is none to step to.
bool NextChainLevel(const char* name, Cursor* cursor) {
  HTFILE file = nullptr;
  // Filtering by the cursor's own MD5 opens the very version the cursor stands on, not another one
  // of the same name.
  if (!TFileOpenFileEx(name, cursor->entry.md5, cursor->archive, 0, &file)) return false;
  uint8_t before[16] = {}, after[16] = {};
  bool ok = System_Tavrak::ReadAndInitializeMetadata(file->record());
  auto* delta = ok ? static_cast<System_Tavrak::DeltaData*>(file->record()->delta) : nullptr;
  if (delta) {
    // The digests belong to the open file's delta, so they are copied before the close below.
    std::memcpy(before, delta->beforeMD5, 16);
    std::memcpy(after, delta->afterMD5, 16);
  }
  TFileCloseFile(file);
  // A patch whose two digests match would lead back to the same content, so it counts as having no
  // base.
  if (!delta || std::memcmp(before, after, 16) == 0) return false;
  // The base is the version whose content matches `before`, so that digest becomes the filter for
  // the next lookup.
  return OpenLocalityCursor(name, before, cursor->archive, System_TFile::kLookupAfterArchive,
                            cursor);
}

}  // namespace

bool LocalityHelper::ArchiveFileSource::GetPhysicalSpan(uint64_t* offset, uint32_t* count) {
  return System_TFile::GetPhysicalAddressSpan(file_, offset, count, true);
}
const char* LocalityHelper::ArchiveFileSource::GetName() {
  return System_TFile::GetFileName(file_);
}
HTARCHIVE LocalityHelper::ArchiveFileSource::GetArchiveHandle() {
  return System_TFile::GetFileArchiveHandle(file_);
}
System_Tavrak::IOStreamRecord* LocalityHelper::ArchiveFileSource::GetRecord() {
  return file_ ? file_->record() : nullptr;
}
LocalityHelper::Source::LocalityData LocalityHelper::ArchiveFileSource::GetLocalityData() {
  LocalityData data = {};
  data.archive = GetArchiveHandle();
  data.hostStream = GetArchiveStream() ? GetArchiveStream() : GetOwnStream();
  if (GetRecord()) data.entry = GetRecord()->entry;
  return data;
}
Korvath::File::StreamRecord* LocalityHelper::ArchiveFileSource::GetArchiveStream() {
  return System_TFile::GetArchiveStorageUnit(file_);
}
Korvath::File::StreamRecord* LocalityHelper::ArchiveFileSource::GetOwnStream() {
  return System_TFile::GetStorageUnit(file_);
}

bool IsLogicalLocalHelper::IsWholeFileLocal() {
  // The chain walk can also give -1 or 2, and both mean not local here.
  return Korvath::Streaming::IsMemberChainLocal(source_.GetName(), source_.GetArchiveHandle()) == 1;
}

bool IsLogicalLocalHelper::CheckStoredRange(uint64_t offset, uint64_t length) {
  Korvath::File::StreamRecord* host = source_.GetArchiveStream();
  if (!host) {
    Korvath::File::StreamRecord* own = source_.GetOwnStream();
    return !own || Korvath::Streaming::IsRangeLocal(own, offset, length) == 1;
  }
  const BlockEntry& e = record_->entry;
  System_Tavrak::IOStreamRecord* hostRecord =
      record_->archive && record_->archive->file ? record_->archive->file->record() : nullptr;
  const uint64_t start = (hostRecord ? hostRecord->baseOffset : 0) + e.offset;
  ArchiveRecord* archive = record_->archive;
  // The MD5 table directly follows the stored data, so a range reaching the end is joined with the
  // whole table into one query: byte 39999 of 40000 asks for 1 byte plus the table.
  if (offset + length == e.storedSize) {
    length += System_TFile::GetMD5TableSize(archive, static_cast<int64_t>(e.storedSize));
    return Korvath::Streaming::IsRangeLocal(host, start + offset, length) == 1;
  }
  const uint64_t md5At =
      start + e.storedSize + System_TFile::GetMD5TableOffset(archive, static_cast<int64_t>(offset));
  const uint64_t md5Length = System_TFile::GetMD5TableSize(archive, static_cast<int64_t>(length));
  return (md5Length == 0 || Korvath::Streaming::IsRangeLocal(host, md5At, md5Length) == 1) &&
         Korvath::Streaming::IsRangeLocal(host, start + offset, length) == 1;
}

bool IsLogicalLocalHelper::IsLocal() {
  if (!record_) return true;
  const BlockEntry& e = record_->entry;
  // A patched member's logical offsets do not correspond to its stored bytes, so any range of it
  // needs the whole chain.
  if (Patched(e) || (offset_ == 0 && length_ == e.memberSize)) return IsWholeFileLocal();
  uint64_t offset = offset_;
  uint64_t length = length_;
  if (e.flags & System_TFile::kFlagCompressionMask) {
    // The sector table is read to map the range: it must be local first,
    // so that mapping fetches nothing.
    const uint32_t sectorSize = record_->archive ? record_->archive->sectorSize : 0;
    if (sectorSize) {
      // The table is sized at 4 bytes per sector, rounded up, plus two more entries: 30000 bytes
      // in 4096-byte sectors give (8 + 2) * 4 = 40 bytes.
      const uint64_t table = ((e.memberSize + sectorSize - 1) / sectorSize + 2) * 4;
      if (!CheckStoredRange(0, table < e.storedSize ? table : e.storedSize)) return false;
    }
    // The span call takes a 32-bit count, so a longer length is capped; a plain cast would turn
    // 4294967296 into 0.
    uint32_t count = static_cast<uint32_t>(length > UINT32_MAX ? UINT32_MAX : length);
    if (!source_.GetPhysicalSpan(&offset, &count)) return false;
    length = count;
  } else {
    // Nothing lies past the end, and testing this first keeps the subtraction below from wrapping.
    if (offset >= e.memberSize) return true;
    if (length > e.memberSize - offset) length = e.memberSize - offset;
  }
  return CheckStoredRange(offset, length);
}

namespace Korvath {
namespace Streaming {

int32_t IsMemberLocal(HTFILE file) {
  System_Tavrak::IOStreamRecord* r = file ? file->record() : nullptr;
  if (!r) return 1;
  if (Patched(r->entry))
    return IsMemberChainLocal(r->name, System_TFile::GetFileArchiveHandle(file));
  System_Tavrak::IOStreamRecord* host =
      r->archive && r->archive->file ? r->archive->file->record() : nullptr;
  File::StreamRecord* hostStream = System_TFile::GetArchiveStorageUnit(file);
  if (hostStream && IsStreamed(hostStream))
    return IsRangeLocal(hostStream, (host ? host->baseOffset : 0) + r->entry.offset,
                        r->entry.storedSize + System_TFile::GetMD5TableSize(
                                                  r->archive, int64_t(r->entry.storedSize)));
  File::StreamRecord* own = System_TFile::GetStorageUnit(file);
  if (own && IsStreamed(own)) return IsRangeLocal(own, r->entry.offset, r->entry.storedSize);
  return 1;
}

bool IsLogicalRangeLocal(HTFILE file, uint64_t offset, uint64_t length) {
  if (!file) return true;
  IsLogicalLocalHelper helper(file, offset, length);
  return helper.IsLocal();
}

int32_t IsMemberChainLocal(const char* name, HTARCHIVE archive) {
  Cursor cursor;
  if (!name || !OpenLocalityCursor(name, nullptr, archive, 0, &cursor)) return -1;
  // The bound ends the walk even if the digests lead round in a circle; running out of levels
  // reads as a base not found.
  for (uint32_t level = 0; level < System_TFile::kArchiveSlots; ++level) {
    const int32_t r = cursor.hostStream
                          ? IsRangeLocal(cursor.hostStream, cursor.hostBase + cursor.entry.offset,
                                         cursor.entry.storedSize +
                                             Md5TableSize(cursor.archive, cursor.entry.storedSize))
                          : 1;
    // The first level that is not local settles the answer, and an unpatched level is the end of
    // the chain.
    if (r != 1 || !Patched(cursor.entry)) return r;
    if (!NextChainLevel(name, &cursor)) return 2;
  }
  return 2;
}

}  // namespace Streaming
}  // namespace Korvath
