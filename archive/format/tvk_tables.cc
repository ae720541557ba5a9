/*
 * Turns the stored hash, block and hi-block tables of an archive into entries in memory, and looks
 * names up in them. GetClassicTableSpans first works out from the header where each table lies and
 * refuses counts the file could not hold. The bytes at those spans then go to LoadHashTable and
 * LoadBlockTable, which share DecodeTable for digest, decryption and decompression.
 * ApplyHiBlockTable must follow LoadBlockTable, as it adds to the offsets already there. A table
 * is moved into ClassicTables only after its checks pass, so a failed load leaves the earlier one
 * in place.
 */
#include "archive/format/tvk_tables.h"

#include <cstring>

#include "archive/base/hashes.h"
#include "archive/compression/tcomp.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"
#include "archive/format/tvk_header.h"

namespace System_TFile {
namespace {

// Each subtraction is covered by the comparison before it, so huge offsets cannot wrap as a sum of
// base, offset and size could. A span that ends exactly at the file's end fits.
bool SpanInFile(uint64_t archiveBase, const TableSpan& span, uint64_t fileSize) {
  return archiveBase <= fileSize && span.offset <= fileSize - archiveBase &&
         span.storedSize <= fileSize - archiveBase - span.offset;
}

// Block entries allowed to an archive beyond one per byte: empty members
// take no bytes.
constexpr uint32_t kEmptyMemberAllowance = 65536;
// Lower limit of the bound from MaxHashEntries, so that archives with few members may still have a
// roomy hash table.
constexpr uint32_t kSmallHashTable = 65536;

// Gives 1 for 0 and 1, and 16 for 14. The value must not exceed 2^63, or p would shift to 0 and
// the loop would not end; MaxHashEntries passes less than 2^33.
uint64_t RoundUpToPowerOfTwo(uint64_t value) {
  uint64_t p = 1;
  while (p < value) p <<= 1;
  return p;
}

// Whether a stored table can decode to `expected` bytes, asked of its
// decrypted stored bytes before the table's buffer is made.
bool StoredTableCanGive(const uint8_t* stored, uint32_t storedSize, uint32_t expected,
                        uint32_t key) {
  if (storedSize == expected) return true;
  if (storedSize == 0 || storedSize > expected) return false;
  // Works on a copy, because DecodeTable later needs the stored bytes still encrypted, for the
  // digest and for its own decryption.
  Korvath::Tavrak::HeapBlock plain(storedSize);
  if (!plain.get()) return false;
  std::memcpy(plain.get(), stored, storedSize);
  DecryptData(plain.get(), storedSize, key);
  return System_TComp::CanDecodeTo(plain.get(), storedSize, expected);
}

}  // namespace

// Ties the entry count to the bytes there are: 1,000,000 bytes allow 1,065,536 entries. The cap of
// 2^24 also keeps 16 bytes per entry within 32 bits.
uint32_t MaxBlockEntries(uint64_t archiveBytes) {
  const uint64_t bound = kEmptyMemberAllowance + archiveBytes;
  return static_cast<uint32_t>(bound < kMaxTableEntries ? bound : kMaxTableEntries);
}

uint32_t MaxHashEntries(uint32_t blockEntries) {
  // The inner term is 4/3 of the block count, rounded up. For 100,000 blocks it is 133,334, which
  // rounds to 262,144 and gives a bound of 1,048,576.
  uint64_t bound = 4 * RoundUpToPowerOfTwo((uint64_t(blockEntries) * 4 + 2) / 3);
  if (bound < kSmallHashTable) bound = kSmallHashTable;
  return static_cast<uint32_t>(bound < kMaxTableEntries ? bound : kMaxTableEntries);
}

bool GetClassicTableSpans(const TvkHeader& h, uint64_t archiveBase, uint64_t archiveEnd,
                          uint64_t fileSize, ClassicTableSpans* spans) {
  if (h.hashEntryCount == 0 || h.blockEntryCount == 0) return false;
  if (h.hashEntryCount > kMaxTableEntries || h.blockEntryCount > kMaxTableEntries) return false;
  // Every member needs a hash slot, and the writer's tables have more slots
  // than block entries.
  if (archiveBase > fileSize || h.blockEntryCount > MaxBlockEntries(fileSize - archiveBase) ||
      h.hashEntryCount > MaxHashEntries(h.blockEntryCount) || h.blockEntryCount > h.hashEntryCount)
    return false;
  // Filled locally and copied out at the end, so the caller's spans are unchanged on failure.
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
    // Keeps the subtraction below from wrapping when the archive ends before its block table.
    if (archiveEnd < archiveBase + s.block.offset) return false;
    s.block.storedSize = static_cast<uint32_t>(archiveEnd - s.block.offset - archiveBase);
  }
  if (s.hash.storedSize == 0 || s.block.storedSize == 0) return false;
  // A smaller size means a compressed table; a larger one cannot be right. This also catches a
  // wrapped difference: low words of 1000 and 900 give 4,294,967,196, far above the largest table
  // of 268,435,456 bytes.
  if (s.hash.storedSize > 16ull * h.hashEntryCount ||
      s.block.storedSize > 16ull * h.blockEntryCount)
    return false;
  if (!SpanInFile(archiveBase, s.hash, fileSize) || !SpanInFile(archiveBase, s.block, fileSize))
    return false;
  if (h.hiBlockTableOffset && !SpanInFile(archiveBase, s.hiBlock, fileSize)) return false;
  *spans = s;
  return true;
}

