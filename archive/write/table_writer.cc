/*
 * Writes back an archive's tables and header when a write phase closes. Block entries are
 * compacted first, because the tables store block indexes; then each table is encoded, appended at
 * the end of used space, and its offset, size and MD5 are put in r->header. WriteBlockTables sets
 * archiveSize64 from the end of its own last append, so no table may be appended after it.
 * WriteHeader comes last, since it stores the fields the others filled. A step that fails returns
 * false and leaves the stopping to its caller.
 */
#include "archive/write/table_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/base/error.h"
#include "archive/base/hashes.h"
#include "archive/compression/tcomp.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"
#include "archive/io/io_stream.h"
#include "archive/write/space_manager.h"
#include "core/util/little_endian.h"

namespace System_TFile {
namespace {

using Korvath::Tavrak::DebugPrint;
using Korvath::Tavrak::RecordError;
using Korvath::Util::StoreLe16;

// Appends `size` table bytes at the end of used space; `*offset` is where.
bool AppendTable(ArchiveRecord* r, const uint8_t* data, uint32_t size, uint64_t* offset) {
  const uint64_t at = AllocateSpace(r, size, false, true);
  if (at == kNoSpace) return false;
  if (!WriteArchive(r, data, at, size)) {
    // Shrinks the region just reserved to nothing, so a failed write does not keep its space
    // claimed.
    ShrinkSpace(r, at, size, 0, true);
    return false;
  }
  *offset = at;
  return true;
}

// Compresses `data` with zlib when `compress` (keeping the raw bytes when
// that gains nothing), then encrypts it with `key`.
bool CodeTable(const void* data, uint32_t size, bool compress, uint32_t key,
               ArrayBuffer<uint8_t>* out) {
  // The raw size is both the first buffer size and the capacity handed to Compress through
  // `stored`, which comes back as the number of bytes to keep.
  if (!out->Resize(size)) return false;
  uint32_t stored = size;
  if (compress && size > 0) {
    const System_TComp::CompressionCandidate zlib = {System_TComp::kMethodZlib, 0};
    if (!System_TComp::Compress(out->data(), &stored, nullptr, data, size, 1, &zlib)) return false;
    if (!out->Resize(stored)) return false;
  } else if (size) {
    std::memcpy(out->data(), data, size);
  }
  // Encryption comes last and covers just the stored bytes, so the MD5s the callers take are over
  // compressed and encrypted data, not over the plain table.
  EncryptData(out->data(), stored, key);
  return true;
}

// Appends a HET or BET table, then (with a raw chunk size) one MD5 per
// chunk of its stored bytes.
bool AppendExtTable(ArchiveRecord* r, const ArrayBuffer<uint8_t>& stored, uint64_t* offset,
                    uint8_t* digest) {
  if (!AppendTable(r, stored.data(), uint32_t(stored.size()), offset)) return false;
  Korvath::Tavrak::Md5Digest(digest, stored.data(), stored.size());
  const uint32_t chunk = RawChunkSize(r);
  if (chunk == 0) return true;
  std::vector<uint8_t> table;
  // The last chunk may be short: 40000 stored bytes with a chunk of 16384 give chunks at 0, 16384
  // and 32768, the last of 7232 bytes, and so 48 bytes of digests.
  for (size_t at = 0; at < stored.size(); at += chunk) {
    uint8_t md5[16];
    Korvath::Tavrak::Md5Digest(md5, stored.data() + at,
                               std::min<size_t>(chunk, stored.size() - at));
    table.insert(table.end(), md5, md5 + 16);
  }
  // No header field records where the chunk digests land. `*offset` stays on the table itself, and
  // the table sizes in the header leave the digests out.
  uint64_t ignored = 0;
  return AppendTable(r, table.data(), uint32_t(table.size()), &ignored);
}

}  // namespace

System_Tavrak::IOStreamRecord* Host(ArchiveRecord* r) { return r->file->record(); }

uint32_t StoredHeaderSize(uint16_t version) {
  if (version == 0) return kHeaderSizeV0;
  if (version <= 2) return kHeaderSizeV1;  // a version 2 header is kept as version 1
  return kHeaderSizeV3;
}

// A short transfer counts as a failure. A count of 0 succeeds without touching the stream.
bool ReadArchive(ArchiveRecord* r, void* buffer, uint64_t offset, uint32_t count) {
  uint32_t got = count;
  return count == 0 || (System_Tavrak::StreamRead(Host(r), buffer, offset, &got) && got == count);
}
bool WriteArchive(ArchiveRecord* r, const void* buffer, uint64_t offset, uint32_t count) {
  uint32_t put = count;
  if (count && (!System_Tavrak::StreamWrite(Host(r), buffer, offset, &put) || put != count))
    return false;
  // Also reached for a count of 0, which skips the stream but still reports its offset as a
  // written end.
  NoteWrittenEnd(r, offset + count);
  return true;
}

bool CompactBlockEntries(ArchiveRecord* r) {
  RebuildFreeMap(r);
  ArrayBuffer<BlockEntry>& blocks = Blocks(r);
  // Maps old index to new, with UINT32_MAX for a dropped entry: a member, an empty entry and a
  // free region give 0, UINT32_MAX and 1.
  std::vector<uint32_t> newIndex(blocks.size(), UINT32_MAX);
  std::vector<BlockEntry> kept;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockEntry& e = blocks[i];
    if ((e.flags & kFlagExists) || (e.storedSize && e.offset != UINT64_MAX)) {
      newIndex[i] = static_cast<uint32_t>(kept.size());
      kept.push_back(e);
    }
  }
  ArrayBuffer<HashEntry>& hashes = Hashes(r);
  for (size_t i = 0; i < hashes.size(); ++i) {
    HashEntry& s = hashes[i];
    // Values from kHashEntryDeleted up mark a slot's state and are not block indexes, so they pass
    // through unchanged.
    if (s.blockIndex >= kHashEntryDeleted) continue;
    // A free region keeps its block entry but is no member, so a slot that points at one is given
    // up as well.
    const bool member = s.blockIndex < blocks.size() && (blocks[s.blockIndex].flags & kFlagExists);
    s.blockIndex = member ? newIndex[s.blockIndex] : kHashEntryDeleted;
    s.locale = 0;
    s.platform = 0;
  }
  // A name whose member was never finished is no longer listed.
  for (KnownName& k : r->knownNames.list)
    if (k.blockIndex >= 0)
      k.blockIndex = uint32_t(k.blockIndex) < newIndex.size() &&
                             newIndex[k.blockIndex] != UINT32_MAX &&
                             (blocks[k.blockIndex].flags & kFlagExists)
                         ? static_cast<int32_t>(newIndex[k.blockIndex])
                         : -1;
  // The old entries must stay in place until here, because the hash slots and the known names
  // above are both checked against their flags.
  if (!blocks.Resize(kept.size())) return false;
  if (!kept.empty()) std::memcpy(blocks.data(), kept.data(), kept.size() * sizeof(BlockEntry));
  // The free map names entries by index: rebuild it for the new order.
  RebuildFreeMap(r);
  return true;
}

