/*
 * Turns a path, an already open host file or a sub-folder of another archive into an archive
 * handle, and gives handles back. An open by path looks at what is there: a folder becomes a
 * record with only a prefix, while a file has its side file applied, is opened as a stream and is
 * searched for a header. The out handle is written last, so a failing step only has to drop the
 * record. Archives on one stream share its base offset and must agree on it.
 */
#include "archive/open/archive_open.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "archive/base/error.h"
#include "archive/format/tvk_header.h"
#include "archive/io/repair_on_demand.h"
#include "core/file/file.h"
#include "core/lock/lock.h"

namespace System_TFile {
namespace {

using Korvath::Tavrak::kErrorInitTable;
using Korvath::Tavrak::kErrorInvalidParameter;
using Korvath::Tavrak::kErrorNotArchive;
using Korvath::Tavrak::RecordError;

bool CopyText(char (&destination)[kArchivePathSize], const char* text) {
  size_t length = std::strlen(text);
  if (length >= kArchivePathSize) return false;
  std::memcpy(destination, text, length + 1);
  return true;
}

// The priority must fit the handle's 16 bits: a larger one would make a
// handle 0 that can never be closed.
bool CheckPriority(uint32_t priority) {
  if (priority <= kMaxPriority) return true;
  RecordError(kErrorInvalidParameter, "TFileOpenArchive - priority %u out of range", priority);
  return false;
}

// Ends an open whose record got no slot. Such a record goes through Destroy, whereas one that has
// claimed a slot is dropped with Release.
bool OutOfHandles(ArchiveRecord* record, const char* path) {
  Korvath::File::SetErrorCode(kErrorOutOfHandles);
  RecordError(kErrorOutOfHandles, "TFileOpenArchive - Out of Archive Handles - %s", path);
  ArchiveRecord::Destroy(record);
  return false;
}

// Reads host offsets through a stream whose base may already be set.
int64_t ReadHost(System_Tavrak::IOStreamRecord* host, uint64_t offset, void* buffer,
                 uint32_t size) {
  // Offsets here count from the start of the host, while StreamRead counts from the base. With a
  // base of 512, host offset 600 is read at stream offset 88, and offset 100 goes straight to the
  // disk file. Without a disk file the latter gives -1.
  uint32_t count = size;
  if (offset < host->baseOffset) {
    // Below the base only the disk file itself reaches.
    if (!host->fileStream || !Korvath::File::ReadAt(host->fileStream, buffer, offset, &count))
      return -1;
    return count;
  }
  if (!System_Tavrak::StreamRead(host, buffer, offset - host->baseOffset, &count)) return -1;
  return count;
}

}  // namespace

bool OpenArchiveOnFile(HTFILE file, const char* path, uint32_t priority, uint32_t openFlags,
                       HTARCHIVE* archive) {
  *archive = 0;
  if (!file || !file->record() || !path) {
    RecordError(kErrorInvalidParameter, "OpenArchive - no file");
    return false;
  }
  if (!CheckPriority(priority)) return false;
  ArchiveRecord* record = ArchiveRecord::New(priority);
  if (!record) {
    RecordError(kErrorInvalidParameter, "OpenArchive - out of memory - %s", path);
    return false;
  }
  if (!ClaimSlot(record)) return OutOfHandles(record, path);
  record->flags = openFlags;
  CopyText(record->path, path);
  void* block = Korvath::Tavrak::Allocate(sizeof(System_Tavrak::HTFILERecord));
  if (!block) {
    ArchiveRecord::Release(record);
    return false;
  }
  // The record gets a file handle of its own on the caller's stream, so the caller may close its
  // handle once this returns.
  record->file = new (block) System_Tavrak::HTFILERecord(file->record());
  System_Tavrak::IOStreamRecord* host = record->file->record();

  const uint64_t fileSize = System_Tavrak::StreamGetSize(host);
  // UINT64_MAX is how the stream reports that it has no size; adding a base to it further down
  // would wrap round.
  if (fileSize == UINT64_MAX) {
    RecordError(kErrorNotArchive, "OpenArchive - no size - %s", path);
    ArchiveRecord::Release(record);
    return false;
  }
  HeaderSearchIo io;
  io.read = [host](uint64_t offset, void* buffer, uint32_t size) {
    return ReadHost(host, offset, buffer, size);
  };
  io.archivePath = record->path;
  {
    Korvath::Lock::ScopedSection lock(GetConfigLock());
    io.noRepair = GetConfig().noRepair != 0;
  }
  // A header whose digest failed, or a window without a header, is fetched
  // again when the storage allows.
  io.repairRange = [host](uint64_t offset, uint64_t size) {
    // The handlers take a 32-bit length, so a larger range is clamped and not cut to its low bits:
    // 0x100000010 becomes 0xFFFFFFFF, not 0x10. Only the exact size of a version 3 header selects
    // the header handler.
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
    if (size == kHeaderSizeV3)
      return Korvath::Tavrak::TvkRepairOnDemandErrorHandler::HandleTVKHeaderV3Error(host, nullptr,
                                                                                    offset, length);
    return RepairHeaderWindow(host, length, offset);
  };
  HeaderSearchResult located;
  // The reported size counts from the current base, but the search works in host offsets. A stream
  // of 10000 bytes past a base of 512 therefore gives a host of 10512 bytes.
  const uint64_t hostSize = fileSize + host->baseOffset;
  if (!LocateArchiveHeader(io, hostSize, openFlags, &located)) {
    ArchiveRecord::Release(record);
    return false;
  }
  // One host stream carries one archive base: a second archive at another
  // base would shift the first one's reads.
  const uint64_t previousBase = host->baseOffset;
  if (previousBase != 0 && previousBase != located.base) {
    RecordError(kErrorNotArchive, "OpenArchive - host stream holds another archive - %s", path);
    ArchiveRecord::Release(record);
    return false;
  }
  record->header = located.header;
  record->archiveBase = located.base;
  record->archiveEnd = located.archiveEnd;
  record->userDataPosition = located.userDataPosition;
  record->userDataSize = located.userDataSize;
  record->sectorSize = SectorSize(located.header);
  if (openFlags & ARCHIVE_KEEP_FILE_SIZE) record->setFileSize = 0;
  // The base has to be in place before the tables load, because reads through the stream are taken
  // relative to it. The earlier failures return before this line and so have nothing to put back.
  host->baseOffset = located.base;
  if ((openFlags & ARCHIVE_LOAD_TABLES) && !LoadArchiveTables(record)) {
    RecordError(kErrorInitTable, "OpenArchive - INIT TABLE ERROR - %s", path);
    host->baseOffset = previousBase;  // the caller's stream is left as it was
    ArchiveRecord::Release(record);
    return false;
  }
  record->flags &= ~ARCHIVE_STREAMED;
  record->openCount.fetch_add(1);
  *archive = record->handle;
  return true;
}

bool OpenDirectoryArchive(const char* path, uint32_t priority, uint32_t openFlags,
                          HTARCHIVE* archive) {
  *archive = 0;
  if (!CheckPriority(priority)) return false;
  std::string folder = Korvath::File::GetAbsolutePath(path);
  // The two extra characters are the closing backslash and the terminator, so the later copy into
  // the prefix fits.
  if (folder.empty() || folder.size() + 2 > kArchivePathSize) {
    RecordError(kErrorNotFound, "TFileOpenArchive - TFILE_ERROR_FILE_NOT_FOUND - %s", path);
    return false;
  }
  for (char& c : folder)
    if (c == '/') c = '\\';
  if (folder.back() != '\\') folder += '\\';
  ArchiveRecord* record = ArchiveRecord::New(priority);
  if (!record) return false;
  if (!ClaimSlot(record)) return OutOfHandles(record, path);
  record->flags = openFlags;
  // No file is attached: a record with neither file nor parent is how the view code recognises a
  // directory archive.
  CopyText(record->prefix, folder.c_str());
  record->openCount.fetch_add(1);
  *archive = record->handle;
  return true;
}

}  // namespace System_TFile

