// The member writers: raw members appended or rewritten in place, and
// sectored members compressed sector by sector, appended or rewritten in
// place.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/base/error.h"
#include "archive/compression/tcomp.h"
#include "archive/format/sector_table.h"
#include "archive/io/io_handler.h"
#include "archive/io/md5_verify_layer.h"
#include "archive/open/archive_record.h"
#include "archive/write/space_manager.h"

namespace System_Tavrak {
namespace {

using Korvath::Tavrak::RecordError;
using namespace System_TFile;

constexpr uint32_t kErrorRange = 87;
constexpr uint32_t kErrorWrite = 29;
constexpr uint64_t k4GB = 1ull << 32;
constexpr uint32_t kFlagSectorChecksums = 0x04000000;
// Whole sectors taken straight from the caller's buffer per compressed run.
constexpr uint32_t kSectorsPerRun = 16;

uint32_t Adler(const uint8_t* data, uint32_t length) {
  uint32_t value = static_cast<uint32_t>(adler32(0, data, length));
  return value ? value : 0xFFFFFFFF;
}

// Writes exactly `count` bytes at archive offset `at` of `source`.
bool WriteSource(IOStreamRecord* record, IOStreamRecord* source, const void* buffer, uint64_t at,
                 uint32_t count) {
  ArchiveRecord* archive = record->archive;
  if (!archive || at > MaxArchiveOffset(archive) || count > MaxArchiveOffset(archive) - at) {
    RecordError(kErrorRange, "%s - write of %u bytes at %llu passes the archive's offsets - %s",
                "System_Tavrak::IOHandler::WriteData", count, static_cast<unsigned long long>(at),
                record->name);
    return false;
  }
  uint32_t written = count;
  if (count && (!StreamWrite(source, buffer, at, &written) || written != count)) {
    RecordError(kErrorWrite, "%s - write of %u bytes at %llu failed - %s",
                "System_Tavrak::IOHandler::WriteData", count, static_cast<unsigned long long>(at),
                record->name);
    return false;
  }
  NoteWrittenEnd(archive, at + count);
  return true;
}

bool StoreRecordEntry(IOStreamRecord* record) {
  if (record->blockIndex < 0) return true;  // a stream without a block entry
  if (record->archive && StoreBlockEntry(record->archive, record->blockIndex, record->entry))
    return true;
  RecordError(kErrorRange, "%s - block index %d out of range - %s",
              "System_Tavrak::IOHandler::StoreEntry", record->blockIndex, record->name);
  return false;
}

// The archive file's stream, where writers flush: the view has no flush.
IOStreamRecord* ArchiveFile(const IOStreamRecord* record) {
  return record->archive && record->archive->file ? record->archive->file->record() : nullptr;
}

bool RefuseWrite(const char* who, const IOStreamRecord* record, uint64_t offset, uint32_t count,
                 uint64_t done) {
  RecordError(kErrorRange, "%s - write of %u at %llu refused (written %llu, size %llu) - %s", who,
              count, static_cast<unsigned long long>(offset), static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(record->entry.memberSize), record->name);
  return false;
}

// The write-mode state of the MD5 view that `handler` writes through, or
// null when it writes the archive file directly.
MD5VerifyData* ViewState(IOHandler* handler) {
  IOStreamRecord* view = handler ? handler->source() : nullptr;
  return view ? static_cast<MD5VerifyData*>(view->md5Verify) : nullptr;
}

// Lets the view go; the handler reads the archive file directly from then
// on. False when the view's close (its table write) failed.
bool ReleaseView(IOStreamRecord* record, IOHandler* handler) {
  bool ok = handler->ReleaseSource();
  if (IOStreamRecord* file = ArchiveFile(record)) handler->SetSource(file);
  return ok;
}

// Writes the member's MD5 table behind its `storedSize` stored bytes, at
// `base` + `storedSize`, and lets the view go. True without a view.
bool WriteMD5Table(IOStreamRecord* record, IOHandler* handler, uint64_t base, uint64_t storedSize) {
  MD5VerifyData* s = ViewState(handler);
  if (!s) return true;
  const char* who = "System_Tavrak::MD5VerifyData::WriteTable";
  if (s->writtenEnd != storedSize) {
    // Bytes written past the member's end would put the table in the wrong
    // place.
    RecordError(kErrorRange, "%s - written end %llu is not the stored size %llu - %s", who,
                static_cast<unsigned long long>(s->writtenEnd),
                static_cast<unsigned long long>(storedSize), record->name);
    s->writtenEnd = 0;
    ReleaseView(record, handler);
    return false;
  }
  if (!ReleaseView(record, handler)) {
    RecordError(kErrorWrite, "%s - writing the MD5 table at %llu failed - %s", who,
                static_cast<unsigned long long>(base + storedSize), record->name);
    return false;
  }
  if (record->archive && storedSize)
    NoteWrittenEnd(record->archive, base + MemberSpace(record->archive, storedSize));
  return true;
}

// A member that was not finished writes no table: its view goes without.
void DiscardMD5Table(IOStreamRecord* record, IOHandler* handler) {
  MD5VerifyData* s = ViewState(handler);
  if (!s) return;
  s->writtenEnd = 0;
  ReleaseView(record, handler);
}

}  // namespace

void SetMD5ViewBase(IOStreamRecord* record, uint64_t base) {
  MD5VerifyData* s = record ? ViewState(record->handler) : nullptr;
  if (!s) return;
  // The view takes archive offsets: its layer subtracts the member's offset
  // and its handler adds it back.
  IOStreamRecord* view = s->record;
  s->base = base;
  view->entry.offset = base;
  view->baseOffset = base;
  if (view->handler) view->handler->ReloadBase();
}

// ---- raw members ----

TavrakReadWriteHandler::TavrakReadWriteHandler(IOStreamRecord* record, IOStreamRecord* source,
                                               uint64_t base)
    : TavrakReadHandler(record, source, base), baseKnown_(record->entry.offset != UINT64_MAX) {
  if (baseKnown_) room_ = record->entry.storedSize;
}

TavrakReadWriteHandler::~TavrakReadWriteHandler() { DiscardMD5Table(record_, this); }

bool TavrakReadWriteHandler::StoreEntry() { return StoreRecordEntry(record_); }

bool TavrakReadWriteHandler::ResolveBase(bool allocate) {
  BlockEntry& e = record_->entry;
  ArchiveRecord* archive = record_->archive;
  if (!allocate) {
    if (e.offset == UINT64_MAX) return false;
    ReloadBase();
    baseKnown_ = true;
    return true;
  }
  if (record_->blockIndex == -2 || !archive) {
    RecordError(kErrorRange, "%s - member has no block entry - %s",
                "System_Tavrak::TavrakReadWriteHandler::WriteData", record_->name);
    return false;
  }
  BlockEntry fresh;
  if (LoadBlockEntry(archive, record_->blockIndex, &fresh)) {
    fresh.memberSize = e.memberSize;  // a size set on the stream wins
    fresh.flags &= ~kFlagEncryptedMask;
    e = fresh;
  }
  // Writes stop below 4 GB: a larger member could never be finished.
  if (e.memberSize > UINT32_MAX) {
    RecordError(kErrorRange, "%s - member size %llu above 4 GB - %s",
                "System_Tavrak::TavrakReadWriteHandler::WriteData",
                static_cast<unsigned long long>(e.memberSize), record_->name);
    return false;
  }
  const uint64_t offset = AllocateSpace(archive, e.memberSize, true, false);
  if (offset == kNoSpace) return false;
  base_ = offset;
  e.offset = offset;
  room_ = e.memberSize;
  baseKnown_ = true;
  SetMD5ViewBase(record_, offset);
  return StoreEntry();
}

bool TavrakReadWriteHandler::WriteAtBase(const void* buffer, uint64_t offset, uint32_t count) {
  if (offset > UINT64_MAX - base_) return false;
  return WriteSource(record_, source_.record(), buffer, base_ + offset, count);
}

bool TavrakReadWriteHandler::WriteData(const void* buffer, uint64_t offset, uint32_t* count) {
  const char* who = "System_Tavrak::TavrakReadWriteHandler::WriteData";
  BlockEntry& e = record_->entry;
  const uint64_t limit = std::max(e.storedSize, e.memberSize);
  if (failed_ || finished_ || offset != written_ || offset >= k4GB ||
      *count > limit - std::min(limit, offset))
    return RefuseWrite(who, record_, offset, *count, written_);
  if (*count == 0) return true;
  if (!baseKnown_ && !ResolveBase(true)) {
    failed_ = true;
    return false;
  }
  // The member never passes the room its base was given.
  if (offset + *count > room_) return RefuseWrite(who, record_, offset, *count, written_);
  if (!WriteAtBase(buffer, offset, *count)) {
    failed_ = true;
    return false;
  }
  written_ += *count;
  if (written_ == e.memberSize) {
    finished_ = true;
    if (!WriteMD5Table(record_, this, base_, written_)) {
      failed_ = true;
      return false;
    }
    e.storedSize = e.memberSize;
    e.flags |= kFlagExists;
    if (!StoreEntry()) failed_ = true;
    return !failed_;
  }
  return true;
}

bool TavrakReadWriteHandler::Finish() {
  if (failed_) return false;
  if (finished_) return true;
  BlockEntry& e = record_->entry;
  finished_ = true;
  if (written_ == 0) {
    // Nothing was placed: an empty member.
    DiscardMD5Table(record_, this);
    e.offset = 0;
    e.storedSize = 0;
    e.memberSize = 0;
    e.flags |= kFlagExists;
    return StoreEntry();
  }
  // Fewer bytes than the member size: the member ends here, with a table
  // for the bytes it has, and the tail of its space goes back to the
  // archive.
  if (!WriteMD5Table(record_, this, base_, written_)) {
    failed_ = true;
    return false;
  }
  if (record_->archive) ShrinkSpace(record_->archive, base_, room_, written_, false);
  e.memberSize = e.storedSize = written_;
  e.flags |= kFlagExists;
  return StoreEntry();
}

bool TavrakReadWriteHandler::Flush() {
  // An unfinished member stays open; only what was written is flushed.
  return !failed_ && StreamFlush(ArchiveFile(record_));
}

bool TavrakInPlaceReadWriteHandler::WriteData(const void* buffer, uint64_t offset,
                                              uint32_t* count) {
  const char* who = "System_Tavrak::TavrakInPlaceReadWriteHandler::WriteData";
  BlockEntry& e = record_->entry;
  // One write at the start, never past the bytes the member had.
  if (failed_ || finished_ || offset != 0 || *count > e.memberSize || *count > room_ || !baseKnown_)
    return RefuseWrite(who, record_, offset, *count, written_);
  ResolveBase(false);
  if (!WriteAtBase(buffer, 0, *count)) {
    failed_ = true;
    return false;
  }
  written_ = *count;
  finished_ = true;
  if (!WriteMD5Table(record_, this, base_, written_)) {
    failed_ = true;
    return false;
  }
  e.storedSize = e.memberSize = *count;
  e.flags |= kFlagExists;
  if (!StoreEntry()) failed_ = true;
  return !failed_;
}

bool TavrakInPlaceReadWriteHandler::Finish() { return !failed_; }

// ---- sectored members ----

SectorReadWriteHandler::SectorReadWriteHandler(IOStreamRecord* record, IOStreamRecord* source,
                                               uint64_t base, uint32_t sectorSize,
                                               uint64_t archiveBase)
    : SectorReadHandler(record, source, base, sectorSize, archiveBase),
      archiveSectorSize_(sectorSize),
      baseKnown_(record->entry.offset != UINT64_MAX),
      oldStoredSize_(record->entry.storedSize) {}

SectorReadWriteHandler::~SectorReadWriteHandler() {
  DiscardMD5Table(record_, this);
  if (holdsArchiveLock_ && record_->archive) AbandonAppend(record_->archive, this);
}

bool SectorReadWriteHandler::Fail() {
  failed_ = true;
  if (holdsArchiveLock_ && record_->archive) AbandonAppend(record_->archive, this);
  holdsArchiveLock_ = false;
  return false;
}

uint32_t SectorReadWriteHandler::SectorLength(uint32_t sector) const {
  if (sector + 1 < sectorCount_) return sectorSize_;
  return static_cast<uint32_t>(layoutSize_ - uint64_t(sectorSize_) * sector);
}

bool SectorReadWriteHandler::ResetTable() {
  BlockEntry& e = record_->entry;
  const uint64_t size = e.memberSize;
  const bool single = (e.flags & kFlagSingleUnit) != 0;
  // Sector offsets are 32-bit: no member above 4 GB can be finished.
  if (size == 0 || size > UINT32_MAX) return false;
  SectorTableLayout layout;
  if (!GetSectorTableLayout(size, single ? static_cast<uint32_t>(size) : archiveSectorSize_,
                            &layout))
    return false;
  const uint32_t n = layout.sectorCount;
  if (!sectorTable_.Assign(uint64_t(n < 2 ? 1 : n) + 2, 0)) return false;
  if (n < 2) {
    e.flags = (e.flags | kFlagSingleUnit) & ~kFlagSectorChecksums;
    singleUnit_ = true;
    sectorSize_ = static_cast<uint32_t>(size);
    sectorCount_ = 1;
  } else {
    singleUnit_ = false;
    sectorSize_ = archiveSectorSize_;
    sectorCount_ = n;
    sectorTable_[0] = 4 * n + 8;
  }
  layoutSize_ = size;
  checksums_.Clear();
  if (!sectorCache_.Resize(sectorSize_)) return false;
  cachedSector_ = -1;
  cacheFill_ = 0;
  tablesReady_ = false;
  tableReset_ = true;
  return true;
}

bool SectorReadWriteHandler::WriteData(const void* buffer, uint64_t offset, uint32_t* count) {
  const char* who = "System_Tavrak::SectorReadWriteHandler::WriteData";
  const uint64_t size = record_->entry.memberSize;
  if (failed_ || tableFinished_ || offset != bytesWritten_ || offset >= k4GB ||
      *count > size - std::min(size, offset))
    return RefuseWrite(who, record_, offset, *count, bytesWritten_);
  if (*count == 0) return true;
  if (!tableReset_ && !ResetTable()) {
    RefuseWrite(who, record_, offset, *count, bytesWritten_);
    return Fail();
  }
  // The table was laid out for the size at the first write.
  if (offset + *count > layoutSize_)
    return RefuseWrite(who, record_, offset, *count, bytesWritten_);
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint64_t left = *count;
  while (left) {
    const uint32_t sector = static_cast<uint32_t>(bytesWritten_ / sectorSize_);
    const uint32_t length = SectorLength(sector);
    if (cacheFill_ == 0 && left >= length) {
      uint32_t sectors = 0;
      uint64_t bytes = 0;
      while (sector + sectors < sectorCount_ && sectors < kSectorsPerRun &&
             left - bytes >= SectorLength(sector + sectors)) {
        bytes += SectorLength(sector + sectors);
        ++sectors;
      }
      if (!WriteSectors(p, sector, sectors)) return Fail();
      p += bytes;
      left -= bytes;
      bytesWritten_ += bytes;
    } else {
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(left, length - cacheFill_));
      std::memcpy(sectorCache_.data() + cacheFill_, p, take);
      cacheFill_ += take;
      p += take;
      left -= take;
      bytesWritten_ += take;
      if (cacheFill_ == length) {
        if (!WriteSectors(sectorCache_.data(), sector, 1)) return Fail();
        cacheFill_ = 0;
      }
    }
  }
  if (bytesWritten_ == layoutSize_ && !FinishSectorTable()) return false;
  return true;
}

