// Writes TVK archives byte by byte from the format's layouts, for tests. It
// shares only the format constants with the library: its hash and cipher are
// its own, so that a fault in one is not hidden by the same fault in the
// other. It also writes what the library's writer never does (encrypted and
// DCL members, short sector tables, hi-block tables, user-data records).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ArchiveTest {

using Bytes = std::vector<uint8_t>;

enum class MemberStorage {
  kRaw,          // stored as is
  kSingleUnit,   // one TComp-compressed piece
  kSectored,     // sector table, each sector TComp-compressed
  kSectoredDcl,  // sector table, each sector DCL implode without method byte
};

struct FixtureMember {
  std::string name;
  Bytes data;
  MemberStorage storage = MemberStorage::kRaw;
  uint8_t method = 0x02;  // TComp method for compressed sectors
  bool encrypted = false;
  bool keyAdjusted = false;   // flag 0x00020000
  bool checksums = false;     // sector checksum table (Adler-32 of stored sectors, decrypted)
  bool shortTable = false;    // n + 1 entries, no checksums
  uint32_t extraFlags = 0;    // added to the entry's flags (e.g. a deletion marker)
  int64_t declaredSize = -1;  // member size recorded in the entry; -1: the data's size
};

struct FixtureOptions {
  uint16_t version = 1;
  uint16_t sectorShift = 3;     // 4096-byte sectors
  uint32_t hashEntries = 16;    // power of two; doubled until above the member count
  bool compressTables = false;  // hash and block tables zlib-compressed
  bool hiBlock = false;         // a hi-block table (all words 0 unless set)
  uint16_t hiWordOfFirst = 0;   // hi-block word of the first member
  bool hetBet = false;          // version 3: HET and BET tables
  bool compressHetBet = false;
  bool tableDigests = false;      // version 3: raw chunk size and table MD5s
  uint32_t rawChunkSize = 16384;  // with tableDigests: each member's stored
                                  // bytes are followed by one MD5 per chunk
  uint32_t prefixBytes = 0;       // host bytes before the archive (or user data)
  bool userData = false;          // a user-data record in front of the header
  uint32_t userDataSize = 64;
};

// Where the builder put things, as archive offsets.
struct FixtureLayout {
  uint64_t base = 0;
  uint64_t headerSize = 0;
  uint64_t hashTableOffset = 0, hashTableStored = 0;
  uint64_t blockTableOffset = 0, blockTableStored = 0;
  uint64_t hiBlockOffset = 0;
  uint64_t hetOffset = 0, hetStored = 0;
  uint64_t betOffset = 0, betStored = 0;
  std::vector<uint64_t> memberOffsets;
  std::vector<uint64_t> memberStored;
  std::vector<uint32_t> memberFlags;
};

class TvkFixtureBuilder {
 public:
  explicit TvkFixtureBuilder(FixtureOptions options = {}) : options_(options) {}
  TvkFixtureBuilder& Add(FixtureMember member);
  // The whole host file.
  Bytes Build(FixtureLayout* layout = nullptr) const;

  // The builder's own name hash and cipher.
  static uint32_t Hash(const std::string& name, uint32_t type);
  static void Encrypt(uint8_t* data, size_t length, uint32_t key);
  static uint32_t KeyOf(const FixtureMember& member, uint64_t offset, uint32_t flags,
                        uint64_t base);

 private:
  // The tables of the archive as stored.
  struct StoredTables {
    uint32_t hashEntries = 0;
    Bytes hash, block, hiBlock, het, bet;
  };
  Bytes BuildMember(const FixtureMember& member, uint64_t offset, uint32_t* flags,
                    uint64_t base) const;
  // The steps of Build: the bytes before the archive (prefix and user
  // data), the members placed behind the header (with their MD5 tables),
  // the classic tables' plain bytes, HET and BET, the classic tables stored,
  // and the header over all of them.
  Bytes HostPrefix() const;
  void AppendMembers(Bytes* archive, FixtureLayout* layout, std::vector<uint32_t>* flags) const;
  Bytes BlockTable(const FixtureLayout& layout, const std::vector<uint32_t>& flags) const;
  Bytes HashTable(uint32_t hashEntries) const;
  void AppendHetBet(Bytes* archive, FixtureLayout* layout, const std::vector<uint32_t>& flags,
                    StoredTables* tables) const;
  void AppendClassicTables(Bytes* archive, FixtureLayout* layout, StoredTables* tables) const;
  void WriteHeader(const FixtureLayout& layout, const StoredTables& tables, Bytes* archive) const;
  FixtureOptions options_;
  std::vector<FixtureMember> members_;
};

// The bytes of special members: a listfile with every name followed by
// `lineEnd`, and an "(attributes)" member with the arrays whose flags are
// set (CRC-32 0x1, FILETIME 0x2, MD5 0x4, delta bits 0x8), one element per
// entry of the vectors given.
Bytes ListfileBytes(const std::vector<std::string>& names, const std::string& lineEnd = "\r\n");
struct FixtureAttributes {
  uint32_t version = 100;
  uint32_t flags = 0;
  std::vector<uint32_t> crc32s;
  std::vector<uint64_t> fileTimes;
  std::vector<Bytes> md5s;       // 16 bytes each
  std::vector<bool> deltaFlags;  // one per entry; the last entry's bit is not stored
};
Bytes AttributesBytes(const FixtureAttributes& attributes);

// Helpers for fixtures.
Bytes PatternBytes(size_t n, uint32_t seed);
// `n` bytes from a xorshift generator: data that does not compress.
Bytes NoiseBytes(size_t n, uint32_t seed);
// A member holding `data`, stored as `storage`.
FixtureMember DataMember(const std::string& name, Bytes data,
                         MemberStorage storage = MemberStorage::kRaw);
void Put32(Bytes& b, size_t at, uint32_t v);
void Put16(Bytes& b, size_t at, uint16_t v);
void Put64(Bytes& b, size_t at, uint64_t v);
uint32_t Get32(const Bytes& b, size_t at);

}  // namespace ArchiveTest
