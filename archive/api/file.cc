// Opening, reading, loading and creating files through the member API.
#include <algorithm>
#include <cstring>
#include <string>

#include "archive/api/member_path.h"
#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/base/memory.h"
#include "archive/format/tvk_cipher.h"
#include "archive/io/io_stream.h"
#include "archive/open/archive_open.h"
#include "archive/write/member_slots.h"
#include "core/file/file.h"
#include "core/lock/lock.h"

namespace System_TFile {
namespace {

void RealSleep(uint32_t milliseconds) { Sleep(milliseconds); }

const FileApiHooks kDefaultHooks = {&RealSleep, &System_Tavrak::RepairMember};
// Reads fetch the repair and sleep functions from here on each failure, so a replaced entry takes
// effect at once. The constant defaults remain available for putting them back.
FileApiHooks g_hooks = kDefaultHooks;

}  // namespace

FileApiHooks& GetFileApiHooks() { return g_hooks; }
const FileApiHooks& DefaultFileApiHooks() { return kDefaultHooks; }

}  // namespace System_TFile

using namespace System_TFile;
using Korvath::Tavrak::kErrorOutOfMemory;
using Korvath::Tavrak::RecordError;

namespace {

// Stored bits that make a member's bytes coded (compression, encryption,
// single unit): otherwise it must be stored whole.
constexpr uint32_t kCodedBits = 0x001FFF00;
// Largest buffer TFileLoadFile hands out in this 32-bit process.
constexpr uint64_t kMaxLoadSize = 0x7FFFFFFF;
// TFileLoadFile's first buffer; it doubles as the reads fill it.
constexpr uint64_t kLoadGrowthStart = 1u << 20;
// Milliseconds before each new attempt in TFileReadFile. A read that uses up all five waits 2800
// ms, plus the time the repairs take.
const uint32_t kRetryPauses[] = {100, 200, 500, 1000, 1000};

System_Tavrak::IOStreamRecord* RecordOf(HTFILE file) { return file ? file->record() : nullptr; }

// Returns a copy made under the lock, so callers can use the path without holding it.
std::string BaseFolder() {
  Korvath::Lock::ScopedSection lock(GetConfigLock());
  return GetConfig().baseFolder;
}

bool StreamingActive() {
  Korvath::Lock::ScopedSection lock(GetConfigLock());
  return GetConfig().streamingActive != 0;
}

// Shared failure exit of the open call. `*out` may already hold a stream, when releasing the
// archive failed after a good open, so it is closed before being cleared. An empty name is not
// logged.
uint32_t OpenFailed(const char* name, uint32_t code, HTFILE* out) {
  if (name && *name) RecordError(code, "TFileOpenFileEx - %s", name);
  System_Tavrak::CloseFile(*out);
  *out = nullptr;
  return 0;
}

// Creates a disk file at an absolute or base-relative path, its folders first.
HTFILE CreateDiskFile(const char* name, uint32_t flags) {
  std::string path = name;
  // A path without a root is taken relative to the base folder, with a separator added if the
  // folder lacks one.
  if (Korvath::File::GetRootLength(name) == 0) {
    std::string joined = BaseFolder();
    if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += '\\';
    joined += name;
    path = Korvath::File::GetAbsolutePath(joined.c_str());
  }
  // The length must stay below kArchivePathSize to leave room for the terminator.
  if (path.empty() || path.size() >= kArchivePathSize) return nullptr;
  if (!Korvath::File::CreateParentDirectory(path.c_str())) return nullptr;
  return System_Tavrak::CreateDiskStream(path.c_str(), flags);
}

}  // namespace

// Returns 1 for an archive member, 2 for a file on disk and 0 on failure, with `*out` null on
// failure. The lookup decides which kind it is, and the matching stream is built from what it
// found.
uint32_t TFileOpenFileEx(const char* name, const uint8_t* md5, HTARCHIVE archive, uint32_t flags,
                         HTFILE* out) {
  *out = nullptr;
  if (!name) return 0;
  HTARCHIVE found = 0;
  ArchiveRecord* record = nullptr;
  int32_t index = -1;
  char path[kArchivePathSize];
  const uint32_t result =
      GetFileBlockEntry(name, md5, archive, flags, &found, &record, &index, path, -1);
  uint32_t code = 0;
  uint32_t opened = 0;
  if (result == kLookupMember) {
    BlockEntry entry;
    // Without any coded bit the two sizes must agree: 100 stored bytes for a member of 120 are
    // refused before a stream is built.
    if (!ReadBlockEntry(record, index, &entry) || !(entry.flags & kFlagExists) ||
        (!(entry.flags & kCodedBits) && entry.storedSize != entry.memberSize)) {
      code = kErrorFileInvalid;
    } else {
      // A view opens its parent's member under the view's folder.
      std::string full = name;
      if (found != record->handle) {
        ArchiveRef view(found);
        if (view) full = std::string(view->prefix) + name;
      }
      *out = System_Tavrak::OpenMemberStream(full.c_str(), record, found, entry, index, flags);
      if (*out)
        opened = 1;
      else
        code = kErrorStreamBuild;
    }
  } else if (result == kLookupLooseFile || result == kLookupDiskFile) {
    *out = System_Tavrak::OpenDiskStream(path, flags);
    if (*out)
      opened = 2;
    else
      code = kErrorStreamBuild;
  } else {
    code = kErrorNotFound;
  }
  // The lookup's reference is given back here on success and failure alike. If the release fails,
  // a stream that did open counts as failed, and OpenFailed closes it.
  if (record && !ArchiveRecord::Release(record) && opened) code = kErrorStreamBuild, opened = 0;
  if (!opened) return OpenFailed(name, code, out);
  return opened;
}

