/*
 * Computes name hashes, runs the table cipher and derives member keys. HashString and the cipher
 * share the crypt table, each hash type using its own row. MemberKey is built on the two helpers
 * before it: it cuts the path to its file name, hashes that, and mixes in position and size when
 * the flag asks for it.
 */
#include "archive/format/tvk_cipher.h"

#include <cstring>

#include "archive/base/hashes.h"
#include "archive/format/tvk_constants.h"

namespace System_TFile {
namespace {

// Folding before the name hash: ASCII lower case to upper case, '/' to '\'.
uint8_t FoldForHash(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
  if (c == '/') return '\\';
  return c;
}

// Also the size of the folding buffer, which needs no terminator because the length is passed on.
constexpr size_t kHetNameLimit = 259;

}  // namespace

uint32_t HashString(const char* name, uint32_t hashType) {
  // The mask keeps any type value inside the four rows.
  const uint32_t* row = kCryptTable[hashType & 3];
  uint32_t first = kHashSeed1;
  uint32_t second = kHashSeed2;
  for (const auto* p = reinterpret_cast<const uint8_t*>(name); *p; ++p) {
    uint8_t c = FoldForHash(*p);
    first = (second + first) ^ row[c];
    // Uses the first value just updated above, so the two lines cannot be swapped. An empty name
    // skips the loop and returns kHashSeed1.
    second = second * kMixMultiplier + c + first + kMixAddend;
  }
  return first;
}

void DecryptData(void* buffer, size_t length, uint32_t key) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t accumulator = kCipherSeed;
  for (size_t i = 0; i + 4 <= length; i += 4) {
    uint32_t word;
    // Copied with memcpy because the buffer need not be aligned for 32-bit access.
    std::memcpy(&word, bytes + i, 4);
    accumulator += kCryptTable[kCipherRow][key & 0xFF];
    uint32_t plain = word ^ (key + accumulator);
    std::memcpy(bytes + i, &plain, 4);
    key = (key >> 11) | ((~key << 21) + kKeyUpdateAddend);
    // Fed with the plain word, as in EncryptData; this is what keeps both directions on the same
    // key stream.
    accumulator = accumulator * kMixMultiplier + plain + kMixAddend;
  }
}

void EncryptData(void* buffer, size_t length, uint32_t key) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t accumulator = kCipherSeed;
  for (size_t i = 0; i + 4 <= length; i += 4) {
    uint32_t plain;
    std::memcpy(&plain, bytes + i, 4);
    accumulator += kCryptTable[kCipherRow][key & 0xFF];
    uint32_t word = plain ^ (key + accumulator);
    std::memcpy(bytes + i, &word, 4);
    key = (key >> 11) | ((~key << 21) + kKeyUpdateAddend);
    accumulator = accumulator * kMixMultiplier + plain + kMixAddend;
  }
}

uint64_t HashName64(const char* name) {
  char folded[kHetNameLimit];
  size_t n = 0;
  for (; name[n] && n < kHetNameLimit; ++n) {
    char c = name[n];
    // Folds to lower case, the opposite of FoldForHash, so the two foldings are not
    // interchangeable.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
    folded[n] = c;
  }
  return Korvath::Tavrak::Lookup3Hash64(folded, n);
}

const char* FileNamePart(const char* path) {
  const char* part = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') part = p + 1;
  return part;
}

uint32_t MemberKey(const char* path, uint32_t flags, uint64_t memberOffset, uint64_t archiveBase,
                   uint64_t memberSize) {
  uint32_t key = HashString(FileNamePart(path), kHashFileKey);
  if (flags & 0x00020000)
    key = (key + static_cast<uint32_t>(memberOffset) - static_cast<uint32_t>(archiveBase)) ^
          static_cast<uint32_t>(memberSize);
  return key;
}

}  // namespace System_TFile
