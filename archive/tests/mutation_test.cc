// Feeds damaged variants of built fixtures through header search, table
// decoding, HET and BET loading, sector table checks and every decompressor.
// Nothing may crash, hang or write outside the buffer it was given. A
// structure-aware group changes one decoded field and codes the archive
// again around it; its members must read alike whole and in pieces.
//
// The loop is seeded and reproducible. ARCHIVE_MUTATION_ITERATIONS sets the
// inputs per group (default 1500, small enough for every test run) and
// ARCHIVE_MUTATION_SEED the seed; the count tried is printed. A large run:
//   ARCHIVE_MUTATION_ITERATIONS=100000 ./test.sh -R '^Mutation[.]'
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/api/enumerator.h"
#include "archive/api/tfile.h"
#include "archive/compression/coders.h"
#include "archive/compression/tcomp.h"
#include "archive/format/het_bet.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"
#include "archive/format/tvk_header.h"
#include "archive/io/delta_layer.h"
#include "archive/patch/patch_format.h"
#include "archive/special/listfile.h"
#include "archive/tests/dcl_test_encoder.h"
#include "archive/tests/fixture_reader.h"
#include "archive/tests/patch_builder.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "archive/write/member_slots.h"
#include "core/hash/md5.h"
#include "core/util/little_endian.h"

namespace ArchiveTest {
namespace {

using namespace System_TFile;

// An unset or empty variable gives the fallback. Text that does not start with a decimal number
// reads as 0, which as an iteration count leaves the damage loops with nothing to do.
uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoull(text, nullptr, 10);
}

uint64_t Iterations() { return EnvNumber("ARCHIVE_MUTATION_ITERATIONS", 1500); }
// Cut to 32 bits, so 4294967297 is the same seed as 1. The tests add small numbers to it, which
// gives most of them a sequence of their own.
uint32_t Seed() { return static_cast<uint32_t>(EnvNumber("ARCHIVE_MUTATION_SEED", 20261218)); }

// Makes every random choice from one generator, so a seed replays a whole run. An added, removed
// or reordered draw changes all inputs after it, and an input number from a failure then means
// another input.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}
  // A number from 0 to n - 1. For n = 0 it returns 0 without a draw, which also avoids a division
  // by zero.
  uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }
  // One time in four a fully random word, otherwise a value at a border where size checks tend to
  // differ: small counts, powers of two, the sign bit, and the buffer's size with its neighbours.
  // For size 0 the last of these wraps to 0xFFFFFFFF.
  uint32_t Interesting(size_t size) {
    const uint32_t values[] = {0,
                               1,
                               2,
                               3,
                               4,
                               0x7F,
                               0x80,
                               0xFF,
                               0x100,
                               0x1FF,
                               0x200,
                               0xFFFF,
                               0x10000,
                               0x7FFFFFFF,
                               0x80000000,
                               0xFFFFFFFE,
                               0xFFFFFFFF,
                               uint32_t(size),
                               uint32_t(size + 1),
                               uint32_t(size - 1),
                               0x1000000,
                               0x10000000};
    return Below(4) == 0 ? static_cast<uint32_t>(rng_())
                         : values[Below(sizeof values / sizeof values[0])];
  }
  // One random change anywhere in `b`, or only inside [from, to).
  void Damage(Bytes& b, size_t from = 0, size_t to = SIZE_MAX) {
    if (to > b.size()) to = b.size();
    // Earlier changes may have shortened the buffer below the window, which then falls back to the
    // start. For the window 500 to 600, 550 bytes leave 500 to 550, but 400 bytes leave 0 to 400.
    if (from >= to) from = 0;
    if (b.empty()) {
      b.push_back(static_cast<uint8_t>(rng_()));
      return;
    }
    // Only the starting point is held inside the window. A cut, an insertion or an erasure there
    // also moves or removes what lies behind it, and the last kind of change works at the end of
    // the buffer.
    size_t at = from + Below(static_cast<uint32_t>(to - from));
    switch (Below(7)) {
      case 0:
        b[at] ^= uint8_t(1u << Below(8));
        break;
      case 1:
        b[at] = static_cast<uint8_t>(rng_());
        break;
      case 2:
        // The word is written at the multiple of 4 at or below the chosen byte, where table fields
        // lie: byte 6 changes bytes 4 to 7. Within the last three bytes nothing is changed.
        if (at + 4 <= b.size()) {
          uint32_t v = Interesting(b.size());
          std::memcpy(&b[at & ~size_t(3)], &v, std::min<size_t>(4, b.size() - (at & ~size_t(3))));
        }
        break;
      case 3:
        // May leave the buffer empty, and the next call then starts it again with one byte.
        b.resize(at);
        break;
      case 4:
        // Inserts 1 to 16 copies of one byte, so everything behind them shifts while the offsets
        // in the header and tables stay as they were.
        b.insert(b.begin() + at, Below(16) + 1, static_cast<uint8_t>(rng_()));
        break;
      case 5:
        // Removes 1 to 16 bytes, or fewer at the end of the buffer.
        b.erase(b.begin() + at, b.begin() + std::min(b.size(), at + Below(16) + 1));
        break;
      case 6:
        b.resize(b.size() + Below(600), static_cast<uint8_t>(rng_()));
        break;
    }
  }
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

// An undamaged archive with the positions of its parts. Tests copy `host` before changing it, and
// `layout` goes on describing the undamaged bytes. Its offsets count from `layout.base`, and
// `names` follows the order in which the members were added.
struct Fixture {
  Bytes host;
  FixtureLayout layout;
  FixtureOptions options;
  std::vector<std::string> names;
};

Fixture Make(FixtureOptions options, std::vector<FixtureMember> members) {
  Fixture f;
  f.options = options;
  TvkFixtureBuilder builder(options);
  for (auto& m : members) {
    f.names.push_back(m.name);
    builder.Add(m);
  }
  f.host = builder.Build(&f.layout);
  return f;
}

// The size also seeds the pattern, so two members of equal size hold the same bytes.
FixtureMember Member(const char* name, size_t size, MemberStorage storage, uint8_t method = 0x02,
                     bool encrypted = false, bool checksums = false) {
  FixtureMember m;
  m.name = name;
  m.data = PatternBytes(size, static_cast<uint32_t>(size));
  m.storage = storage;
  m.method = method;
  m.encrypted = encrypted;
  m.checksums = checksums;
  return m;
}