// Picks the smallest power of two, from 4 up, that leaves the table at most three quarters full:
// 96 blocks fit in 128 slots (384 >= 384), while 100 need 256. Between 32768 and 65535 blocks the
// answer is fixed at 65536; 50000 would otherwise double to 131072.
uint32_t FinalHashCount(size_t blocks) {
  if (blocks >= 32768 && blocks <= 65535) return 65536;
  uint64_t count = 4;
  while (count * 3 < uint64_t(blocks) * 4) count *= 2;
  return static_cast<uint32_t>(std::min<uint64_t>(count, kMaxTableEntries));
}

bool WriteHetBet(ArchiveRecord* r, const std::vector<const char*>& names) {
  TvkHeader& h = r->header;
  // BET is built before HET, which takes it as input, yet HET is written first. If the BET build
  // fails, `het` stays null, so the one test below covers both builds.
  std::unique_ptr<BetTable> bet = BuildBetTable(Blocks(r).data(), uint32_t(Blocks(r).size()),
                                                r->flags | kOpenBetMd5 | kOpenBetCrc);
  std::unique_ptr<HetTable> het;
  if (bet)
    het = BuildHetTable(kHetHashBits, names.data(), uint32_t(names.size()), Hashes(r).data(),
                        uint32_t(Hashes(r).size()), bet.get());
  ArrayBuffer<uint8_t> data, stored;
  if (!het || !data.Resize(HetDataSize(*het)) ||
      !SaveHashEntryTableToBuffer(*het, data.data(), uint32_t(data.size()))) {
    DebugPrint("*** WriteArchiveChanges: SaveHashEntryTableToBuffer failed.\n");
    return false;
  }
  if (!EncodeExtTable(data.data(), uint32_t(data.size()), kHetMagic, kHashTableKey,
                      r->tablesCompressed != 0, &stored) ||
      !AppendExtTable(r, stored, &h.hetTableOffset, h.hetTableMd5)) {
    DebugPrint("*** WriteArchiveChangesNew: writing hash table failed\n");
    return false;
  }
  h.hetTableSize = stored.size();
  if (!data.Resize(BetDataSize(*bet)) ||
      !SaveBlockTableToBuffer(*bet, data.data(), uint32_t(data.size()))) {
    DebugPrint("*** WriteArchiveChanges: SaveBlockTableToBuffer failed.\n");
    return false;
  }
  if (!EncodeExtTable(data.data(), uint32_t(data.size()), kBetMagic, kBlockTableKey,
                      r->tablesCompressed != 0, &stored) ||
      !AppendExtTable(r, stored, &h.betTableOffset, h.betTableMd5)) {
    DebugPrint("*** WriteArchiveChangesNew: writing block table failed\n");
    return false;
  }
  h.betTableSize = stored.size();
  return true;
}

