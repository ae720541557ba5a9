// Name hashes and the table cipher of the TVK format. Pure functions over
// the constant tables of format/tvk_constants.h; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_TFile {

enum HashType : uint32_t {
  kHashTableIndex = 0,
  kHashNameA = 1,
  kHashNameB = 2,
  kHashFileKey = 3,
};

// Hash of a terminated name of the given type (0 to 3), case-insensitive and
// with '/' the same as '\'. Type 3 (the member key) should be given only the
// file-name part; see MemberKey.
uint32_t HashString(const char* name, uint32_t hashType);

// In place over length / 4 whole 32-bit words; a trailing 1 to 3 bytes stay.
void DecryptData(void* buffer, size_t length, uint32_t key);
void EncryptData(void* buffer, size_t length, uint32_t key);

// The HET hash of a name: at most 259 characters, lower-cased, '/' as '\',
// through lookup3.
uint64_t HashName64(const char* name);

// The part of an archive path after its last '/' or '\'.
const char* FileNamePart(const char* path);

// The key of a member's data: name hash type 3 of its file-name part, with
// flag 0x00020000 adjusted by the member's offset and size. The sector
// offset table uses key - 1 and sector i key + i.
uint32_t MemberKey(const char* path, uint32_t flags, uint64_t memberOffset, uint64_t archiveBase,
                   uint64_t memberSize);

}  // namespace System_TFile
