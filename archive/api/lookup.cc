// Looking names up across the open archives and on disk.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "archive/api/member_path.h"
#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/format/tvk_cipher.h"
#include "archive/open/archive_open.h"
#include "core/file/file.h"
#include "core/lock/lock.h"

namespace System_TFile {
namespace {

using Korvath::Tavrak::RecordError;

// Sixteen zero bytes stand for "no digest given"; Md5Filtered compares against them.
const uint8_t kNoMd5[16] = {};

bool IsRegularFile(const std::string& path) {
  return !path.empty() && Korvath::File::GetFileType(path.c_str()) == Korvath::File::FILE_TYPE_FILE;
}

std::string BaseFolder() {
  // The returned string is built before the lock's destructor runs, so callers get their own copy
  // and can use it after the settings change.
  Korvath::Lock::ScopedSection lock(GetConfigLock());
  return GetConfig().baseFolder;
}

// A relative path against the base folder, made absolute.
std::string AgainstBase(const char* path) {
  // A path with a root is returned as it came, without being normalised.
  if (Korvath::File::GetRootLength(path) != 0) return path;
  std::string joined = BaseFolder();
  if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += '\\';
  joined += path;
  return Korvath::File::GetAbsolutePath(joined.c_str());
}

bool CopyPath(const std::string& path, char* out) {
  // The terminator needs a byte too, so a path of exactly kArchivePathSize characters is refused.
  // A null `out` still gets the length check.
  if (path.size() >= kArchivePathSize) return false;
  if (out) std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

// Tries the name part before the full name when both flags are set: "sub\a.txt" is looked for as
// base\a.txt, then as base\sub\a.txt. A path too long for the buffer counts as a miss, so the
// second form still gets its turn.
bool DiskLookup(const char* name, uint32_t flags, char* diskPath) {
  if (flags & kLookupDiskNamePart) {
    std::string joined = BaseFolder();
    if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += '\\';
    joined += FileNamePart(name);
    std::string path = Korvath::File::GetAbsolutePath(joined.c_str());
    if (IsRegularFile(path) && CopyPath(path, diskPath)) return true;
  }
  if (flags & kLookupDiskFullName) {
    std::string path = AgainstBase(name);
    if (IsRegularFile(path) && CopyPath(path, diskPath)) return true;
  }
  return false;
}

bool Md5Filtered(const uint8_t* md5) { return md5 && std::memcmp(md5, kNoMd5, 16) != 0; }

// What SearchArchive hands back. `record` stays null for a disk file, and `blockIndex` stays -1
// for a loose file.
struct Found {
  ArchiveRecord* record = nullptr;  // with a reference
  int32_t blockIndex = -1;
};

// Searches one archive. On a member, deletion marker or loose file the record's reference moves to
// `found`; on other results nothing is left for the caller to release.
uint32_t SearchArchive(const char* name, HTARCHIVE handle, uint32_t flags, const uint8_t* md5,
                       int64_t sizeFilter, Found* found, char* diskPath) {
  ArchiveRecord* record = GetArchivePtr(true, handle);
  if (!record) return kLookupNone;
  // Drops the reference on each early return. Clearing `r` after storing the record in `found` is
  // what passes ownership on.
  struct Holder {
    ArchiveRecord* r;
    ~Holder() {
      if (r) ArchiveRecord::Release(r);
    }
  } holder{record};
  // A record can outlive its last handle, for example while a member is still open, so finding it
  // does not mean the archive is still open.
  if (record->openCount.load() <= 0 && !(flags & kLookupClosedArchives)) return kLookupNone;
  // For a view the prefix is its folder: "a\b\" and "c.txt" give "a\b\c.txt", the name the
  // parent's tables know.
  std::string joined = std::string(record->prefix) + name;
  if (joined.size() >= kArchivePathSize) return kLookupNone;

  if (!record->file && !record->parent) {
    // A directory archive: names are untrusted and stay inside its folder.
    char path[kArchivePathSize];
    if (!JoinMemberPath(record->prefix, name, path, sizeof path) || !IsRegularFile(path))
      return kLookupNone;
    if (diskPath) std::memcpy(diskPath, path, std::strlen(path) + 1);
    found->record = record;
    holder.r = nullptr;
    return kLookupLooseFile;
  }
  if (record->parent) {
    // Passes the full-name flag alone, so the name-part rule is not applied again to the prefixed
    // name.
    if ((flags & kLookupDiskFullName) && DiskLookup(joined.c_str(), kLookupDiskFullName, diskPath))
      return kLookupDiskFile;
    // A view is searched in its parent's tables. The parent is fetched before the view is
    // released, because the handle is read from the view, and `holder` must follow the switch or
    // the view would be released twice. `found` therefore carries the parent's record.
    ArchiveRecord* parent = GetArchivePtr(true, record->parent);
    if (!parent) return kLookupNone;
    ArchiveRecord::Release(record);
    record = parent;
    holder.r = parent;
  }
  BlockEntry entry;
  int32_t index = -1;
  // The name search yields the index; ReadBlockEntry then fills the entry, including the attribute
  // digests of a BET archive that the filter below compares.
  if (!FindArchiveMember(record, joined.c_str(), &entry, &index) ||
      !ReadBlockEntry(record, index, &entry))
    return kLookupNone;
  if (Md5Filtered(md5) && std::memcmp(md5, entry.md5, 16) != 0) return kLookupNone;
  // The size filter is compared with the stored size, not the unpacked one. Both filters come
  // before the deletion check, so a marker that fails them gives kLookupNone and lower archives
  // are still searched.
  if (sizeFilter != -1 && entry.storedSize != static_cast<uint64_t>(sizeFilter)) return kLookupNone;
  found->record = record;
  found->blockIndex = index;
  holder.r = nullptr;
  return (entry.flags & kFlagDeleteMarker) ? kLookupDeleted : kLookupMember;
}

// Open archives, highest handle (priority, then the later open) first.
uint32_t SearchOrder(HTARCHIVE* handles) {
  uint32_t n = ListOpenArchives(handles, kArchiveSlots);
  std::sort(handles, handles + n, [](HTARCHIVE a, HTARCHIVE b) { return a > b; });
  return n;
}

}  // namespace

uint32_t GetFileBlockEntry(const char* name, const uint8_t* md5, HTARCHIVE archive, uint32_t flags,
                           HTARCHIVE* foundArchive, ArchiveRecord** record, int32_t* blockIndex,
                           char* diskPath, int64_t sizeFilter) {
  // The outputs are cleared before the first return, so a failed lookup leaves no old values in
  // them.
  if (foundArchive) *foundArchive = 0;
  if (record) *record = nullptr;
  if (blockIndex) *blockIndex = -1;
  if (diskPath) diskPath[0] = 0;
  if (!name) return kLookupNone;
  ArchiveRef given;
  // Handle 0 means all open archives and is no error; a nonzero handle that does not resolve is.
  if (archive) {
    if (!given.Retarget(archive)) {
      RecordError(kErrorNullArchive, "%s - Null archive handle", "GetFileBlockEntry");
      return kLookupNone;
    }
  }
  // A writable archive's tables change under its lock.
  std::optional<Korvath::Lock::ScopedSection> lock;
  // Declared after `given`, the lock is destroyed first, while the record it belongs to is still
  // referenced. ReadBlockEntry takes a record's lock again on this thread, so the lock has to be
  // re-entrant.
  if (given && (given->flags & ARCHIVE_WRITABLE)) lock.emplace(&given->lock);

  if ((flags & (kLookupDiskFullName | kLookupDiskNamePart)) && DiskLookup(name, flags, diskPath))
    return kLookupDiskFile;
  // Disk-only does not itself cause a disk search: without one of the two disk flags the result is
  // kLookupNone.
  if (flags & kLookupDiskOnly) return kLookupNone;

  Found found;
  uint32_t result = kLookupNone;
  HTARCHIVE where = 0;
  if (!archive || (flags & kLookupAfterArchive)) {
    HTARCHIVE handles[kArchiveSlots];
    const uint32_t n = SearchOrder(handles);
    uint32_t start = 0;
    if (flags & kLookupAfterArchive) {
      const HTARCHIVE* at = std::find(handles, handles + n, archive);
      // With handles {h2, h1} and `archive` h2 the search starts at 1, which is h1.
      start = at == handles + n ? 1 : static_cast<uint32_t>(at - handles) + 1;
    }
    // A deletion marker ends the loop just as a member does, which is how it hides the same name
    // in lower archives.
    for (uint32_t i = start; i < n && result == kLookupNone; ++i) {
      result = SearchArchive(name, handles[i], flags, md5, sizeFilter, &found, diskPath);
      where = handles[i];
    }
  } else {
    result = SearchArchive(name, archive, flags, md5, sizeFilter, &found, diskPath);
    where = archive;
  }
  if (result == kLookupNone) return kLookupNone;
  // This is the handle that was searched, so for a view it is the view's and not the parent's. A
  // disk file found through a view reports it too, while one found by the DiskLookup above leaves
  // 0.
  if (foundArchive) *foundArchive = where;
  if (result == kLookupMember && blockIndex) *blockIndex = found.blockIndex;
  // The reference either goes to the caller or is dropped here.
  if (record)
    *record = found.record;
  else if (found.record)
    ArchiveRecord::Release(found.record);
  return result;
}

bool ReadBlockEntry(ArchiveRecord* record, int32_t index, BlockEntry* entry) {
  // Tested before the casts below, which would turn -1 into a huge unsigned index.
  if (index < 0) return false;
  Korvath::Lock::ScopedSection lock(&record->lock);
  const ArchiveTables& t = record->tables;
  if (t.het && t.bet) {
    const BetTable& bet = *t.bet;
    const uint32_t i = static_cast<uint32_t>(index);
    if (!BetGetEntry(bet, i, entry)) return false;
    // The attribute arrays the archive was opened with.
    if (i < bet.crc32s.size()) entry->crc32 = bet.crc32s[i];
    // The 64-bit product keeps a large index from wrapping: 0x10000000 times 16 would be 0 in 32
    // bits and pass the test. Index 2 needs 48 bytes.
    if (16ull * i + 16 <= bet.md5s.size()) std::memcpy(entry->md5, &bet.md5s[16 * size_t(i)], 16);
    if (i < bet.fileTimes.size()) entry->fileTime = bet.fileTimes[i];
    if (i < bet.deltaFlags.size()) entry->deltaFlag = bet.deltaFlags[i];
    return true;
  }
  if (static_cast<size_t>(index) >= t.classic.blockEntries.size()) return false;
  *entry = t.classic.blockEntries[static_cast<size_t>(index)];
  return true;
}

bool LookupFileBlockEntry(const char* name, const uint8_t* md5, HTARCHIVE archive, uint32_t flags,
                          HTARCHIVE* foundArchive, ArchiveRecord** record, BlockEntry* entry) {
  // The record is requested even if the caller wants none, since the entry is read from it; it is
  // released below unless handed over.
  ArchiveRecord* holder = nullptr;
  int32_t index = -1;
  const uint32_t result =
      GetFileBlockEntry(name, md5, archive, flags, foundArchive, &holder, &index, nullptr, -1);
  bool ok = result == kLookupMember && holder && ReadBlockEntry(holder, index, entry);
  if (ok && record) {
    *record = holder;
  } else {
    if (holder) ArchiveRecord::Release(holder);
    if (record) *record = nullptr;
  }
  return ok;
}

uint32_t FileExists(const char* name, HTARCHIVE archive, uint32_t flags) {
  // Archives with all handles closed count here, unlike in IsDeletedFile, which passes its flags
  // unchanged.
  const uint32_t result = GetFileBlockEntry(name, nullptr, archive, flags | kLookupClosedArchives,
                                            nullptr, nullptr, nullptr, nullptr, -1);
  return result == kLookupDeleted ? kLookupNone : result;
}

// `flags` comes before `archive` here, the reverse of FileExists.
bool IsDeletedFile(const char* name, uint32_t flags, HTARCHIVE archive) {
  return GetFileBlockEntry(name, nullptr, archive, flags, nullptr, nullptr, nullptr, nullptr, -1) ==
         kLookupDeleted;
}

bool GetArchiveName(char* text, HTARCHIVE archive) {
  // `text` must hold kArchivePathSize bytes; it is made empty first so that a stale handle leaves
  // an empty string.
  text[0] = 0;
  ArchiveRef ref(archive);
  if (!ref) return false;
  int n;
  if (ref->parent)
    n = std::snprintf(text, kArchivePathSize, "%s#%s", ref->path, ref->prefix);
  else if (!ref->file)
    n = std::snprintf(text, kArchivePathSize, "%s", ref->prefix);
  else
    n = std::snprintf(text, kArchivePathSize, "%s", ref->path);
  return n >= 0;
}

}  // namespace System_TFile
