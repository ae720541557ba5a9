// Archives built to get past the first checks with sizes their data cannot
// back: tables declaring far more entries than their stored bytes, members
// declaring far more bytes than they store, a listfile of one name repeated.
// Each is a small host file of our own builder, with the fields rewritten as
// a writer would have written them (encrypted, and the header's digest
// recomputed). The tests read them and the peak-memory tool measures them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/tests/tvk_fixture_builder.h"

namespace ArchiveTest {

enum class HostileCase {
  kHashTableOf2To24,      // 2^24 hash slots behind a compressed table of a few members
  kBlockTableOf2To23,     // 2^23 block entries behind a compressed table, in a 16 MB host
  kSingleUnitZlib400MB,   // a single unit declaring 400 MB behind a zlib stream
  kSingleUnitBzip2288MB,  // the same, 288 MB behind a bzip2 stream
  kBetOf2To24,            // a BET declaring 2^24 entries
  kSectorTableOf2To27,    // a member of 2^39 bytes (BET) over a few stored sectors
  kListfileOfOneName,     // a listfile repeating one name (32 M times when large)
  kShippedMember,  // not hostile: a member of 32 MB, as large as the setup ships (1 MB when small)
};

struct HostileArchive {
  std::string label;
  Bytes host;
  std::string member;      // the member the case reads
  uint32_t openFlags = 0;  // as the setup opens archives (plus HET/BET where used)
};

std::vector<HostileCase> AllHostileCases();

// `large` gives the case at the size reported for it; otherwise a smaller
// form of the same shape that tests build quickly.
HostileArchive BuildHostileArchive(HostileCase which, bool large);

// What the library made of a hostile archive: every step fails cleanly or
// succeeds.
struct HostileOutcome {
  bool opened = false;
  uint32_t listed = 0;     // names listed with enumerator flags 7
  bool readPiece = false;  // a 4 KB read at offset 0
  bool loaded = false;     // TFileLoadFile of the member
  uint32_t loadedSize = 0;
};

// Opens the archive at `path` (a file on disk), lists it, reads 4 KB of the
// member and loads it whole; releases everything it made.
HostileOutcome ExerciseHostileArchive(const std::string& path, const HostileArchive& archive);

}  // namespace ArchiveTest
