/*
 * Carries an archive from its first change to its finished form on disk. BeginWrite saves the
 * header and the rewritable tail through WriteSideFile, removes the special members, zeroes the
 * first four bytes and sets closeCallback; a non-null closeCallback marks a write phase as
 * running. WriteArchiveChanges, which that pointer names, compacts the block entries and then
 * writes listfile, attributes, tables and header in that order. Its steps are chained through one
 * success flag, so the first failure skips the later writes while the clean-up still runs.
 */
#include "archive/write/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/base/hashes.h"
#include "archive/format/tvk_constants.h"
#include "archive/io/io_stream.h"
#include "archive/open/archive_open.h"
#include "archive/special/attributes.h"
#include "archive/special/listfile.h"
#include "archive/write/member_slots.h"
#include "archive/write/space_manager.h"
#include "archive/write/table_writer.h"
#include "core/file/file.h"
#include "core/lock/lock.h"
#include "core/util/little_endian.h"

namespace System_TFile {
namespace {

namespace File = Korvath::File;
using Korvath::Lock::ScopedSection;
using Korvath::Tavrak::DebugPrint;
using Korvath::Tavrak::RecordError;
using Korvath::Util::StoreLe32;
using Korvath::Util::StoreLe64;

// Layout: host offset of the archive at 0 (8 bytes), header length at 8 (4), host offset of the
// tail at 16 (8), tail length at 24 (4). Bytes 12 to 15 and 28 to 31 stay zero.
constexpr uint32_t kSideDescriptorSize = 32;

// The lowest archive offset of the special members, or UINT64_MAX.
uint64_t LowestSpecialOffset(ArchiveRecord* r) {
  uint64_t lowest = UINT64_MAX;
  for (const char* name : {kAttributesName, kListfileName, kSignatureName}) {
    BlockEntry e;
    int32_t index = -1;
    if (FindArchiveMember(r, name, &e, &index) && e.offset != UINT64_MAX)
      lowest = std::min(lowest, e.offset);
  }
  return lowest;
}

// The lowest archive offset of the tables the header names.
uint64_t LowestTableOffset(const TvkHeader& h) {
  uint64_t lowest = UINT64_MAX;
  // An offset of 0 means the header names no such table. Counted as a place, it would pull the
  // minimum to 0 and the whole archive into the backup.
  for (uint64_t offset : {HashTableOffset64(h), BlockTableOffset64(h), h.hiBlockTableOffset,
                          h.hetTableOffset, h.betTableOffset})
    if (offset) lowest = std::min(lowest, offset);
  return lowest;
}

// Writes one whole member through a new writing stream.
bool WriteSpecialMember(ArchiveRecord* r, const char* name, const void* data, uint32_t size,
                        const char* failCreate, const char* failWrite, const char* failClose) {
  HTFILE file = nullptr;
  if (!CreateArchiveMember(r, name, size, kCreateSectorFlag, &file)) {
    DebugPrint("%s", failCreate);
    return false;
  }
  // The member is closed even after a failed write, and only the first failure is logged. A size
  // of 0 skips the write and still leaves an empty member.
  bool ok = size == 0 || TFileWriteFile(file, data, size);
  if (!ok) DebugPrint("%s", failWrite);
  if (!TFileCloseFile(file)) {
    if (ok) DebugPrint("%s", failClose);
    ok = false;
  }
  return ok;
}

// Also fills `names`, which WriteArchiveChanges later hands to WriteHetBet. Text beyond 32 bits is
// refused because a member's size is passed as uint32_t.
bool WriteListFile(ArchiveRecord* r, std::vector<const char*>* names) {
  const std::string text = ListfileText(&r->knownNames.list, names);
  if (text.size() > UINT32_MAX) return false;
  return WriteSpecialMember(r, kListfileName, text.data(), uint32_t(text.size()),
                            "*** WriteArchiveChanges: creating listfile failed\n",
                            "*** WriteArchiveChanges: writing listfile failed\n",
                            "*** WriteArchiveChanges: closing listfile failed\n");
}

// `result` is the outcome so far: returned as it is when no entry has attribute data, otherwise
// combined with this write's own outcome.
bool WriteAttributeFile(ArchiveRecord* r, bool result) {
  const AttributesImage image = EncodeAttributes(Blocks(r).data(), Blocks(r).size());
  if (image.flags == 0) return result;
  HTFILE file = nullptr;
  if (!CreateArchiveMember(r, kAttributesName, uint32_t(image.data.size()), kCreateSectorFlag,
                           &file)) {
    DebugPrint("*** WriteAttributeFile: creating attributes file failed\n");
    return false;
  }
  static const char* const kFailures[kAttributesParts] = {
      "*** WriteAttributeFile: writing attributes file header failed\n",
      "*** WriteAttributeFile: writing attributes file CRC block failed\n",
      "*** WriteAttributeFile: writing attributes file time block failed\n",
      "*** WriteAttributeFile: writing attributes file MD5 block failed\n",
      "*** WriteAttributeFile: writing attributes file deltaFlag block failed\n",
  };
  bool ok = true;
  size_t at = 0;
  // The parts lie back to back in image.data, so `at` moves on by each part's size. A part of size
  // 0 is absent and gets no write.
  for (int part = 0; part < kAttributesParts; ++part) {
    const size_t size = image.partSizes[part];
    if (size && !TFileWriteFile(file, image.data.data() + at, uint32_t(size))) {
      DebugPrint("%s", kFailures[part]);
      ok = false;
      break;
    }
    at += size;
  }
  if (!TFileCloseFile(file)) {
    if (ok) DebugPrint("*** WriteAttributeFile: closing attributes file failed\n");
    ok = false;
  }
  return ok && result;
}

bool AllHashedNamesKnown(ArchiveRecord* r) { return r->knownNames.listfileComplete != 0; }

}  // namespace

// The file is descriptor, header copy, tail copy, then an MD5 over all three. A 32-byte header and
// a 1000-byte tail give 32 + 32 + 1000 + 16 = 1080 bytes.
bool WriteSideFile(ArchiveRecord* r, uint64_t tailPosition) {
  const std::string sidePath = SideFilePath(r->path);
  const uint32_t headerLength = StoredHeaderSize(r->header.formatVersion);
  const uint64_t archiveSize = r->archiveEnd - r->archiveBase;
  // The first test keeps the unsigned subtraction in the second from wrapping; the second is there
  // because the tail length is stored in 32 bits.
  if (tailPosition > archiveSize || archiveSize - tailPosition > UINT32_MAX) {
    RecordError(kErrorRefused, "%s - tail too large to back up - %s", "System_TFile::BeginWrite",
                r->path);
    return false;
  }
  const uint32_t tailLength = static_cast<uint32_t>(archiveSize - tailPosition);
  std::vector<uint8_t> body(kSideDescriptorSize + size_t(headerLength) + tailLength);
  StoreLe64(&body[0], r->archiveBase);
  StoreLe32(&body[8], headerLength);
  // Stored relative to the host file, unlike `tailPosition`, which is relative to the archive's
  // base.
  StoreLe64(&body[16], r->archiveBase + tailPosition);
  StoreLe32(&body[24], tailLength);
  if (!ReadArchive(r, &body[kSideDescriptorSize], 0, headerLength) ||
      !ReadArchive(r, &body[kSideDescriptorSize + headerLength], tailPosition, tailLength)) {
    RecordError(kErrorWrite, "%s - cannot read the header and tail - %s",
                "System_TFile::BeginWrite", r->path);
    return false;
  }
  uint8_t digest[16];
  Korvath::Tavrak::Md5Digest(digest, body.data(), body.size());
  body.insert(body.end(), digest, digest + 16);
  File::StreamRecord* side = nullptr;
  bool ok = File::Open(sidePath.c_str(),
                       File::OPEN_READ | File::OPEN_WRITE | File::OPEN_CREATE_ALWAYS, &side);
  if (ok) {
    uint32_t count = static_cast<uint32_t>(body.size());
    ok = File::WriteAtExact(side, body.data(), 0, &count) && File::Flush(side);
    // Close stands first in the expression so that the stream is closed even when the write or
    // flush failed.
    ok = File::Close(side) && ok;
  }
  if (!ok) {
    File::Delete(sidePath.c_str());
    RecordError(kErrorWrite, "%s - cannot write %s", "System_TFile::BeginWrite", sidePath.c_str());
  }
  return ok;
}

bool BeginWrite(ArchiveRecord* record) {
  if (!(record->flags & ARCHIVE_WRITABLE)) {
    RecordError(kErrorRefused, "%s - archive is not writable - %s", "System_TFile::BeginWrite",
                record->path);
    return false;
  }
  if (!record->file) return true;
  if (record->parent) {
    // A view changes its parent's archive.
    ArchiveRef parent(record->parent);
    return parent && BeginWrite(parent.get());
  }
  ScopedSection lock(&record->lock);
  // The phase has already begun. A second backup would replace the saved old state with a
  // half-changed one.
  if (record->closeCallback) return true;
  if (!LoadArchiveTables(record) || record->tables.bet) {
    RecordError(kErrorRefused, "%s - tables cannot be loaded - %s", "System_TFile::BeginWrite",
                record->path);
    return false;
  }
  if (!StartSpaceManager(record)) return false;
  // Everything from the lowest of the specials, the tables and the end of
  // used space may be overwritten: that tail is backed up. Without the side
  // file no change is made, since an interrupted write would lose the
  // archive.
  uint64_t tail = std::min(LowestSpecialOffset(record), LowestTableOffset(record->header));
  {
    ScopedSection space(&record->spaceLock);
    tail = std::min(tail, record->usedEnd);
  }
  // Both Lowest functions give UINT64_MAX when they find nothing, and WriteSideFile refuses a tail
  // that starts past the archive's end.
  tail = std::min(tail, record->archiveEnd - record->archiveBase);
  // Only an archive that is a disk file of its own is opened by path again,
  // which is when a side file is restored.
  const bool diskFile =
      Host(record)->fileStream && File::GetFileType(record->path) == File::FILE_TYPE_FILE;
  if (diskFile && !WriteSideFile(record, tail)) return false;
  // Taken before the listfile member is removed below, and held until WriteArchiveChanges releases
  // it.
  AcquireListfile(record);
  for (const char* name : {kAttributesName, kSignatureName, kListfileName})
    RemoveMember(record, name);
  const uint8_t zero[4] = {};
  if (!WriteArchive(record, zero, 0, sizeof zero) || !System_Tavrak::StreamFlush(Host(record))) {
    // The side file restores whatever reached the file.
    ReleaseListfile(record);
    record->closeCallback = nullptr;
    RecordError(kErrorWrite, "%s - cannot mark the archive as being written - %s",
                "System_TFile::BeginWrite", record->path);
    // With the flag gone, a later BeginWrite is refused at its first test and cannot overwrite the
    // side file with a copy of the damaged header.
    record->flags &= ~ARCHIVE_WRITABLE;
    return false;
  }
  record->closeCallback = &WriteArchiveChanges;
  return true;
}

bool WriteArchiveChanges(ArchiveRecord* record) {
  ScopedSection lock(&record->lock);
  record->locale = 0;
  record->platform = 0;
  std::vector<const char*> names;
  // Comes before the attributes, which are encoded from the block entries in their order; entries
  // moved afterwards would no longer match them.
  bool ok = CompactBlockEntries(record);
  // Written before the attributes so that the listfile's own block entry exists when they are
  // encoded.
  ok = ok && WriteListFile(record, &names);
  ok = ok && WriteAttributeFile(record, ok);
  if (ok) {
    // A table that cannot be rebuilt (a name the listfile misses) is kept:
    // it holds every entry already.
    const uint32_t wanted = FinalHashCount(Blocks(record).size());
    if (wanted != Hashes(record).size()) ResizeHashTable(record, wanted);
  }
  TvkHeader& h = record->header;
  if (ok) {
    // Cleared first, so that a header written without new HET and BET tables does not go on naming
    // the old ones.
    h.hetTableOffset = h.betTableOffset = h.hetTableSize = h.betTableSize = 0;
    std::memset(h.hetTableMd5, 0, 16);
    std::memset(h.betTableMd5, 0, 16);
    // HET and BET need every member's name, which an incomplete listfile
    // cannot give; such an archive keeps the classic tables only.
    if (h.formatVersion >= 3 && !names.empty() && AllHashedNamesKnown(record)) {
      // `names` holds the listfile's content, which leaves out the special members themselves.
      names.push_back(kListfileName);
      names.push_back(kAttributesName);
      ok = WriteHetBet(record, names);
    }
  }
  ok = ok && WriteHashTable(record);
  ok = ok && WriteBlockTables(record);
  // The header goes last, when the tables it describes are in place. Until then the zeroed magic
  // marks the archive as unfinished.
  ok = ok && WriteHeader(record);
  if (ok && record->setFileSize) {
    uint64_t size = h.archiveSize64;
    {
      ScopedSection space(&record->spaceLock);
      // The larger of the two wins: an archive size of 5000 with a highest written end of 6000
      // sets 6000.
      size = std::max(size, record->highestWrittenEnd);
    }
    ok = System_Tavrak::StreamSetSize(Host(record), size);
  }
  // Success must not be reported before the flush, because the side file is kept only when this
  // function returns false.
  if (ok && !System_Tavrak::StreamFlush(Host(record))) {
    DebugPrint("*** WriteArchiveChanges: flushing archive failed\n");
    ok = false;
  }
  // Pairs with the acquire in BeginWrite and runs after a failure too.
  ReleaseListfile(record);
  if (record->knownNames.acquireCount > 0)
    DebugPrint("*** WriteArchiveChanges: listfile was Acquired more than Released\n");
  if (h.formatVersion >= 3) {
    Hashes(record).Clear();
    Blocks(record).Clear();
  }
  return ok;
}

}  // namespace System_TFile