// Covers the combinations of format version, table form, storage, encryption and checksums that
// lead to different reading code. Sets copied from an earlier one keep its options unless they are
// reset, so a change to `v1` or `v3` reaches the sets built from it.
std::vector<Fixture> Fixtures() {
  std::vector<Fixture> all;
  FixtureOptions v1;
  v1.sectorShift = 0;  // 512-byte sectors: many sectors from small members
  all.push_back(Make(v1, {Member("a.txt", 300, MemberStorage::kRaw),
                          Member("dir\\b.bin", 3000, MemberStorage::kSectored, 0x02, false, true),
                          Member("c.bin", 2000, MemberStorage::kSectored, 0x22, true, true),
                          Member("d.bin", 1500, MemberStorage::kSingleUnit, 0x20)}));
  FixtureOptions packed = v1;
  packed.compressTables = true;
  packed.hiBlock = true;
  packed.prefixBytes = 512;
  all.push_back(Make(packed, {Member("e.bin", 1800, MemberStorage::kSectored, 0x10, false, true),
                              Member("f.bin", 1200, MemberStorage::kSectored, 0x12),
                              Member("g.bin", 1100, MemberStorage::kSectoredDcl, 0, true)}));
  FixtureOptions v3 = v1;
  v3.version = 3;
  v3.hetBet = true;
  v3.tableDigests = true;
  v3.userData = true;
  all.push_back(Make(v3, {Member("h.txt", 700, MemberStorage::kRaw),
                          Member("i.bin", 2500, MemberStorage::kSectored, 0x30),
                          Member("j.bin", 900, MemberStorage::kSectored, 0x20, true, true)}));
  FixtureOptions v3packed = v3;
  v3packed.compressHetBet = true;
  // Switched off again, as `v3` had them on. Without table digests the damage loop does not pick
  // the member-and-digest change for this archive.
  v3packed.tableDigests = false;
  v3packed.userData = false;
  all.push_back(Make(v3packed, {Member("k.bin", 1000, MemberStorage::kSectored, 0x02),
                                Member("l.bin", 600, MemberStorage::kSingleUnit, 0x12, true)}));
  FixtureOptions chunked = v1;
  chunked.version = 3;
  chunked.tableDigests = true;
  chunked.rawChunkSize = 256;  // several MD5 chunks per member
  // The 1300 raw bytes make six chunks of up to 256 bytes, the last one of 20.
  all.push_back(Make(chunked, {Member("o.txt", 1300, MemberStorage::kRaw),
                               Member("p.bin", 2200, MemberStorage::kSectored, 0x02, false, true),
                               Member("q.bin", 700, MemberStorage::kSingleUnit, 0x02, true)}));
  FixtureOptions v0 = v1;
  v0.version = 0;
  // The 1024 bytes fill exactly two sectors, so this member has no short last sector.
  all.push_back(Make(v0, {Member("m.bin", 1024, MemberStorage::kSectored, 0x02, true),
                          Member("n.bin", 10, MemberStorage::kRaw)}));
  return all;
}

// Changes a field of the plain header or a plain table entry, re-encrypting
// and re-digesting so that the change reaches the checks behind them.
void DamageDecoded(Mutator& m, Fixture& f, Bytes& host) {
  const size_t base = f.layout.base;
  switch (m.Below(3)) {
    case 0: {  // a header field
      size_t size = f.layout.headerSize;
      size_t at = base + (m.Below(static_cast<uint32_t>(size)) & ~3u);
      if (at + 4 > host.size()) return;
      Korvath::Util::StoreLe32(&host[at], m.Interesting(host.size()));
      break;
    }
    case 1:
    case 2: {  // a hash or block table word
      const bool hash = m.Below(2) == 0;
      const size_t offset = base + (hash ? f.layout.hashTableOffset : f.layout.blockTableOffset);
      const size_t stored = hash ? f.layout.hashTableStored : f.layout.blockTableStored;
      // A compressed table has no plain words to change in place, so it is left alone here.
      if (f.options.compressTables || offset + stored > host.size()) return;
      const uint32_t key = hash ? kHashTableKey : kBlockTableKey;
      // Decrypting, changing one word and encrypting with the same key lets a single chosen entry
      // field differ, where a change to the encrypted bytes would scramble it at random.
      DecryptData(&host[offset], stored, key);
      const uint32_t v = m.Interesting(host.size());
      Korvath::Util::StoreLe32(&host[offset + (m.Below(static_cast<uint32_t>(stored)) & ~3u)], v);
      EncryptData(&host[offset], stored, key);
      break;
    }
  }
  // The 16-byte digest at 192 covers the 192 bytes before it, hence the 208. It is made again even
  // after a table change, so header damage from an earlier round gets past the digest as well.
  if (f.options.version >= 3 && base + 208 <= host.size())
    Korvath::Hash::MD5::Digest(&host[base + 192], &host[base], 192);
}

// Changes a member's stored bytes or the MD5 table behind them.
void DamageMemberAndTable(Mutator& m, Fixture& f, Bytes& host) {
  const size_t i = m.Below(static_cast<uint32_t>(f.layout.memberOffsets.size()));
  const uint64_t stored = f.layout.memberStored[i];
  const uint64_t chunk = f.options.rawChunkSize;
  const size_t from = static_cast<size_t>(f.layout.base + f.layout.memberOffsets[i]);
  const size_t to = static_cast<size_t>(from + stored + (stored + chunk - 1) / chunk * 16);
  m.Damage(host, from, to);
}

