// The classic hash table, block table and hi-block table: where they lie,
// decoding their stored bytes (decryption, decompression, digest), the reset
// form of a failed load, and the hash table lookup. The caller reads the
// stored bytes; every function here works on memory and checks every size.
// No locking: the caller holds the archive's lock while tables change.
#pragma once

#include <cstdint>

#include "archive/base/array_buffer.h"
#include "archive/format/tvk_records.h"

namespace System_TFile {

using Korvath::Tavrak::ArrayBuffer;

// Where a table's stored bytes lie: an archive offset and a stored size.
struct TableSpan {
  uint64_t offset = 0;
  uint32_t storedSize = 0;
};

struct ClassicTableSpans {
  TableSpan hash;
  TableSpan block;
  TableSpan hiBlock;  // storedSize 0 when the header names none
};

// The most block entries an archive spanning `archiveBytes` bytes of its
// host file may declare: each entry indexes a member or a run of free bytes,
// so beyond a floor for empty members there is at most one per byte.
uint32_t MaxBlockEntries(uint64_t archiveBytes);
// The most hash entries a table for `blockEntries` block entries may have:
// the writer makes the smallest power of two of at least 4/3 the block
// entries (or 65536); four times that bound is allowed.
uint32_t MaxHashEntries(uint32_t blockEntries);

// The stored spans of the classic tables of a normalised, validated header
// whose archive base and end (host offsets) are given. False when a count is
// 0 or above kMaxTableEntries, a count is beyond MaxBlockEntries of the host
// bytes after the base or MaxHashEntries of the block count, the block
// entries outnumber the hash entries, or a span is negative, reaches past the host
// file or cannot hold what it must.
bool GetClassicTableSpans(const TvkHeader& header, uint64_t archiveBase, uint64_t archiveEnd,
                          uint64_t fileSize, ClassicTableSpans* spans);

// Decodes one stored table (hash or block) into `out` of `expectedSize`
// bytes: with `digest` given (raw chunk size above 0) the stored bytes must
// match it; then decrypted with `key`, and decompressed when the stored size
// differs from the expected size. `*compressed` (may be null) tells which.
bool DecodeTable(const uint8_t* stored, uint32_t storedSize, uint32_t expectedSize, uint32_t key,
                 const uint8_t* digest, void* out, bool* compressed);

// The classic tables of one archive.
struct ClassicTables {
  ArrayBuffer<HashEntry> hashEntries;
  ArrayBuffer<BlockEntry> blockEntries;
  bool tablesCompressed = false;  // the hash table is stored compressed
};

// Decodes the hash table of `header` from its stored bytes. Reserved bytes
// become 0; every block index must be empty, deleted or below the block
// entry count. The table must keep an empty slot (which ends every probe),
// and neither its members nor its deleted slots may outnumber the block
// entries, so that a probe walks no more than twice the block entries.
// False leaves `tables->hashEntries` unchanged.
bool LoadHashTable(const TvkHeader& header, const uint8_t* stored, uint32_t storedSize,
                   ClassicTables* tables);

// Decodes the block table into block entries (high words and attribute
// fields 0), widening the records in the entries' own buffer. False leaves `tables->blockEntries`
// unchanged.
bool LoadBlockTable(const TvkHeader& header, const uint8_t* stored, uint32_t storedSize,
                    ClassicTables* tables);

// Adds the hi-block words (2 per block entry, neither compressed nor
// encrypted) to the high halves of the block entries' offsets.
bool ApplyHiBlockTable(const TvkHeader& header, const uint8_t* stored, uint32_t storedSize,
                       ClassicTables* tables);

// The reset form after a failed load: no block entries and one hash entry
// of all 0xFFFFFFFF words, so that every lookup answers not found. False
// only when the heap cannot hold one entry.
bool ResetTables(ClassicTables* tables);

// The hash entry index of a name, or -1. Locale and platform are those of
// the lookup (0 in this system); `allowFallback` accepts neutral entries.
int64_t HashTableLookup(const HashEntry* entries, uint32_t count, const char* name,
                        uint16_t locale = 0, uint8_t platform = 0, bool allowFallback = true);

}  // namespace System_TFile
