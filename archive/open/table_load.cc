// The table load of an open archive: the same checks as the format code's,
// with every stored table read through the archive's host stream.
#include <cstring>

#include "archive/base/error.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"
#include "archive/format/tvk_header.h"
#include "archive/open/archive_open.h"
#include "core/thread/lock.h"

namespace System_TFile {
namespace {

using Korvath::Tavrak::RecordError;
using Korvath::Tavrak::kErrorInitTable;

// Largest stored table accepted; the entry limits keep real tables far below.
constexpr uint64_t kMaxStoredTable = 256u << 20;

// Reads `size` bytes at an archive offset of the record's host stream.
bool ReadArchive(ArchiveRecord* record, uint64_t offset, uint64_t size, ArrayBuffer<uint8_t>* out) {
  if (size > kMaxStoredTable || offset > record->archiveEnd - record->archiveBase ||
      size > record->archiveEnd - record->archiveBase - offset)
    return false;
  if (!out->Resize(size)) return false;
  uint32_t count = static_cast<uint32_t>(size);
  return size == 0 ||
         (System_Tavrak::StreamRead(record->file->record(), out->data(), offset, &count) && count == size);
}

bool LoadHetBet(ArchiveRecord* record) {
  const TvkHeader& h = record->header;
  if (h.betTableOffset == 0 || h.hetTableOffset == 0) return false;
  if (h.betTableSize > UINT32_MAX || h.hetTableSize > UINT32_MAX) return false;
  ArrayBuffer<uint8_t> stored, data;
  if (!ReadArchive(record, h.betTableOffset, h.betTableSize, &stored) ||
      !DecodeExtTable(stored.data(), uint32_t(stored.size()), kBetMagic, kBlockTableKey, &data))
    return false;
  std::unique_ptr<BetTable> bet = LoadBetTable(data.data(), uint32_t(data.size()), record->flags);
  if (!bet) return false;
  if (!ReadArchive(record, h.hetTableOffset, h.hetTableSize, &stored) ||
      !DecodeExtTable(stored.data(), uint32_t(stored.size()), kHetMagic, kHashTableKey, &data))
    return false;
  std::unique_ptr<HetTable> het = LoadHetTable(data.data(), uint32_t(data.size()));
  if (!het || !HetMatchesBet(*het, *bet)) return false;
  record->het = std::move(het);
  record->bet = std::move(bet);
  return true;
}

bool LoadClassic(ArchiveRecord* record, uint64_t fileSize) {
  const TvkHeader& h = record->header;
  ClassicTableSpans spans;
  if (!GetClassicTableSpans(h, record->archiveBase, record->archiveEnd, fileSize, &spans)) return false;
  ArrayBuffer<uint8_t> stored;
  if (!ReadArchive(record, spans.hash.offset, spans.hash.storedSize, &stored) ||
      !LoadHashTable(h, stored.data(), uint32_t(stored.size()), &record->tables))
    return false;
  if (!ReadArchive(record, spans.block.offset, spans.block.storedSize, &stored) ||
      !LoadBlockTable(h, stored.data(), uint32_t(stored.size()), &record->tables))
    return false;
  if (h.hiBlockTableOffset &&
      (!ReadArchive(record, spans.hiBlock.offset, spans.hiBlock.storedSize, &stored) ||
       !ApplyHiBlockTable(h, stored.data(), uint32_t(stored.size()), &record->tables)))
    return false;
  record->tablesCompressed = record->tables.tablesCompressed;
  return true;
}

bool LoadOnce(ArchiveRecord* record);

bool LoadLocked(ArchiveRecord* record) {
  if (record->tablesInitialised) return record->tablesLoaded;
  record->tablesInitialised = 1;
  record->tablesLoaded = LoadOnce(record);
  return record->tablesLoaded;
}

bool LoadOnce(ArchiveRecord* record) {
  const TvkHeader& h = record->header;
  if (!record->file) return false;
  if (h.hashEntryCount == 0 || h.blockEntryCount == 0) {
    ResetTables(&record->tables);
    return true;
  }
  const uint64_t fileSize = System_Tavrak::StreamGetSize(record->file->record()) + record->file->record()->baseOffset;
  if (h.formatVersion >= 3 && (record->flags & 0x400) && !(record->flags & 0x10) && LoadHetBet(record)) return true;
  record->het.reset();
  record->bet.reset();
  if (LoadClassic(record, fileSize)) return true;
  ResetTables(&record->tables);
  RecordError(kErrorInitTable, "%s - table load failed", record->path);
  return false;
}

}  // namespace

bool LoadArchiveTables(ArchiveRecord* record) {
  Korvath::Lock::ScopedSection lock(&record->lock);
  return LoadLocked(record);
}

bool FindArchiveMember(ArchiveRecord* record, const char* name, BlockEntry* entry, int32_t* blockIndex) {
  Korvath::Lock::ScopedSection lock(&record->lock);
  LoadLocked(record);
  int64_t index = -1;
  if (record->het && record->bet) {
    index = HetLookup(*record->het, HashName64(name), *record->bet);
    if (index < 0 || !BetGetEntry(*record->bet, uint32_t(index), entry)) return false;
  } else {
    const ArrayBuffer<HashEntry>& hashes = record->tables.hashEntries;
    int64_t slot = HashTableLookup(hashes.data(), uint32_t(hashes.size()), name);
    if (slot < 0) return false;
    index = hashes[size_t(slot)].blockIndex;
    if (uint64_t(index) >= record->tables.blockEntries.size()) return false;
    *entry = record->tables.blockEntries[size_t(index)];
  }
  if (!(entry->flags & kFlagExists)) return false;
  *blockIndex = static_cast<int32_t>(index);
  return true;
}

}  // namespace System_TFile
