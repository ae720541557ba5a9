/*
 * Builds whole archive images in memory from a list of members and a set of options. Build writes
 * the parts in file order: prefix, room for the header, members, the optional HET and BET tables,
 * the classic tables, and at the end the header's contents. FixtureLayout collects offsets and
 * sizes and StoredTables the table bytes as they are stored, so each step depends on the ones
 * before it. Offsets count from the archive header, not from the start of the host file.
 * Compression comes before encryption throughout.
 */
#include "archive/tests/tvk_fixture_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "archive/compression/tcomp.h"
#include "archive/format/tvk_constants.h"
#include "archive/tests/dcl_test_encoder.h"
#include "core/hash/lookup3.h"
#include "core/hash/md5.h"
#include "core/util/little_endian.h"

namespace ArchiveTest {
namespace {

using namespace System_TFile;

// Bits of the flags word in a block record. BuildMember picks them from the member's storage, and
// KeyOf reads kAdjusted.
constexpr uint32_t kExists = 0x80000000, kSingle = 0x01000000, kEncrypted = 0x00010000,
                   kAdjusted = 0x00020000;
constexpr uint32_t kTComp = 0x00000200, kDcl = 0x00000100;

void Md5(uint8_t out[16], const uint8_t* data, size_t n) {
  Korvath::Hash::MD5::Digest(out, data, n);
}

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

Bytes TCompress(const Bytes& in, uint8_t method) {
  Bytes out(in.size() + 1);
  // The size goes in as the room in the buffer and comes back as the length to keep.
  uint32_t size = static_cast<uint32_t>(out.size());
  System_TComp::CompressionCandidate c = {method, 0};
  System_TComp::Compress(out.data(), &size, nullptr, in.data(), static_cast<uint32_t>(in.size()), 1,
                         &c);
  out.resize(size);
  return out;
}

// Emits a copy of length 4 at distance 8 where the next four bytes repeat those eight back, and a
// literal elsewhere. "abcdefghabcd" gives eight literals and one copy.
Bytes DclLiterals(const Bytes& in) {
  std::vector<DclToken> tokens;
  for (size_t i = 0; i < in.size(); ++i) {
    // A copy now and then, so that decoding exercises both kinds.
    if (i >= 8 && i + 4 <= in.size() && std::memcmp(&in[i], &in[i - 8], 4) == 0) {
      tokens.push_back(Copy(4, 8));
      // Together with the loop's own step this skips the four copied bytes.
      i += 3;
      continue;
    }
    tokens.push_back(Literal(in[i]));
  }
  return DclEncode(tokens, true, 6);
}

// HET hash as the format defines it: lower case, '\', lookup3.
uint64_t HetHash(const std::string& name) {
  // The name is cut to 259 characters before folding. The folding goes to lower case, while
  // TvkFixtureBuilder::Hash folds to upper case.
  std::string folded;
  for (char c : name.substr(0, 259))
    folded.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c == '/' ? '\\' : c);
  return Korvath::Hash::Lookup3Hash64(folded.data(), folded.size());
}

// Packs numbers of any bit width, lowest bit first, across byte borders. Write(6, 3, 5) sets bit 6
// of the first byte, clears bit 7 and sets bit 0 of the second byte. Zero bits are cleared
// explicitly because a buffer may start out filled with 0xFF. The buffer must already be large
// enough.
struct BitWriter {
  Bytes bits;
  void Write(uint64_t position, uint32_t width, uint64_t value) {
    for (uint32_t i = 0; i < width; ++i) {
      uint64_t p = position + i;
      if ((value >> i) & 1)
        bits[p / 8] |= uint8_t(1u << (p % 8));
      else
        bits[p / 8] &= uint8_t(~(1u << (p % 8)));
    }
  }
};

// Bits needed to hold v: 0 gives 0, 5 gives 3, 256 gives 9.
uint32_t BitLen(uint64_t v) {
  uint32_t n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// The 12-byte head stays plain and carries the size before compression; only the body is
// encrypted. A reader therefore decrypts first and then unpacks.
Bytes ExtTable(uint32_t magic, const Bytes& data, uint32_t key, bool compress) {
  Bytes body = compress ? TCompress(data, 0x02) : data;
  TvkFixtureBuilder::Encrypt(body.data(), body.size(), key);
  Bytes out(12);
  Put32(out, 0, magic);
  Put32(out, 4, 1);
  Put32(out, 8, static_cast<uint32_t>(data.size()));
  Append(out, body);
  return out;
}

}  // namespace

// These helpers write little-endian into existing bytes and do not grow the buffer, so callers
// resize first.
void Put32(Bytes& b, size_t at, uint32_t v) { Korvath::Util::StoreLe32(&b[at], v); }
void Put16(Bytes& b, size_t at, uint16_t v) { Korvath::Util::StoreLe16(&b[at], v); }
void Put64(Bytes& b, size_t at, uint64_t v) { Korvath::Util::StoreLe64(&b[at], v); }
uint32_t Get32(const Bytes& b, size_t at) { return Korvath::Util::LoadLe32(&b[at]); }

// Repeatable for a given seed. Blocks of 64 bytes alternate in fives: bytes 0 to 63 are zero, 64
// to 319 text, 320 to 383 zero again. The letter comes from the upper half of x because the low
// bits of such a generator repeat quickly.
Bytes PatternBytes(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Text-like with zero runs: compresses, but not to nothing.
    b[i] = (i / 64) % 5 == 0 ? 0 : static_cast<uint8_t>("abcdefgh ijk\r\n"[(x >> 16) % 14]);
  }
  return b;
}

