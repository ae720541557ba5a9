// The write phase of a writable archive: its start (side file, known names,
// special members removed, magic zeroed) and the close callback that writes
// the special members, the tables and the header back. The member slots
// are in member_slots.h, the tables in table_writer.h.
//
// Callers hold the archive's lock; the space manager's fields have their own
// lock (space_manager.h).
#pragma once

#include <cstdint>
#include <string>

#include "archive/open/archive_record.h"

namespace System_TFile {

// Writes the side file of `record`: its header and rewritable tail (from
// the lowest of the special members, the tables and the end of used space
// to the archive's end). False (nothing left behind) on any failure.
bool WriteSideFile(ArchiveRecord* record, uint64_t tailPosition);

// The close callback of a write phase, run by the final release. False
// when any step failed; the side file then stays for the next open.
bool WriteArchiveChanges(ArchiveRecord* record);

}  // namespace System_TFile
