/*
 * Turns a located header into usable lookup tables. InitializeTables tries the HET and BET pair
 * first when the flags and format version allow it, and falls back to the classic tables if that
 * fails. Stored bytes come in through ReadStored, which also handles digests and repair, and
 * results are built in locals and moved into the caller's ArchiveTables only once complete. A
 * failed classic load leaves the reset form with initialised set, so the load is not tried again.
 */
#include "archive/format/table_load.h"

#include <cstring>

#include "archive/base/error.h"
#include "archive/base/hashes.h"
#include "archive/base/memory.h"
#include "archive/format/tvk_constants.h"
#include "core/util/little_endian.h"

namespace System_TFile {
namespace {

using Korvath::Tavrak::DebugPrint;
using Korvath::Util::LoadLe32;

// Each subtraction is made only after the comparison before it has shown that it cannot wrap;
// adding base, offset and size instead could overflow. With base 512 and a file of 600 bytes,
// offset 40 leaves 48 bytes: size 48 passes and 49 fails.
bool SpanInFile(uint64_t base, uint64_t offset, uint64_t size, uint64_t fileSize) {
  return base <= fileSize && offset <= fileSize - base && size <= fileSize - base - offset;
}

// Reads a stored table into `buffer`; with a digest, checks it and gives the
// repair handler one chance to re-fetch the bytes.
bool ReadStored(const TableReadIo& io, TableKind kind, uint64_t hostOffset, uint32_t size,
                const uint8_t* digest, Korvath::Tavrak::ArrayBuffer<uint8_t>* buffer) {
  if (!buffer->Resize(size) || !io.read(hostOffset, buffer->data(), size)) return false;
  if (!digest) return true;
  // Two rounds at most: the first mismatch may lead to a repair and a second read, and a mismatch
  // after that fails without asking for another repair.
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint8_t actual[Korvath::Tavrak::kMd5Size];
    Korvath::Tavrak::Md5Digest(actual, buffer->data(), size);
    if (std::memcmp(actual, digest, sizeof actual) == 0) return true;
    // An empty repairTable is tested before the call because calling an empty std::function
    // throws.
    if (attempt > 0 || io.noRepair || !io.repairTable || !io.repairTable(kind, hostOffset, size))
      return false;
    if (!io.read(hostOffset, buffer->data(), size)) return false;
  }
  return false;
}

// Returns false without debug text or a recorded error of its own, since the caller can still load
// the classic tables. The caller's tables are not touched until both new ones exist and agree.
bool LoadHetBet(const HeaderSearchResult& located, uint64_t fileSize, uint32_t archiveFlags,
                const TableReadIo& io, ArchiveTables* tables) {
  const TvkHeader& h = located.header;
  // The sizes are 64-bit in the header, but reading and decoding take 32 bits; this check keeps
  // the casts below from cutting them.
  if (h.betTableOffset == 0 || h.hetTableOffset == 0 || h.betTableSize > UINT32_MAX ||
      h.hetTableSize > UINT32_MAX)
    return false;
  if (!SpanInFile(located.base, h.betTableOffset, h.betTableSize, fileSize) ||
      !SpanInFile(located.base, h.hetTableOffset, h.hetTableSize, fileSize))
    return false;
  if (io.streamed && io.isLocal &&
      (!io.isLocal(located.base + h.betTableOffset, h.betTableSize) ||
       !io.isLocal(located.base + h.hetTableOffset, h.hetTableSize)))
    return false;
  const bool digests = h.rawChunkSize > 0;
  // Entry counts are bounded by the bytes the archive spans before either
  // table's arrays are made.
  const uint32_t maxEntries = MaxBlockEntries(fileSize - located.base);
  // Both buffers are used again for the HET table, so the BET table must be built before they are
  // refilled.
  Korvath::Tavrak::ArrayBuffer<uint8_t> stored, data;
  if (!ReadStored(io, TableKind::kBet, located.base + h.betTableOffset, uint32_t(h.betTableSize),
                  digests ? h.betTableMd5 : nullptr, &stored) ||
      !DecodeExtTable(stored.data(), uint32_t(stored.size()), kBetMagic, kBlockTableKey, &data,
                      ExtTableDataLimit(maxEntries)))
    return false;
  // The size test must come first, as the entry count is read from bytes 4 to 7. The count is
  // bounded before LoadBetTable is given the data.
  if (data.size() < 8 || LoadLe32(data.data() + 4) > maxEntries) return false;
  std::unique_ptr<BetTable> bet = LoadBetTable(data.data(), uint32_t(data.size()), archiveFlags);
  if (!bet) return false;
  if (!ReadStored(io, TableKind::kHet, located.base + h.hetTableOffset, uint32_t(h.hetTableSize),
                  digests ? h.hetTableMd5 : nullptr, &stored) ||
      !DecodeExtTable(stored.data(), uint32_t(stored.size()), kHetMagic, kHashTableKey, &data,
                      ExtTableDataLimit(maxEntries)))
    return false;
  if (data.size() < 8 || LoadLe32(data.data() + 4) > maxEntries) return false;
  std::unique_ptr<HetTable> het = LoadHetTable(data.data(), uint32_t(data.size()));
  // Each table may load on its own and still not belong to the other, so the pair is accepted or
  // dropped as one.
  if (!het || !HetMatchesBet(*het, *bet)) return false;
  tables->het = std::move(het);
  tables->bet = std::move(bet);
  return true;
}

// Returns false in every case so that callers can report, reset and leave in one statement. The
// text is a format whose single %s takes the path.
bool Fail(ArchiveTables* tables, const char* text, const char* path) {
  DebugPrint(text, path);
  ResetArchiveTables(tables);
  return false;
}

}  // namespace

