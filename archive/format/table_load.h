// Loading an archive's tables from its host file: the HET and BET tables
// when asked for, else the classic hash, block and hi-block tables. The
// caller supplies the reads; every span is checked against the host file
// before it is read. The archive record (not built here) holds the result
// under its lock; building HET and BET from the classic tables and reading
// "(attributes)" follow in the caller, since they need the member reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "archive/format/het_bet.h"
#include "archive/format/tvk_header.h"
#include "archive/format/tvk_tables.h"

namespace System_TFile {

// Archive flags the table load looks at.
constexpr uint32_t kArchiveWritable = 0x10;
constexpr uint32_t kArchiveUseHetBet = 0x400;

struct ArchiveTables {
  ClassicTables classic;
  std::unique_ptr<HetTable> het;
  std::unique_ptr<BetTable> bet;
  bool initialised = false;  // loaded, or reset after a failure
};

enum class TableKind { kHash, kBlock, kHiBlock, kHet, kBet };

struct TableReadIo {
  // Reads exactly `size` bytes at a host offset; false on any failure.
  std::function<bool(uint64_t offset, void* buffer, uint32_t size)> read;
  // Streamed archives: whether the host range is local.
  std::function<bool(uint64_t offset, uint64_t size)> isLocal;
  // Repair of a table whose digest failed: true when it may be read again.
  std::function<bool(TableKind kind, uint64_t offset, uint32_t size)> repairTable;
  const char* archivePath = "";
  bool noRepair = false;
  bool streamed = false;
};

// Loads the tables of the archive `located` in a host file of `fileSize`
// bytes. True when tables are present afterwards (loaded now or before);
// false after a failure, which leaves the reset tables (every lookup answers
// not found) and writes the failing table's debug text. Not thread-safe:
// the caller holds the archive's lock.
bool InitializeTables(const HeaderSearchResult& located, uint64_t fileSize, uint32_t archiveFlags,
                      const TableReadIo& io, ArchiveTables* tables);

// Builds HET and BET tables from loaded classic tables, for archives opened
// with kArchiveUseHetBet whose file holds none. `names` are the names the
// listfile gives plus the special names it did not list. On success the
// classic tables are dropped and lookups go through the new tables; false
// (an insertion failed at 64 hash bits, or out of memory) leaves them.
bool BuildHetBetFromClassic(const char* const* names, uint32_t nameCount, uint32_t archiveFlags,
                            ArchiveTables* tables);

// Replaces the tables with the reset form of a failed load.
void ResetArchiveTables(ArchiveTables* tables);

}  // namespace System_TFile