Bytes NoiseBytes(size_t n, uint32_t seed) {
  Bytes b(n);
  // This generator would stay at zero forever from a zero state, so the lowest bit is forced on.
  // Seeds 2 and 3 therefore give the same bytes.
  uint32_t x = seed | 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<uint8_t>(x >> 8);
  }
  return b;
}

FixtureMember DataMember(const std::string& name, Bytes data, MemberStorage storage) {
  FixtureMember m;
  m.name = name;
  m.data = std::move(data);
  m.storage = storage;
  return m;
}

// The type selects a row of the crypt table, so one name yields independent values: 0 for the hash
// slot, 1 and 2 for the check words in the entry, 3 for the encryption key. Case and slash
// direction do not matter: "a/b" and "A\B" hash alike.
uint32_t TvkFixtureBuilder::Hash(const std::string& name, uint32_t type) {
  uint32_t s1 = kHashSeed1, s2 = kHashSeed2;
  for (unsigned char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    if (c == '/') c = '\\';
    s1 = (s2 + s1) ^ kCryptTable[type][c];
    s2 = s2 * kMixMultiplier + c + s1 + kMixAddend;
  }
  return s1;
}

// Works in place on whole 32-bit words; the last one to three bytes stay plain, so of 10 bytes 8
// are encrypted. The plain word feeds the running state, so a decoder must feed back the word it
// has just decrypted.
void TvkFixtureBuilder::Encrypt(uint8_t* data, size_t length, uint32_t key) {
  uint32_t acc = kCipherSeed;
  for (size_t i = 0; i + 4 <= length; i += 4) {
    const uint32_t plain = Korvath::Util::LoadLe32(data + i);
    acc += kCryptTable[kCipherRow][key & 0xFF];
    Korvath::Util::StoreLe32(data + i, plain ^ (key + acc));
    key = (key >> 11) | ((~key << 21) + kKeyUpdateAddend);
    acc = acc * kMixMultiplier + plain + kMixAddend;
  }
}

// The folder is dropped, so "dir\a.txt" and "a.txt" share a base key. With kAdjusted the key also
// depends on the member's offset and on its data size, so the member has to be encrypted for the
// place where it will be stored.
uint32_t TvkFixtureBuilder::KeyOf(const FixtureMember& member, uint64_t offset, uint32_t flags,
                                  uint64_t base) {
  std::string file = member.name;
  size_t cut = file.find_last_of("/\\");
  if (cut != std::string::npos) file = file.substr(cut + 1);
  uint32_t key = Hash(file, 3);
  if (flags & kAdjusted)
    key = (key + uint32_t(offset) - uint32_t(base)) ^ uint32_t(member.data.size());
  return key;
}