using namespace System_TFile;
using Korvath::Tavrak::kErrorInvalidParameter;
using Korvath::Tavrak::RecordError;

bool TFileOpenArchive(const char* path, uint32_t priority, uint32_t openFlags, HTARCHIVE* archive) {
  *archive = 0;
  if (!path) return false;
  std::string resolved = path;
  uint32_t type = Korvath::File::GetFileType(path);
  if (type == Korvath::File::FILE_TYPE_MISSING && Korvath::File::GetRootLength(path) == 0) {
    std::string joined;
    {
      Korvath::Lock::ScopedSection lock(GetConfigLock());
      joined = GetConfig().baseFolder;
    }
    if (!joined.empty()) {
      if (joined.back() != '\\' && joined.back() != '/') joined += '\\';
      joined += path;
      std::string absolute = Korvath::File::GetAbsolutePath(joined.c_str());
      if (!absolute.empty()) {
        // The joined path is adopted even when nothing exists there, so the error below names the
        // place in the base folder.
        resolved = absolute;
        type = Korvath::File::GetFileType(resolved.c_str());
      }
    }
  }
  if (type == Korvath::File::FILE_TYPE_DIRECTORY)
    return OpenDirectoryArchive(resolved.c_str(), priority, openFlags, archive);
  if (type != Korvath::File::FILE_TYPE_FILE) {
    RecordError(kErrorNotFound, "TFileOpenArchive - TFILE_ERROR_FILE_NOT_FOUND - %s",
                resolved.c_str());
    return false;
  }
  // The side file is applied before the host file is opened for reading, so
  // that the restore's writer is not shut out and the size read is current.
  if (!RestoreSideFile(resolved.c_str())) return false;
  uint32_t fileFlags = (openFlags & ARCHIVE_WRITABLE) ? 13 : 9;
  if (openFlags & ARCHIVE_SHARE_WRITE) fileFlags |= 0x8000;
  Korvath::File::ThreadErrorState* state = Korvath::File::GetThreadErrorState();
  // The code is cleared first so that an open error left by an earlier call on this thread is not
  // taken for this one's. Without an error state the failure is reported as not found.
  if (state) state->code = 0;
  HTFILE file = System_Tavrak::OpenDiskStream(resolved.c_str(), fileFlags);
  if (!file) {
    if (state && state->code == Korvath::File::FILE_ERROR_OPEN)
      RecordError(kErrorOpenFailed, "TFileOpenArchive - Open Failed - %s", resolved.c_str());
    else
      RecordError(kErrorNotFound, "TFileOpenArchive - TFILE_ERROR_FILE_NOT_FOUND - %s",
                  resolved.c_str());
    return false;
  }
  bool ok = OpenArchiveOnFile(file, resolved.c_str(), priority, openFlags, archive);
  System_Tavrak::CloseFile(file);
  return ok;
}