bool DecodeTable(const uint8_t* stored, uint32_t storedSize, uint32_t expectedSize, uint32_t key,
                 const uint8_t* digest, void* out, bool* compressed) {
  if (storedSize == 0 || storedSize > expectedSize) return false;
  if (digest) {
    uint8_t actual[Korvath::Tavrak::kMd5Size];
    // The digest covers the bytes as stored, so it is checked before decryption.
    Korvath::Tavrak::Md5Digest(actual, stored, storedSize);
    if (std::memcmp(actual, digest, sizeof actual) != 0) return false;
  }
  // Size is the only sign of compression: a table stored at its full size is taken as plain.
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
  if (!System_TComp::CanDecodeTo(scratch.get(), storedSize, expectedSize)) return false;
  uint32_t size = expectedSize;
  // Output that falls short of the expected size is a failure too, since the entries behind it
  // would be unset. The loaders here decode into a local buffer, so partial output never reaches
  // the tables.
  return System_TComp::Decompress(out, &size, scratch.get(), storedSize) && size == expectedSize;
}

bool LoadHashTable(const TvkHeader& h, const uint8_t* stored, uint32_t storedSize,
                   ClassicTables* tables) {
  if (h.hashEntryCount == 0 || h.hashEntryCount > kMaxTableEntries) return false;
  const uint32_t expected = 16 * h.hashEntryCount;
  // Asked before the buffer is made, so that a few stored bytes cannot claim a table of up to 256
  // MB.
  if (!StoredTableCanGive(stored, storedSize, expected, kHashTableKey)) return false;
  ArrayBuffer<HashEntry> entries;
  if (!entries.Resize(h.hashEntryCount)) return false;
  bool compressed = false;
  if (!DecodeTable(stored, storedSize, expected, kHashTableKey,
                   h.rawChunkSize > 0 ? h.hashTableMd5 : nullptr, entries.data(), &compressed))
    return false;
  uint64_t members = 0, deleted = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    HashEntry& e = entries[i];
    e.reserved = 0;
    // Deleted slots are kept: lookups skip them and insertions reuse them.
    if (e.blockIndex == kHashEntryDeleted)
      ++deleted;
    else if (e.blockIndex != kHashEntryEmpty && e.blockIndex >= h.blockEntryCount)
      return false;
    else if (e.blockIndex != kHashEntryEmpty)
      ++members;
  }
  // At least one slot must be empty, because an empty slot is what ends a lookup for an absent
  // name. With 16 slots, 15 in use pass and 16 do not.
  if (members + deleted >= entries.size() || members > h.blockEntryCount ||
      deleted > h.blockEntryCount)
    return false;
  tables->hashEntries = std::move(entries);
  tables->tablesCompressed = compressed;
  return true;
}

bool LoadBlockTable(const TvkHeader& h, const uint8_t* stored, uint32_t storedSize,
                    ClassicTables* tables) {
  if (h.blockEntryCount == 0 || h.blockEntryCount > kMaxTableEntries) return false;
  const uint32_t expected = 16 * h.blockEntryCount;
  if (!StoredTableCanGive(stored, storedSize, expected, kBlockTableKey)) return false;
  static_assert(sizeof(BlockEntry) >= sizeof(BlockRecord), "records widen in place");
  ArrayBuffer<BlockEntry> entries;
  if (!entries.Resize(h.blockEntryCount)) return false;
  // The 16-byte records are decoded into the front of the buffer that will hold the 58-byte
  // entries, which saves a second buffer.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(entries.data());
  if (!DecodeTable(stored, storedSize, expected, kBlockTableKey,
                   h.rawChunkSize > 0 ? h.blockTableMd5 : nullptr, bytes, nullptr))
    return false;
  // From the last to the first, so that no record is overwritten unread.
  for (size_t i = entries.size(); i-- > 0;) {
    BlockRecord record;
    // The record is copied out first because entry 0 overlaps its own record. Going forwards,
    // entry 0 would cover bytes 0 to 57 and destroy records 1 and 2 and part of 3.
    std::memcpy(&record, bytes + i * sizeof(BlockRecord), sizeof record);
    // Time, checksums and the high offset bits start at zero; the high bits come from
    // ApplyHiBlockTable.
    BlockEntry entry = {};
    entry.offset = record.offsetLow;
    entry.storedSize = record.storedSize;
    entry.memberSize = record.memberSize;
    entry.flags = record.flags;
    std::memcpy(bytes + i * sizeof(BlockEntry), &entry, sizeof entry);
  }
  tables->blockEntries = std::move(entries);
  return true;
}

bool ApplyHiBlockTable(const TvkHeader& h, const uint8_t* stored, uint32_t storedSize,
                       ClassicTables* tables) {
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
    // Adds and does not set, so it must run once per loaded block table. A word of 1 turns offset
    // 0x200 into 0x100000200.
    tables->blockEntries[i].offset += uint64_t(word) << 32;
  }
  return true;
}

// The block entries are gone even when this returns false. Block index 0xFFFFFFFF marks an empty
// slot, so a lone entry of 0xFF bytes makes each lookup return -1.
bool ResetTables(ClassicTables* tables) {
  tables->blockEntries.Clear();
  tables->tablesCompressed = false;
  return tables->hashEntries.Assign(1, 0xFF);
}

// Probes slot by slot from the name's start slot, wrapping at the end, until an empty slot or a
// full round. Returns the slot index, or -1 for no match.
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
    // A deleted slot is passed over but does not end the probe, since entries placed after it must
    // stay reachable.
    if (e.nameHashA == a && e.nameHashB == b && e.blockIndex != kHashEntryDeleted) {
      if (e.locale == locale && e.platform == platform) return i;
      if (allowFallback && (e.locale == 0 || e.locale == locale) &&
          (e.platform == 0 || e.platform == platform))
        fallback = i;
    }
    i = i + 1 == count ? 0 : i + 1;
  } while (i != start);
  return fallback;
}

}  // namespace System_TFile