namespace {
// A negative declaredSize means the real data size. Any other value replaces it in the tables
// without touching the stored bytes.
uint64_t MemberSize(const FixtureMember& m) {
  return m.declaredSize >= 0 ? uint64_t(m.declaredSize) : m.data.size();
}
}  // namespace

// The line end follows each name, the last one included.
Bytes ListfileBytes(const std::vector<std::string>& names, const std::string& lineEnd) {
  Bytes out;
  for (const std::string& name : names) {
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), lineEnd.begin(), lineEnd.end());
  }
  return out;
}

// The arrays follow the 8-byte head in a fixed order, each present when its flag bit is set. Their
// lengths are written as given, so the caller must supply one entry per member in block order.
Bytes AttributesBytes(const FixtureAttributes& a) {
  Bytes out(8);
  Put32(out, 0, a.version);
  Put32(out, 4, a.flags);
  if (a.flags & 0x1)
    for (uint32_t v : a.crc32s) {
      out.resize(out.size() + 4);
      Put32(out, out.size() - 4, v);
    }
  if (a.flags & 0x2)
    for (uint64_t v : a.fileTimes) {
      out.resize(out.size() + 8);
      Put64(out, out.size() - 8, v);
    }
  if (a.flags & 0x4)
    for (const Bytes& d : a.md5s) out.insert(out.end(), d.begin(), d.end());
  if (a.flags & 0x8) {
    const size_t n = a.deltaFlags.size();
    // The bits cover all entries but the last, highest bit first. Ten entries make nine bits in
    // two bytes, and entry 8 lands on 0x80 of the second byte.
    Bytes bits(n > 0 ? (n - 1 + 7) / 8 : 0, 0);
    for (size_t i = 0; i + 1 < n; ++i)
      if (a.deltaFlags[i]) bits[i / 8] |= uint8_t(0x80 >> (i % 8));
    out.insert(out.end(), bits.begin(), bits.end());
  }
  return out;
}

// The order of the calls fixes each member's block index and its place in the image.
TvkFixtureBuilder& TvkFixtureBuilder::Add(FixtureMember member) {
  members_.push_back(std::move(member));
  return *this;
}

// Returns the member's bytes as they lie in the archive and sets *flags to match. Raw and
// single-unit members are one block; the others become an offset table, the sectors and an
// optional checksum block. The offset must be the final one, since an adjusted key depends on it.
Bytes TvkFixtureBuilder::BuildMember(const FixtureMember& m, uint64_t offset, uint32_t* flags,
                                     uint64_t base) const {
  uint32_t f = kExists;
  if (m.encrypted) f |= kEncrypted;
  if (m.keyAdjusted) f |= kEncrypted | kAdjusted;
  if (m.storage == MemberStorage::kRaw) {
    *flags = f;
    Bytes out = m.data;
    if (m.encrypted || m.keyAdjusted) {
      // A raw encrypted member is read as one sector-less unit.
      f |= kSingle;
      *flags = f;
      Encrypt(out.data(), out.size(), KeyOf(m, offset, f, base));
    }
    return out;
  }
  if (m.storage == MemberStorage::kSingleUnit) {
    f |= kSingle | kTComp;
    *flags = f;
    Bytes out = TCompress(m.data, m.method);
    if (m.encrypted || m.keyAdjusted) Encrypt(out.data(), out.size(), KeyOf(m, offset, f, base));
    return out;
  }
  f |= m.storage == MemberStorage::kSectoredDcl ? kDcl : kTComp;
  *flags = f;
  const uint32_t sectorSize = 512u << options_.sectorShift;
  // Rounds up: 10000 bytes in sectors of 4096 make 3 sectors. The full table then has 5 entries,
  // so the first sector starts at offset 20.
  const uint32_t n = static_cast<uint32_t>((m.data.size() + sectorSize - 1) / sectorSize);
  const uint32_t entries = m.shortTable ? n + 1 : n + 2;
  const uint32_t key = KeyOf(m, offset, f, base);
  std::vector<uint32_t> table(entries);
  Bytes sectors;
  std::vector<uint32_t> checksums;
  for (uint32_t i = 0; i < n; ++i) {
    Bytes plain(m.data.begin() + size_t(i) * sectorSize,
                m.data.begin() + std::min<size_t>(m.data.size(), size_t(i + 1) * sectorSize));
    Bytes stored =
        m.storage == MemberStorage::kSectoredDcl ? DclLiterals(plain) : TCompress(plain, m.method);
    // A sector that does not shrink is kept plain, and its stored length then equals its plain
    // length.
    if (stored.size() >= plain.size()) stored = plain;
    // The checksum covers the sector as decrypted, as the reader checks it.
    uLong adler = adler32(0, stored.data(), static_cast<uInt>(stored.size()));
    // A sum of 0 is replaced so that it does not appear in the table. With the start value 0 used
    // here, a stored sector of zero bytes would give it.
    checksums.push_back(adler ? static_cast<uint32_t>(adler) : 0xFFFFFFFF);
    // Each sector has its own key, the member key plus the sector's number.
    if (m.encrypted || m.keyAdjusted) Encrypt(stored.data(), stored.size(), key + i);
    // Offsets count from the start of the member and so include the table. A sector's length is
    // the difference between its entry and the next.
    table[i] = static_cast<uint32_t>(4 * entries + sectors.size());
    Append(sectors, stored);
  }
  table[n] = static_cast<uint32_t>(4 * entries + sectors.size());
  if (!m.shortTable) {
    // The last entry marks the end of the checksum block; equal to the one before, it says there
    // is none.
    table[n + 1] = table[n];
    if (m.checksums && n > 0) {
      Bytes raw(4 * n);
      std::memcpy(raw.data(), checksums.data(), raw.size());
      Bytes packed = TCompress(raw, 0x20);
      // The checksum block is appended unencrypted, even in an encrypted member.
      Append(sectors, packed);
      table[n + 1] = table[n] + static_cast<uint32_t>(packed.size());
    }
  }
  Bytes out(4 * entries);
  std::memcpy(out.data(), table.data(), out.size());
  // The table uses the key just below that of sector 0. It is encrypted here, after the last
  // offset is known.
  if (m.encrypted || m.keyAdjusted) Encrypt(out.data(), out.size(), key - 1);
  Append(out, sectors);
  return out;
}