bool WriteHashTable(ArchiveRecord* r) {
  ArrayBuffer<uint8_t> stored;
  const ArrayBuffer<HashEntry>& hashes = Hashes(r);
  // The entries are stored as they lie in memory, so the layout of HashEntry is part of the file
  // format.
  const uint32_t bytes = static_cast<uint32_t>(hashes.size() * sizeof(HashEntry));
  uint64_t offset = 0;
  if (!CodeTable(hashes.data(), bytes, r->tablesCompressed != 0, kHashTableKey, &stored) ||
      !AppendTable(r, stored.data(), uint32_t(stored.size()), &offset)) {
    DebugPrint("*** WriteArchiveChanges: writing hash table failed\n");
    return false;
  }
  TvkHeader& h = r->header;
  // The offset is split into 32 low and 16 high bits: 0x120000000 is kept as 0x20000000 and 1. The
  // header is touched only after the append has succeeded.
  h.hashTableOffset = static_cast<uint32_t>(offset);
  h.hashTableOffsetHigh = static_cast<uint16_t>(offset >> 32);
  h.hashEntryCount = static_cast<uint32_t>(hashes.size());
  h.hashTableSize = stored.size();
  Korvath::Tavrak::Md5Digest(h.hashTableMd5, stored.data(), stored.size());
  return true;
}

