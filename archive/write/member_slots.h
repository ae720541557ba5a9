// The member slots of a write phase: hash entries created, moved by a
// resize and dropped, and the members created and deleted through them.
//
// Callers hold the archive's lock (member creation and deletion take it).
#pragma once

#include <cstdint>

#include "archive/open/archive_record.h"

namespace System_TFile {

// Results of DeleteFile.
enum DeleteResult : uint32_t {
  kDeleteFailed = 0,
  kDeleteMember = 1,
  kDeleteDiskFile = 2,
};

// Slot counts of the hash table on resizes.
constexpr uint32_t kMinimumGrownHashCount = 65536;
constexpr uint32_t kHashCountWarning = 0x100000;

// Create flag of members whose units carry checksums.
constexpr uint32_t kCreateSectorFlag = 0x200;

// Inserts a hash entry for `name` pointing at block index `blockIndex`
// (the next one) and appends `entry` to the block entries; grows the table
// when it is full. False when the table cannot take the name.
bool CreateHashEntry(ArchiveRecord* record, const char* name, const BlockEntry& entry,
                     uint32_t blockIndex);

// Rebuilds the hash table with `newCount` slots (a power of two). Needs the
// name of every live entry among the known names; false otherwise, with
// the old table kept.
bool ResizeHashTable(ArchiveRecord* record, uint32_t newCount);

// Drops the member `name` of a write phase: its hash slot, its known names,
// its exists bit and its space. False when there is no such entry.
bool RemoveMember(ArchiveRecord* record, const char* name);

// Creates the member `name` (the archive's prefix already applied) of
// `size` bytes in a real archive whose lock the caller holds, and opens its
// writing stream into `*out`. False (cause recorded) on failure.
bool CreateArchiveMember(ArchiveRecord* record, const char* name, uint32_t size, uint32_t flags,
                         HTFILE* out);

// Deletes a member (kDeleteMember) or a disk file (kDeleteDiskFile) found
// for `name` through `archive`; kDeleteFailed otherwise.
uint32_t DeleteFile(HTARCHIVE archive, const char* name);

}  // namespace System_TFile