// The size of the result becomes the archive's base. The user data record's last word leads from
// the record to the archive header: 500 bytes of user data give 512.
Bytes TvkFixtureBuilder::HostPrefix() const {
  const FixtureOptions& o = options_;
  Bytes host(o.prefixBytes, 0xA5);
  if (o.userData) {
    Bytes record(12);
    Put32(record, 0, 0x1B4B5654);
    Put32(record, 4, o.userDataSize);
    Put32(record, 8, 12 + o.userDataSize);
    Append(host, record);
    host.resize(host.size() + o.userDataSize, 0x11);
  }
  return host;
}

void TvkFixtureBuilder::AppendMembers(Bytes* archive, FixtureLayout* layout,
                                      std::vector<uint32_t>* flags) const {
  const FixtureOptions& o = options_;
  for (const FixtureMember& m : members_) {
    uint32_t f = 0;
    uint64_t offset = archive->size();
    Bytes stored = BuildMember(m, offset, &f, layout->base);
    // The extra flags are added after encoding, so they show up in the tables but do not change
    // how the bytes were stored.
    f |= m.extraFlags;
    layout->memberOffsets.push_back(offset);
    // The stored size is taken before the digests are added, so it leaves them out.
    layout->memberStored.push_back(stored.size());
    layout->memberFlags.push_back(f);
    flags->push_back(f);
    Append(*archive, stored);
    if (o.tableDigests && o.version >= 3) {
      // The member's MD5 table: one digest per started chunk of its stored
      // bytes, right behind them.
      for (size_t at = 0; at < stored.size(); at += o.rawChunkSize) {
        uint8_t digest[16];
        // The last digest covers the rest: 40000 stored bytes in chunks of 16384 get three, the
        // third over 7232 bytes. rawChunkSize must not be zero, as it is the loop's step.
        Md5(digest, stored.data() + at, std::min<size_t>(o.rawChunkSize, stored.size() - at));
        archive->insert(archive->end(), digest, digest + 16);
      }
    }
  }
}

