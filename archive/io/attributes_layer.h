// Layer 0x8: hashes a member's bytes in order as they pass.
//
// Verify mode (the member's check flag is set, the library's repair-handler
// mode is on, and the stream does not write): the MD5 of the bytes read from
// offset 0 to the end is compared with the entry's stored MD5 once the last
// byte went by; a difference fails the read that completed the member and is
// reported. A verification cut short by a close is parked and resumed by the
// next open of the same, unchanged member.
//
// Compute mode (otherwise, with the archive's attribute flags 0x1 and/or
// 0x4): the CRC-32 and/or MD5 of the bytes written are stored into the
// member's block entry when the last byte is written, or at the close of a
// member written short of its size. Over a member stream the bytes written
// are taken at the stream's position, which member writes follow.
//
// Small gaps ahead of the hashed position are read and hashed (catching up);
// larger ones stop the hash for this open, so random access never causes
// large extra reads. State is per stream record and unlocked.
#pragma once

#include <cstdint>

#include "archive/format/tvk_records.h"
#include "archive/io/io_stack.h"
#include "core/hash/md5.h"

namespace System_Tavrak {

struct AttributeState {
  uint32_t crc;
  Korvath::Hash::MD5 md5;
  uint64_t position;  // bytes hashed so far from offset 0
  uint64_t total;     // the member size at open, or after a set-size request
  void (*update)(AttributeState* state, const uint8_t* bytes, uint32_t n);
  bool (*finish)(AttributeState* state, IOStreamRecord* record);
  uint8_t verifyMode;
};

// Attribute flags of an archive ("(attributes)"): CRC-32 and MD5.
constexpr uint32_t kAttributeCrc32 = 0x1;
constexpr uint32_t kAttributeMd5 = 0x4;

// Gaps up to this size are always caught up.
constexpr uint32_t kCatchUpPiece = 1024;

// What the layer needs of the archive that holds the member. Defaults: the
// flags of the archive's "(attributes)";
// entries stored into the classic block entries under the archive lock;
// verified members not noted; reports written as debug text. Tests and the
// special-members code replace them; set before streams are opened.
struct AttributeArchiveHooks {
  uint32_t (*attributeFlags)(System_TFile::ArchiveRecord* archive);
  void (*storeEntry)(System_TFile::ArchiveRecord* archive, int32_t blockIndex,
                     const System_TFile::BlockEntry& entry);
  void (*markVerified)(System_TFile::ArchiveRecord* archive, int32_t blockIndex);
  void (*debugReport)(const char* memberName, const char* report);
};
AttributeArchiveHooks& GetAttributeArchiveHooks();
const AttributeArchiveHooks& DefaultAttributeArchiveHooks();

// Number of parked verifications; for tests.
uint32_t SavedAttributeStateCount();
// Forgets every parked verification (tests, module shutdown).
void ClearSavedAttributeStates();

}  // namespace System_Tavrak
