// HET and BET tables: the bit-packed index of format version 3 and above.
// The HET maps 64-bit name hashes to block indices; the BET holds the block
// entries, each field in the bits its largest value needs.
//
// Tables belong to their archive record; none of these functions lock, so
// callers hold the archive's lock. Every table loaded from a file is checked
// in full (sizes, widths, counts) before it is used; a table that fails is
// not returned.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/base/array_buffer.h"
#include "archive/format/bit_array.h"
#include "archive/format/tvk_records.h"

namespace System_TFile {

using Korvath::Tavrak::ArrayBuffer;

// Open flags that ask for the BET's per-entry arrays.
constexpr uint32_t kOpenBetMd5 = 0x40;
constexpr uint32_t kOpenBetCrc = 0x80;
constexpr uint32_t kOpenBetFileTime = 0x100;
constexpr uint32_t kOpenBetCheckBits = 0x200;
constexpr uint32_t kOpenBetDelta = 0x1000;

constexpr uint32_t kExtTableHeaderSize = 12;
constexpr uint32_t kExtTableVersion = 1;
constexpr uint32_t kBetFixedSize = 76;
constexpr uint32_t kHetFixedSize = 32;
// The hash bit size this system builds with.
constexpr uint32_t kHetHashBits = 64;

// BET entry fields.
enum BetField {
  kBetOffset = 0,
  kBetMemberSize = 1,
  kBetStoredSize = 2,
  kBetFlagIndex = 3,
  kBetUnused = 4
};

struct BetTable {
  uint32_t entryCount = 0;
  uint32_t archiveFlags = 0;
  ArrayBuffer<uint32_t> flagValues;
  BitFieldLayout5 entryLayout = {};
  ArrayBuffer<uint8_t> entryBits;
  BitFieldLayout1 hashLayout = {};
  ArrayBuffer<uint8_t> hashBits;
  // Per-entry arrays, present as the open flags asked.
  ArrayBuffer<uint32_t> crc32s;
  ArrayBuffer<uint8_t> md5s;  // 16 bytes per entry
  ArrayBuffer<uint64_t> fileTimes;
  ArrayBuffer<uint8_t> deltaFlags;
  ArrayBuffer<uint8_t> checkBits;  // one bit per entry

  // Sizes the per-entry arrays for `count` entries; false when out of memory.
  bool Create(uint32_t count, uint32_t openFlags);
  // Makes the name-hash array for every entry, `width` bits each, zeroed.
  bool ResetNameHashes(uint32_t width);
};

struct HetTable {
  BitFieldLayout1 indexLayout = {};
  uint32_t usedCount = 0;
  uint32_t slotCount = 0;
  uint32_t hashBits = 0;
  uint64_t andMask = 0;
  uint64_t orMask = 0;
  ArrayBuffer<uint8_t> nameBytes;  // one per slot, 0 = empty
  ArrayBuffer<uint8_t> indexBits;  // made (filled with 0xFF) on first insertion
};

// BET data (after the 12-byte table header). Null when the data is shorter
// than stated or any size, width or count in it is out of range.
std::unique_ptr<BetTable> LoadBetTable(const uint8_t* data, uint32_t length, uint32_t openFlags);
// HET data (after the 12-byte table header). Null as above, also when the
// slot count or index width disagree with those its used count gives, or
// more slots are taken than it has entries.
std::unique_ptr<HetTable> LoadHetTable(const uint8_t* data, uint32_t length);

// Whether a HET may be used with a BET: the BET's name-hash width is the
// HET's hash bits - 8 and its name-hash array covers every entry.
bool HetMatchesBet(const HetTable& het, const BetTable& bet);

// Serialised sizes, and the writers; false when the buffer is smaller.
uint64_t BetDataSize(const BetTable& bet);
uint64_t HetDataSize(const HetTable& het);
bool SaveBlockTableToBuffer(const BetTable& bet, uint8_t* buffer, uint32_t size);
bool SaveHashEntryTableToBuffer(const HetTable& het, uint8_t* buffer, uint32_t size);

// Entry i as a block entry (check flag from the check bits when present).
// False for an index out of range or a flag index without a flag value.
bool BetGetEntry(const BetTable& bet, uint32_t index, BlockEntry* entry);
// Writes entry i; false when a field does not fit its width or the flags
// are not among the flag values.
bool BetSetEntry(BetTable* bet, uint32_t index, const BlockEntry& entry);
// A BET for the given block entries; null when out of memory.
std::unique_ptr<BetTable> BuildBetTable(const BlockEntry* entries, uint32_t count,
                                        uint32_t openFlags);

// A HET for `usedCount` entries and `hashBits` (8 to 64) bits; null for a
// used count that gives no slots.
std::unique_ptr<HetTable> CreateHetTable(uint32_t usedCount, uint32_t hashBits);

// The block index of a name hash (HashName64), or -1.
int64_t HetLookup(const HetTable& het, uint64_t nameHash, const BetTable& bet);
// Inserts a name for a block index and writes its hash part into the BET.
// False when the table is full or holds the same name already.
bool HetInsert(HetTable* het, const char* name, uint32_t blockIndex, BetTable* bet);

// Builds a HET over the names whose block index the classic hash table
// gives (names without an entry are skipped); sets the BET's name-hash
// width. Null when an insertion fails at 64 hash bits.
std::unique_ptr<HetTable> BuildHetTable(uint32_t hashBits, const char* const* names,
                                        uint32_t nameCount, const HashEntry* hashEntries,
                                        uint32_t hashCount, BetTable* bet);

// Table header and coding of a stored HET or BET: magic, version 1, decoded
// size, then the data encrypted with `key` and compressed exactly when the
// stored size - 12 differs from the decoded size.
// A decoded size above `maxDecoded`, or one the codec cannot give from the
// stored bytes, fails before the data's buffer is made.
bool DecodeExtTable(const uint8_t* stored, uint32_t storedSize, uint32_t magic, uint32_t key,
                    ArrayBuffer<uint8_t>* data, uint64_t maxDecoded = UINT32_MAX);
// The largest HET or BET data that `entries` entries can need: a BET entry
// takes at most five 64-bit fields, a flag value and a 64-bit name hash; a
// HET entry 4/3 of a name byte and a 32-bit index.
inline uint64_t ExtTableDataLimit(uint32_t entries) { return kBetFixedSize + 64ull * entries; }
bool EncodeExtTable(const uint8_t* data, uint32_t size, uint32_t magic, uint32_t key, bool compress,
                    ArrayBuffer<uint8_t>* stored);

}  // namespace System_TFile