Bytes TvkFixtureBuilder::BlockTable(const FixtureLayout& layout,
                                    const std::vector<uint32_t>& flags) const {
  const FixtureOptions& o = options_;
  const uint32_t count = static_cast<uint32_t>(members_.size());
  Bytes blockTable(16 * count);
  for (uint32_t i = 0; i < count; ++i) {
    // The record has room for the low 32 bits. The high word of the first member reaches the image
    // through the table AppendClassicTables writes for hiBlock.
    uint64_t offset =
        layout.memberOffsets[i] + (i == 0 && o.hiBlock ? uint64_t(o.hiWordOfFirst) << 32 : 0);
    Put32(blockTable, 16 * i, static_cast<uint32_t>(offset));
    Put32(blockTable, 16 * i + 4, static_cast<uint32_t>(layout.memberStored[i]));
    Put32(blockTable, 16 * i + 8, static_cast<uint32_t>(MemberSize(members_[i])));
    Put32(blockTable, 16 * i + 12, flags[i]);
  }
  return blockTable;
}

// An entry whose last word is 0xFFFFFFFF is free, hence the fill. hashEntries must be a power of
// two for the mask to work and larger than the member count, so that the search for a free slot
// ends.
Bytes TvkFixtureBuilder::HashTable(uint32_t hashEntries) const {
  const uint32_t count = static_cast<uint32_t>(members_.size());
  Bytes hashTable(16 * hashEntries, 0xFF);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t slot = Hash(members_[i].name, 0) & (hashEntries - 1);
    while (Get32(hashTable, 16 * slot + 12) != 0xFFFFFFFF) slot = (slot + 1) % hashEntries;
    Put32(hashTable, 16 * slot, Hash(members_[i].name, 1));
    Put32(hashTable, 16 * slot + 4, Hash(members_[i].name, 2));
    Put32(hashTable, 16 * slot + 8, 0);
    Put32(hashTable, 16 * slot + 12, i);
  }
  return hashTable;
}

