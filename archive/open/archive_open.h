// Opening and closing archives. On failure the opens return false with the
// out handle 0 and no slot in use, and leave the cause in the calling
// thread's error state (source 4). Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "archive/open/archive_record.h"

// Opens the archive at `path` (a file, or a folder as a directory archive);
// a relative path that does not exist is tried against the base folder.
bool TFileOpenArchive(const char* path, uint32_t priority, uint32_t openFlags,
                      System_TFile::HTARCHIVE* archive);
// A sub-folder of an open archive seen as an archive of its own.
bool TFileOpenArchiveView(const char* subFolder, uint32_t priority, System_TFile::HTARCHIVE parent,
                          System_TFile::HTARCHIVE* archive);
// Closes a handle; the archive goes when its last reference does. False for
// a stale handle (error 6) or when the final teardown failed.
bool TFileCloseArchive(System_TFile::HTARCHIVE archive);

namespace System_TFile {

// Opens the archive held by the open host file `file` (the archive takes its
// own reference on the file); `path` is kept as the archive's name.
bool OpenArchiveOnFile(HTFILE file, const char* path, uint32_t priority, uint32_t openFlags,
                       HTARCHIVE* archive);
bool OpenDirectoryArchive(const char* path, uint32_t priority, uint32_t openFlags,
                          HTARCHIVE* archive);

// The side file of the archive at `path`: "<path>.writeCacheBackup".
std::string SideFilePath(const char* path);

// The side file restore run before an open by path: when "<path>.writeCacheBackup"
// exists and is sound, its header and tail copies are written back and the
// host file is cut to the tail's end. False only when a sound side file
// could not be applied; it is then kept for the next open.
bool RestoreSideFile(const char* path);

// Loads the archive's tables once (HET and BET with open flag 0x400 and a
// version 3 header, else the classic tables). A table that fails its checks
// leaves reset tables, under which no name is found; false then.
bool LoadArchiveTables(ArchiveRecord* record);

// Finds a member's block entry in a real archive (not a directory archive),
// loading the tables on first use. Holds the archive lock meanwhile. False
// when the name is absent or its entry does not exist.
bool FindArchiveMember(ArchiveRecord* record, const char* name, BlockEntry* entry,
                       int32_t* blockIndex);

}  // namespace System_TFile