bool SectorReadWriteHandler::WriteSectors(const uint8_t* buffer, uint32_t first, uint32_t count) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += SectorLength(first + i);
  if (runBuffer_.size() < total && !runBuffer_.Resize(total)) return false;
  System_TComp::CompressionCandidate candidates[4];
  for (uint32_t m = 0; m < methodCount_; ++m) candidates[m] = {methods_[m], 0};
  uint8_t* out = runBuffer_.data();
  uint32_t produced = 0;
  for (uint32_t i = first; i < first + count; ++i) {
    const uint32_t length = SectorLength(i);
    uint32_t size = length;
    bool checksummed = false;
    if (!System_TComp::Compress(out + produced, &size, &checksummed, buffer, length, methodCount_,
                                candidates))
      return false;
    if (checksummed && sectorCount_ > 1) {
      if (checksums_.empty() && !checksums_.Resize(sectorCount_)) return false;
      checksums_[i] = Adler(out + produced, size);
    }
    if (sectorTable_[i] > UINT32_MAX - size) {
      RecordError(kErrorRange, "%s - stored sectors pass 4 GB - %s",
                  "System_Tavrak::SectorReadWriteHandler", record_->name);
      return false;
    }
    sectorTable_[i + 1] = sectorTable_[i] + size;
    produced += size;
    buffer += length;
  }
  return PerformWrite(runBuffer_.data(), sectorTable_[first], produced);
}

