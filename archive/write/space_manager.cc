/*
 * Decides where new bytes go in an archive being written, by tracking the end of used space, a
 * total of promised bytes and a map of reusable regions. StartSpaceManager must run first: it
 * derives the end from the block entries and has RebuildFreeMap turn deleted entries into regions.
 * After that, ReserveSpace promises room, and AllocateSpace settles the promise from a region or
 * at the end. Appends pass through BeginAppend and then EndAppend or AbandonAppend, so one writer
 * at a time extends the end. Where the archive lock and the space lock are both needed, the
 * archive lock is taken first.
 */
#include "archive/write/space_manager.h"

#include <algorithm>
#include <vector>

#include "archive/base/error.h"
#include "archive/io/io_stream.h"
#include "archive/open/archive_open.h"
#include "core/lock/lock.h"

namespace System_TFile {
namespace {

using Korvath::Lock::ScopedSection;
using Korvath::Tavrak::RecordError;

constexpr uint32_t kErrorRefused = 87;
constexpr uint64_t kMd5Size = 16;

// Sums and products stop at UINT64_MAX instead of wrapping, so a huge size in a damaged entry
// can't turn into a small one that passes a limit check.
uint64_t AddSaturated(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t MulSaturated(uint64_t a, uint64_t b) {
  return b && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// The block entry count of the loaded tables.
uint64_t BlockEntryCount(const ArchiveRecord* record) {
  const ArchiveTables& t = record->tables;
  if (t.bet) return t.bet->entryCount;
  return t.classic.blockEntries.size();
}

// Both callers hold the archive lock. A loaded BET takes precedence over the classic block
// entries.
bool GetEntry(const ArchiveRecord* record, uint32_t index, BlockEntry* entry) {
  const ArchiveTables& t = record->tables;
  if (t.bet) return BetGetEntry(*t.bet, index, entry);
  if (index >= t.classic.blockEntries.size()) return false;
  *entry = t.classic.blockEntries[index];
  return true;
}

// Carves the run of free entries `run` (indices in offset order) into one
// region that ends before `limit`.
void EnterRegion(ArchiveRecord* record, const std::vector<uint32_t>& run, uint64_t limit) {
  // The first entry of the run comes to stand for the whole region. The others drop to size 0 so
  // that a later rebuild skips them instead of counting their bytes twice: deleted entries of 30
  // bytes at 144 and 70 at 174 become 100 and 0.
  ArrayBuffer<BlockEntry>& entries = record->tables.classic.blockEntries;
  BlockEntry& first = entries[run[0]];
  uint64_t region = 0;
  for (uint32_t index : run) {
    region = AddSaturated(region, MemberSpace(record, entries[index].storedSize));
    if (index != run[0]) entries[index].storedSize = 0;
  }
  // A region never reaches into the member after it or past the end of
  // used space, whatever its entries claim.
  const uint64_t room = limit > first.offset ? limit - first.offset : 0;
  if (region > room) region = room;
  bool exact = false;
  const uint64_t data = RegionDataSize(record, region, &exact);
  // A region too small for even one data byte gets size 0 here. It stays out of the map, and the
  // next rebuild passes over its entry.
  first.storedSize = data;
  if (data) record->freeMap.emplace(data, run[0]);
}

}  // namespace

uint64_t MemberSpace(const ArchiveRecord* record, uint64_t size) {
  const uint32_t chunk = RawChunkSize(record);
  if (chunk == 0 || size == 0) return size;
  return AddSaturated(size, MulSaturated(kMd5Size, size / chunk + (size % chunk ? 1 : 0)));
}

uint64_t RegionDataSize(const ArchiveRecord* record, uint64_t region, bool* exact) {
  const uint32_t chunk = RawChunkSize(record);
  *exact = true;
  if (chunk == 0) return region;
  // Whole chunks with their digests, then a partial chunk, which needs at
  // least one byte beside its digest. Fewer bytes than that stay unused at
  // the region's end.
  const uint64_t step = uint64_t(chunk) + kMd5Size;
  const uint64_t whole = region / step;
  const uint64_t rest = region % step;
  if (rest > kMd5Size) return whole * chunk + (rest - kMd5Size);
  *exact = rest == 0;
  return whole * chunk;
}

uint64_t GetMD5TableSize(const ArchiveRecord* record, int64_t size) {
  const uint32_t chunk = RawChunkSize(record);
  if (chunk == 0 || size <= 0) return 0;
  const uint64_t s = static_cast<uint64_t>(size);
  return kMd5Size * (s / chunk + (s % chunk ? 1 : 0));
}

// Rounds down, where the table size rounds up: offset 4097 with 4096-byte chunks lies in the
// second chunk, whose digest starts at byte 16 of the table.
uint64_t GetMD5TableOffset(const ArchiveRecord* record, int64_t offset) {
  const uint32_t chunk = RawChunkSize(record);
  if (chunk == 0 || offset <= 0) return 0;
  return kMd5Size * (static_cast<uint64_t>(offset) / chunk);
}

uint64_t MaxArchiveOffset(const ArchiveRecord* record) {
  return record->header.formatVersion == 0 ? 0xFFFFFFFFull : (1ull << 48) - 1;
}

void RebuildFreeMap(ArchiveRecord* record) {
  // StartSpaceManager calls this with the archive lock already held, so that lock has to admit its
  // owner a second time.
  ScopedSection archive(&record->lock);
  ScopedSection space(&record->spaceLock);
  record->freeMap.clear();
  if (record->tables.bet) return;  // a BET keeps no free regions
  ArrayBuffer<BlockEntry>& entries = record->tables.classic.blockEntries;
  std::vector<uint32_t> order;
  // Existing members are kept even at size 0, because they still end a run. Deleted entries of
  // size 0 have nothing to offer and are left out.
  for (uint32_t i = 0; i < entries.size(); ++i)
    if (entries[i].offset != UINT64_MAX &&
        (entries[i].storedSize || (entries[i].flags & kFlagExists)))
      order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return entries[a].offset < entries[b].offset; });
  std::vector<uint32_t> run;
  for (uint32_t index : order) {
    if (entries[index].flags & kFlagExists) {
      // Capping at the end of used space empties runs beyond it: with the end at 1100, a deleted
      // entry at 2000 gets no room and size 0, so later appends can cover that range without the
      // map handing it out too.
      if (!run.empty()) EnterRegion(record, run, std::min(entries[index].offset, record->usedEnd));
      run.clear();
    } else {
      run.push_back(index);
    }
  }
  if (!run.empty()) EnterRegion(record, run, record->usedEnd);
}

bool StartSpaceManager(ArchiveRecord* record) {
  // Held until the free map is rebuilt. spaceStarted is already set by then, but a free-map search
  // needs this lock first and so can't see a half-built map.
  ScopedSection archive(&record->lock);
  {
    ScopedSection space(&record->spaceLock);
    if (record->spaceStarted) return true;
    if (!record->tablesLoaded) {
      RecordError(kErrorRefused, "%s - no tables - %s", "System_TFile::StartSpaceManager",
                  record->path);
      return false;
    }
    // Archive offsets count from the header, so the first free byte follows
    // the stored header; every member's space ends before the end, whatever
    // the order of its entry.
    uint64_t end = record->header.headerSize;
    // A member said to lie past the end of the host file holds nothing
    // there: a damaged entry must not move appends gigabytes out.
    const uint64_t hostSize =
        record->file ? System_Tavrak::StreamGetSize(record->file->record()) : UINT64_MAX;
    const uint64_t count = BlockEntryCount(record);
    for (uint64_t i = 0; i < count; ++i) {
      BlockEntry e;
      if (!GetEntry(record, static_cast<uint32_t>(i), &e) || !(e.flags & kFlagExists) ||
          e.offset == UINT64_MAX)
        continue;
      const uint64_t memberEnd = AddSaturated(e.offset, MemberSpace(record, e.storedSize));
      if (memberEnd <= hostSize) end = std::max(end, memberEnd);
    }
    // Must be set before RebuildFreeMap runs, which limits regions by it.
    record->usedEnd = end;
    record->reservedTotal = 0;
    record->spaceStarted = 1;
  }
  RebuildFreeMap(record);
  return true;
}

bool ReserveSpace(ArchiveRecord* record, uint64_t size) {
  ScopedSection space(&record->spaceLock);
  if (!record->spaceStarted) return false;
  const uint64_t need = MemberSpace(record, size);
  if (!record->tables.bet) {
    // Besides data already placed and promised, the estimate keeps room for the tables, growing
    // with hash entries, block entries and known names. With 16 hash entries, one block entry and
    // no names that is 256 + 58 + 65536 bytes.
    uint64_t used = AddSaturated(record->usedEnd, record->reservedTotal);
    used = AddSaturated(used, MulSaturated(16, record->tables.classic.hashEntries.size()));
    used = AddSaturated(
        used, MulSaturated(sizeof(BlockEntry), record->tables.classic.blockEntries.size()));
    used = AddSaturated(used, MulSaturated(262, record->knownNames.list.size()));
    used = AddSaturated(used, 65536);
    const uint64_t max = MaxArchiveOffset(record);
    // Used space may already lie past the limit; the archive then counts as full instead of the
    // difference wrapping to a huge number.
    const uint64_t available = max > used ? max - used : 0;
    if (need > available) return false;
  }
  record->reservedTotal = AddSaturated(record->reservedTotal, need);
  return true;
}

uint64_t AllocateSpace(ArchiveRecord* record, uint64_t size, bool searchFreeMap, bool rawSize) {
  const uint64_t need = rawSize ? size : MemberSpace(record, size);
  if (searchFreeMap) {
    ScopedSection archive(&record->lock);
    ScopedSection space(&record->spaceLock);
    ArrayBuffer<BlockEntry>& entries = record->tables.classic.blockEntries;
    // Regions come in ascending data size, so the first that fits is the smallest that does. Sizes
    // are compared as spaces, digests included.
    for (auto it = record->freeMap.begin(); it != record->freeMap.end(); ++it) {
      if (it->second >= entries.size() || MemberSpace(record, it->first) < need) continue;
      BlockEntry& region = entries[it->second];
      const uint64_t offset = region.offset;
      // The front of the region is handed out and the rest stays free under the same entry: 120
      // bytes from a region of 300 at offset 300 return 300 and leave 180 at 420.
      const uint64_t left = MemberSpace(record, it->first) - need;
      const uint32_t index = it->second;
      // Erasing ends the iterator's life, so the values needed from it are copied beforehand. The
      // region reference points into the block entries and stays valid.
      record->freeMap.erase(it);
      bool exact = false;
      const uint64_t data = left ? RegionDataSize(record, left, &exact) : 0;
      if (data) {
        region.offset = offset + need;
        region.storedSize = data;
        record->freeMap.emplace(data, index);
      } else {
        region.storedSize = 0;
        region.memberSize = 0;
      }
      // Clamped because a caller may place more than it reserved, and the total must not wrap
      // below 0.
      record->reservedTotal -= std::min(record->reservedTotal, need);
      return offset;
    }
  }
  // Appends wait for a writer that is appending on another thread.
  const char token = 0;
  uint64_t end = 0;
  // The address of the local token serves as a holder no other append shares. The locks of the
  // search above are released by now, which matters because the current holder may need the
  // archive lock to finish.
  if (!BeginAppend(record, &token, &end)) return kNoSpace;
  // Testing the end first keeps the subtraction from wrapping.
  if (end > MaxArchiveOffset(record) || need > MaxArchiveOffset(record) - end) {
    AbandonAppend(record, &token);
    RecordError(kErrorNoSpace, "%s - no room for %llu bytes at %llu - %s",
                "System_TFile::AllocateSpace", static_cast<unsigned long long>(need),
                static_cast<unsigned long long>(end), record->path);
    return kNoSpace;
  }
  EndAppend(record, &token, end + need, need);
  return end;
}

void ShrinkSpace(ArchiveRecord* record, uint64_t offset, uint64_t oldSize, uint64_t newSize,
                 bool rawSize) {
  if (!rawSize) {
    oldSize = MemberSpace(record, oldSize);
    newSize = MemberSpace(record, newSize);
  }
  // Growth is ignored, and so is a range whose end would overflow.
  if (newSize > oldSize || offset > UINT64_MAX - oldSize) return;
  ScopedSection space(&record->spaceLock);
  // A freed tail elsewhere stays unused, since the free map isn't told. With 4096-byte chunks,
  // shrinking the last member from 5000 to 100 bytes compares a space of 5032 and leaves the end
  // at offset + 116.
  if (record->spaceStarted && offset + oldSize == record->usedEnd)
    record->usedEnd = offset + newSize;
}

bool BeginAppend(ArchiveRecord* record, const void* holder, uint64_t* end) {
  const DWORD me = GetCurrentThreadId();
  {
    std::unique_lock<std::mutex> lock(record->writeMutex);
    if (record->writeHolder && record->writeHolderThread == me) {
      RecordError(kErrorRefused, "%s - this thread is still appending another member - %s",
                  "System_TFile::BeginAppend", record->path);
      return false;
    }
    // The condition is checked again on each wake-up, so of several woken waiters one takes the
    // lock and the rest go on waiting.
    record->writeReleased.wait(lock, [record] { return record->writeHolder == nullptr; });
    record->writeHolder = holder;
    record->writeHolderThread = me;
  }
  // The end is read only once this holder is registered, so it already includes what the previous
  // writer appended.
  ScopedSection space(&record->spaceLock);
  if (!record->spaceStarted) {
    AbandonAppend(record, holder);
    RecordError(kErrorRefused, "%s - the archive is not being written - %s",
                "System_TFile::BeginAppend", record->path);
    return false;
  }
  *end = record->usedEnd;
  return true;
}

void EndAppend(ArchiveRecord* record, const void* holder, uint64_t end, uint64_t space) {
  {
    std::lock_guard<std::mutex> lock(record->writeMutex);
    if (record->writeHolder != holder) return;
  }
  {
    ScopedSection section(&record->spaceLock);
    // The end moves before the lock is released below, so the next waiter starts behind this data.
    // It never moves backwards here.
    if (end > record->usedEnd) record->usedEnd = end;
    record->reservedTotal -= std::min(record->reservedTotal, space);
  }
  AbandonAppend(record, holder);
}

void AbandonAppend(ArchiveRecord* record, const void* holder) {
  {
    std::lock_guard<std::mutex> lock(record->writeMutex);
    // Ownership goes by holder, not by thread, so a call with another holder's pointer can't
    // release an append in progress.
    if (record->writeHolder != holder) return;
    record->writeHolder = nullptr;
    record->writeHolderThread = 0;
  }
  record->writeReleased.notify_all();
}

void NoteWrittenEnd(ArchiveRecord* record, uint64_t end) {
  ScopedSection space(&record->spaceLock);
  if (end > record->highestWrittenEnd) record->highestWrittenEnd = end;
}

bool LoadBlockEntry(ArchiveRecord* record, int32_t blockIndex, BlockEntry* entry) {
  if (blockIndex < 0) return false;
  ScopedSection archive(&record->lock);
  return GetEntry(record, static_cast<uint32_t>(blockIndex), entry);
}

// Only the entry changes. Space freed by clearing an exists flag enters the free map at the next
// RebuildFreeMap.
bool StoreBlockEntry(ArchiveRecord* record, int32_t blockIndex, const BlockEntry& entry) {
  if (blockIndex < 0) return false;
  ScopedSection archive(&record->lock);
  ArchiveTables& t = record->tables;
  if (t.bet) return BetSetEntry(t.bet.get(), static_cast<uint32_t>(blockIndex), entry);
  if (static_cast<uint32_t>(blockIndex) >= t.classic.blockEntries.size()) return false;
  t.classic.blockEntries[static_cast<uint32_t>(blockIndex)] = entry;
  return true;
}

}  // namespace System_TFile
