/*
 * Adds and removes the members of an archive open for writing by keeping its hash table, block
 * table and list of known names in step. Creating a member removes an old one of the same name if
 * replacement is allowed, reserves space, appends a block entry, points a hash slot at it and
 * opens a write stream. Deleting first resolves the name to an archive member or a disk file, then
 * frees the slot and the member's space or deletes the file. When no slot is free the hash table
 * is rebuilt larger, which needs the name behind each live entry.
 */
#include "archive/write/member_slots.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/base/hashes.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"
#include "archive/io/io_stream.h"
#include "archive/open/archive_open.h"
#include "archive/special/listfile.h"
#include "archive/write/space_manager.h"
#include "archive/write/table_writer.h"
#include "core/file/file.h"
#include "core/string/string.h"
#include "core/lock/lock.h"

namespace System_TFile {
namespace {

namespace File = Korvath::File;
using Korvath::Lock::ScopedSection;
using Korvath::Tavrak::DebugPrint;
using Korvath::Tavrak::RecordError;

// Create flags: replace, disk file, and the bits that go to the stream.
constexpr uint32_t kStreamFlagBits = 0x424;
constexpr uint32_t kFlagSectorChecksums = 0x04000000;
// Key bits a writer cannot honour: it never encrypts.
constexpr uint32_t kEncryptionBits = kFlagEncryptedMask | kFlagKeyAdjusted;

// Probes linearly from the name's home slot and wraps with a mask, so the table size must be a
// power of two. With 16 slots and a hash of 0x2E the order is 14, 15, 0, 1 and so on. Returns
// UINT32_MAX for an empty or full table.
uint32_t FindFreeSlot(const ArrayBuffer<HashEntry>& hashes, const char* name) {
  const uint32_t count = static_cast<uint32_t>(hashes.size());
  if (count == 0) return UINT32_MAX;
  const uint32_t start = HashString(name, kHashTableIndex) & (count - 1);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t slot = (start + i) & (count - 1);
    if (hashes[slot].blockIndex >= kHashEntryDeleted) return slot;
  }
  return UINT32_MAX;
}

}  // namespace

// Only appends: blockIndex must equal the current block count. The slot is found before the block
// table grows and filled after, so a failed append leaves no hash entry pointing past the end.
bool CreateHashEntry(ArchiveRecord* record, const char* name, const BlockEntry& entry,
                     uint32_t blockIndex) {
  if (blockIndex != Blocks(record).size()) return false;
  uint32_t slot = FindFreeSlot(Hashes(record), name);
  if (slot == UINT32_MAX) {
    // Doubling in 64 bits cannot wrap, and the minimum covers an empty table, where doubling would
    // give 0.
    const uint64_t grown =
        std::max<uint64_t>(uint64_t(Hashes(record).size()) * 2, kMinimumGrownHashCount);
    if (grown >= kHashCountWarning)
      DebugPrint("TFileCreateFile: warning - hash table about to exceed 2^24 items!\n");
    if (grown <= kMaxTableEntries && ResizeHashTable(record, static_cast<uint32_t>(grown)))
      slot = FindFreeSlot(Hashes(record), name);
    if (slot == UINT32_MAX) {
      DebugPrint("TFileCreateFile: unable to insert an entry into the hash table!\n");
      return false;
    }
  }
  // The entry may lie inside the block entries, which the append moves.
  const BlockEntry copy = entry;
  ArrayBuffer<BlockEntry>& blocks = Blocks(record);
  if (!blocks.Resize(blocks.size() + 1)) return false;
  blocks[blockIndex] = copy;
  HashEntry& s = Hashes(record)[slot];
  s.nameHashA = HashString(name, kHashNameA);
  s.nameHashB = HashString(name, kHashNameB);
  s.locale = record->locale;
  s.platform = record->platform;
  s.reserved = 0;
  s.blockIndex = blockIndex;
  return true;
}