bool SectorReadWriteHandler::PerformWrite(const void* buffer, uint64_t offset, uint32_t count) {
  ArchiveRecord* archive = record_->archive;
  if (!archive) return false;
  if (!baseKnown_) {
    uint64_t end = 0;
    if (!BeginAppend(archive, this, &end)) return false;
    holdsArchiveLock_ = true;
    base_ = end;
    record_->entry.offset = end;
    baseKnown_ = true;
    SetMD5ViewBase(record_, end);
  }
  if (offset > UINT64_MAX - base_) return false;
  return WriteSource(record_, source_.record(), buffer, base_ + offset, count);
}

bool SectorReadWriteHandler::WriteChecksumTable() {
  const uint32_t n = sectorCount_;
  if (checksums_.empty() || singleUnit_) {
    sectorTable_[n + 1] = sectorTable_[n];
    return true;
  }
  const uint32_t bytes = 4 * n;
  Korvath::Tavrak::ArrayBuffer<uint8_t> stored;
  if (!stored.Resize(bytes)) return false;
  uint32_t size = bytes;
  const System_TComp::CompressionCandidate sparse = {System_TComp::kMethodSparse, 0};
  if (!System_TComp::Compress(stored.data(), &size, nullptr, checksums_.data(), bytes, 1, &sparse))
    return false;
  if (sectorTable_[n] > UINT32_MAX - size) return false;
  if (!PerformWrite(stored.data(), sectorTable_[n], size)) return false;
  sectorTable_[n + 1] = sectorTable_[n] + size;
  return true;
}

