// The space manager of a writable archive: where appended member data and
// tables go, the room promised to created members, and the free regions
// left by members that no longer exist. All offsets are archive offsets.
//
// The fields live in the archive record and are guarded by its space lock;
// every function here takes that lock itself, so any thread may call them.
// The write lock orders appends at the end of used space: a writer that
// places its member there holds it until the member's table is finished.
#pragma once

#include <cstdint>

#include "archive/open/archive_record.h"

namespace System_TFile {

// AllocateSpace's result when no space can be given.
constexpr uint64_t kNoSpace = UINT64_MAX;
// Error code when the offsets cannot reach (source 4); refusals use 87.
constexpr uint32_t kErrorNoSpace = 112;

// The bytes a member of `size` stored bytes occupies: its data plus, with a
// raw chunk size R, 16 bytes of MD5 table per started chunk.
uint64_t MemberSpace(const ArchiveRecord* record, uint64_t size);
// The largest data size whose space fits `region` bytes; `*exact` tells
// whether that space is the whole region.
uint64_t RegionDataSize(const ArchiveRecord* record, uint64_t region, bool* exact);

// 16 × ceil(size / raw chunk size); 0 without a raw chunk size or for a
// size of 0 or below.
uint64_t GetMD5TableSize(const ArchiveRecord* record, int64_t size);
// 16 × floor(offset / raw chunk size); 0 without a raw chunk size.
uint64_t GetMD5TableOffset(const ArchiveRecord* record, int64_t offset);

// Starts the space manager once per write phase: the end of used space
// follows the header and every existing member, and the free map is
// rebuilt. False when the archive has no tables loaded.
bool StartSpaceManager(ArchiveRecord* record);
// Rebuilds the free map from the block entries (under the space lock).
void RebuildFreeMap(ArchiveRecord* record);

// Promises room for a member of `size` bytes; false when the archive's
// offsets cannot reach that far (never with a BET table).
bool ReserveSpace(ArchiveRecord* record, uint64_t size);
// Places `size` bytes (their space unless `rawSize`): with `searchFreeMap`
// in the best-fitting free region, else at the end of used space, which
// waits for an append in progress on another thread. kNoSpace (with the
// cause recorded) when the calling thread holds the write lock itself or
// the offsets would pass the format's limit.
uint64_t AllocateSpace(ArchiveRecord* record, uint64_t size, bool searchFreeMap, bool rawSize);
// A member at `offset` shrank from `oldSize` to `newSize` bytes (spaces
// unless `rawSize`); an unused tail that ends at the end of used space is
// given back.
void ShrinkSpace(ArchiveRecord* record, uint64_t offset, uint64_t oldSize, uint64_t newSize,
                 bool rawSize);

// Takes the write lock for `holder` and gives the end of used space, where
// the holder may append. Waits while another thread's writer holds it.
// False (error recorded) when the calling thread holds it already, for any
// holder: its own first append would then never end. Never call it with the
// archive lock held: the holder takes that lock to store its entry.
bool BeginAppend(ArchiveRecord* record, const void* holder, uint64_t* end);
// The holder's appended data ends at `end` and used `space` bytes of the
// promised room: the end of used space moves there, and the write lock is
// released. Does nothing unless `holder` holds the lock.
void EndAppend(ArchiveRecord* record, const void* holder, uint64_t end, uint64_t space);
// Releases the write lock without moving the end (a member left
// unfinished). Does nothing unless `holder` holds it.
void AbandonAppend(ArchiveRecord* record, const void* holder);

// Raises the highest end of written data to `end`.
void NoteWrittenEnd(ArchiveRecord* record, uint64_t end);

// The largest archive offset the record's format version can store.
uint64_t MaxArchiveOffset(const ArchiveRecord* record);

// Block entries of a writable archive, under the archive lock. False when
// the index is outside the block entries.
bool LoadBlockEntry(ArchiveRecord* record, int32_t blockIndex, BlockEntry* entry);
bool StoreBlockEntry(ArchiveRecord* record, int32_t blockIndex, const BlockEntry& entry);

// Starts the write phase before the first change (archive_writer.cc): the
// tables are loaded, the side file written, the space manager started, the
// known names acquired, the special members removed and the magic zeroed.
// True at once for a directory archive or when the phase has begun. False
// (error recorded, the archive unchanged) otherwise.
bool BeginWrite(ArchiveRecord* record);

}  // namespace System_TFile
