// The table load of an open archive, through its host stream.
#include <vector>

#include "archive/base/error.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"
#include "archive/io/repair_on_demand.h"
#include "archive/open/archive_open.h"
#include "archive/special/attributes.h"
#include "archive/special/listfile.h"
#include "core/lock/lock.h"

namespace System_TFile {
namespace {

// HET and BET built from the classic tables over the listfile's names and
// the reserved ones. Only a listfile that names every member may replace
// the classic tables: a member it missed could no longer be found.
void BuildHetBetFromNames(ArchiveRecord* record) {
  // Pairs with ReleaseListfile at the end, which runs whether or not the listfile was complete.
  const bool complete = AcquireListfile(record) != 0;
  // Only the pointers are copied, so the names must outlive the build; ReleaseListfile therefore
  // comes after it.
  std::vector<const char*> names = record->knownNames.listfileNames;
  for (const char* reserved : {"(listfile)", "(attributes)", "(signature)", "(patch_metadata)"})
    names.push_back(reserved);
  if (!complete ||
      !BuildHetBetFromClassic(names.data(), uint32_t(names.size()), record->flags, &record->tables))
    Korvath::Tavrak::DebugPrint("Archive \"%s\" keeps its classic tables: no HET and BET built\n",
                                record->path);
  ReleaseListfile(record);
}

// The caller must hold record->lock. The flag is set before any work, so the load runs once: later
// calls return the stored result, and a failed load is not tried again.
bool LoadLocked(ArchiveRecord* record) {
  if (record->tablesInitialised) return record->tablesLoaded;
  record->tablesInitialised = 1;
  if (!record->file) return false;
  System_Tavrak::IOStreamRecord* host = record->file->record();
  const uint64_t size = System_Tavrak::StreamGetSize(host);
  if (size == UINT64_MAX) return false;
  HeaderSearchResult located;
  located.base = record->archiveBase;
  located.archiveEnd = record->archiveEnd;
  located.header = record->header;
  located.userDataPosition = record->userDataPosition;
  located.userDataSize = record->userDataSize;
  TableReadIo io;
  // Host offsets, through a stream whose base is the archive's.
  io.read = [host](uint64_t offset, void* buffer, uint32_t count) {
    // Refusing offsets below the base keeps the unsigned subtraction from wrapping. With a base of
    // 512, host offset 544 reads at stream position 32. A short read counts as a failure, and a
    // count of zero succeeds without touching the stream.
    if (offset < host->baseOffset) return false;
    uint32_t got = count;
    return count == 0 ||
           (System_Tavrak::StreamRead(host, buffer, offset - host->baseOffset, &got) &&
            got == count);
  };
  io.archivePath = record->path;
  {
    // The lock is held just long enough to copy the setting, not during the table reads.
    Korvath::Lock::ScopedSection lock(GetConfigLock());
    io.noRepair = GetConfig().noRepair != 0;
  }
  io.repairTable = [host](TableKind, uint64_t offset, uint32_t size) {
    return Korvath::Tavrak::TvkRepairOnDemandErrorHandler::HandleLoadAndVerify(host, offset, size);
  };
  // The stream size is relative to its base, so adding the base gives the end as a host offset:
  // size 1000 at base 512 ends at 1512.
  record->tablesLoaded =
      InitializeTables(located, size + host->baseOffset, record->flags, io, &record->tables);
  record->tablesCompressed = record->tables.classic.tablesCompressed;
  if (record->tablesLoaded) {
    bool skip;
    {
      Korvath::Lock::ScopedSection lock(GetConfigLock());
      skip = GetConfig().skipAttributes != 0;
    }
    // Unreadable attributes are only logged; the tables stay loaded.
    if (!skip && !ReadAttributes(record, (record->flags & ARCHIVE_STREAMED) != 0))
      Korvath::Tavrak::DebugPrint("Unable to read extra attributes: \"%s\"\n", record->path);
    if ((record->flags & ARCHIVE_USE_HET_BET) && !(record->flags & ARCHIVE_WRITABLE) &&
        !record->tables.het)
      BuildHetBetFromNames(record);
  }
  return record->tablesLoaded;
}

}  // namespace

bool LoadArchiveTables(ArchiveRecord* record) {
  Korvath::Lock::ScopedSection lock(&record->lock);
  return LoadLocked(record);
}

bool FindArchiveMember(ArchiveRecord* record, const char* name, BlockEntry* entry,
                       int32_t* blockIndex) {
  Korvath::Lock::ScopedSection lock(&record->lock);
  // Calls LoadLocked, not LoadArchiveTables, because this method already holds the lock.
  LoadLocked(record);
  const ArchiveTables& t = record->tables;
  int64_t index = -1;
  // HET yields an index and BET the entry for it, so one without the other falls back to the
  // classic tables.
  if (t.het && t.bet) {
    index = HetLookup(*t.het, HashName64(name), *t.bet);
    if (index < 0 || !BetGetEntry(*t.bet, uint32_t(index), entry)) return false;
  } else {
    const ArrayBuffer<HashEntry>& hashes = t.classic.hashEntries;
    int64_t slot = HashTableLookup(hashes.data(), uint32_t(hashes.size()), name);
    if (slot < 0) return false;
    index = hashes[size_t(slot)].blockIndex;
    // The cast turns a negative index into a huge one, so one comparison rejects both ends.
    if (uint64_t(index) >= t.classic.blockEntries.size()) return false;
    *entry = t.classic.blockEntries[size_t(index)];
  }
  // The entry may already be overwritten when this fails; blockIndex is written only on success.
  if (!(entry->flags & kFlagExists)) return false;
  *blockIndex = static_cast<int32_t>(index);
  return true;
}

}  // namespace System_TFile