bool SectorReadWriteHandler::WriteOffsetTable() {
  if (singleUnit_) return true;
  return PerformWrite(sectorTable_.data(), 0, (sectorCount_ + 2) * 4);
}

bool SectorReadWriteHandler::CompleteMember() {
  BlockEntry& e = record_->entry;
  // The table goes behind the stored bytes while the room after them is
  // still this writer's.
  if (!WriteMD5Table(record_, this, base_, sectorTable_[sectorCount_ + 1])) return Fail();
  e.storedSize = sectorTable_[sectorCount_ + 1];
  e.flags |= kFlagExists;
  tableFinished_ = true;
  const bool stored = StoreRecordEntry(record_);
  if (holdsArchiveLock_) {
    const uint64_t space = MemberSpace(record_->archive, e.storedSize);
    EndAppend(record_->archive, this, base_ + space, space);
    holdsArchiveLock_ = false;
  }
  if (!stored) failed_ = true;
  return stored;
}

bool SectorReadWriteHandler::FinishSectorTable() {
  if (!WriteChecksumTable() || !WriteOffsetTable()) return Fail();
  return CompleteMember();
}

bool SectorReadWriteHandler::Finish() {
  if (failed_) return false;
  if (tableFinished_) return true;
  BlockEntry& e = record_->entry;
  if (bytesWritten_ == 0) {
    // Nothing was placed: an empty member.
    DiscardMD5Table(record_, this);
    e.offset = 0;
    e.storedSize = 0;
    e.memberSize = 0;
    e.flags = (e.flags | kFlagExists) & ~kFlagSingleUnit;
    tableFinished_ = true;
    return StoreRecordEntry(record_);
  }
  // Fewer bytes than laid out: the member ends at the last byte written,
  // and its table is finished whatever size was expected.
  const uint32_t n = static_cast<uint32_t>((bytesWritten_ + sectorSize_ - 1) / sectorSize_);
  e.memberSize = bytesWritten_;
  if (!singleUnit_ && n == 1 && cacheFill_ == bytesWritten_) {
    // Only the first sector, still in the cache: one unit at the start.
    e.flags = (e.flags | kFlagSingleUnit) & ~kFlagSectorChecksums;
    singleUnit_ = true;
    sectorSize_ = static_cast<uint32_t>(bytesWritten_);
    if (!sectorTable_.Assign(3, 0)) return Fail();
    checksums_.Clear();
  } else {
    // Sectors already stored keep their offsets: the table keeps its first
    // entry, which still lies past the shorter table.
    if (!sectorTable_.Resize(uint64_t(n) + 2)) return Fail();
    sectorTable_[n + 1] = 0;
    if (!checksums_.empty() && !checksums_.Resize(n)) return Fail();
  }
  sectorCount_ = n;
  layoutSize_ = bytesWritten_;
  if (cacheFill_) {
    if (!WriteSectors(sectorCache_.data(), n - 1, 1)) return Fail();
    cacheFill_ = 0;
  }
  return FinishSectorTable();
}