// Gives each damaged archive to two readers, the library's own open and streams and the test-side
// reader. Whether a read succeeds is only counted, since some damage does no harm; a crash, a hang
// or an archive slot not given back is what fails.
TEST(Mutation, DamagedArchivesNeverCrash) {
  Mutator m(Seed());
  std::vector<Fixture> fixtures = Fixtures();
  // Every fixture reads whole before it is damaged.
  for (Fixture& f : fixtures) {
    LoadedArchive a;
    // Without this check a fixture that never opens would let the loop below pass while testing
    // nothing.
    ASSERT_TRUE(LoadArchive(f.host, kUseHetBet, &a));
    for (const std::string& name : f.names) {
      Bytes data;
      ASSERT_TRUE(ReadMember(a, f.host, name.c_str(), &data)) << name;
    }
  }
  const uint32_t flagChoices[] = {0, kUseHetBet, kOpenLastArchive, kOpenHeaderAtStart,
                                  kUseHetBet | kOpenLastArchive};
  const uint64_t n = Iterations();
  // Taken once before the loop. Each input is compared with this number, so a lost slot is
  // reported at the input that lost it.
  const uint32_t slotsInUse = System_TFile::ArchiveSlotsInUse();
  uint64_t tried = 0, opened = 0, read = 0, stackOpened = 0, stackRead = 0;
  for (uint64_t i = 0; i < n; ++i) {
    Fixture& f = fixtures[m.Below(static_cast<uint32_t>(fixtures.size()))];
    Bytes host = f.host;
    const uint32_t changes = 1 + m.Below(3);
    for (uint32_t c = 0; c < changes; ++c) {
      // Without digests, half of the changes go to decoded fields, a quarter to the raw header and
      // a quarter anywhere. With digests, a quarter goes to a member and its MD5 table first and
      // the rest is split the same way.
      if (f.options.tableDigests && m.Below(4) == 0)
        DamageMemberAndTable(m, f, host);
      else if (m.Below(2) == 0)
        DamageDecoded(m, f, host);
      else if (m.Below(2) == 0)
        m.Damage(host, f.layout.base, f.layout.base + f.layout.headerSize);
      else
        m.Damage(host);
    }
    ++tried;
    const uint32_t flags = flagChoices[m.Below(5)];
    // The same input through the library's open, lookup and member streams.
    bool stackOpen = false;
    stackRead += ReadAllThroughStack(host, flags | (m.Below(2) ? 0x800 : 0), f.names, &stackOpen);
    stackOpened += stackOpen;
    ASSERT_EQ(slotsInUse, System_TFile::ArchiveSlotsInUse()) << "input " << i;
    LoadedArchive a;
    // This loader succeeds once a header is found, so `opened` also counts archives whose tables
    // were reset. Their members simply fail to read.
    if (!LoadArchive(host, flags, &a)) continue;
    ++opened;
    for (const std::string& name : f.names) {
      Bytes data;
      if (ReadMember(a, host, name.c_str(), &data)) ++read;
    }
  }
  std::printf(
      "mutation: %llu damaged archives tried (seed %u): %llu opened, %llu member reads succeeded; "
      "through the stack %llu opened, %llu member reads succeeded\n",
      static_cast<unsigned long long>(tried), Seed(), static_cast<unsigned long long>(opened),
      static_cast<unsigned long long>(read), static_cast<unsigned long long>(stackOpened),
      static_cast<unsigned long long>(stackRead));
  RecordProperty("inputs", static_cast<int>(tried));
}

// Archives with a listfile and an "(attributes)" member, damaged most often
// inside those two members, through the table load, the list of known
// names, the enumerators and whole-member loads.
std::vector<Fixture> SpecialFixtures() {
  std::vector<Fixture> all;
  for (bool het : {false, true}) {
    FixtureOptions o;
    o.sectorShift = 0;
    if (het) {
      o.version = 3;
      o.hetBet = true;
    }
    std::vector<FixtureMember> members = {
        Member("d\\a.txt", 300, MemberStorage::kRaw),
        Member("d\\e\\b.bin", 1500, MemberStorage::kSectored, 0x02)};
    FixtureMember listfile;
    listfile.name = "(listfile)";
    // "junk" names no member, so the undamaged list already holds a name that cannot be resolved.
    listfile.data = ListfileBytes({"d\\a.txt", "d\\e\\b.bin", "junk"});
    // The two special members swap storage between the archives, so each of them is damaged both
    // as raw bytes and in sectors.
    listfile.storage = het ? MemberStorage::kRaw : MemberStorage::kSectored;
    members.push_back(listfile);
    FixtureAttributes a;
    a.flags = 0xF;
    // The arrays have one entry for each of the four members, in the order they are added. The
    // last entry, for the attributes member itself, is zero.
    a.crc32s = {1, 2, 3, 0};
    a.fileTimes = {4, 5, 6, 0};
    a.md5s = {Bytes(16, 1), Bytes(16, 2), Bytes(16, 3), Bytes(16, 0)};
    a.deltaFlags = {true, false, true, false};
    FixtureMember attributes;
    attributes.name = "(attributes)";
    attributes.data = AttributesBytes(a);
    attributes.storage = het ? MemberStorage::kSectored : MemberStorage::kRaw;
    members.push_back(attributes);
    all.push_back(Make(o, members));
  }
  return all;
}

// Runs a third of the usual inputs, 500 by default, because each one goes through three
// enumerations and a load of every member.
TEST(Mutation, DamagedSpecialMembersNeverCrash) {
  Mutator m(Seed() + 1);
  std::vector<Fixture> fixtures = SpecialFixtures();
  const uint64_t n = Iterations() / 3;
  const uint32_t slotsInUse = System_TFile::ArchiveSlotsInUse();
  uint64_t tried = 0, opened = 0, listed = 0, loaded = 0;
  char name[261];
  // Undamaged, every fixture opens and loads whole.
  for (Fixture& f : fixtures) {
    MemoryArchive archive;
    ASSERT_TRUE(archive.Open(f.host, (f.options.hetBet ? kUseHetBet | 0x1C0 : 0) | 0x800));
    for (const std::string& member : f.names) {
      void* buffer = nullptr;
      EXPECT_TRUE(TFileLoadFile(member.c_str(), &buffer, archive.handle(), nullptr, 1, 0))
          << member;
      TFileUnloadFile(buffer);
    }
  }
  for (uint64_t i = 0; i < n; ++i) {
    Fixture& f = fixtures[m.Below(static_cast<uint32_t>(fixtures.size()))];
    Bytes host = f.host;
    const uint32_t changes = 1 + m.Below(3);
    for (uint32_t c = 0; c < changes; ++c) {
      // Three changes in four start inside one of the two special members, at index 2 or 3.
      if (m.Below(4) != 0) {
        // Inside "(listfile)" or "(attributes)".
        const size_t k = 2 + m.Below(2);
        const size_t from = static_cast<size_t>(f.layout.base + f.layout.memberOffsets[k]);
        m.Damage(host, from, static_cast<size_t>(from + f.layout.memberStored[k]));
      } else {
        m.Damage(host);
      }
    }
    ++tried;
    {
      // The inner block destroys the archive before the slots are counted. An input that does not
      // open skips that count, but the comparison is with the number from before the loop, so a
      // slot it lost shows at the next input that opens.
      MemoryArchive archive;
      if (!archive.Open(host, (f.options.hetBet ? kUseHetBet | 0x1C0 : 0) | 0x800)) continue;
      ++opened;
      for (uint32_t flags : {0x7u, 0x17u, 0xEu}) {
        Korvath::Tavrak::Enumerator* e = nullptr;
        if (!TFileOpenArchiveEnumerator(m.Below(2) ? "d" : nullptr, flags, archive.handle(), &e))
          continue;
        // Ends the listing after 64 calls even if a damaged list goes on giving names.
        for (int guard = 0; guard < 64; ++guard) {
          const int32_t status = e->Next(name, sizeof name);
          if (status != 2 && status != 3 && status != 4) break;
          ++listed;
        }
        TFileCloseArchiveEnumerator(e);
      }
      for (const std::string& member : f.names) {
        void* buffer = nullptr;
        uint32_t size = 0;
        if (TFileLoadFile(member.c_str(), &buffer, archive.handle(), &size, 1, 0)) ++loaded;
        TFileUnloadFile(buffer);
      }
    }
    ASSERT_EQ(slotsInUse, System_TFile::ArchiveSlotsInUse()) << "input " << i;
  }
  std::printf(
      "mutation: %llu damaged special members tried: %llu opened, %llu names listed, %llu loads "
      "succeeded\n",
      static_cast<unsigned long long>(tried), static_cast<unsigned long long>(opened),
      static_cast<unsigned long long>(listed), static_cast<unsigned long long>(loaded));
  RecordProperty("inputs", static_cast<int>(tried));
}

