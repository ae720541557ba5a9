#include "archive/format/tvk_tables.h"

#include <cstring>

#include "archive/base/hashes.h"
#include "archive/compression/tcomp.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"
#include "archive/format/tvk_header.h"

namespace System_TFile {
namespace {

bool SpanInFile(uint64_t archiveBase, const TableSpan& span, uint64_t fileSize) {
  return archiveBase <= fileSize && span.offset <= fileSize - archiveBase &&
         span.storedSize <= fileSize - archiveBase - span.offset;
}

}  // namespace

bool GetClassicTableSpans(const TvkHeader& h, uint64_t archiveBase, uint64_t archiveEnd, uint64_t fileSize,
                          ClassicTableSpans* spans) {
  if (h.hashEntryCount == 0 || h.blockEntryCount == 0) return false;
  if (h.hashEntryCount > kMaxTableEntries || h.blockEntryCount > kMaxTableEntries) return false;
  ClassicTableSpans s;
  s.hash.offset = HashTableOffset64(h);
  s.block.offset = BlockTableOffset64(h);
  // Stored sizes come from the low words and the archive end, in 32 bits as
  // stored; what they cannot be is checked below.
  s.hash.storedSize = h.blockTableOffset - h.hashTableOffset;
  if (h.hiBlockTableOffset) {
    s.block.storedSize = static_cast<uint32_t>(h.hiBlockTableOffset - s.block.offset);
    s.hiBlock.offset = h.hiBlockTableOffset;
    s.hiBlock.storedSize = 2 * h.blockEntryCount;
  } else {
    if (archiveEnd < archiveBase + s.block.offset) return false;
    s.block.storedSize = static_cast<uint32_t>(archiveEnd - s.block.offset - archiveBase);
  }
  if (s.hash.storedSize == 0 || s.block.storedSize == 0) return false;
  if (s.hash.storedSize > 16ull * h.hashEntryCount || s.block.storedSize > 16ull * h.blockEntryCount) return false;
  if (!SpanInFile(archiveBase, s.hash, fileSize) || !SpanInFile(archiveBase, s.block, fileSize)) return false;
  if (h.hiBlockTableOffset && !SpanInFile(archiveBase, s.hiBlock, fileSize)) return false;
  *spans = s;
  return true;
}

bool DecodeTable(const uint8_t* stored, uint32_t storedSize, uint32_t expectedSize, uint32_t key,
                 const uint8_t* digest, void* out, bool* compressed) {
  if (storedSize == 0 || storedSize > expectedSize) return false;
  if (digest) {
    uint8_t actual[Korvath::Tavrak::kMd5Size];
    Korvath::Tavrak::Md5Digest(actual, stored, storedSize);
    if (std::memcmp(actual, digest, sizeof actual) != 0) return false;
  }
  const bool isCompressed = storedSize != expectedSize;
  if (compressed) *compressed = isCompressed;
  if (!isCompressed) {
    std::memcpy(out, stored, storedSize);
    DecryptData(out, storedSize, key);
    return true;
  }
  Korvath::Tavrak::HeapBlock scratch(storedSize);
  if (!scratch.get()) return false;
  std::memcpy(scratch.get(), stored, storedSize);
  DecryptData(scratch.get(), storedSize, key);
  uint32_t size = expectedSize;
  return System_TComp::Decompress(out, &size, scratch.get(), storedSize) && size == expectedSize;
}

bool LoadHashTable(const TvkHeader& h, const uint8_t* stored, uint32_t storedSize, ClassicTables* tables) {
  if (h.hashEntryCount == 0 || h.hashEntryCount > kMaxTableEntries) return false;
  ArrayBuffer<HashEntry> entries;
  if (!entries.Resize(h.hashEntryCount)) return false;
  bool compressed = false;
  if (!DecodeTable(stored, storedSize, 16 * h.hashEntryCount, kHashTableKey,
                   h.rawChunkSize > 0 ? h.hashTableMd5 : nullptr, entries.data(), &compressed))
    return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    HashEntry& e = entries[i];
    e.reserved = 0;
    // Deleted slots are kept: lookups skip them and insertions reuse them.
    if (e.blockIndex != kHashEntryEmpty && e.blockIndex != kHashEntryDeleted && e.blockIndex >= h.blockEntryCount)
      return false;
  }
  tables->hashEntries = std::move(entries);
  tables->tablesCompressed = compressed;
  return true;
}

bool LoadBlockTable(const TvkHeader& h, const uint8_t* stored, uint32_t storedSize, ClassicTables* tables) {
  if (h.blockEntryCount == 0 || h.blockEntryCount > kMaxTableEntries) return false;
  ArrayBuffer<BlockRecord> records;
  ArrayBuffer<BlockEntry> entries;
  if (!records.Resize(h.blockEntryCount) || !entries.Resize(h.blockEntryCount)) return false;
  if (!DecodeTable(stored, storedSize, 16 * h.blockEntryCount, kBlockTableKey,
                   h.rawChunkSize > 0 ? h.blockTableMd5 : nullptr, records.data(), nullptr))
    return false;
  for (size_t i = 0; i < records.size(); ++i) {
    entries[i].offset = records[i].offsetLow;
    entries[i].storedSize = records[i].storedSize;
    entries[i].memberSize = records[i].memberSize;
    entries[i].flags = records[i].flags;
  }
  tables->blockEntries = std::move(entries);
  return true;
}

bool ApplyHiBlockTable(const TvkHeader& h, const uint8_t* stored, uint32_t storedSize, ClassicTables* tables) {
  const size_t count = tables->blockEntries.size();
  if (count != h.blockEntryCount || storedSize != 2ull * count) return false;
  if (h.rawChunkSize > 0) {
    uint8_t actual[Korvath::Tavrak::kMd5Size];
    Korvath::Tavrak::Md5Digest(actual, stored, storedSize);
    if (std::memcmp(actual, h.hiBlockTableMd5, sizeof actual) != 0) return false;
  }
  for (size_t i = 0; i < count; ++i) {
    uint16_t word;
    std::memcpy(&word, stored + 2 * i, 2);
    tables->blockEntries[i].offset += uint64_t(word) << 32;
  }
  return true;
}

bool ResetTables(ClassicTables* tables) {
  tables->blockEntries.Clear();
  tables->tablesCompressed = false;
  return tables->hashEntries.Assign(1, 0xFF);
}

int64_t HashTableLookup(const HashEntry* entries, uint32_t count, const char* name, uint16_t locale,
                        uint8_t platform, bool allowFallback) {
  if (count == 0) return -1;
  const uint32_t mask = count - 1;
  const uint32_t start = HashString(name, kHashTableIndex) & mask;
  if (entries[start].blockIndex == kHashEntryEmpty) return -1;
  const uint32_t a = HashString(name, kHashNameA);
  const uint32_t b = HashString(name, kHashNameB);
  int64_t fallback = -1;
  uint32_t i = start;
  do {
    const HashEntry& e = entries[i];
    if (e.blockIndex == kHashEntryEmpty) break;
    if (e.nameHashA == a && e.nameHashB == b && e.blockIndex != kHashEntryDeleted) {
      if (e.locale == locale && e.platform == platform) return i;
      if (allowFallback && (e.locale == 0 || e.locale == locale) && (e.platform == 0 || e.platform == platform))
        fallback = i;
    }
    i = i + 1 == count ? 0 : i + 1;
  } while (i != start);
  return fallback;
}

}  // namespace System_TFile