bool SectorReadWriteHandler::Flush() {
  // An unfinished member stays open: its table is written when it closes.
  return !failed_ && StreamFlush(ArchiveFile(record_));
}

bool SectorReadWriteHandler::PrepareGrow() {
  // The table is laid out at the first write, for the size at that time.
  if (!tableReset_) return true;
  RecordError(kErrorRange, "%s - member cannot grow once written - %s",
              "System_Tavrak::SectorReadWriteHandler", record_->name);
  return false;
}

bool SectorInPlaceReadWriteHandler::PerformWrite(const void* buffer, uint64_t offset,
                                                 uint32_t count) {
  if (!staging_) return SectorReadWriteHandler::PerformWrite(buffer, offset, count);
  // Composed in memory; a member that would pass its old stored size fails
  // here, before anything reaches the archive.
  if (offset > oldStoredSize_ || count > oldStoredSize_ - offset) {
    RecordError(kErrorRange, "%s - rewrite does not fit the %llu stored bytes - %s",
                "System_Tavrak::SectorInPlaceReadWriteHandler::WriteData",
                static_cast<unsigned long long>(oldStoredSize_), record_->name);
    return false;
  }
  if (image_.size() < offset + count && !image_.Resize(offset + count)) return false;
  std::memcpy(image_.data() + offset, buffer, count);
  imageSize_ = std::max<uint64_t>(imageSize_, offset + count);
  return true;
}