void TvkFixtureBuilder::AppendHetBet(Bytes* archive, FixtureLayout* layout,
                                     const std::vector<uint32_t>& flags,
                                     StoredTables* tables) const {
  const FixtureOptions& o = options_;
  const uint32_t count = static_cast<uint32_t>(members_.size());
  // The first pass finds the largest value of each field and the distinct flags. The fields are
  // then packed in as few bits as the largest value needs: a largest offset of 5000 takes 13 bits.
  uint64_t maxOffset = 0, maxSize = 0, maxStored = 0;
  std::vector<uint32_t> flagValues;
  std::map<uint32_t, uint32_t> flagIndex;
  for (uint32_t i = 0; i < count; ++i) {
    maxOffset = std::max<uint64_t>(maxOffset, layout->memberOffsets[i]);
    maxSize = std::max<uint64_t>(maxSize, MemberSize(members_[i]));
    maxStored = std::max<uint64_t>(maxStored, layout->memberStored[i]);
    if (!flagIndex.count(flags[i])) {
      flagIndex[flags[i]] = static_cast<uint32_t>(flagValues.size());
      flagValues.push_back(flags[i]);
    }
  }
  // With one distinct flags value the flag index takes no bits, since it is 0 for each member.
  uint32_t w[5] = {BitLen(maxOffset), BitLen(maxSize), BitLen(maxStored),
                   flagValues.size() >= 2 ? BitLen(flagValues.size()) : 0, 0};
  uint32_t entryWidth = w[0] + w[1] + w[2] + w[3];
  const uint32_t hashWidth = 56;
  BitWriter entries{Bytes((uint64_t(count) * entryWidth + 7) / 8)};
  BitWriter hashes{Bytes((uint64_t(count) * hashWidth + 7) / 8)};
  // At least as many slots as members, e.g. 4 for 3, so each member finds one. With no members the
  // loop that divides by slots does not run.
  const uint32_t slots = count * 100 / 75;
  const uint32_t indexWidth = BitLen(count);
  Bytes nameBytes(slots, 0);
  // Unused slots stay all ones, which is no valid index: with 3 members the width is 2 bits, and 3
  // lies past the last index, 2.
  BitWriter index{Bytes((uint64_t(slots) * indexWidth + 7) / 8, 0xFF)};
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t at = uint64_t(i) * entryWidth;
    entries.Write(at, w[0], layout->memberOffsets[i]);
    entries.Write(at + w[0], w[1], MemberSize(members_[i]));
    entries.Write(at + w[0] + w[1], w[2], layout->memberStored[i]);
    entries.Write(at + w[0] + w[1] + w[2], w[3], flagIndex[flags[i]]);
    // The top bit keeps the name byte below from being 0, the mark of a free slot.
    uint64_t v = HetHash(members_[i].name) | (1ull << 63);
    uint32_t slot = static_cast<uint32_t>(v % slots);
    while (nameBytes[slot]) slot = (slot + 1) % slots;
    nameBytes[slot] = static_cast<uint8_t>(v >> 56);
    index.Write(uint64_t(slot) * indexWidth, indexWidth, i);
    // The name byte in HET and these 56 bits in BET together make up the full hash.
    hashes.Write(uint64_t(i) * hashWidth, hashWidth, v & ((1ull << 56) - 1));
  }
  Bytes betData(76);
  Put32(betData, 4, count);
  Put32(betData, 8, 0);
  uint32_t at = 0;
  Put32(betData, 12, entryWidth);
  for (int i = 0; i < 5; ++i) {
    // Each field's start within an entry is the sum of the widths before it: widths 13, 12, 11, 2
    // and 0 start at bits 0, 13, 25, 36 and 38.
    Put32(betData, 16 + 4 * i, at);
    Put32(betData, 36 + 4 * i, w[i]);
    at += w[i];
  }
  Put32(betData, 56, hashWidth);
  Put32(betData, 60, 0);
  Put32(betData, 64, hashWidth);
  Put32(betData, 68, static_cast<uint32_t>(hashes.bits.size()));
  Put32(betData, 72, static_cast<uint32_t>(flagValues.size()));
  for (uint32_t v : flagValues) {
    betData.resize(betData.size() + 4);
    Put32(betData, betData.size() - 4, v);
  }
  Append(betData, entries.bits);
  Append(betData, hashes.bits);
  // The first word is the size of the whole table, so it is filled in after the last append.
  Put32(betData, 0, static_cast<uint32_t>(betData.size()));
  Bytes hetData(32);
  Put32(hetData, 4, count);
  Put32(hetData, 8, slots);
  Put32(hetData, 12, 64);
  Put32(hetData, 16, indexWidth);
  Put32(hetData, 20, 0);
  Put32(hetData, 24, indexWidth);
  Put32(hetData, 28, static_cast<uint32_t>(index.bits.size()));
  Append(hetData, nameBytes);
  Append(hetData, index.bits);
  Put32(hetData, 0, static_cast<uint32_t>(hetData.size()));
  // HET shares its key with the hash table and BET with the block table.
  tables->het = ExtTable(0x1A544548, hetData, kHashTableKey, o.compressHetBet);
  tables->bet = ExtTable(0x1A544542, betData, kBlockTableKey, o.compressHetBet);
  layout->hetOffset = archive->size();
  layout->hetStored = tables->het.size();
  Append(*archive, tables->het);
  layout->betOffset = archive->size();
  layout->betStored = tables->bet.size();
  Append(*archive, tables->bet);
}

// Changes the tables in place, because WriteHeader takes their sizes and digests from the bytes as
// stored.
void TvkFixtureBuilder::AppendClassicTables(Bytes* archive, FixtureLayout* layout,
                                            StoredTables* tables) const {
  const FixtureOptions& o = options_;
  const uint32_t count = static_cast<uint32_t>(members_.size());
  Bytes& hashTable = tables->hash;
  Bytes& blockTable = tables->block;
  if (o.compressTables) {
    hashTable = TCompress(hashTable, 0x02);
    blockTable = TCompress(blockTable, 0x02);
  }
  Encrypt(hashTable.data(), hashTable.size(), kHashTableKey);
  Encrypt(blockTable.data(), blockTable.size(), kBlockTableKey);
  layout->hashTableOffset = archive->size();
  layout->hashTableStored = hashTable.size();
  Append(*archive, hashTable);
  layout->blockTableOffset = archive->size();
  layout->blockTableStored = blockTable.size();
  Append(*archive, blockTable);
  if (o.hiBlock) {
    // Two bytes per member, stored plain; only the first member's high word can differ from zero.
    tables->hiBlock.assign(2 * count, 0);
    if (count) Put16(tables->hiBlock, 0, o.hiWordOfFirst);
    layout->hiBlockOffset = archive->size();
    Append(*archive, tables->hiBlock);
  }
}

