// A test-side reader of whole host files in memory, made only of the
// library's format functions: the header search, the table load (HET and
// BET, else the classic tables) and member reads through sector tables. It
// does what the archive open and the sector reader will do, checking every
// bound, so that fixtures and their damaged variants can be read end to end.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/format/het_bet.h"
#include "archive/format/tvk_header.h"
#include "archive/format/tvk_tables.h"
#include "archive/tests/tvk_fixture_builder.h"

namespace ArchiveTest {

struct LoadedArchive {
  System_TFile::HeaderSearchResult located;
  System_TFile::ClassicTables tables;
  std::unique_ptr<System_TFile::HetTable> het;
  std::unique_ptr<System_TFile::BetTable> bet;
  bool tablesLoaded = false;  // false: the tables were reset
};

// The open flags 0x400 (use HET and BET) and 0x20 (last archive) matter.
constexpr uint32_t kUseHetBet = 0x400;

// False when no header is found; a table failure leaves reset tables.
bool LoadArchive(const Bytes& host, uint32_t openFlags, LoadedArchive* archive);

// The block entry of a name, through the HET or the classic hash table.
bool FindMember(const LoadedArchive& archive, const char* name, System_TFile::BlockEntry* entry);

// Reads a member's decoded bytes. False for any damage.
bool ReadMember(const LoadedArchive& archive, const Bytes& host, const char* name, Bytes* data);

}  // namespace ArchiveTest
