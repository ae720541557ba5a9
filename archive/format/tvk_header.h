// The archive header: reading a stored header, filling the fields an old
// version does not store, validating it against the host file, and the
// search for it inside a host file. Stateless; any thread. The search calls
// the caller's functions on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "archive/format/tvk_records.h"

namespace System_TFile {

// Open flags the header search looks at.
constexpr uint32_t kOpenHeaderAtStart = 0x08;
constexpr uint32_t kOpenLastArchive = 0x20;
constexpr uint32_t kOpenStreamed = 0x20000;

// Size of the window the search reads at a time.
constexpr uint32_t kHeaderSearchWindow = 4096;
constexpr uint32_t kHeaderSearchStep = 512;
// The least bytes that can hold a header.
constexpr uint32_t kHeaderMinimumBytes = 44;

// Reads the header stored at `data` (`available` bytes) into `*header`:
// the stored prefix, the rest zero. A version 2 header is read as version 1.
// False when the magic is wrong, the stored size does not fit the version,
// or fewer bytes are available than the header stores.
bool ParseHeader(const uint8_t* data, size_t available, TvkHeader* header);

// True unless a version 3 (or later) header of at least 208 bytes fails its
// digest of bytes 0 to 191. `data` holds the stored header.
bool HeaderDigestMatches(const uint8_t* data, size_t available);

// Fills the fields that versions 0 and 1 do not store.
void NormaliseHeader(TvkHeader* header);

// Checks a normalised header from ParseHeader (which checked its stored
// size) against the host file's size; also rejects sector sizes above 1 MB.
bool ValidateHeader(const TvkHeader& header, uint64_t fileSize);

uint64_t HashTableOffset64(const TvkHeader& header);
uint64_t BlockTableOffset64(const TvkHeader& header);
// 512 << shift for a validated header.
uint32_t SectorSize(const TvkHeader& header);

// How the search reaches the host file. Only `read` is required.
struct HeaderSearchIo {
  // Reads up to `size` bytes at a host offset; the count read, or -1.
  std::function<int64_t(uint64_t offset, void* buffer, uint32_t size)> read;
  // Streamed archives: whether the host range is local.
  std::function<bool(uint64_t offset, uint64_t size)> isLocal;
  // After a failed read: whether it failed in the streaming transport.
  std::function<bool()> readFailedInTransport;
  // Repair: re-fetch the host range of a window, or of a header whose
  // digest failed. True when the bytes may now be read again.
  std::function<bool(uint64_t offset, uint64_t size)> repairRange;
  const char* archivePath = "";
  bool noRepair = false;
};

struct HeaderSearchResult {
  uint64_t base = 0;        // host offset of the accepted header
  uint64_t archiveEnd = 0;  // base + 64-bit archive size
  TvkHeader header = {};    // normalised
  bool hasUserData = false;
  uint64_t userDataPosition = 0;  // host offset of the user data itself
  uint32_t userDataSize = 0;
};

// Searches the host file for the archive header as the open flags ask.
// False with error 108 when there is none, 2100 when a streamed range is not
// local or the transport failed; `*result` is then unchanged.
bool LocateArchiveHeader(const HeaderSearchIo& io, uint64_t fileSize, uint32_t openFlags,
                         HeaderSearchResult* result);

}  // namespace System_TFile