bool TFileOpenArchiveView(const char* subFolder, uint32_t priority, HTARCHIVE parent,
                          HTARCHIVE* archive) {
  *archive = 0;
  if (!subFolder || !CheckPriority(priority)) return false;
  ArchiveRef parentRef(parent);
  if (!parentRef) return false;
  ArchiveRecord* p = parentRef.get();
  if (!p->file && !p->parent) {
    std::string joined = std::string(p->prefix) + subFolder;
    return TFileOpenArchive(joined.c_str(), priority, p->flags, archive);
  }
  // A view of a view is resolved against the parent's parent with both prefixes joined: "b" on a
  // view with prefix "a\" becomes "a\b". The recursion ends at a real archive, so the parent
  // stored below is never itself a view.
  if (p->parent) {
    std::string joined = std::string(p->prefix) + subFolder;
    return TFileOpenArchiveView(joined.c_str(), priority, p->parent, archive);
  }
  std::string prefix = subFolder;
  for (char& c : prefix)
    if (c == '/') c = '\\';
  if (!prefix.empty() && prefix.back() != '\\') prefix += '\\';
  if (prefix.size() >= kArchivePathSize) {
    RecordError(kErrorInvalidParameter, "TFileOpenArchiveView - sub-folder too long - %s",
                subFolder);
    return false;
  }
  ArchiveRecord* record = ArchiveRecord::New(priority);
  if (!record) return false;
  if (!ClaimSlot(record)) {
    Korvath::File::SetErrorCode(kErrorOutOfHandles);
    RecordError(kErrorOutOfHandles, "TFileOpenArchiveView - Out of Archive Handles - %s / %s",
                p->path, subFolder);
    ArchiveRecord::Destroy(record);
    return false;
  }
  // The view keeps its parent alive through a slot reference of its own.
  if (!GetArchivePtr(true, parent)) {
    ArchiveRecord::Release(record);
    return false;
  }
  record->parent = parent;
  record->flags = p->flags;
  std::memcpy(record->path, p->path, sizeof record->path);
  std::memcpy(record->prefix, prefix.c_str(), prefix.size() + 1);
  void* block = Korvath::Tavrak::Allocate(sizeof(System_Tavrak::HTFILERecord));
  if (!block) {
    ArchiveRecord::Release(record);
    return false;
  }
  record->file = new (block) System_Tavrak::HTFILERecord(p->file->record());
  record->openCount.fetch_add(1);
  *archive = record->handle;
  return true;
}

bool TFileCloseArchive(HTARCHIVE archive) {
  ArchiveRecord* record = GetArchivePtr(true, archive);
  if (!record) return false;
  // Marking the slot is what lets only one close succeed. A second close while a member is still
  // open finds the record but fails here, and gives back only the reference taken above.
  if (!MarkSlotClosed(archive)) {
    Korvath::File::SetErrorCode(kErrorInvalidHandle);
    RecordError(kErrorInvalidHandle, "TFileCloseArchive - Stale Archive Handle - %s", record->path);
    ArchiveRecord::Release(record);
    return false;
  }
  record->openCount.fetch_sub(1);
  // The first release returns the reference taken at the top, the second the one that belongs to
  // the open handle. Both run before the results are combined, since a short-circuit could skip
  // the second. The record may be gone afterwards, so nothing reads it past this point.
  bool first = ArchiveRecord::Release(record);
  bool second = ArchiveRecord::Release(record);
  return first && second;
}
