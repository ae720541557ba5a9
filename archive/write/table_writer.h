// The tables a write phase writes back when it closes: the block entries
// compacted, the hash and block tables, HET and BET, and the header; and the
// reads and writes of archive offsets through the host stream that the rest
// of the writer shares. Callers hold the archive's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/open/archive_record.h"

namespace System_Tavrak {
struct IOStreamRecord;
}  // namespace System_Tavrak

namespace System_TFile {

// Error codes of the write phase.
constexpr uint32_t kErrorRefused = 87;
constexpr uint32_t kErrorWrite = 29;

// The classic tables of a record, and the host stream of a real archive.
inline ArrayBuffer<HashEntry>& Hashes(ArchiveRecord* r) { return r->tables.classic.hashEntries; }
inline ArrayBuffer<BlockEntry>& Blocks(ArchiveRecord* r) { return r->tables.classic.blockEntries; }
System_Tavrak::IOStreamRecord* Host(ArchiveRecord* r);

// The header size a version is stored with.
uint32_t StoredHeaderSize(uint16_t version);

// Reads or writes archive offsets through the host stream; a write moves the
// highest written end.
bool ReadArchive(ArchiveRecord* r, void* buffer, uint64_t offset, uint32_t count);
bool WriteArchive(ArchiveRecord* r, const void* buffer, uint64_t offset, uint32_t count);

// Drops block entries that hold neither a member nor a free region and
// renumbers the hash entries and known names; a slot whose entry is gone
// or holds no member becomes a deleted slot.
bool CompactBlockEntries(ArchiveRecord* r);

// The hash table size for `blocks` block entries after a write.
uint32_t FinalHashCount(size_t blocks);

// HET and BET tables from the block entries and the listfile's names.
bool WriteHetBet(ArchiveRecord* r, const std::vector<const char*>& names);

// The hash table, then the block table (and the high words of its offsets
// when one lies above 4 GB), each appended at the end of used space with
// its header fields filled.
bool WriteHashTable(ArchiveRecord* r);
bool WriteBlockTables(ArchiveRecord* r);

// Writes the header at the archive's start and keeps it in the record.
bool WriteHeader(ArchiveRecord* r);

}  // namespace System_TFile