// Output is written into a buffer followed by guard bytes; a decoder that
// writes past the capacity it was given spoils them.
constexpr size_t kGuard = 64;

// Offers the decoder exactly `expected` bytes, which may be 0. The guard bytes are checked
// whatever the decoder returned, since one that fails may already have written too far. A success
// that reports more than the capacity counts as a failure.
bool DecodeGuarded(const Bytes& in, uint32_t expected, bool* guardsIntact) {
  Bytes out(expected + kGuard, 0x5A);
  uint32_t size = expected;
  bool ok =
      System_TComp::Decompress(out.data(), &size, in.data(), static_cast<uint32_t>(in.size()));
  *guardsIntact = true;
  for (size_t i = expected; i < out.size(); ++i) *guardsIntact = *guardsIntact && out[i] == 0x5A;
  return ok && size <= expected;
}

// Damages 14 valid buffers in turn, six methods at two sizes and two DCL streams, so the default
// 1500 rounds try 21,000 inputs. A wrong decoded result is no failure here; only writes past the
// given capacity are.
TEST(Mutation, DamagedCompressedBuffersNeverCrash) {
  Mutator m(Seed() + 1);
  struct Source {
    uint8_t method;
    Bytes packed;
    uint32_t size;
  };
  std::vector<Source> sources;
  for (uint8_t method : {System_TComp::kMethodZlib, System_TComp::kMethodBzip2,
                         System_TComp::kMethodLzma, System_TComp::kMethodSparse,
                         System_TComp::kMethodSparseZlib, System_TComp::kMethodSparseBzip2}) {
    for (uint32_t size : {600u, 5000u}) {
      Bytes plain = PatternBytes(size, method);
      Bytes packed(size);
      uint32_t packedSize = size;
      System_TComp::CompressionCandidate c = {method, 0};
      ASSERT_TRUE(
          System_TComp::Compress(packed.data(), &packedSize, nullptr, plain.data(), size, 1, &c));
      // The first byte names the method. Checking it makes sure that the data was really
      // compressed as asked and that the damage below reaches the intended decoder.
      ASSERT_EQ(method, packed[0]);
      packed.resize(packedSize);
      sources.push_back({method, packed, size});
    }
  }
  for (bool coded : {false, true}) {
    std::vector<DclToken> tokens;
    // Every ninth token is a copy. The first, at i = 8, copies 13 bytes from distance 2 and so
    // overlaps its own output. Distances stay at 7 or less with 8 literals in front, so no copy
    // reaches before the start.
    for (int i = 0; i < 400; ++i)
      tokens.push_back(i % 9 == 8 ? Copy(5 + i % 30, 1 + i % 7) : Literal(uint8_t(i)));
    Bytes packed = {System_TComp::kMethodDclImplode};
    // Plain literals go with 4 dictionary bits and coded literals with 6, so two streams cover
    // both literal forms and both ends of the dictionary range.
    Bytes stream = DclEncode(tokens, coded, 4 + (coded ? 2 : 0));
    packed.insert(packed.end(), stream.begin(), stream.end());
    // The 356 literals and 44 copies of at most 34 bytes make no more than 1852 bytes, so 4000 is
    // enough. The decoder sets `size` to the true length, which becomes the expected size below.
    Bytes out(4000);
    uint32_t size = 4000;
    ASSERT_TRUE(
        System_TComp::Decompress(out.data(), &size, packed.data(), uint32_t(packed.size())));
    sources.push_back({System_TComp::kMethodDclImplode, packed, size});
  }
  const uint64_t n = Iterations();
  uint64_t tried = 0, decoded = 0;
  for (uint64_t i = 0; i < n; ++i) {
    for (const Source& s : sources) {
      Bytes in = s.packed;
      const uint32_t changes = 1 + m.Below(4);
      // Keep the method byte most of the time, so the decoder behind it runs.
      for (uint32_t c = 0; c < changes; ++c) m.Damage(in, m.Below(8) ? 1 : 0);
      uint32_t expected = s.size;
      // One time in four the capacity is wrong on purpose, from 0 up to twice the true size plus
      // 1: for 600 bytes, 0 to 1201. This tests the decoders' own limit as well as their handling
      // of bad input.
      if (m.Below(4) == 0) expected = m.Below(s.size * 2 + 2);
      bool intact = true;
      ++tried;
      if (DecodeGuarded(in, expected, &intact)) ++decoded;
      ASSERT_TRUE(intact) << "method " << int(s.method) << " input " << i;
    }
  }
  std::printf("mutation: %llu damaged compressed buffers tried (seed %u): %llu decoded\n",
              static_cast<unsigned long long>(tried), Seed() + 1,
              static_cast<unsigned long long>(decoded));
  RecordProperty("inputs", static_cast<int>(tried));
}