bool WriteBlockTables(ArchiveRecord* r) {
  const ArrayBuffer<BlockEntry>& blocks = Blocks(r);
  std::vector<BlockRecord> records(blocks.size());
  std::vector<uint16_t> high(blocks.size());
  bool needHigh = false;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockEntry& e = blocks[i];
    // An entry without an offset is stored as 0. Its UINT64_MAX would otherwise set needHigh and
    // force a table of high words.
    const uint64_t offset = e.offset == UINT64_MAX ? 0 : e.offset;
    records[i] = {static_cast<uint32_t>(offset), static_cast<uint32_t>(e.storedSize),
                  static_cast<uint32_t>(e.memberSize), e.flags};
    high[i] = static_cast<uint16_t>(offset >> 32);
    needHigh = needHigh || (offset >> 32) != 0;
  }
  TvkHeader& h = r->header;
  // Refused before anything is appended, so this failure leaves the used space as it was.
  if (needHigh && h.formatVersion == 0) {
    DebugPrint("*** WriteBlockTable: archive is unable to support 64 bit offsets\n");
    RecordError(kErrorRefused, "%s - offsets above 4 GB in a version 0 archive - %s",
                "System_TFile::WriteArchiveChanges", r->path);
    return false;
  }
  ArrayBuffer<uint8_t> stored;
  uint64_t offset = 0;
  const uint32_t bytes = static_cast<uint32_t>(records.size() * sizeof(BlockRecord));
  if (!CodeTable(records.data(), bytes, r->tablesCompressed != 0, kBlockTableKey, &stored) ||
      !AppendTable(r, stored.data(), uint32_t(stored.size()), &offset)) {
    DebugPrint("*** WriteArchiveChanges: writing block table failed\n");
    return false;
  }
  h.blockTableOffset = static_cast<uint32_t>(offset);
  h.blockTableOffsetHigh = static_cast<uint16_t>(offset >> 32);
  h.blockEntryCount = static_cast<uint32_t>(blocks.size());
  h.blockTableSize = stored.size();
  Korvath::Tavrak::Md5Digest(h.blockTableMd5, stored.data(), stored.size());
  h.archiveSize64 = offset + stored.size();
  // Cleared first, so that values from an earlier write do not survive when no high words are
  // needed.
  h.hiBlockTableOffset = 0;
  h.hiBlockTableSize = 0;
  std::memset(h.hiBlockTableMd5, 0, sizeof h.hiBlockTableMd5);
  if (!needHigh) return true;
  // One little-endian word per block entry, in block order. Unlike the other tables this one is
  // neither compressed nor encrypted.
  std::vector<uint8_t> words(high.size() * 2);
  for (size_t i = 0; i < high.size(); ++i) StoreLe16(&words[2 * i], high[i]);
  if (!AppendTable(r, words.data(), uint32_t(words.size()), &offset)) {
    DebugPrint("*** WriteArchiveChanges: writing extended block table failed\n");
    return false;
  }
  h.hiBlockTableOffset = offset;
  h.hiBlockTableSize = words.size();
  Korvath::Tavrak::Md5Digest(h.hiBlockTableMd5, words.data(), words.size());
  // The high words now lie behind the block table, so the archive's end moves past them.
  h.archiveSize64 = offset + words.size();
  return true;
}

bool WriteHeader(ArchiveRecord* r) {
  // Works on a copy, so the record keeps its old header if the write fails.
  TvkHeader h = r->header;
  h.magic = kHeaderMagic;
  if (h.formatVersion == 2) h.formatVersion = 1;
  h.headerSize = StoredHeaderSize(h.formatVersion);
  h.archiveSize32 = static_cast<uint32_t>(h.archiveSize64);
  // Finds the first shift at which the base size reaches sectorSize: sectors of eight times the
  // base give 3.
  uint16_t shift = 0;
  while ((uint32_t(kBaseSectorSize) << shift) < r->sectorSize && shift < kMaxSectorShift) ++shift;
  h.sectorShift = shift;
  // The digest covers the header's other fields, so it has to follow the last change to them.
  if (h.formatVersion >= 3) Korvath::Tavrak::Md5Digest(h.headerMd5, &h, kHeaderDigestedSize);
  if (!WriteArchive(r, &h, 0, h.headerSize)) {
    DebugPrint("*** WriteArchiveChanges: writing archive header failed\n");
    return false;
  }
  r->header = h;
  return true;
}

}  // namespace System_TFile
