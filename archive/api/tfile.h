// The archive library's member API: look a name up across the open archives
// (and on disk when asked), open it as an HTFILE, read it sequentially, load
// it whole, create disk files and loose files, and list an archive's names.
// Any thread; one HTFILE is used by one thread at a time. Failures return
// false, 0 or null and leave the cause in the thread's error state.
#pragma once

#include <cstdint>

#include "archive/open/archive_record.h"

namespace System_TFile {

// Results of a lookup.
enum LookupResult : uint32_t {
  kLookupNone = 0,
  kLookupMember = 1,     // a member of an archive, with its block index
  kLookupLooseFile = 2,  // a loose file of a directory archive
  kLookupDiskFile = 3,
  kLookupDeleted = 4,  // a deletion marker in a higher-priority archive
};

// Lookup flags (the other bits of the same word choose stack layers).
enum LookupFlag : uint32_t {
  kLookupDiskFullName = 0x1,  // a disk file under the full name first
  kLookupDiskNamePart = 0x2,  // a disk file under the file-name part in the base folder first
  kLookupDiskOnly = 0x8,
  kLookupClosedArchives = 0x10,  // also archives whose handles are all closed
  kLookupAfterArchive = 0x1000,  // only the archives after the given one
};

// TFileCreateFile flags.
constexpr uint32_t kCreateReplaceExisting = 0x1;
constexpr uint32_t kCreateDiskFile = 0x2;

// Error codes of the member API (source 4).
constexpr uint32_t kErrorNullArchive = 0;
constexpr uint32_t kErrorStreamBuild = 104;

// Finds `name`. `md5` (16 bytes, null or all zero: any content) and
// `sizeFilter` (-1: any) narrow member matches. On results 1, 2 and 4 the
// found handle and, when `record` is given, the record that holds the
// member with a reference the caller releases; on 1 the block index; on 2
// and 3 the disk path (260 bytes, when given).
uint32_t GetFileBlockEntry(const char* name, const uint8_t* md5, HTARCHIVE archive, uint32_t flags,
                           HTARCHIVE* foundArchive, ArchiveRecord** record, int32_t* blockIndex,
                           char* diskPath, int64_t sizeFilter);
// The block entry of a found member; false for anything but result 1.
// `record` as above.
bool LookupFileBlockEntry(const char* name, const uint8_t* md5, HTARCHIVE archive, uint32_t flags,
                          HTARCHIVE* foundArchive, ArchiveRecord** record, BlockEntry* entry);
// Block entry `index` of a real archive (from the BET when present). False
// for an index out of range. Takes the record's lock.
bool ReadBlockEntry(ArchiveRecord* record, int32_t index, BlockEntry* entry);
// The lookup result with flag 0x10 added; a deletion marker counts as 0.
uint32_t FileExists(const char* name, HTARCHIVE archive, uint32_t flags);
bool IsDeletedFile(const char* name, uint32_t flags, HTARCHIVE archive);
// "%s#%s" (path, prefix) for a view, the folder of a directory archive,
// else the archive's path; into 260 bytes. False for a stale handle.
bool GetArchiveName(char* text, HTARCHIVE archive);

// Seams of the read retry; tests replace them.
struct FileApiHooks {
  void (*sleep)(uint32_t milliseconds);
  bool (*repair)(HTFILE file);
};
FileApiHooks& GetFileApiHooks();
const FileApiHooks& DefaultFileApiHooks();

}  // namespace System_TFile

namespace Korvath {
namespace Tavrak {
class Enumerator;
}  // namespace Tavrak
}  // namespace Korvath

// 0 failure, 1 archive member, 2 disk file. `out` is null on failure.
uint32_t TFileOpenFileEx(const char* name, const uint8_t* md5, System_TFile::HTARCHIVE archive,
                         uint32_t flags, HTFILE* out);
uint32_t TFileOpenFile(const char* name, uint32_t flags, System_TFile::HTARCHIVE archive,
                       HTFILE* out);
// Reads up to `count` bytes at the handle's position and advances it. At or
// past the end: true with 0 read (false when `read` is null).
bool TFileReadFile(HTFILE file, void* buffer, uint32_t count, uint32_t* read);
// Writes at the position and advances it.
bool TFileWriteFile(HTFILE file, const void* buffer, uint32_t count);
// The new position; negative positions become 0. -1 for no file.
int64_t TFileSetFilePosition(HTFILE file, int64_t position);
// True for null; false when the close failed.
bool TFileCloseFile(HTFILE file);
// Loads a whole file into a new buffer of its size plus `extra` zero bytes;
// the caller frees it with TFileUnloadFile. On failure the buffer is null.
bool TFileLoadFile(const char* name, void** buffer, System_TFile::HTARCHIVE archive, uint32_t* size,
                   uint32_t extra, uint32_t flags);
void TFileUnloadFile(void* buffer);
// Creates a disk file (flag 0x2), a loose file of a directory archive, or a
// member; `out` is the open handle.
bool TFileCreateFile(const char* name, uint32_t size, System_TFile::HTARCHIVE archive,
                     uint32_t flags, HTFILE* out);
// An enumerator over `subFolder` (null: the top) of an archive; the caller
// closes it with TFileCloseArchiveEnumerator.
bool TFileOpenArchiveEnumerator(const char* subFolder, uint32_t flags,
                                System_TFile::HTARCHIVE archive, Korvath::Tavrak::Enumerator** out);
bool TFileCloseArchiveEnumerator(Korvath::Tavrak::Enumerator* enumerator);