bool SectorInPlaceReadWriteHandler::WriteData(const void* buffer, uint64_t offset,
                                              uint32_t* count) {
  const char* who = "System_Tavrak::SectorInPlaceReadWriteHandler::WriteData";
  BlockEntry& e = record_->entry;
  if (failed_ || tableFinished_ || tableReset_ || offset != 0 || *count > e.memberSize ||
      !baseKnown_)
    return RefuseWrite(who, record_, offset, *count, bytesWritten_);
  if (*count == 0) return true;
  const BlockEntry saved = e;
  e.memberSize = *count;
  staging_ = true;
  imageSize_ = 0;
  bool ok = ResetTable();
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  for (uint32_t sector = 0; ok && sector < sectorCount_; sector += kSectorsPerRun) {
    const uint32_t sectors = std::min(kSectorsPerRun, sectorCount_ - sector);
    ok = WriteSectors(p, sector, sectors);
    for (uint32_t i = 0; i < sectors; ++i) p += SectorLength(sector + i);
  }
  ok = ok && WriteChecksumTable() && WriteOffsetTable();
  staging_ = false;
  if (!ok) {
    // The archive was not touched: the member stays as it was.
    e = saved;
    image_.Clear();
    failed_ = true;
    return false;
  }
  ReloadBase();
  if (!WriteSource(record_, source_.record(), image_.data(), base_,
                   static_cast<uint32_t>(imageSize_))) {
    image_.Clear();
    return Fail();
  }
  image_.Clear();
  bytesWritten_ = *count;
  return CompleteMember();
}

bool SectorInPlaceReadWriteHandler::Finish() { return !failed_; }

}  // namespace System_Tavrak