bool BuildHetBetFromClassic(const char* const* names, uint32_t nameCount, uint32_t archiveFlags,
                            ArchiveTables* tables) {
  ClassicTables& classic = tables->classic;
  if (classic.blockEntries.empty() || classic.hashEntries.empty()) return false;
  // The BET table comes first because building the HET table takes it as an argument.
  std::unique_ptr<BetTable> bet = BuildBetTable(
      classic.blockEntries.data(), uint32_t(classic.blockEntries.size()), archiveFlags);
  if (!bet) return false;
  std::unique_ptr<HetTable> het =
      BuildHetTable(kHetHashBits, names, nameCount, classic.hashEntries.data(),
                    uint32_t(classic.hashEntries.size()), bet.get());
  if (!het) return false;
  tables->het = std::move(het);
  tables->bet = std::move(bet);
  // The classic arrays are the input of both builds, so they are cleared only after both have
  // succeeded.
  classic.hashEntries.Clear();
  classic.blockEntries.Clear();
  return true;
}

void ResetArchiveTables(ArchiveTables* tables) {
  tables->het.reset();
  tables->bet.reset();
  ResetTables(&tables->classic);
  // Set even though nothing was loaded: it makes later InitializeTables calls return early instead
  // of reading the file again.
  tables->initialised = true;
}

bool InitializeTables(const HeaderSearchResult& located, uint64_t fileSize, uint32_t archiveFlags,
                      const TableReadIo& io, ArchiveTables* tables) {
  // After a failed load this is still true when the reset classic tables hold a hash entry, so
  // only the call that failed reports the failure.
  if (tables->initialised) return !tables->classic.hashEntries.empty() || tables->het != nullptr;
  if (!tables->classic.hashEntries.empty() || tables->het) return true;
  const TvkHeader& h = located.header;
  const char* path = io.archivePath;
  if (h.hashEntryCount == 0 || h.blockEntryCount == 0)
    return Fail(tables, "Unable to read archive hash/block table: \"%s\"\n", path);

  // A writable archive stays on the classic tables even when the HET and BET pair is asked for.
  if (h.formatVersion >= 3 && (archiveFlags & kArchiveUseHetBet) &&
      !(archiveFlags & kArchiveWritable)) {
    if (LoadHetBet(located, fileSize, archiveFlags, io, tables)) {
      tables->initialised = true;
      return true;
    }
    tables->het.reset();
    tables->bet.reset();
  }

  ClassicTableSpans spans;
  if (!GetClassicTableSpans(h, located.base, located.archiveEnd, fileSize, &spans))
    return Fail(tables, "Unable to read archive hash/block table: \"%s\"\n", path);
  // One query covers everything from the start of the hash table to the later end of the block and
  // hi-block tables, gaps included. For a hash table at 1000 and ends at 1500 and 1600, it asks
  // for 600 bytes. An end before the start is refused as not local.
  if (io.streamed && io.isLocal) {
    const uint64_t from = located.base + spans.hash.offset;
    const uint64_t blockEnd = spans.block.offset + spans.block.storedSize;
    const uint64_t hiEnd = spans.hiBlock.offset + spans.hiBlock.storedSize;
    const uint64_t to = located.base + (hiEnd > blockEnd ? hiEnd : blockEnd);
    if (to < from || !io.isLocal(from, to - from)) {
      // This path does not use Fail: it records an error code and writes no debug text.
      ResetArchiveTables(tables);
      Korvath::Tavrak::RecordError(Korvath::Tavrak::kErrorNotLocal, "InitializeTables - not local");
      return false;
    }
  }
  const bool digests = h.rawChunkSize > 0;
  Korvath::Tavrak::ArrayBuffer<uint8_t> stored;
  // Filled step by step in a local, so a failure in a later table cannot leave the caller with
  // half a set. The hi-block step works on the block entries loaded before it.
  ClassicTables loaded;
  if (!ReadStored(io, TableKind::kHash, located.base + spans.hash.offset, spans.hash.storedSize,
                  digests ? h.hashTableMd5 : nullptr, &stored) ||
      !LoadHashTable(h, stored.data(), spans.hash.storedSize, &loaded))
    return Fail(tables, "Unable to read archive hash table: \"%s\"\n", path);
  if (!ReadStored(io, TableKind::kBlock, located.base + spans.block.offset, spans.block.storedSize,
                  digests ? h.blockTableMd5 : nullptr, &stored) ||
      !LoadBlockTable(h, stored.data(), spans.block.storedSize, &loaded))
    return Fail(tables, "Unable to read archive block table: \"%s\"\n", path);
  if (h.hiBlockTableOffset &&
      (!ReadStored(io, TableKind::kHiBlock, located.base + spans.hiBlock.offset,
                   spans.hiBlock.storedSize, digests ? h.hiBlockTableMd5 : nullptr, &stored) ||
       !ApplyHiBlockTable(h, stored.data(), spans.hiBlock.storedSize, &loaded)))
    return Fail(tables, "Unable to read extended block table: \"%s\"\n", path);
  tables->classic = std::move(loaded);
  tables->initialised = true;
  return true;
}

}  // namespace System_TFile