// Damages the decoded table data itself and hands it straight to the loaders. No decryption or
// digest stands in front, so each change reaches their size and width checks.
TEST(Mutation, DamagedHetAndBetDataNeverCrash) {
  Mutator m(Seed() + 2);
  FixtureOptions options;
  options.version = 3;
  options.hetBet = true;
  std::vector<FixtureMember> members;
  for (int i = 0; i < 12; ++i)
    members.push_back(Member(("n" + std::to_string(i)).c_str(), 100 + i * 40,
                             i % 3 ? MemberStorage::kRaw : MemberStorage::kSectored));
  Fixture f = Make(options, members);
  ArrayBuffer<uint8_t> het, bet;
  // The offsets are used directly as positions in the host, so the archive must start at byte 0:
  // options that put bytes in front of it do not fit this fixture.
  ASSERT_TRUE(DecodeExtTable(&f.host[f.layout.hetOffset], uint32_t(f.layout.hetStored), kHetMagic,
                             kHashTableKey, &het));
  ASSERT_TRUE(DecodeExtTable(&f.host[f.layout.betOffset], uint32_t(f.layout.betStored), kBetMagic,
                             kBlockTableKey, &bet));
  const Bytes hetData(het.data(), het.data() + het.size()),
      betData(bet.data(), bet.data() + bet.size());
  const uint64_t n = Iterations();
  uint64_t tried = 0, loaded = 0;
  for (uint64_t i = 0; i < n; ++i) {
    Bytes h = hetData, b = betData;
    const uint32_t changes = 1 + m.Below(3);
    for (uint32_t c = 0; c < changes; ++c) {
      // The damage starts near the front, within the first 32 to 95 bytes of the HET or the first
      // 76 to 139 of the BET, where the counts and widths lie that decide how the rest is read.
      if (m.Below(2))
        m.Damage(h, 0, 32 + m.Below(64));
      else
        m.Damage(b, 0, 76 + m.Below(64));
    }
    ++tried;
    auto loadedHet = LoadHetTable(h.data(), uint32_t(h.size()));
    auto loadedBet = LoadBetTable(b.data(), uint32_t(b.size()), kOpenBetCheckBits | kOpenBetCrc);
    // Entries are read even when the HET was refused. The limit of 64 keeps a huge damaged count
    // from taking up the run.
    if (loadedBet) {
      for (uint32_t e = 0; e < loadedBet->entryCount && e < 64; ++e) {
        BlockEntry entry;
        BetGetEntry(*loadedBet, e, &entry);
      }
    }
    if (!loadedHet || !loadedBet) continue;
    ++loaded;
    for (const std::string& name : f.names)
      HetLookup(*loadedHet, HashName64(name.c_str()), *loadedBet);
    // The insertion runs only on a pair that agrees with each other, and last, since it changes
    // the loaded tables.
    if (HetMatchesBet(*loadedHet, *loadedBet))
      HetInsert(loadedHet.get(), "new.txt", 0, loadedBet.get());
  }
  std::printf("mutation: %llu damaged HET/BET pairs tried (seed %u): %llu loaded\n",
              static_cast<unsigned long long>(tried), Seed() + 2,
              static_cast<unsigned long long>(loaded));
  RecordProperty("inputs", static_cast<int>(tried));
}

// Damaged archives opened writable: a member created, one deleted, and the
// changes written back on close; whatever comes out is read again. Nothing
// may crash or hang, and every slot is given back.
TEST(Mutation, DamagedArchivesWrittenBackNeverCrash) {
  Mutator m(Seed() + 3);
  std::vector<Fixture> fixtures = Fixtures();
  const uint64_t n = Iterations() / 5;
  const uint32_t slotsInUse = System_TFile::ArchiveSlotsInUse();
  uint64_t tried = 0, began = 0, written = 0, reopened = 0;
  const Bytes added(3000, 0x41);
  for (uint64_t i = 0; i < n; ++i) {
    Fixture& f = fixtures[m.Below(static_cast<uint32_t>(fixtures.size()))];
    Bytes host = f.host;
    // From 0 to 2 changes, so about a third of the inputs stay whole and can go all the way
    // through the write.
    const uint32_t changes = m.Below(3);
    for (uint32_t c = 0; c < changes; ++c) {
      if (m.Below(2) == 0)
        DamageDecoded(m, f, host);
      else
        m.Damage(host);
    }
    ++tried;
    Bytes result;
    {
      MemoryArchive archive;
      if (!archive.Open(host, 0x10 | 0x800)) continue;
      HTFILE file = nullptr;
      const uint32_t flags = m.Below(2) ? 0x200 : 0;
      if (TFileCreateFile("new.bin", uint32_t(added.size()), archive.handle(), flags, &file)) {
        ++began;
        TFileWriteFile(file, added.data(), uint32_t(added.size()));
        TFileCloseFile(file);
      }
      // The result is not checked, because damage may have made the member impossible to find. The
      // delete is tried even when no new member could be created.
      System_TFile::DeleteFile(archive.handle(),
                               f.names[m.Below(uint32_t(f.names.size()))].c_str());
      // The changes reach the memory block on close, so the copy is taken after it, and before the
      // end of the scope destroys the archive that gives access to the block.
      if (TFileCloseArchive(archive.handle())) ++written;
      result.assign(archive.block()->Data(), archive.block()->Data() + archive.block()->Size());
    }
    ASSERT_EQ(slotsInUse, System_TFile::ArchiveSlotsInUse()) << "input " << i;
    std::vector<std::string> names = f.names;
    names.push_back("new.bin");
    bool opened = false;
    // Opens the written bytes with and without HET and BET. The names include the new member and
    // the deleted one, so some reads are expected to fail and only the slots are checked.
    ReadAllThroughStack(result, m.Below(2) ? 0x400 | 0x800 : 0x800, names, &opened);
    reopened += opened;
    ASSERT_EQ(slotsInUse, System_TFile::ArchiveSlotsInUse()) << "input " << i;
  }
  std::printf(
      "mutation: %llu damaged archives written back (seed %u): %llu took a member, %llu written, "
      "%llu reopened\n",
      static_cast<unsigned long long>(tried), Seed() + 3, static_cast<unsigned long long>(began),
      static_cast<unsigned long long>(written), static_cast<unsigned long long>(reopened));
  // Guards against a loop in which nothing gets as far as a write. It needs some inputs: fewer
  // than 5 iterations make n = 0, and the test fails here.
  EXPECT_GT(written, 0u);
  RecordProperty("inputs", static_cast<int>(tried));
}