// Builds the new table aside and swaps it in only when every live entry has been placed, so a
// failure leaves the old table as it was. Deleted slots are not carried over.
bool ResizeHashTable(ArchiveRecord* record, uint32_t newCount) {
  // A power of two shares no bits with the number below it: 16 & 15 is 0, but 12 & 11 is 8 and is
  // refused.
  if (newCount == 0 || (newCount & (newCount - 1)) || newCount > kMaxTableEntries) return false;
  AcquireListfile(record);
  struct Named {
    uint32_t a, b;
    const char* name;
  };
  // A hash entry stores two name hashes but not the one that picks its home slot, so the name
  // itself is needed to move it. The pointers borrow from knownNames.list, which must not change
  // while they are in use.
  std::vector<Named> known;
  for (const KnownName& k : record->knownNames.list)
    known.push_back({HashString(k.name, kHashNameA), HashString(k.name, kHashNameB), k.name});
  std::sort(known.begin(), known.end(), [](const Named& x, const Named& y) {
    return std::make_pair(x.b, x.a) < std::make_pair(y.b, y.a);
  });
  ArrayBuffer<HashEntry> table;
  bool ok = table.Resize(newCount);
  // All bits set gives each slot a blockIndex that FindFreeSlot takes as free.
  if (ok) std::memset(table.data(), 0xFF, size_t(newCount) * sizeof(HashEntry));
  const ArrayBuffer<HashEntry>& old = Hashes(record);
  for (size_t i = 0; ok && i < old.size(); ++i) {
    const HashEntry& e = old[i];
    if (e.blockIndex >= kHashEntryDeleted) continue;
    auto it = std::lower_bound(known.begin(), known.end(), std::make_pair(e.nameHashB, e.nameHashA),
                               [](const Named& x, const std::pair<uint32_t, uint32_t>& key) {
                                 return std::make_pair(x.b, x.a) < key;
                               });
    // One live entry with no known name fails the whole resize, since its new home slot cannot be
    // computed.
    if (it == known.end() || it->a != e.nameHashA || it->b != e.nameHashB) {
      ok = false;
      break;
    }
    const uint32_t slot = FindFreeSlot(table, it->name);
    if (slot == UINT32_MAX) {
      ok = false;
      break;
    }
    table[slot] = e;
  }
  if (ok) Hashes(record) = std::move(table);
  ReleaseListfile(record);
  return ok;
}

bool RemoveMember(ArchiveRecord* record, const char* name) {
  ArrayBuffer<HashEntry>& hashes = Hashes(record);
  const int64_t slot = HashTableLookup(hashes.data(), uint32_t(hashes.size()), name, record->locale,
                                       record->platform, true);
  if (slot < 0) return false;
  std::vector<KnownName>& list = record->knownNames.list;
  list.erase(std::remove_if(
                 list.begin(), list.end(),
                 [name](const KnownName& k) { return Korvath::String::EqualNoCase(k.name, name); }),
             list.end());
  HashEntry& s = hashes[size_t(slot)];
  const uint32_t index = s.blockIndex;
  const size_t next = (size_t(slot) + 1) & (hashes.size() - 1);
  // Probe chains run through deleted slots and end at an empty one. If the next slot is empty, no
  // chain continues past this one and it can become empty too; otherwise it must stay marked as
  // deleted or later members could not be found.
  s.blockIndex = hashes[next].blockIndex == kHashEntryEmpty ? kHashEntryEmpty : kHashEntryDeleted;
  if (index >= Blocks(record).size()) return true;
  BlockEntry& e = Blocks(record)[index];
  e.flags &= ~kFlagExists;
  // An offset of UINT64_MAX means no place in the archive was assigned yet, so there is no space
  // to give back.
  if (e.offset != UINT64_MAX) {
    ShrinkSpace(record, e.offset, e.storedSize, 0, false);
    ScopedSection space(&record->spaceLock);
    if (e.offset == record->usedEnd) e.storedSize = e.memberSize = 0;
  }
  return true;
}

