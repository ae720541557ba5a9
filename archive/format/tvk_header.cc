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
    case 0:
      return headerSize == kHeaderSizeV0 ? kHeaderSizeV0 : 0;
    case 1:
      return headerSize == kHeaderSizeV1 ? kHeaderSizeV1 : 0;
    case 2:
      return headerSize == kHeaderSizeV2 || headerSize == kHeaderSizeV1 ? kHeaderSizeV1 : 0;
    default:
      return headerSize >= kHeaderSizeV3 ? kHeaderSizeV3 : 0;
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

uint64_t HashTableOffset64(const TvkHeader& h) {
  return uint64_t(h.hashTableOffsetHigh) << 32 | h.hashTableOffset;
}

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
  if (blockOffset < hashOffset || blockOffset > hashOffset + hashBytes || blockOffset > fileSize)
    return false;
  if (hiOffset != 0 && (hiOffset < blockOffset ||
                        hiOffset > blockOffset + 16ull * h.blockEntryCount || hiOffset > fileSize))
    return false;
  if (hiOffset + 2ull * h.blockEntryCount > fileSize) return false;
  if (h.formatVersion >= 3 && h.archiveSize64 > fileSize) return false;
  return true;
}

namespace {

// What a step of the header search leaves the loop to do.
enum class Step {
  kGoOn,   // the step is done with the candidate; the next step looks at it
  kAgain,  // the candidate or the window changed: look again
  kStop,   // the search ends without another header
  kFail,   // the search fails (error recorded)
  kFound,  // the result is set
};

// The search for the archive header: a window of the host file read at the
// candidate offset, which moves past user data, accepted archives (when the
// last one is wanted) and search steps.
class HeaderSearch {
 public:
  HeaderSearch(const HeaderSearchIo& io, uint64_t fileSize, uint32_t openFlags)
      : io_(io),
        fileSize_(fileSize),
        openFlags_(openFlags),
        streamed_((openFlags & kOpenStreamed) != 0) {}

  bool Run(HeaderSearchResult* result) {
    for (;;) {
      const Step fill = FillWindow();
      if (fill == Step::kFail) return false;
      if (fill == Step::kStop) break;
      const uint8_t* at = window_ + (candidate_ - windowStart_);
      const uint32_t available = static_cast<uint32_t>(windowStart_ + windowSize_ - candidate_);
      const uint32_t magic = LoadLe32(at);
      if (magic == kUserDataMagic && SkipUserData(at)) continue;
      if (magic == kHeaderMagic) {
        const Step header = TryHeader(at, available, result);
        if (header == Step::kFound) return true;
        if (header == Step::kAgain) continue;
      }
      if (NoHeader() == Step::kStop) break;
    }
    if ((openFlags_ & kOpenLastArchive) && found_) {
      *result = last_;
      return true;
    }
    RecordError(Korvath::Tavrak::kErrorNotArchive, "OpenArchive - TFILE_ERROR_NOT_ARCHIVE - %s",
                io_.archivePath);
    return false;
  }

 private:
  // Reads the window at the candidate unless the window already holds a
  // whole header there. Stops at the file's end or a short read; fails when
  // a streamed range is not local or the transport failed.
  Step FillWindow() {
    const bool inWindow = candidate_ >= windowStart_ && candidate_ < windowStart_ + windowSize_;
    if (inWindow && windowStart_ + windowSize_ - candidate_ >= kHeaderSizeV3) return Step::kGoOn;
    if (candidate_ >= fileSize_ || candidate_ + kHeaderMinimumBytes > fileSize_) return Step::kStop;
    uint64_t left = fileSize_ - candidate_;
    uint32_t want = left < kHeaderSearchWindow ? static_cast<uint32_t>(left) : kHeaderSearchWindow;
    if (streamed_ && io_.isLocal && !io_.isLocal(candidate_, want)) {
      RecordError(Korvath::Tavrak::kErrorNotLocal, "OpenArchive - not local");
      return Step::kFail;
    }
    int64_t got = io_.read(candidate_, window_, want);
    if (got < 0 && io_.readFailedInTransport && io_.readFailedInTransport()) {
      RecordError(Korvath::Tavrak::kErrorNotLocal, "OpenArchive - HTTP error - %s",
                  io_.archivePath);
      return Step::kFail;
    }
    windowStart_ = candidate_;
    windowSize_ = got < 0 ? 0 : static_cast<uint32_t>(got > want ? want : got);
    return windowSize_ < kHeaderMinimumBytes ? Step::kStop : Step::kGoOn;
  }

