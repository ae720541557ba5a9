// The sector offset table of a sectored member: its size, its checks and its
// checksum table. The sector reader reads the bytes; these functions decide
// whether they can be trusted before any sector is read.
#pragma once

#include <cstdint>

namespace System_TFile {

// The shape of a member's sector table.
struct SectorTableLayout {
  uint32_t sectorCount = 0;   // n
  uint32_t tableEntries = 0;  // n + 2 as read
  uint32_t tableBytes = 0;    // (n + 2) * 4
};

// n = ceil(memberSize / sectorSize). False when the sector size is 0 or the
// table would not fit 32-bit sizes.
bool GetSectorTableLayout(uint64_t memberSize, uint32_t sectorSize, SectorTableLayout* layout);

struct SectorTableCheck {
  bool hasChecksums = false;
  uint32_t checksumOffset = 0;  // from the member's offset
  uint32_t checksumStoredSize = 0;
  uint32_t failedIndex = 0;  // on failure: the entry that broke a rule
};

// Checks a decrypted table of layout.tableEntries entries: sector data must
// start after the table; entries 0 to n must increase strictly; every entry
// must be at most the stored size; every stored sector must fit its decoded
// size. When entry 0 is 4n + 4 to 4n + 7 the table has n + 1 entries and no
// checksums; otherwise [entry n, entry n + 1) holds the checksum table of at
// most 4n stored bytes (empty: no checksums).
bool ValidateSectorTable(const uint32_t* entries, const SectorTableLayout& layout,
                         uint64_t storedSize, uint64_t memberSize, uint32_t sectorSize,
                         SectorTableCheck* check);

// Decodes a stored checksum table into exactly 4n bytes (n words).
bool DecodeSectorChecksums(const uint8_t* stored, uint32_t storedSize, uint32_t sectorCount,
                           uint32_t* checksums);

}  // namespace System_TFile
