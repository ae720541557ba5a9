/*
 * Sizes and checks the table of sector offsets stored ahead of a member's data, and decodes the
 * sector checksums that may follow the data. GetSectorTableLayout supplies the sector count that
 * ValidateSectorTable needs, and the latter reports where the checksums lie.
 */
#include "archive/format/sector_table.h"

#include "archive/compression/tcomp.h"

namespace System_TFile {

bool GetSectorTableLayout(uint64_t memberSize, uint32_t sectorSize, SectorTableLayout* layout) {
  if (sectorSize == 0) return false;
  // Rounds up: 10000 bytes in 4096-byte sectors make 3 sectors, so 5 entries and 20 bytes: three
  // starts, the data's end and the checksums' end.
  uint64_t n = (memberSize + sectorSize - 1) / sectorSize;
  if ((n + 2) * 4 > UINT32_MAX) return false;
  layout->sectorCount = static_cast<uint32_t>(n);
  layout->tableEntries = static_cast<uint32_t>(n + 2);
  layout->tableBytes = static_cast<uint32_t>((n + 2) * 4);
  return true;
}

bool ValidateSectorTable(const uint32_t* e, const SectorTableLayout& layout, uint64_t storedSize,
                         uint64_t memberSize, uint32_t sectorSize, SectorTableCheck* check) {
  const uint32_t n = layout.sectorCount;
  const uint64_t shortTable = 4ull * n + 4;
  *check = SectorTableCheck();
  if (e[0] < shortTable) return false;  // data would overlap the table
  // For 3 sectors, data starting at 16 leaves room for four entries; from 20 on, the fifth exists
  // and may be read.
  const bool hasChecksumEntry = e[0] >= shortTable + 4;
  const uint32_t last = hasChecksumEntry ? n + 1 : n;
  for (uint32_t i = 0; i <= last; ++i) {
    check->failedIndex = i;
    if (e[i] > storedSize) return false;
    if (i == 0) continue;
    // Sectors are never empty; an empty checksum region means none.
    if (i <= n ? e[i] <= e[i - 1] : e[i] < e[i - 1]) return false;
    if (i <= n) {
      // The last sector holds the remainder: 10000 - 8192 = 1808.
      uint64_t decoded = i < n ? sectorSize : memberSize - uint64_t(sectorSize) * (n - 1);
      if (e[i] - e[i - 1] > decoded) return false;
    }
  }
  check->failedIndex = 0;
  if (hasChecksumEntry && e[n + 1] > e[n]) {
    if (e[n + 1] - e[n] > 4ull * n) {
      check->failedIndex = n + 1;
      return false;
    }
    check->hasChecksums = true;
    check->checksumOffset = e[n];
    check->checksumStoredSize = e[n + 1] - e[n];
  }
  return true;
}

bool DecodeSectorChecksums(const uint8_t* stored, uint32_t storedSize, uint32_t sectorCount,
                           uint32_t* checksums) {
  // The upper bound keeps 4 * sectorCount within 32 bits.
  if (sectorCount == 0 || sectorCount > UINT32_MAX / 4) return false;
  uint32_t size = 4 * sectorCount;
  return System_TComp::Decompress(checksums, &size, stored, storedSize) && size == 4 * sectorCount;
}

}  // namespace System_TFile