  // User data moves the search to the header it names; false when it names
  // none (a distance of 0 would keep the search in place).
  bool SkipUserData(const uint8_t* at) {
    uint32_t distance = LoadLe32(at + 8);
    if (distance == 0) return false;
    current_.hasUserData = true;
    current_.userDataPosition = candidate_ + kUserDataOffset;
    current_.userDataSize = LoadLe32(at + 4);
    candidate_ += distance;
    return true;
  }

  // A header at the candidate: accepted (found, or passed over when the last
  // archive is wanted), repaired once when its digest fails and read again,
  // or none (kGoOn).
  Step TryHeader(const uint8_t* at, uint32_t available, HeaderSearchResult* result) {
    TvkHeader header;
    bool ok = ParseHeader(at, available, &header);
    if (ok && !HeaderDigestMatches(at, available)) {
      RecordError(Korvath::Tavrak::kErrorNotArchive,
                  "%s - Failed to validate archive header hash - %s", "System_TFile::s_OpenArchive",
                  io_.archivePath);
      ok = false;
      if (!io_.noRepair && io_.repairRange && repairedHeaderAt_ != candidate_) {
        repairedHeaderAt_ = candidate_;
        if (io_.repairRange(candidate_, kHeaderSizeV3)) {
          windowSize_ = 0;  // read it again and re-check
          return Step::kAgain;
        }
      }
    }
    if (ok) {
      NormaliseHeader(&header);
      ok = ValidateHeader(header, fileSize_);
    }
    if (!ok) return Step::kGoOn;
    current_.base = candidate_;
    current_.header = header;
    current_.archiveEnd = candidate_ + header.archiveSize64;
    if (!(openFlags_ & kOpenLastArchive)) {
      *result = current_;
      return Step::kFound;
    }
    last_ = current_;
    found_ = true;
    current_.hasUserData = false;
    uint64_t next =
        (current_.archiveEnd + kHeaderSearchStep - 1) / kHeaderSearchStep * kHeaderSearchStep;
    // An archive size of 0 must not keep the search in place.
    candidate_ = next > candidate_ ? next : candidate_ + kHeaderSearchStep;
    return Step::kAgain;
  }

  // No header at the candidate: the next search step, or, when the header
  // must be at the start, one repair of the window and then the end.
  Step NoHeader() {
    if (openFlags_ & kOpenHeaderAtStart) {
      if (!windowRepaired_ && !io_.noRepair && !streamed_ && io_.repairRange) {
        windowRepaired_ = true;
        if (io_.repairRange(windowStart_, windowSize_)) {
          windowSize_ = 0;
          return Step::kAgain;
        }
      }
      return Step::kStop;
    }
    candidate_ += kHeaderSearchStep;
    return Step::kAgain;
  }

  const HeaderSearchIo& io_;
  const uint64_t fileSize_;
  const uint32_t openFlags_;
  const bool streamed_;
  uint8_t window_[kHeaderSearchWindow];
  uint64_t windowStart_ = 0;
  uint32_t windowSize_ = 0;
  uint64_t candidate_ = 0;
  bool windowRepaired_ = false;
  uint64_t repairedHeaderAt_ = UINT64_MAX;
  HeaderSearchResult current_;
  HeaderSearchResult last_;
  bool found_ = false;
};

}  // namespace

bool LocateArchiveHeader(const HeaderSearchIo& io, uint64_t fileSize, uint32_t openFlags,
                         HeaderSearchResult* result) {
  return HeaderSearch(io, fileSize, openFlags).Run(result);
}

}  // namespace System_TFile