uint32_t TFileOpenFile(const char* name, uint32_t flags, HTARCHIVE archive, HTFILE* out) {
  return TFileOpenFileEx(name, nullptr, archive, flags, out);
}

// Reads at the handle's current position and moves it by the bytes received. On failure it tries
// to repair the file and read again; when that does not help, it logs the name and returns false.
bool TFileReadFile(HTFILE file, void* buffer, uint32_t count, uint32_t* read) {
  if (read) *read = 0;
  System_Tavrak::IOStreamRecord* r = RecordOf(file);
  if (!r) return false;
  const uint64_t size = System_Tavrak::StreamGetSize(r);
  // At or past the end nothing is read. That is a success just when the caller passed `read` and
  // can see the 0; without it the end could not be told from a full read. A size of UINT64_MAX
  // skips this test.
  if (size != UINT64_MAX && r->filePosition >= size) return read != nullptr;
  uint32_t got = count;
  bool ok = System_Tavrak::StreamRead(r, buffer, r->filePosition, &got);
  if (!ok) {
    const FileApiHooks& hooks = GetFileApiHooks();
    // A successful repair leads to the paused attempts. If the repair fails, there is one
    // immediate second read, and none at all while streaming is active.
    if (hooks.repair(file)) {
      for (uint32_t pause : kRetryPauses) {
        hooks.sleep(pause);
        r = RecordOf(file);  // a repair may have given the handle a new stream
        // StreamRead takes the wanted count and returns the received one in the same variable, so
        // it is reset before another attempt.
        got = count;
        ok = System_Tavrak::StreamRead(r, buffer, r->filePosition, &got);
        // Every further attempt needs another successful repair; the first refusal ends the loop.
        if (ok || !hooks.repair(file)) break;
      }
    } else if (!StreamingActive()) {
      got = count;
      ok = System_Tavrak::StreamRead(r, buffer, r->filePosition, &got);
    }
  }
  // The last repair may also have replaced the stream, so the record is fetched again before its
  // name or position is used.
  r = RecordOf(file);
  if (!ok) {
    if (r->archive) {
      char archiveName[kArchivePathSize];
      GetArchiveName(archiveName, r->archive->handle);
      RecordError(0, "TFileReadFile - %s - %s", r->name, archiveName);
    } else {
      RecordError(0, "TFileReadFile - %.259s", r->name);
    }
    return false;
  }
  r->filePosition += got;
  if (read) *read = got;
  return true;
}

// A short write moves the position by the bytes written and still returns false, so the position
// may have changed after a failure.
bool TFileWriteFile(HTFILE file, const void* buffer, uint32_t count) {
  System_Tavrak::IOStreamRecord* r = RecordOf(file);
  if (!r) return false;
  uint32_t written = count;
  if (!System_Tavrak::StreamWrite(r, buffer, r->filePosition, &written)) return false;
  r->filePosition += written;
  return written == count;
}

// Negative positions become 0, while one past the end is accepted and makes the next read report
// the end. Returns the new position, or -1 for a null handle.
int64_t TFileSetFilePosition(HTFILE file, int64_t position) {
  System_Tavrak::IOStreamRecord* r = RecordOf(file);
  if (!r) return -1;
  r->filePosition = position < 0 ? 0 : static_cast<uint64_t>(position);
  return static_cast<int64_t>(r->filePosition);
}

bool TFileCloseFile(HTFILE file) { return System_Tavrak::CloseFile(file); }

