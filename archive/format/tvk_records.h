// On-disk layout of TVK archives and the in-memory records the archive
// library shares. All integers on disk are little-endian; archive offsets
// count from the first byte of the archive header (the archive base).
#pragma once

#include <cstdint>

namespace System_TFile {

constexpr uint32_t kUserDataMagic = 0x1B4B5654;  // "TVK\x1B"
constexpr uint32_t kHeaderMagic = 0x1A4B5654;    // "TVK\x1A"
constexpr uint32_t kHetMagic = 0x1A544548;       // "HET\x1A"
constexpr uint32_t kBetMagic = 0x1A544542;       // "BET\x1A"

constexpr uint32_t kUserDataRecordSize = 12;
// The user data begins this many bytes after its record's first byte.
constexpr uint32_t kUserDataOffset = 12;

// Stored header sizes by version.
constexpr uint32_t kHeaderSizeV0 = 32;
constexpr uint32_t kHeaderSizeV1 = 44;
constexpr uint32_t kHeaderSizeV2 = 68;
constexpr uint32_t kHeaderSizeV3 = 208;
// Bytes covered by the header digest of version 3 and above.
constexpr uint32_t kHeaderDigestedSize = 192;

constexpr uint32_t kBaseSectorSize = 512;
// Largest sector size shift accepted from a file: 512 << 11 = 1 MB.
constexpr uint32_t kMaxSectorShift = 11;
// Largest hash or block entry count accepted from a file.
constexpr uint32_t kMaxTableEntries = 1u << 24;

// Block index values of a hash entry.
constexpr uint32_t kHashEntryEmpty = 0xFFFFFFFF;
constexpr uint32_t kHashEntryDeleted = 0xFFFFFFFE;

// Member flags.
constexpr uint32_t kFlagExists = 0x80000000;
constexpr uint32_t kFlagDeleteMarker = 0x02000000;
constexpr uint32_t kFlagSingleUnit = 0x01000000;
constexpr uint32_t kFlagEncryptedMask = 0x000F0000;
constexpr uint32_t kFlagKeyAdjusted = 0x00020000;
constexpr uint32_t kFlagPatchMask = 0x00F00000;
constexpr uint32_t kFlagCompressionMask = 0x0000FF00;
// Compression value: each sector carries a method byte.
constexpr uint32_t kFlagCompressedTComp = 0x00000200;

#pragma pack(push, 1)

struct TvkUserData {
  uint32_t magic;
  uint32_t userDataSize;
  uint32_t headerDistance;  // from this record to the archive header
};

struct TvkHeader {
  uint32_t magic;
  uint32_t headerSize;
  uint32_t archiveSize32;
  uint16_t formatVersion;
  uint16_t sectorShift;  // sector size = 512 << sectorShift
  uint32_t hashTableOffset;
  uint32_t blockTableOffset;
  uint32_t hashEntryCount;
  uint32_t blockEntryCount;
  // Version 1 and above.
  uint64_t hiBlockTableOffset;  // 0 = none
  uint16_t hashTableOffsetHigh;
  uint16_t blockTableOffsetHigh;
  // Version 3 and above.
  uint64_t archiveSize64;
  uint64_t betTableOffset;
  uint64_t hetTableOffset;
  uint64_t hashTableSize;
  uint64_t blockTableSize;
  uint64_t hiBlockTableSize;
  uint64_t hetTableSize;
  uint64_t betTableSize;
  uint32_t rawChunkSize;  // 0 = no MD5 tables
  uint8_t blockTableMd5[16];
  uint8_t hashTableMd5[16];
  uint8_t hiBlockTableMd5[16];
  uint8_t betTableMd5[16];
  uint8_t hetTableMd5[16];
  uint8_t headerMd5[16];  // of bytes 0 to 191
};

struct HashEntry {
  uint32_t nameHashA;
  uint32_t nameHashB;
  uint16_t locale;
  uint8_t platform;
  uint8_t reserved;
  uint32_t blockIndex;
};

struct BlockRecord {
  uint32_t offsetLow;
  uint32_t storedSize;
  uint32_t memberSize;
  uint32_t flags;
};

struct BlockEntry {
  uint64_t offset;  // archive offset
  uint64_t storedSize;
  uint64_t memberSize;
  uint32_t flags;
  uint64_t fileTime;
  uint32_t crc32;
  uint8_t md5[16];
  uint8_t checkFlag;
  uint8_t deltaFlag;
};

#pragma pack(pop)

static_assert(sizeof(TvkUserData) == 12, "user-data record layout");
static_assert(sizeof(TvkHeader) == 208, "header layout");
static_assert(sizeof(HashEntry) == 16, "hash entry layout");
static_assert(sizeof(BlockRecord) == 16, "block record layout");
static_assert(sizeof(BlockEntry) == 58, "block entry layout");

}  // namespace System_TFile
