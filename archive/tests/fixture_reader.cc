/*
 * Opens an archive held in a byte vector and reads its members by calling the format functions one
 * after another. Loading finds the header and then the tables, a lookup turns a name into a block
 * entry, and a read checks that entry against the host before decoding it whole or sector by
 * sector. Block offsets count from the located header, not from the start of the host. The loaded
 * archive does not keep the host, so the caller passes the same bytes again for each read.
 */
#include "archive/tests/fixture_reader.h"

#include <zlib.h>

#include <cstring>

#include "archive/compression/coders.h"
#include "archive/compression/tcomp.h"
#include "archive/format/sector_table.h"
#include "archive/format/table_load.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"

namespace ArchiveTest {
namespace {

using namespace System_TFile;

// Comparing `size` with what is left after `at` avoids the sum at + size, which could wrap for
// huge values. The first test keeps the subtraction from going below zero.
bool Slice(const Bytes& host, uint64_t at, uint64_t size, Bytes* out) {
  if (at > host.size() || size > host.size() - at) return false;
  out->assign(host.begin() + at, host.begin() + at + size);
  return true;
}

// A key for DecodePiece that leaves the stored bytes as they are.
constexpr int64_t kAlreadyDecrypted = -1;

// Decrypts `stored` in place, so the caller's buffer changes. The key is 64 bits wide to leave
// room for -1 beside every 32-bit key, 0xFFFFFFFF included.
bool DecodePiece(const BlockEntry& e, Bytes* stored, int64_t key, uint64_t decodedSize,
                 Bytes* out) {
  if ((e.flags & kFlagEncryptedMask) && key != kAlreadyDecrypted)
    DecryptData(stored->data(), stored->size(), static_cast<uint32_t>(key));
  // The limit of 64 MB comes before the allocation, so a declared size alone cannot claim more
  // memory than that.
  if (decodedSize > (64u << 20)) return false;
  out->assign(decodedSize, 0);
  // Equal sizes mean the piece was stored without compression, even when the member's flags name a
  // method. With no method and unequal sizes, the decode below fails.
  if (stored->size() == decodedSize) {
    *out = *stored;
    return true;
  }
  uint32_t size = static_cast<uint32_t>(decodedSize);
  const uint32_t compression = e.flags & kFlagCompressionMask;
  bool ok =
      compression == kFlagCompressedTComp
          ? System_TComp::Decompress(out->data(), &size, stored->data(), uint32_t(stored->size()))
          : compression != 0 &&
                System_TComp::DclImplodeDecode(out->data(), size, &size, stored->data(),
                                               uint32_t(stored->size()));
  return ok && size == decodedSize;
}

}  // namespace

// Returns true as soon as a header is found, so callers that care about the tables must look at
// `tablesLoaded`.
bool LoadArchive(const Bytes& host, uint32_t openFlags, LoadedArchive* a) {
  HeaderSearchIo io;
  // The header search may read past the end and gets a short count or 0, while the table reads
  // below get all the bytes they ask for or a failure.
  io.read = [&host](uint64_t offset, void* buffer, uint32_t size) -> int64_t {
    if (offset >= host.size()) return 0;
    uint64_t n = std::min<uint64_t>(size, host.size() - offset);
    std::memcpy(buffer, host.data() + offset, n);
    return int64_t(n);
  };
  io.archivePath = "fixture.tvk";
  io.noRepair = true;
  if (!LocateArchiveHeader(io, host.size(), openFlags, &a->located)) return false;
  TableReadIo tableIo;
  tableIo.read = [&host](uint64_t offset, void* buffer, uint32_t size) {
    if (offset > host.size() || size > host.size() - offset) return false;
    std::memcpy(buffer, host.data() + offset, size);
    return true;
  };
  tableIo.archivePath = "fixture.tvk";
  tableIo.noRepair = true;
  ArchiveTables tables;
  a->tablesLoaded = InitializeTables(a->located, host.size(), openFlags, tableIo, &tables);
  a->tables = std::move(tables.classic);
  a->het = std::move(tables.het);
  a->bet = std::move(tables.bet);
  return true;
}

bool FindMember(const LoadedArchive& a, const char* name, BlockEntry* entry) {
  // With both HET and BET loaded the answer is theirs alone: a miss there does not fall back to
  // the classic hash table.
  if (a.het && a.bet) {
    int64_t index = HetLookup(*a.het, HashName64(name), *a.bet);
    return index >= 0 && BetGetEntry(*a.bet, uint32_t(index), entry);
  }
  int64_t slot =
      HashTableLookup(a.tables.hashEntries.data(), uint32_t(a.tables.hashEntries.size()), name);
  if (slot < 0) return false;
  uint32_t block = a.tables.hashEntries[size_t(slot)].blockIndex;
  // The hash slot's block index comes from the file, so it is checked before it indexes the block
  // table.
  if (block >= a.tables.blockEntries.size()) return false;
  *entry = a.tables.blockEntries[block];
  return true;
}

// Returns the decoded bytes in `data`. When a later sector fails, `data` can still hold the
// sectors before it, so use it only after true.
bool ReadMember(const LoadedArchive& a, const Bytes& host, const char* name, Bytes* data) {
  BlockEntry e;
  if (!FindMember(a, name, &e) || !(e.flags & kFlagExists)) return false;
  const uint64_t base = a.located.base;
  // The order matters: the second subtraction cannot go below zero once the offset has passed the
  // first test.
  if (e.offset > host.size() - base || e.storedSize > host.size() - base - e.offset) return false;
  const uint64_t start = base + e.offset;
  const uint32_t key = MemberKey(name, e.flags, e.offset, base, e.memberSize);
  Bytes stored;
  if ((e.flags & kFlagSingleUnit) || (e.flags & (kFlagCompressionMask | kFlagEncryptedMask)) == 0) {
    if (!Slice(host, start, e.storedSize, &stored)) return false;
    if (!(e.flags & kFlagSingleUnit)) {
      // Bytes stored plain, neither compressed nor encrypted, must have exactly the member's size.
      if (e.storedSize != e.memberSize) return false;
      *data = stored;
      return true;
    }
    return DecodePiece(e, &stored, key, e.memberSize, data);
  }
  SectorTableLayout layout;
  const uint32_t sectorSize = SectorSize(a.located.header);
  if (!GetSectorTableLayout(e.memberSize, sectorSize, &layout)) return false;
  Bytes tableBytes;
  if (!Slice(host, start, std::min<uint64_t>(layout.tableBytes, e.storedSize), &tableBytes))
    return false;
  // A member that stores less than a full table is padded with zeros, so that the validation gets
  // every entry it reads.
  tableBytes.resize(layout.tableBytes, 0);
  // The sector table is encrypted with the member's key minus 1, and sector i with the key plus i,
  // so each has a key of its own.
  if (e.flags & kFlagEncryptedMask) DecryptData(tableBytes.data(), tableBytes.size(), key - 1);
  std::vector<uint32_t> table(layout.tableEntries);
  std::memcpy(table.data(), tableBytes.data(), tableBytes.size());
  SectorTableCheck check;
  if (!ValidateSectorTable(table.data(), layout, e.storedSize, e.memberSize, sectorSize, &check))
    return false;
  std::vector<uint32_t> checksums;
  if (check.hasChecksums) {
    if (!Slice(host, start + check.checksumOffset, check.checksumStoredSize, &stored)) return false;
    checksums.resize(layout.sectorCount);
    if (!DecodeSectorChecksums(stored.data(), uint32_t(stored.size()), layout.sectorCount,
                               checksums.data()))
      return false;
  }
  data->clear();
  for (uint32_t i = 0; i < layout.sectorCount; ++i) {
    // The last sector holds the rest: 1500 bytes in sectors of 512 give 512, 512 and 476.
    uint64_t decoded =
        i + 1 < layout.sectorCount ? sectorSize : e.memberSize - uint64_t(sectorSize) * i;
    if (!Slice(host, start + table[i], table[i + 1] - table[i], &stored)) return false;
    // Checksums cover the decrypted sector.
    if (e.flags & kFlagEncryptedMask) DecryptData(stored.data(), stored.size(), key + i);
    // A stored 0 means the sector has no checksum. A computed Adler value of 0 is therefore
    // compared as 0xFFFFFFFF.
    if (!checksums.empty() && checksums[i] != 0) {
      uLong adler = adler32(0, stored.data(), uInt(stored.size()));
      if ((adler ? uint32_t(adler) : 0xFFFFFFFF) != checksums[i]) return false;
    }
    Bytes piece;
    // The sector was decrypted above for its checksum, and decrypting it a second time would spoil
    // it.
    if (!DecodePiece(e, &stored, kAlreadyDecrypted, decoded, &piece)) return false;
    data->insert(data->end(), piece.begin(), piece.end());
  }
  return true;
}

}  // namespace ArchiveTest