// Loads a whole file into a buffer that the caller gives back with TFileUnloadFile. `extra` zero
// bytes follow the data and are not counted in `*size`, so a text loaded with an extra of 1 is
// terminated.
bool TFileLoadFile(const char* name, void** buffer, HTARCHIVE archive, uint32_t* size,
                   uint32_t extra, uint32_t flags) {
  *buffer = nullptr;
  if (size) *size = 0;
  HTFILE file = nullptr;
  if (!TFileOpenFile(name, flags, archive, &file)) return false;
  const uint64_t total = TFileGetFileSize(file);
  bool ok = total != UINT64_MAX && total + extra <= kMaxLoadSize;
  if (!ok) RecordError(kErrorFileInvalid, "TFileLoadFile - size out of range - %s", name);
  // The buffer grows with the bytes that really arrive, so that a size the
  // data cannot give costs no more than the data does.
  uint64_t capacity = ok ? std::min<uint64_t>(total, kLoadGrowthStart) : 0;
  uint8_t* data = ok ? static_cast<uint8_t*>(
                           Korvath::Tavrak::Allocate(static_cast<size_t>(capacity + extra) + 1))
                     : nullptr;
  if (ok && !data) {
    RecordError(kErrorOutOfMemory, "TFileLoadFile - out of memory %llu - %s",
                static_cast<unsigned long long>(capacity + extra), name);
    ok = false;
  }
  // An empty file needs no read: a read at its end reports nothing read.
  uint64_t done = 0;
  while (ok && done < total) {
    // The buffer is full but the file is not done. A file of 3 MiB goes through 1, 2 and 3 MiB,
    // the last step being cut to the real size. Capacity is at least 1 here, so doubling makes
    // progress.
    if (done == capacity) {
      const uint64_t grown = std::min<uint64_t>(total, capacity * 2);
      auto* larger =
          static_cast<uint8_t*>(Korvath::Tavrak::Allocate(static_cast<size_t>(grown + extra) + 1));
      if (!larger) {
        RecordError(kErrorOutOfMemory, "TFileLoadFile - out of memory %llu - %s",
                    static_cast<unsigned long long>(grown + extra), name);
        // The old buffer is still in `data` and is freed at the common exit below.
        ok = false;
        break;
      }
      std::memcpy(larger, data, static_cast<size_t>(done));
      Korvath::Tavrak::Free(data);
      data = larger;
      capacity = grown;
    }
    uint32_t got = 0;
    const uint64_t left = capacity - done;
    // A read that succeeds with no bytes counts as a failure; otherwise a file shorter than its
    // stated size would keep this loop running forever. What is left fits 32 bits because of the
    // size limit above.
    ok = TFileReadFile(file, data + done, static_cast<uint32_t>(left), &got) && got > 0;
    done += got;
  }
  TFileCloseFile(file);
  if (!ok) {
    Korvath::Tavrak::Free(data);
    return false;
  }
  // Reached with exactly `total` bytes read, so the padding starts right after the data.
  std::memset(data + total, 0, extra);
  *buffer = data;
  if (size) *size = static_cast<uint32_t>(total);
  return true;
}

void TFileUnloadFile(void* buffer) { Korvath::Tavrak::Free(buffer); }

// Creates a disk file, a loose file of a directory archive or an archive member, depending on the
// flags and the kind of archive. `*out` is null until one of these sets it.
bool TFileCreateFile(const char* name, uint32_t size, HTARCHIVE archive, uint32_t flags,
                     HTFILE* out) {
  *out = nullptr;
  if (!name || std::strpbrk(name, "\r\n")) return false;
  // With this flag neither `archive` nor `size` is looked at.
  if (flags & kCreateDiskFile) {
    *out = CreateDiskFile(name, flags);
    return *out != nullptr;
  }
  ArchiveRef ref(archive, true);
  if (!ref) return false;
  // Joined before a view is retargeted, since afterwards `ref` gives the parent's prefix and the
  // view's folder would be lost.
  std::string joined = std::string(ref->prefix) + name;
  if (ref->parent) {
    // A view creates in its parent, under its folder.
    if (!ref.Retarget(ref->parent)) return false;
  } else if (!ref->file) {
    // A directory archive: a loose file inside its folder.
    char path[kArchivePathSize];
    // The joined path has to fit the fixed buffer; if joining fails, the create is refused and
    // nothing is written to disk.
    if (!JoinMemberPath(ref->prefix, name, path, sizeof path)) {
      RecordError(kErrorFileInvalid, "TFileCreateFile - TFILE_ERROR_FILE_INVALID");
      return false;
    }
    *out = CreateDiskFile(path, flags);
    return *out != nullptr;
  }
  // For a view `ref` is now the parent, and `joined` still carries the view's folder.
  return CreateArchiveMember(ref.get(), joined.c_str(), size, flags, out);
}
