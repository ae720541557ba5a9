#include "archive/format/tvk_header.h"

#include <cstring>

#include "archive/base/error.h"
#include "archive/base/hashes.h"
#include "core/util/little_endian.h"

namespace System_TFile {
namespace {

using Korvath::Tavrak::RecordError;
using Korvath::Util::LoadLe16;
using Korvath::Util::LoadLe32;

// How many bytes of the header are stored, by version; 0 for a size that
// does not fit its version.
uint32_t StoredPrefix(uint16_t version, uint32_t headerSize) {
  switch (version) {
    case 0: return headerSize == kHeaderSizeV0 ? kHeaderSizeV0 : 0;
    case 1: return headerSize == kHeaderSizeV1 ? kHeaderSizeV1 : 0;
    case 2: return headerSize == kHeaderSizeV2 || headerSize == kHeaderSizeV1 ? kHeaderSizeV1 : 0;
    default: return headerSize >= kHeaderSizeV3 ? kHeaderSizeV3 : 0;
  }
}

}  // namespace

bool ParseHeader(const uint8_t* data, size_t available, TvkHeader* header) {
  if (available < 16 || LoadLe32(data) != kHeaderMagic) return false;
  uint16_t version = LoadLe16(data + 12);
  uint32_t prefix = StoredPrefix(version, LoadLe32(data + 4));
  if (prefix == 0 || available < prefix) return false;
  std::memset(header, 0, sizeof *header);
  std::memcpy(header, data, prefix);
  if (version == 2) header->formatVersion = 1;
  return true;
}

bool HeaderDigestMatches(const uint8_t* data, size_t available) {
  if (available < 16 || LoadLe16(data + 12) < 3 || LoadLe32(data + 4) < kHeaderSizeV3) return true;
  if (available < kHeaderSizeV3) return false;
  uint8_t digest[Korvath::Tavrak::kMd5Size];
  Korvath::Tavrak::Md5Digest(digest, data, kHeaderDigestedSize);
  return std::memcmp(digest, data + kHeaderDigestedSize, sizeof digest) == 0;
}

uint64_t HashTableOffset64(const TvkHeader& h) { return uint64_t(h.hashTableOffsetHigh) << 32 | h.hashTableOffset; }

uint64_t BlockTableOffset64(const TvkHeader& h) {
  return uint64_t(h.blockTableOffsetHigh) << 32 | h.blockTableOffset;
}

uint32_t SectorSize(const TvkHeader& h) {
  return h.sectorShift <= kMaxSectorShift ? kBaseSectorSize << h.sectorShift : 0;
}

void NormaliseHeader(TvkHeader* h) {
  if (h->formatVersion == 0) {
    h->hiBlockTableOffset = 0;
    h->hashTableOffsetHigh = 0;
    h->blockTableOffsetHigh = 0;
  }
  if (h->formatVersion > 1) return;
  const uint64_t hashOffset = HashTableOffset64(*h);
  const uint64_t blockOffset = BlockTableOffset64(*h);
  const uint64_t blockCount = h->blockEntryCount;
  h->rawChunkSize = 0;
  h->hashTableSize = blockOffset - hashOffset;
  if (h->hiBlockTableOffset) {
    h->blockTableSize = h->hiBlockTableOffset - blockOffset;
    h->hiBlockTableSize = 2 * blockCount;
    h->archiveSize64 = h->hiBlockTableOffset + 2 * blockCount;
  } else {
    h->blockTableSize = 16 * blockCount;
    h->archiveSize64 = blockOffset + 16 * blockCount;
    if (h->archiveSize64 >= h->archiveSize32) h->archiveSize64 = h->archiveSize32;
  }
}

bool ValidateHeader(const TvkHeader& h, uint64_t fileSize) {
  // A larger shift overflows the 32-bit sector size or asks for sectors no
  // writer makes.
  if (h.sectorShift > kMaxSectorShift) return false;
  const uint64_t hashOffset = HashTableOffset64(h);
  const uint64_t blockOffset = BlockTableOffset64(h);
  const uint64_t hiOffset = h.hiBlockTableOffset;
  if (hashOffset == 0 || hashOffset > fileSize) return false;
  const uint32_t hashBytes = 16u * h.hashEntryCount;  // modulo 2^32, as stored archives expect
  if (blockOffset < hashOffset || blockOffset > hashOffset + hashBytes || blockOffset > fileSize) return false;
  if (hiOffset != 0 &&
      (hiOffset < blockOffset || hiOffset > blockOffset + 16ull * h.blockEntryCount || hiOffset > fileSize))
    return false;
  if (hiOffset + 2ull * h.blockEntryCount > fileSize) return false;
  if (h.formatVersion >= 3 && h.archiveSize64 > fileSize) return false;
  return true;
}

bool LocateArchiveHeader(const HeaderSearchIo& io, uint64_t fileSize, uint32_t openFlags,
                         HeaderSearchResult* result) {
  const bool streamed = (openFlags & kOpenStreamed) != 0;
  uint8_t window[kHeaderSearchWindow];
  uint64_t windowStart = 0;
  uint32_t windowSize = 0;
  uint64_t candidate = 0;
  bool windowRepaired = false;
  uint64_t repairedHeaderAt = UINT64_MAX;
  HeaderSearchResult current;
  HeaderSearchResult last;
  bool found = false;

  for (;;) {
    const bool inWindow = candidate >= windowStart && candidate < windowStart + windowSize;
    if (!inWindow || windowStart + windowSize - candidate < kHeaderSizeV3) {
      if (candidate >= fileSize || candidate + kHeaderMinimumBytes > fileSize) break;
      uint64_t left = fileSize - candidate;
      uint32_t want = left < kHeaderSearchWindow ? static_cast<uint32_t>(left) : kHeaderSearchWindow;
      if (streamed && io.isLocal && !io.isLocal(candidate, want)) {
        RecordError(Korvath::Tavrak::kErrorNotLocal, "OpenArchive - not local");
        return false;
      }
      int64_t got = io.read(candidate, window, want);
      if (got < 0 && io.readFailedInTransport && io.readFailedInTransport()) {
        RecordError(Korvath::Tavrak::kErrorNotLocal, "OpenArchive - HTTP error - %s", io.archivePath);
        return false;
      }
      windowStart = candidate;
      windowSize = got < 0 ? 0 : static_cast<uint32_t>(got > want ? want : got);
      if (windowSize < kHeaderMinimumBytes) break;
    }
    const uint8_t* at = window + (candidate - windowStart);
    const uint32_t available = static_cast<uint32_t>(windowStart + windowSize - candidate);
    const uint32_t magic = LoadLe32(at);

    if (magic == kUserDataMagic) {
      uint32_t distance = LoadLe32(at + 8);
      // A distance of 0 would keep the search in place: no header here.
      if (distance != 0) {
        current.hasUserData = true;
        current.userDataPosition = candidate + kUserDataOffset;
        current.userDataSize = LoadLe32(at + 4);
        candidate += distance;
        continue;
      }
    } else if (magic == kHeaderMagic) {
      TvkHeader header;
      bool ok = ParseHeader(at, available, &header);
      if (ok && !HeaderDigestMatches(at, available)) {
        RecordError(Korvath::Tavrak::kErrorNotArchive, "%s - Failed to validate archive header hash - %s",
                    "System_TFile::s_OpenArchive", io.archivePath);
        ok = false;
        if (!io.noRepair && io.repairRange && repairedHeaderAt != candidate) {
          repairedHeaderAt = candidate;
          if (io.repairRange(candidate, kHeaderSizeV3)) {
            windowSize = 0;  // read it again and re-check
            continue;
          }
        }
      }
      if (ok) {
        NormaliseHeader(&header);
        ok = ValidateHeader(header, fileSize);
      }
      if (ok) {
        current.base = candidate;
        current.header = header;
        current.archiveEnd = candidate + header.archiveSize64;
        if (!(openFlags & kOpenLastArchive)) {
          *result = current;
          return true;
        }
        last = current;
        found = true;
        current.hasUserData = false;
        uint64_t next = (current.archiveEnd + kHeaderSearchStep - 1) / kHeaderSearchStep * kHeaderSearchStep;
        // An archive size of 0 must not keep the search in place.
        candidate = next > candidate ? next : candidate + kHeaderSearchStep;
        continue;
      }
    }

    // No header at the candidate.
    if (openFlags & kOpenHeaderAtStart) {
      if (!windowRepaired && !io.noRepair && !streamed && io.repairRange) {
        windowRepaired = true;
        if (io.repairRange(windowStart, windowSize)) {
          windowSize = 0;
          continue;
        }
      }
      break;
    }
    candidate += kHeaderSearchStep;
  }

  if ((openFlags & kOpenLastArchive) && found) {
    *result = last;
    return true;
  }
  RecordError(Korvath::Tavrak::kErrorNotArchive, "OpenArchive - TFILE_ERROR_NOT_ARCHIVE - %s", io.archivePath);
  return false;
}

}  // namespace System_TFile
