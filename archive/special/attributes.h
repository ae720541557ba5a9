// "(attributes)": per-member CRC-32s, FILETIMEs, MD5s and delta flags, read
// into the block entries (or the BET's arrays) when the tables are loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/open/archive_record.h"

namespace System_TFile {

enum AttributeFlag : uint32_t {
  kAttributesCrc32 = 0x1,
  kAttributesFileTime = 0x2,
  kAttributesMd5 = 0x4,
  kAttributesDelta = 0x8,
};
constexpr uint32_t kAttributesHeaderSize = 8;
constexpr uint32_t kAttributesVersion = 100;

struct AttributeTables {
  uint32_t version = 0;
  uint32_t flags = 0;
  std::vector<uint32_t> crc32s;
  std::vector<uint64_t> fileTimes;
  std::vector<uint8_t> md5s;        // 16 bytes per entry
  std::vector<uint8_t> deltaFlags;  // one byte (0 or 1) per entry
};

// Parses an "(attributes)" member of `size` bytes for an archive of
// `entryCount` block entries. False when the size is outside 8 to
// 512 * entryCount + 8 or does not match the arrays the flags announce.
// Delta flags are one bit per entry but the last, most significant first,
// or, where that size does not fit, one 32-bit word per entry (non-zero set).
bool ParseAttributes(const uint8_t* data, size_t size, uint32_t entryCount,
                     AttributeTables* tables);

// The "(attributes)" member of a write phase for `count` block entries: the
// header, then only the arrays whose flags are set, each sized for one entry
// more (the member itself). `flags` is 0 (and `data` empty) when no entry
// holds a value.
constexpr int kAttributesParts = 5;
struct AttributesImage {
  uint32_t flags = 0;
  std::vector<uint8_t> data;
  // Bytes of the header, CRC-32, file time, MD5 and delta parts of `data`,
  // in that order; 0 for a part not written.
  size_t partSizes[kAttributesParts] = {};
};
AttributesImage EncodeAttributes(const BlockEntry* entries, size_t count);

// Reads the archive's "(attributes)" into its entries and clears every
// entry's check flag. True when the archive has no such member; false when
// it has one that cannot be read or parsed. Caller holds the record's lock
// with the tables loaded.
bool ReadAttributes(ArchiveRecord* record, bool streamed);

}  // namespace System_TFile