bool CreateArchiveMember(ArchiveRecord* record, const char* name, uint32_t size, uint32_t flags,
                         HTFILE* out) {
  *out = nullptr;
  if (!BeginWrite(record)) return false;
  std::string member = name;
  for (char& c : member)
    if (c == '/') c = '\\';
  if (member.empty() || member.size() >= kArchivePathSize) {
    RecordError(kErrorFileInvalid, "TFileCreateFile - TFILE_ERROR_FILE_INVALID");
    return false;
  }
  BlockEntry existing;
  int32_t existingIndex = -1;
  if (FindArchiveMember(record, member.c_str(), &existing, &existingIndex)) {
    if (!(flags & kCreateReplaceExisting)) {
      RecordError(kErrorFileInvalid, "TFileCreateFile - member exists - %s", member.c_str());
      return false;
    }
    RemoveMember(record, member.c_str());
  }
  if (!ReserveSpace(record, size)) {
    RecordError(kErrorNoSpace, "TFileCreateFile - no room for %u bytes - %s", size, member.c_str());
    return false;
  }
  BlockEntry entry = {};
  // RemoveMember tests for this same value.
  entry.offset = UINT64_MAX;
  entry.memberSize = size;
  entry.flags = flags & ~(kStreamFlagBits | kCreateReplaceExisting | kEncryptionBits);
  if ((flags & kCreateSectorFlag) && !(flags & kFlagSingleUnit))
    entry.flags |= kFlagSectorChecksums;
  const uint32_t index = static_cast<uint32_t>(Blocks(record).size());
  auto unreserve = [record, size] {
    ScopedSection space(&record->spaceLock);
    const uint64_t need = MemberSpace(record, size);
    // The clamp keeps the unsigned total from wrapping: with 100 reserved and 120 needed it
    // becomes 0.
    record->reservedTotal -= std::min(record->reservedTotal, need);
  };
  if (!CreateHashEntry(record, member.c_str(), entry, index)) {
    unreserve();
    RecordError(kErrorFileInvalid, "TFileCreateFile - TFILE_ERROR_FILE_INVALID");
    return false;
  }
  // Only a non-empty compressed member stays a single unit. The block entry is already appended,
  // so this changes just the copy given to the stream.
  if (size == 0 || !(entry.flags & kFlagCompressionMask)) entry.flags &= ~kFlagSingleUnit;
  *out = System_Tavrak::OpenMemberWriteStream(member.c_str(), record, flags & kStreamFlagBits,
                                              entry, static_cast<int32_t>(index));
  if (!*out || !AddKnownName(record, member.c_str(), static_cast<int32_t>(index))) {
    System_Tavrak::CloseFile(*out);
    *out = nullptr;
    // The entry stays without its exists bit; its slot is dropped on write.
    ArrayBuffer<HashEntry>& hashes = Hashes(record);
    // The slot is searched for by block index because CreateHashEntry does not report which one it
    // used.
    for (size_t i = 0; i < hashes.size(); ++i)
      if (hashes[i].blockIndex == index) hashes[i].blockIndex = kHashEntryDeleted;
    unreserve();
    RecordError(kErrorFileInvalid, "TFileCreateFile - TFILE_ERROR_FILE_INVALID");
    return false;
  }
  return true;
}

uint32_t DeleteFile(HTARCHIVE archive, const char* name) {
  if (!name) return kDeleteFailed;
  HTARCHIVE found = 0;
  ArchiveRecord* holder = nullptr;
  int32_t index = -1;
  char path[kArchivePathSize] = {};
  const uint32_t lookup =
      GetFileBlockEntry(name, nullptr, archive, 0, &found, &holder, &index, path, -1);
  uint32_t result = kDeleteFailed;
  if (lookup == kLookupMember && holder) {
    std::string member = name;
    // The member was found through another handle than the holder's own, so that view's prefix
    // goes before the name to form the path inside the holder.
    if (found != holder->handle) {
      ArchiveRef view(found);
      if (view) member = std::string(view->prefix) + name;
    }
    ScopedSection lock(&holder->lock);
    // With ARCHIVE_DELETE_WITHOUT_WRITE set, removal goes ahead even if BeginWrite fails.
    if ((BeginWrite(holder) || (holder->flags & ARCHIVE_DELETE_WITHOUT_WRITE)) &&
        RemoveMember(holder, member.c_str()))
      result = kDeleteMember;
  } else if (lookup == kLookupLooseFile || lookup == kLookupDiskFile) {
    if (File::Delete(path)) result = kDeleteDiskFile;
  }
  // The lock's scope has ended by now, so the record is not released while its own lock is held.
  if (holder) ArchiveRecord::Release(holder);
  return result;
}

}  // namespace System_TFile