// A file patched twice, each level in an archive of its own: the patch
// members (header and patch data) and the plain base are damaged in place.
// A read either fails or gives the newest version, byte for byte.
TEST(Mutation, DamagedPatchMembersNeverGiveOtherBytes) {
  Mutator m(Seed() + 4);
  const char* name = "p\\file.bin";
  const Bytes v1 = RandomSource(3000, 11), v2 = EditedTarget(v1, 12), v3 = EditedTarget(v2, 13);
  // Each patch leads from one version to the next, so v3 can be made only by applying both patches
  // in order to the v1 base.
  auto patchMember = [](const Bytes& from, const Bytes& to) {
    return PatchMemberBytes(
        BuildV2Patch(Korvath::Patch::kTransformBsdiff, from, to, BuildBsdiff40(from, to)));
  };
  // Where each archive keeps its one member.
  auto layoutOf = [](const Bytes& host, FixtureLayout* layout) {
    LoadedArchive loaded;
    BlockEntry entry;
    if (!LoadArchive(host, 0, &loaded) || !FindMember(loaded, "p\\file.bin", &entry)) return false;
    layout->base = loaded.located.base;
    layout->memberOffsets = {entry.offset};
    layout->memberStored = {entry.storedSize};
    return true;
  };
  FixtureLayout layouts[3];
  const Bytes hosts[3] = {PatchLevelArchive(name, v1, v1, false),
                          PatchLevelArchive(name, patchMember(v1, v2), v2, true),
                          PatchLevelArchive(name, patchMember(v2, v3), v3, true)};
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(layoutOf(hosts[k], &layouts[k]));
  const uint64_t n = Iterations() / 3;
  const uint32_t slotsInUse = System_TFile::ArchiveSlotsInUse();
  uint64_t tried = 0, read = 0;
  for (uint64_t i = 0; i < n; ++i) {
    Bytes damaged[3] = {hosts[0], hosts[1], hosts[2]};
    const uint32_t changes = 1 + m.Below(3);
    for (uint32_t c = 0; c < changes; ++c) {
      const uint32_t which = m.Below(3);
      const FixtureLayout& l = layouts[which];
      const size_t from = size_t(l.base + l.memberOffsets[0]);
      // Most often in the patch header or the patch's own chunks.
      const size_t span = m.Below(2) ? 96 : size_t(l.memberStored[0]);
      const size_t at = from + m.Below(uint32_t(span));
      // Both changes overwrite bytes in place and no size changes. Header and tables stay whole,
      // which is why the three opens below must succeed for every input.
      if (m.Below(2) == 0) {
        damaged[which][at] ^= uint8_t(1u << m.Below(8));
      } else if (at + 4 <= from + l.memberStored[0]) {
        Korvath::Util::StoreLe32(&damaged[which][at], m.Interesting(span));
      }
    }
    ++tried;
    {
      MemoryArchive a, b, c;
      ASSERT_TRUE(a.Open(damaged[0], 0, 1));
      ASSERT_TRUE(b.Open(damaged[1], 0, 2));
      // One time in four the newest archive is opened for raw patches. The load may then give
      // something other than v3, so the comparison below is left out.
      ASSERT_TRUE(c.Open(damaged[2], m.Below(4) == 0 ? System_Tavrak::kArchiveRawPatches : 0, 3));
      void* buffer = nullptr;
      uint32_t size = 0;
      // The handle is 0, not that of one of the three archives, so the name is looked up without
      // choosing a level.
      if (TFileLoadFile(name, &buffer, 0, &size, 0, m.Below(2) ? 0x20 : 0)) {
        ++read;
        if (!(System_TFile::GetArchivePtr(false, c.handle())->flags &
              System_Tavrak::kArchiveRawPatches)) {
          // The sizes must agree before the bytes are compared, because memcmp reads `size` bytes
          // from v3.
          ASSERT_EQ(v3.size(), size) << "input " << i;
          ASSERT_EQ(0, std::memcmp(buffer, v3.data(), size)) << "input " << i;
        }
        TFileUnloadFile(buffer);
      }
    }
    ASSERT_EQ(slotsInUse, System_TFile::ArchiveSlotsInUse()) << "input " << i;
  }
  std::printf("mutation: %llu damaged patch chains tried (seed %u): %llu reads succeeded\n",
              static_cast<unsigned long long>(tried), Seed() + 4,
              static_cast<unsigned long long>(read));
  RecordProperty("inputs", static_cast<int>(tried));
}

}  // namespace
}  // namespace ArchiveTest

