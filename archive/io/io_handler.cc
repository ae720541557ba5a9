/*
 * Serves reads of an archive member from the stream below it, either byte for byte or by decoding
 * sectors. A sectored member's first read enters InitializeAndRead, which loads the tables through
 * EnsureTables and then points the record at ReadData. ReadData sends whole sectors through
 * DecodeRun into the caller's buffer and partial ones through LoadCachedSector; both end in
 * Decode. The sector table and sector count must be loaded before any of these run. Damage goes to
 * the record's error handler, whose answer decides whether the read still succeeds.
 */
#include "archive/io/io_handler.h"

#include <zlib.h>

#include <cstring>

#include "archive/base/error.h"
#include "archive/compression/coders.h"
#include "archive/compression/tcomp.h"
#include "archive/format/sector_table.h"
#include "archive/format/tvk_cipher.h"
#include "archive/io/error_handler.h"
#include "archive/open/archive_record.h"

namespace System_Tavrak {
namespace {

using Korvath::Tavrak::RecordError;
using namespace System_TFile;

constexpr uint32_t kErrorRange = 87;
constexpr uint32_t kErrorRead = 104;
constexpr uint32_t kErrorDecode = 1006;

// Whether a member's stored bytes lie inside its archive's host file.
bool StoredBytesInArchive(const IOStreamRecord* record) {
  const ArchiveRecord* archive = record->archive;
  if (!archive || !archive->file) return true;
  const uint64_t size = StreamGetSize(archive->file->record());
  if (size == UINT64_MAX) return true;
  const BlockEntry& e = record->entry;
  // The stored size is compared with the room left after the offset, because their sum could wrap.
  // In a file of 1000 bytes, offset 900 allows at most 100 stored bytes.
  return e.offset <= size && e.storedSize <= size - e.offset;
}

// Checksum of a sector's bytes, seeded with 0 instead of Adler-32's usual 1. Decode takes a table
// entry of 0 as no checksum, so a sum of 0, such as that of a sector of zero bytes, becomes
// 0xFFFFFFFF.
uint32_t Adler(const uint8_t* data, uint32_t length) {
  uint32_t value = static_cast<uint32_t>(adler32(0, data, length));
  return value ? value : 0xFFFFFFFF;
}

}  // namespace

IOHandler::IOHandler(IOStreamRecord* record, IOStreamRecord* source, uint64_t base)
    : record_(record), source_(source), base_(base) {}

IOHandler::~IOHandler() = default;

// A short read counts as a failure, so on success all `count` bytes are there. A count of 0
// succeeds without touching the source.
bool IOHandler::ReadSource(void* buffer, uint64_t offset, uint32_t count) {
  if (count == 0) return true;
  if (offset > UINT64_MAX - base_) return false;
  uint32_t got = count;
  return StreamRead(source_.record(), buffer, base_ + offset, &got) && got == count;
}

bool IOHandler::ReadData(void* buffer, uint64_t offset, uint32_t* count) {
  return ReadSource(buffer, offset, *count);
}

bool IOHandler::InitializeAndRead(void* buffer, uint64_t offset, uint32_t* count) {
  // Later reads then go straight to ReadData. The entry is swapped before the read, so it stays
  // swapped even if this read fails.
  record_->readFunction = &ReadEntryData;
  return ReadData(buffer, offset, count);
}

// Stored and member offsets are the same here, so the span is only clipped: with a member of 100
// bytes, offset 90 and count 20 give count 10.
bool IOHandler::GetPhysicalAddressSpan(uint64_t* offset, uint32_t* count, bool) {
  const uint64_t size = record_->entry.memberSize;
  if (*offset >= size) {
    *offset = size;
    *count = 0;
  } else if (*count > size - *offset) {
    *count = static_cast<uint32_t>(size - *offset);
  }
  return true;
}

bool IOHandler::WriteData(const void* buffer, uint64_t offset, uint32_t* count) {
  if (offset > UINT64_MAX - base_) return false;
  return StreamWrite(source_.record(), buffer, base_ + offset, count);
}

uint32_t IOHandler::ClipRange(uint32_t count, const IOStreamRecord* record, uint64_t offset) {
  const uint64_t size = record->entry.memberSize;
  if (offset >= size) return 0;
  return size - offset < count ? static_cast<uint32_t>(size - offset) : count;
}

// Needed once the entry has a new offset, since reads and writes add base_ and do not look at the
// entry.
void IOHandler::ReloadBase() { base_ = record_->entry.offset; }

bool IOHandler::ReadEntryInitialize(IOHandler* h, void* buffer, uint64_t offset, uint32_t* count) {
  return h->InitializeAndRead(buffer, offset, count);
}

bool IOHandler::ReadEntryData(IOHandler* h, void* buffer, uint64_t offset, uint32_t* count) {
  return h->ReadData(buffer, offset, count);
}

bool IOHandler::WriteEntryData(IOHandler* h, const void* buffer, uint64_t offset, uint32_t* count) {
  return h->WriteData(buffer, offset, count);
}

bool TavrakReadHandler::ReadData(void* buffer, uint64_t offset, uint32_t* count) {
  if (PerformRead(buffer, offset, *count)) return true;
  // The error is recorded before the handler is asked, so it is recorded even when the handler
  // then supplies the bytes. Without a handler the read fails.
  RecordError(kErrorRead, "%s - PerformRead error %lld %d",
              "System_Tavrak::TavrakReadHandler::ReadData", static_cast<long long>(offset),
              static_cast<int>(*count));
  return record_->errorHandler && record_->errorHandler->HandleNonStreamableFileError(
                                      record_, buffer, offset, *count, count);
}

uint32_t TavrakReadHandler::ClipRange(uint32_t count, const IOStreamRecord* record,
                                      uint64_t offset) {
  const uint64_t size = record->entry.storedSize;
  if (offset >= size) return 0;
  return size - offset < count ? static_cast<uint32_t>(size - offset) : count;
}

SectorReadHandler::SectorReadHandler(IOStreamRecord* record, IOStreamRecord* source, uint64_t base,
                                     uint32_t sectorSize, uint64_t archiveBase)
    : TavrakReadHandler(record, source, base) {
  const BlockEntry& e = record->entry;
  singleUnit_ = (e.flags & kFlagSingleUnit) != 0;
  encrypted_ = (e.flags & kFlagEncryptedMask) != 0;
  tcomp_ = (e.flags & kFlagCompressionMask) == kFlagCompressedTComp;
  // A single unit is treated as one sector of the member's size. A size beyond 32 bits gives 0
  // here, and InitializeSectorTable refuses such a member before a first read gets as far as
  // dividing by it.
  sectorSize_ = singleUnit_ ? static_cast<uint32_t>(e.memberSize > UINT32_MAX ? 0 : e.memberSize)
                            : sectorSize;
  if (encrypted_) key_ = MemberKey(record->name, e.flags, e.offset, archiveBase, e.memberSize);
  InitializeCriticalSection(&lock_);
}

SectorReadHandler::~SectorReadHandler() { DeleteCriticalSection(&lock_); }

uint32_t SectorReadHandler::ClipRange(uint32_t count, const IOStreamRecord* record,
                                      uint64_t offset) {
  // Sectors decode to the member's size, so the stored size that the plain
  // read handler clips to does not apply here.
  return IOHandler::ClipRange(count, record, offset);  // NOLINT(bugprone-parent-virtual-call)
}

// Every sector but the last decodes to sectorSize_ bytes, and the last one to the rest. A member
// of 10000 bytes in sectors of 4096 has three, the last of 10000 - 8192 = 1808 bytes. sectorCount_
// must be set and `sector` must be below it.
uint32_t SectorReadHandler::DecodedLength(uint32_t sector) const {
  if (sector + 1 < sectorCount_) return sectorSize_;
  return static_cast<uint32_t>(record_->entry.memberSize - uint64_t(sectorSize_) * sector);
}

bool SectorReadHandler::ReadStored(void* buffer, uint64_t offset, uint32_t count) {
  ++rawReads_;
  return PerformRead(buffer, offset, count);
}

// Stored bytes that need no change before decoding (no cipher) are read in
// place when the source is a plain memory file; null means read them.
const uint8_t* SectorReadHandler::StoredView(uint64_t offset, uint32_t count) {
  // Decryption works in place and must not change the source's own memory, so encrypted members
  // get no view.
  if (encrypted_ || offset > UINT64_MAX - base_) return nullptr;
  const uint8_t* view = StreamMemoryView(source_.record(), base_ + offset, count);
  if (view) {
    ++rawReads_;
    ++viewReads_;
  }
  return view;
}

void SectorReadHandler::PushEntryError(uint32_t code, const char* what, uint32_t a, uint32_t b,
                                       uint32_t c) {
  const BlockEntry& e = record_->entry;
  RecordError(code, "%s - %s %u %u %u entry: %lld %llu %llu %u %d",
              "System_Tavrak::SectorReadHandler", what, a, b, c, static_cast<long long>(e.offset),
              static_cast<unsigned long long>(e.storedSize),
              static_cast<unsigned long long>(e.memberSize), e.flags, e.deltaFlag);
}

bool SectorReadHandler::InitializeSectorTable() {
  const BlockEntry& e = record_->entry;
  if (!StoredBytesInArchive(record_)) {
    PushEntryError(kErrorRead, "fail to validate", 0, 0, 0);
    return false;
  }
  if (singleUnit_) {
    if (e.memberSize > UINT32_MAX || e.storedSize > e.memberSize || e.memberSize == 0) {
      PushEntryError(kErrorRead, "fail to validate", 0, 0, 0);
      return false;
    }
    // Two entries make a table of one sector that covers all the stored bytes, so the code that
    // looks up sectors works for a single unit too.
    sectorCount_ = 1;
    if (!sectorTable_.Resize(2)) return false;
    sectorTable_[0] = 0;
    sectorTable_[1] = static_cast<uint32_t>(e.storedSize);
    return true;
  }
  // Four bytes for each of n + 1 entries and one byte per sector make 5n + 4, so three sectors
  // need at least 19 stored bytes.
  SectorTableLayout layout;
  // The table and at least one byte of every sector lie in the stored
  // bytes, which bounds the table before it is allocated.
  if (e.memberSize == 0 || !GetSectorTableLayout(e.memberSize, sectorSize_, &layout) ||
      e.storedSize > UINT32_MAX || 5ull * layout.sectorCount + 4 > e.storedSize) {
    PushEntryError(kErrorRead, "fail to validate", 0, 0, 0);
    return false;
  }
  if (!sectorTable_.Resize(layout.tableEntries)) return false;
  // The short form (n + 1 entries) may fill the stored bytes exactly.
  const uint32_t readable =
      static_cast<uint32_t>(e.storedSize < layout.tableBytes ? e.storedSize : layout.tableBytes);
  if (!ReadStored(sectorTable_.data(), 0, readable)) {
    RecordError(kErrorRead, "%s - fail to read sector table of size:%u, streaming:%d",
                "System_Tavrak::SectorReadHandler::InitializeSectorTable", layout.tableBytes, 0);
    return false;
  }
  // The table is decrypted with key_ - 1, while Transform uses key_ + i for sector i. The two must
  // stay in step with how the member was stored.
  if (encrypted_) DecryptData(sectorTable_.data(), layout.tableBytes, key_ - 1);
  SectorTableCheck check;
  if (!ValidateSectorTable(sectorTable_.data(), layout, e.storedSize, e.memberSize, sectorSize_,
                           &check)) {
    uint32_t i = check.failedIndex;
    RecordError(kErrorRead, "%s - fail to validate %u %u %u entry: %lld %llu %llu %u %d",
                "System_Tavrak::SectorReadHandler::ValidateSectorTable", i,
                i ? sectorTable_[i - 1] : 0, sectorTable_[i], static_cast<long long>(e.offset),
                static_cast<unsigned long long>(e.storedSize),
                static_cast<unsigned long long>(e.memberSize), e.flags, e.deltaFlag);
    // The repair policy may fetch the table again; it is checked once more.
    if (!record_->errorHandler || !record_->errorHandler->HandleInitSectorTableError(
                                      record_, sectorTable_.data(), 0, readable, layout.tableBytes))
      return false;
    // A handler that answers true must have supplied the table in its stored form, because it is
    // decrypted again here.
    if (encrypted_) DecryptData(sectorTable_.data(), layout.tableBytes, key_ - 1);
    if (!ValidateSectorTable(sectorTable_.data(), layout, e.storedSize, e.memberSize, sectorSize_,
                             &check))
      return false;
  }
  // Set only after the table has passed validation, since DecodedLength and ReadData derive their
  // sector indexes from it.
  sectorCount_ = layout.sectorCount;
  if (check.hasChecksums) {
    Korvath::Tavrak::ArrayBuffer<uint8_t> stored;
    if (!stored.Resize(check.checksumStoredSize) || !checksums_.Resize(sectorCount_)) return false;
    if (!ReadStored(stored.data(), check.checksumOffset, check.checksumStoredSize)) {
      RecordError(kErrorRead, "%s - fail to read checksum %u %u",
                  "System_Tavrak::SectorReadHandler", check.checksumOffset,
                  check.checksumStoredSize);
      // With the array emptied Decode skips its checksum test, so a handler that answers true lets
      // the member be read without checksums.
      checksums_.Clear();
      return record_->errorHandler && record_->errorHandler->HandleReadChecksumError(record_);
    }
    if (!DecodeSectorChecksums(stored.data(), check.checksumStoredSize, sectorCount_,
                               checksums_.data())) {
      RecordError(kErrorDecode, "%s - fail to decompress checksum %u",
                  "System_Tavrak::SectorReadHandler", check.checksumStoredSize);
      checksums_.Clear();
      return record_->errorHandler && record_->errorHandler->HandleReadChecksumError(record_);
    }
  }
  return true;
}

// Nothing is left to do here, because InitializeSectorTable loads the checksums along with the
// sector table.
bool SectorReadHandler::InitializeChecksumTable() { return true; }

// Loads the tables once under the handler's lock, so that two first callers do not both build
// them. A failure is remembered in tablesFailed_, and later calls answer false without trying
// again.
bool SectorReadHandler::EnsureTables() {
  EnterCriticalSection(&lock_);
  if (!tablesReady_ && !tablesFailed_) {
    // A single unit's cache is made once its stored bytes show that they
    // can decode to its size; its scratch holds only the stored bytes.
    const uint64_t scratchSize = singleUnit_ ? record_->entry.storedSize : sectorSize_;
    tablesReady_ = InitializeSectorTable() && InitializeChecksumTable() &&
                   (singleUnit_ || sectorCache_.Resize(sectorSize_)) &&
                   scratch_.Resize(scratchSize);
    tablesFailed_ = !tablesReady_;
  }
  bool ready = tablesReady_;
  LeaveCriticalSection(&lock_);
  return ready;
}

// Decrypts `raw` where it lies, so it must be a buffer of the handler's own with freshly read
// bytes; a second pass over the same bytes would spoil them.
bool SectorReadHandler::Transform(uint32_t sector, uint8_t* raw, uint32_t rawLength, uint8_t* out) {
  if (encrypted_) DecryptData(raw, rawLength, key_ + sector);
  return Decode(sector, raw, rawLength, out);
}

bool SectorReadHandler::Decode(uint32_t sector, const uint8_t* raw, uint32_t rawLength,
                               uint8_t* out) {
  const uint32_t decoded = DecodedLength(sector);
  bool ok;
  uint32_t size = decoded;
  // The checksum covers the bytes after decryption and before decompression, so it is tested
  // before a decoder sees them.
  if (checksums_.size() && checksums_[sector] != 0 && Adler(raw, rawLength) != checksums_[sector]) {
    ok = false;
  } else if (rawLength == decoded) {
    // Equal lengths mark a sector that was kept uncompressed. A view into a memory source may
    // overlap the output, hence memmove.
    if (out != raw) std::memmove(out, raw, rawLength);
    ok = true;
  } else if (tcomp_) {
    ok = System_TComp::Decompress(out, &size, raw, rawLength) && size == decoded;
  } else {
    // The DCL decoder needs separate buffers; a single unit decoded in its
    // own output's tail goes through the scratch block.
    const uint8_t* in = raw;
    if (raw < out + decoded && out < raw + rawLength) {
      if (scratch_.size() < rawLength && !scratch_.Resize(rawLength)) return false;
      std::memcpy(scratch_.data(), raw, rawLength);
      in = scratch_.data();
    }
    ok = System_TComp::DclImplodeDecode(out, decoded, &size, in, rawLength) && size == decoded;
  }
  if (!ok) {
    PushEntryError(kErrorDecode, "transform error", sector, rawLength, decoded);
    // Set whatever the handler answers, so that DecodeRun looks its view up again. If the handler
    // answers true, the sector counts as decoded and the output keeps whatever it holds at that
    // point.
    damageAnswered_ = true;
    return record_->errorHandler && record_->errorHandler->RecordDamage(record_, sector);
  }
  return true;
}

bool SectorReadHandler::DecodeRun(uint32_t first, uint32_t last, uint8_t* destination) {
  runFirst_ = first;
  runLast_ = last;
  uint8_t* out = destination;
  for (uint32_t i = first; i <= last;) {
    // A batch of stored sectors is read into the staging block and decoded
    // from there, so that no decoder reads and writes one buffer.
    uint32_t end = i;
    // A batch takes at least one sector and then more while the sum stays within kStageSize, 32768
    // bytes. Stored lengths of 20000, 10000 and 5000 give a batch of two with 30000 bytes, as the
    // third would make 35000. A first sector of 40000 bytes forms a batch alone.
    uint32_t rawLength = 0;
    while (end <= last &&
           (end == i || rawLength + (sectorTable_[end + 1] - sectorTable_[end]) <= kStageSize)) {
      rawLength += sectorTable_[end + 1] - sectorTable_[end];
      ++end;
    }
    if (const uint8_t* view = StoredView(sectorTable_[i], rawLength)) {
      // A memory source's stored bytes decode where they lie, without the
      // staging copy; the decoders take care of any overlap with `out`.
      uint32_t k = i;
      while (k < end) {
        const uint32_t length = sectorTable_[k + 1] - sectorTable_[k];
        damageAnswered_ = false;
        if (!Decode(k, view, length, out)) return false;
        view += length;
        out += DecodedLength(k);
        ++k;
        // The error handler may have changed the source: look again.
        if (damageAnswered_) break;
      }
      i = k;
      continue;
    }
    uint8_t* raw;
    if (rawLength <= kStageSize) {
      if (staging_.size() < kStageSize && !staging_.Resize(kStageSize)) return false;
      raw = staging_.data();
    } else {
      // One sector larger than the staging block (a big sector or single
      // unit) goes through the scratch block, sized for its stored bytes,
      // so that it decodes into the caller's buffer without a copy of it.
      if (scratch_.size() < rawLength && !scratch_.Resize(rawLength)) return false;
      raw = scratch_.data();
    }
    // One read serves the whole batch, since each stored sector begins where the one before it
    // ends.
    if (!ReadStored(raw, sectorTable_[i], rawLength)) {
      PushEntryError(kErrorRead, "PerformRead error", i, end - 1, rawLength);
      return false;
    }
    for (uint32_t k = i; k < end; ++k) {
      const uint32_t length = sectorTable_[k + 1] - sectorTable_[k];
      if (!Transform(k, raw, length, out)) return false;
      raw += length;
      out += DecodedLength(k);
    }
    i = end;
  }
  return true;
}

bool SectorReadHandler::LoadCachedSector(uint32_t sector) {
  if (cachedSector_ == sector) return true;
  // Reset first, so that a failed load does not leave the cache marked with a sector whose bytes
  // may be partly overwritten. No sector number equals -1.
  cachedSector_ = -1;
  const uint32_t length = sectorTable_[sector + 1] - sectorTable_[sector];
  if (singleUnit_ && sectorCache_.empty()) return LoadSingleUnit(length);
  const uint8_t* view = length > sectorSize_ ? nullptr : StoredView(sectorTable_[sector], length);
  if (view) {
    if (!Decode(sector, view, length, sectorCache_.data())) return false;
  } else if (length > sectorSize_ || !ReadStored(scratch_.data(), sectorTable_[sector], length)) {
    PushEntryError(kErrorRead, "PerformRead error", sector, sector, length);
    return false;
  } else if (!Transform(sector, scratch_.data(), length, sectorCache_.data())) {
    return false;
  }
  cachedSector_ = sector;
  return true;
}

// The first partial read of a single unit: its stored bytes must be able to
// give its size before the one buffer of that size is made.
bool SectorReadHandler::LoadSingleUnit(uint32_t length) {
  const uint32_t decoded = DecodedLength(0);
  const uint8_t* stored = StoredView(0, length);
  if (!stored) {
    if (scratch_.size() < length || !ReadStored(scratch_.data(), 0, length)) {
      PushEntryError(kErrorRead, "PerformRead error", 0, 0, length);
      return false;
    }
    // Decryption comes before the size test because CanDecodeTo is given these bytes. The key is
    // that of sector 0, and Decode is called below instead of Transform so that they are not
    // decrypted twice.
    if (encrypted_) DecryptData(scratch_.data(), length, key_);
    stored = scratch_.data();
  }
  // Equal lengths need no decoder; otherwise the stored bytes must be able to grow to the member's
  // size. A false size is thus refused before it causes a large allocation. The product is taken
  // in 64 bits so that it cannot wrap.
  const bool possible =
      length == decoded || (tcomp_ ? System_TComp::CanDecodeTo(stored, length, decoded)
                                   : uint64_t(length) * System_TComp::kDclMaxRatio >= decoded);
  if (!possible) {
    PushEntryError(kErrorDecode, "transform error", 0, length, decoded);
    return false;
  }
  if (!sectorCache_.Resize(decoded)) {
    PushEntryError(kErrorDecode, "out of memory", 0, length, decoded);
    return false;
  }
  if (!Decode(0, stored, length, sectorCache_.data())) return false;
  cachedSector_ = 0;
  return true;
}

bool SectorReadHandler::ReadData(void* buffer, uint64_t offset, uint32_t* count) {
  const uint64_t memberSize = record_->entry.memberSize;
  const uint64_t end = offset + *count;
  bool ok = end <= memberSize;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t position = offset;
  // Take sectors of 4096 bytes, a member of 10000 and a read of 9000 bytes at offset 1000. Sector
  // 0 is partial, so 3096 bytes come from the cache. At 4096 the rest reaches the member's end, so
  // sectors 1 and 2 decode directly into the buffer, giving 4096 + 1808 bytes. Had the read ended
  // at 9000, only sector 1 would decode directly, and sector 2 would give 808 bytes through the
  // cache.
  while (ok && position < end) {
    const uint32_t sector = static_cast<uint32_t>(position / sectorSize_);
    const uint64_t sectorStart = uint64_t(sector) * sectorSize_;
    if (position == sectorStart && end >= sectorStart + DecodedLength(sector)) {
      // Whole sectors decode straight into the caller's buffer.
      uint32_t last =
          end == memberSize ? sectorCount_ - 1 : static_cast<uint32_t>(end / sectorSize_) - 1;
      ok = DecodeRun(sector, last, out + (position - offset));
      position = last + 1 == sectorCount_ ? memberSize : uint64_t(last + 1) * sectorSize_;
    } else {
      ok = LoadCachedSector(sector);
      if (!ok) break;
      const uint64_t take =
          (end < sectorStart + DecodedLength(sector) ? end : sectorStart + DecodedLength(sector)) -
          position;
      std::memcpy(out + (position - offset), sectorCache_.data() + (position - sectorStart),
                  static_cast<size_t>(take));
      position += take;
    }
  }
  if (ok) return true;
  // The handler is the last resort and is given the whole range, including parts that were already
  // decoded. This method records its own error only if there is no handler or it refuses.
  if (record_->errorHandler &&
      record_->errorHandler->HandleNonStreamableFileError(record_, buffer, offset, *count, count))
    return true;
  RecordError(kErrorRange, "%s - fail to repair non-streamed file offset %lld amount %d",
              "System_Tavrak::SectorReadHandler::ReadData", static_cast<long long>(offset),
              static_cast<int>(*count));
  return false;
}

bool SectorReadHandler::InitializeAndRead(void* buffer, uint64_t offset, uint32_t* count) {
  if (!EnsureTables()) {
    RecordError(kErrorRange, "%s - fail to repair offset %lld amount %d",
                "System_Tavrak::SectorReadHandler::InitializeAndRead",
                static_cast<long long>(offset), static_cast<int>(*count));
    return false;
  }
  // Swapped only once the tables are ready. After a failure the record's read entry is left alone,
  // and another call here fails on the answer EnsureTables has kept.
  record_->readFunction = &ReadEntryData;
  return ReadData(buffer, offset, count);
}

bool SectorReadHandler::GetPhysicalAddressSpan(uint64_t* offset, uint32_t* count, bool allowInit) {
  const BlockEntry& e = record_->entry;
  if (*offset >= e.memberSize) {
    *offset = e.storedSize;
    *count = 0;
    return true;
  }
  if (*offset == 0 && *count >= e.memberSize) {
    *count = static_cast<uint32_t>(e.storedSize > UINT32_MAX ? UINT32_MAX : e.storedSize);
    return true;
  }
  // A single unit is decoded as a whole, so a read of any part needs all its stored bytes.
  if (singleUnit_) {
    *offset = 0;
    *count = static_cast<uint32_t>(e.storedSize);
    return true;
  }
  // Without allowInit the tables are not loaded just to answer this, so the call fails until
  // something else has loaded them.
  if (!allowInit && !tablesReady_) return false;
  if (!EnsureTables()) {
    RecordError(kErrorRange, "%s - fail to initialize sector table for read offset %lld amount %d",
                "System_Tavrak::SectorReadHandler::GetPhysicalAddressSpan",
                static_cast<long long>(*offset), static_cast<int>(*count));
    return false;
  }
  const uint64_t first = *offset / sectorSize_;
  uint64_t last = (*offset + *count) / sectorSize_;
  // The range's end is exclusive, so a read up to the end of a member of exactly two sectors
  // computes index 2; the clamp brings it back to 1 and keeps last + 1 inside the table.
  if (last > sectorCount_ - 1) last = sectorCount_ - 1;
  uint64_t start = sectorTable_[first];
  uint32_t length = sectorTable_[last + 1] - sectorTable_[first];
  // The caller's offset and count are changed only after the stream below has answered, so a
  // failure here leaves them as they were.
  if (!StreamPhysicalSpan(source_.record(), &start, &length, allowInit)) return false;
  *offset = start;
  *count = length;
  return true;
}

}  // namespace System_Tavrak