// Fills the room reserved at the front of the archive. It has to run after the last append, as it
// records the final size and the offsets and stored sizes of the tables.
void TvkFixtureBuilder::WriteHeader(const FixtureLayout& layout, const StoredTables& tables,
                                    Bytes* out) const {
  const FixtureOptions& o = options_;
  const uint32_t count = static_cast<uint32_t>(members_.size());
  Bytes& archive = *out;
  Put32(archive, 0, 0x1A4B5654);
  Put32(archive, 4, static_cast<uint32_t>(layout.headerSize));
  Put32(archive, 8, static_cast<uint32_t>(archive.size()));
  Put16(archive, 12, o.version);
  Put16(archive, 14, o.sectorShift);
  Put32(archive, 16, static_cast<uint32_t>(layout.hashTableOffset));
  Put32(archive, 20, static_cast<uint32_t>(layout.blockTableOffset));
  Put32(archive, 24, tables.hashEntries);
  Put32(archive, 28, count);
  // The offset stays 0 when no such table was written.
  if (o.version >= 1) Put64(archive, 32, layout.hiBlockOffset);
  if (o.version >= 3) {
    Put64(archive, 44, archive.size());
    Put64(archive, 52, layout.betOffset);
    Put64(archive, 60, layout.hetOffset);
    Put64(archive, 68, tables.hash.size());
    Put64(archive, 76, tables.block.size());
    Put64(archive, 84, tables.hiBlock.size());
    Put64(archive, 92, tables.het.size());
    Put64(archive, 100, tables.bet.size());
    if (o.tableDigests) {
      Put32(archive, 108, o.rawChunkSize);
      Md5(&archive[112], tables.block.data(), tables.block.size());
      Md5(&archive[128], tables.hash.data(), tables.hash.size());
      Md5(&archive[144], tables.hiBlock.data(), tables.hiBlock.size());
      Md5(&archive[160], tables.bet.data(), tables.bet.size());
      Md5(&archive[176], tables.het.data(), tables.het.size());
    }
    // Covers the first 192 bytes, so it is computed after the other fields. The digest itself lies
    // right behind them and ends at the header's 208 bytes.
    Md5(&archive[192], archive.data(), 192);
  }
}

Bytes TvkFixtureBuilder::Build(FixtureLayout* layoutOut) const {
  FixtureLayout layout;
  const FixtureOptions& o = options_;
  Bytes host = HostPrefix();
  layout.base = host.size();
  const uint32_t headerSize = o.version == 0  ? 32
                              : o.version < 3 ? (o.version == 2 ? 68 : 44)
                                              : 208;
  layout.headerSize = headerSize;
  // The header's full size is reserved first so that the offsets of members and tables are final
  // when they are taken.
  Bytes archive(headerSize, 0);
  std::vector<uint32_t> flags;
  AppendMembers(&archive, &layout, &flags);

  // Block records and hash entries.
  StoredTables tables;
  const uint32_t count = static_cast<uint32_t>(members_.size());
  tables.block = BlockTable(layout, flags);
  // Doubles until at least one slot stays free: 4 entries with 4 members become 8. The option
  // itself must be a power of two, which doubling preserves.
  tables.hashEntries = o.hashEntries;
  while (tables.hashEntries <= count) tables.hashEntries *= 2;
  tables.hash = HashTable(tables.hashEntries);

  // HET and BET, version 3 only, then the classic tables and the header.
  if (o.hetBet && o.version >= 3) AppendHetBet(&archive, &layout, flags, &tables);
  AppendClassicTables(&archive, &layout, &tables);
  WriteHeader(layout, tables, &archive);
  // Offsets in the layout do not include the prefix; add layout.base to find a part in the
  // returned bytes.
  Append(host, archive);
  if (layoutOut) *layoutOut = layout;
  return host;
}

}  // namespace ArchiveTest