namespace ArchiveTest {
namespace {

// Structure-aware inputs: one decoded field of a header, a table, a sector
// table or the listfile is changed and the archive is coded again around it
// (encrypted, compressed and digested as the writer would), so that the
// change reaches the checks behind every digest. Each input must read alike
// whole and in pieces.
struct Structured {
  Fixture fixture;
  std::vector<FixtureMember> members;  // the listfile last
};

// The names are collected before the listfile is added, so the listfile does not name itself.
Structured MakeStructured(FixtureOptions options, std::vector<FixtureMember> members) {
  std::vector<std::string> names;
  for (const FixtureMember& m : members) names.push_back(m.name);
  members.push_back(DataMember("(listfile)", ListfileBytes(names), MemberStorage::kSectored));
  Structured s;
  s.members = members;
  s.fixture = Make(options, members);
  return s;
}

// The three archives have plain classic tables, compressed classic tables, and HET and BET with
// digests. The HET and BET must stay uncompressed in at least one of them, or the change to those
// tables has nothing to work on.
std::vector<Structured> StructuredFixtures() {
  std::vector<Structured> all;
  FixtureOptions v1;
  v1.sectorShift = 0;
  all.push_back(
      MakeStructured(v1, {Member("a.txt", 300, MemberStorage::kRaw),
                          Member("dir\\b.bin", 3000, MemberStorage::kSectored, 0x02, true, true),
                          Member("c.bin", 2000, MemberStorage::kSectored, 0x10, false, true),
                          Member("d.bin", 1500, MemberStorage::kSingleUnit, 0x20)}));
  FixtureOptions packed = v1;
  packed.compressTables = true;
  all.push_back(
      MakeStructured(packed, {Member("e.bin", 1800, MemberStorage::kSectored, 0x22, true, true),
                              Member("f.bin", 1100, MemberStorage::kSectoredDcl, 0, true)}));
  FixtureOptions v3 = v1;
  v3.version = 3;
  v3.hetBet = true;
  v3.tableDigests = true;
  v3.rawChunkSize = 256;
  all.push_back(
      MakeStructured(v3, {Member("h.txt", 700, MemberStorage::kRaw),
                          Member("i.bin", 2500, MemberStorage::kSectored, 0x12, true, true),
                          Member("j.bin", 900, MemberStorage::kSingleUnit, 0x02, true)}));
  return all;
}

// Call this after any table digest is made, because those lie inside the 192 bytes it covers.
// Below version 3 it does nothing.
void DigestHeader(const Fixture& f, Bytes& host) {
  const size_t base = static_cast<size_t>(f.layout.base);
  if (f.options.version >= 3 && base + 208 <= host.size())
    Korvath::Hash::MD5::Digest(&host[base + 192], &host[base], 192);
}

// `offset` and `digestAt` both count from the archive header. The bytes are digested as stored, so
// the table must be encrypted and back in the host before the call.
void DigestTable(const Fixture& f, Bytes& host, uint64_t offset, uint64_t stored, size_t digestAt) {
  if (!f.options.tableDigests) return;
  const size_t base = static_cast<size_t>(f.layout.base);
  Korvath::Hash::MD5::Digest(&host[base + digestAt], &host[base + offset],
                             static_cast<size_t>(stored));
}

// Member i's MD5 chunks behind its stored bytes, made again.
void DigestMember(const Fixture& f, Bytes& host, size_t i) {
  if (!f.options.tableDigests) return;
  const uint64_t chunk = f.options.rawChunkSize;
  const size_t from = static_cast<size_t>(f.layout.base + f.layout.memberOffsets[i]);
  const uint64_t stored = f.layout.memberStored[i];
  for (uint64_t at = 0, k = 0; at < stored; at += chunk, ++k)
    Korvath::Hash::MD5::Digest(&host[from + stored + 16 * k], &host[from + at],
                               static_cast<size_t>(std::min(chunk, stored - at)));
}

// A new value for a decoded 32-bit field: an interesting value, or the old
// one nudged.
uint32_t NewValue(Mutator& m, uint32_t old, size_t hostSize) {
  switch (m.Below(3)) {
    case 0:
      return old + 1;
    case 1:
      return old - 1;
    default:
      return m.Interesting(hostSize);
  }
}

bool ChangeHeaderField(Mutator& m, const Structured& s, Bytes& host) {
  const Fixture& f = s.fixture;
  // In version 3 the table digests start at 112. A changed digest would only fail its own
  // comparison, so the choice stops before them.
  const size_t end = f.options.version >= 3 ? 112 : f.layout.headerSize;
  const size_t at =
      static_cast<size_t>(f.layout.base) + (m.Below(static_cast<uint32_t>(end / 4)) * 4);
  if (at < f.layout.base + 4) return false;  // the magic is no size
  Put32(host, at, NewValue(m, Get32(host, at), host.size()));
  DigestHeader(f, host);
  return true;
}

// A word of the decoded hash or block table; compressed tables are
// compressed again and must keep their stored size.
bool ChangeClassicTableWord(Mutator& m, const Structured& s, Bytes& host) {
  const Fixture& f = s.fixture;
  const bool hash = m.Below(2) == 0;
  const uint64_t offset = hash ? f.layout.hashTableOffset : f.layout.blockTableOffset;
  const uint64_t stored = hash ? f.layout.hashTableStored : f.layout.blockTableStored;
  const uint32_t key = hash ? kHashTableKey : kBlockTableKey;
  const size_t at = static_cast<size_t>(f.layout.base + offset);
  if (stored == 0 || at + stored > host.size()) return false;
  Bytes plain(host.begin() + at, host.begin() + at + stored);
  DecryptData(plain.data(), uint32_t(plain.size()), key);
  Bytes table = plain;
  // The count comes from the host's own header, and an entry has 16 bytes. This relies on the host
  // being a fresh copy of the fixture.
  const uint32_t entries = Get32(host, f.layout.base + (hash ? 24 : 28));
  if (f.options.compressTables) {
    table.assign(16 * size_t(entries), 0);
    uint32_t size = uint32_t(table.size());
    if (!System_TComp::Decompress(table.data(), &size, plain.data(), uint32_t(plain.size())))
      return false;
  }
  const size_t word = m.Below(static_cast<uint32_t>(table.size() / 4)) * 4;
  Put32(table, word, NewValue(m, Get32(table, word), host.size()));
  if (f.options.compressTables) {
    Bytes packed(table.size());
    uint32_t size = uint32_t(packed.size());
    const System_TComp::CompressionCandidate zlib = {System_TComp::kMethodZlib, 0};
    // Other tables follow at fixed offsets and the header records the stored size, so a result
    // even one byte longer or shorter is given up.
    if (!System_TComp::Compress(packed.data(), &size, nullptr, table.data(), uint32_t(table.size()),
                                1, &zlib) ||
        size != stored)
      return false;
    packed.resize(size);
    table = packed;
  }
  EncryptData(table.data(), uint32_t(table.size()), key);
  std::copy(table.begin(), table.end(), host.begin() + at);
  // The order is fixed: first the table bytes, then their digest in the header, then the digest
  // over the header.
  DigestTable(f, host, offset, stored, hash ? 128 : 112);
  DigestHeader(f, host);
  return true;
}

// An entry of a sectored member's sector table, encrypted again.
bool ChangeSectorTableEntry(Mutator& m, const Structured& s, Bytes& host) {
  const Fixture& f = s.fixture;
  const size_t i = m.Below(static_cast<uint32_t>(s.members.size()));
  const FixtureMember& member = s.members[i];
  if (member.storage != MemberStorage::kSectored && member.storage != MemberStorage::kSectoredDcl)
    return false;
  const uint32_t sectorSize = 512u << f.options.sectorShift;
  const uint32_t n = static_cast<uint32_t>((member.data.size() + sectorSize - 1) / sectorSize);
  const size_t at = static_cast<size_t>(f.layout.base + f.layout.memberOffsets[i]);
  // Takes one word for each sector and two more: 3000 bytes in sectors of 512 make 6 sectors, so 8
  // words or 32 bytes.
  Bytes table(host.begin() + at, host.begin() + at + 4 * (n + 2));
  const bool encrypted = member.encrypted || member.keyAdjusted;
  // The key minus 1, as in the reader. Using the same key both ways leaves the unchanged words as
  // they were once decrypted.
  const uint32_t key = encrypted ? TvkFixtureBuilder::KeyOf(member, f.layout.memberOffsets[i],
                                                            f.layout.memberFlags[i], 0) -
                                       1
                                 : 0;
  if (encrypted) DecryptData(table.data(), uint32_t(table.size()), key);
  const size_t entry = 4 * m.Below(n + 2);
  Put32(table, entry, NewValue(m, Get32(table, entry), host.size()));
  if (encrypted) EncryptData(table.data(), uint32_t(table.size()), key);
  std::copy(table.begin(), table.end(), host.begin() + at);
  // The sector table is part of the member's stored bytes, so the MD5 chunks cover it too.
  DigestMember(f, host, i);
  return true;
}

// One line of the listfile changed, and the archive built again around it.
bool ChangeListfile(Mutator& m, const Structured& s, Bytes& host) {
  std::vector<FixtureMember> members = s.members;
  FixtureMember& listfile = members.back();
  std::vector<std::string> lines;
  // Stops before the last member, the listfile itself.
  for (size_t i = 0; i + 1 < members.size(); ++i) lines.push_back(members[i].name);
  const size_t k = m.Below(static_cast<uint32_t>(lines.size()));
  std::string lineEnd = "\r\n";
  switch (m.Below(7)) {
    case 0:
      lines.push_back(lines[k]);
      break;
    case 1:
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF.
      for (char& c : lines[k]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      break;
    case 2:
      for (char& c : lines[k])
        if (c == '\\') c = '/';
      break;
    case 3:
      lines.erase(lines.begin() + k);
      break;
    case 4:
      lines.push_back("not\\there.bin");
      break;
    case 5:
      // From 1 to 64 characters longer than the longest line the library accepts.
      lines[k] = std::string(kMaxListfileLine + 1 + m.Below(64), 'x');
      break;
    case 6:
      lineEnd = m.Below(2) ? "\n" : "\r";
      break;
  }
  listfile.data = ListfileBytes(lines, lineEnd);
  if (m.Below(4) == 0 && !listfile.data.empty())
    listfile.data.pop_back();  // a last line without its end
  TvkFixtureBuilder builder(s.fixture.options);
  for (const FixtureMember& member : members) builder.Add(member);
  host = builder.Build();
  return true;
}

// A word of the decoded BET or HET data, stored again uncompressed.
bool ChangeExtTableWord(Mutator& m, const Structured& s, Bytes& host) {
  const Fixture& f = s.fixture;
  if (!f.options.hetBet || f.options.compressHetBet) return false;
  const bool bet = m.Below(2) == 0;
  const uint64_t offset = bet ? f.layout.betOffset : f.layout.hetOffset;
  const uint64_t stored = bet ? f.layout.betStored : f.layout.hetStored;
  const uint32_t magic = bet ? kBetMagic : kHetMagic;
  const uint32_t key = bet ? kBlockTableKey : kHashTableKey;
  const size_t at = static_cast<size_t>(f.layout.base + offset);
  ArrayBuffer<uint8_t> data, coded;
  if (!DecodeExtTable(&host[at], uint32_t(stored), magic, key, &data) || data.size() < 4)
    return false;
  const size_t word = m.Below(static_cast<uint32_t>(data.size() / 4)) * 4;
  const uint32_t value = NewValue(m, Korvath::Util::LoadLe32(data.data() + word), host.size());
  Korvath::Util::StoreLe32(data.data() + word, value);
  if (!EncodeExtTable(data.data(), uint32_t(data.size()), magic, key, false, &coded) ||
      coded.size() != stored)
    return false;
  std::memcpy(&host[at], coded.data(), coded.size());
  DigestTable(f, host, offset, stored, bet ? 160 : 176);
  DigestHeader(f, host);
  return true;
}

// Reads each member whole and again in pieces of `chunk` bytes. Both must succeed with equal bytes
// or both must fail. An archive that does not open returns 0 and counts as alike. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value.
uint64_t ReadsAlike(const Bytes& host, uint32_t openFlags,
                    const std::vector<FixtureMember>& members, uint32_t chunk, uint64_t input) {
  MemoryArchive archive;
  if (!archive.Open(host, openFlags)) return 0;
  uint64_t read = 0;
  for (const FixtureMember& member : members) {
    Bytes whole, pieces;
    const bool wholeRead = ReadMemberThroughStack(archive.handle(), member.name.c_str(), &whole);
    const bool piecesRead =
        ReadMemberThroughStack(archive.handle(), member.name.c_str(), &pieces, chunk);
    EXPECT_EQ(wholeRead, piecesRead)
        << "input " << input << " " << member.name << " chunk " << chunk;
    if (wholeRead && piecesRead) {
      EXPECT_EQ(whole, pieces) << "input " << input << " " << member.name;
    }
    read += wholeRead;
  }
  return read;
}

// Damage may make a member unreadable, but it must not make the answer depend on how the caller
// splits its reads. Changes that do not fit the chosen fixture return false and are skipped, not
// tried again, so fewer inputs than iterations are counted.
TEST(Mutation, StructuredChangesReadAlikeWholeAndInPieces) {
  Mutator m(Seed() + 7);
  const std::vector<Structured> fixtures = StructuredFixtures();
  for (const Structured& s : fixtures) {
    const uint32_t flags = s.fixture.options.hetBet ? kUseHetBet | 0x800 : 0x800;
    // Every undamaged member, the listfile included, must read. Pieces of 333 bytes do not divide
    // the 512-byte sectors, so reads start and end in the middle of sectors.
    ASSERT_EQ(s.members.size(), ReadsAlike(s.fixture.host, flags, s.members, 333, 0));
  }
  bool (*const changes[])(Mutator&, const Structured&, Bytes&) = {
      ChangeHeaderField, ChangeClassicTableWord, ChangeSectorTableEntry, ChangeListfile,
      ChangeExtTableWord};
  const uint64_t n = Iterations();
  const uint32_t slotsInUse = System_TFile::ArchiveSlotsInUse();
  uint64_t tried = 0, read = 0;
  // Stops after the first input that fails, since the EXPECT checks in ReadsAlike would let the
  // loop run on and repeat the report.
  for (uint64_t i = 0; i < n && !HasFailure(); ++i) {
    const Structured& s = fixtures[m.Below(static_cast<uint32_t>(fixtures.size()))];
    Bytes host = s.fixture.host;
    if (!changes[m.Below(sizeof changes / sizeof changes[0])](m, s, host)) continue;
    ++tried;
    // The HET archive is also opened without its HET flag half of the time, so the same change is
    // read through the classic tables too.
    const uint32_t flags =
        (s.fixture.options.hetBet && m.Below(2) ? kUseHetBet : 0) | (m.Below(2) ? 0x800 : 0);
    // Pieces of 1 to 5000 bytes range from single bytes to more than the largest member of 3000,
    // where one piece asks for more than there is.
    read += ReadsAlike(host, flags, s.members, 1 + m.Below(5000), i);
    ASSERT_EQ(slotsInUse, System_TFile::ArchiveSlotsInUse()) << "input " << i;
  }
  std::printf("mutation: %llu structured changes tried (seed %u): %llu members read alike\n",
              static_cast<unsigned long long>(tried), Seed() + 7,
              static_cast<unsigned long long>(read));
  RecordProperty("inputs", static_cast<int>(tried));
}

}  // namespace
}  // namespace ArchiveTest
