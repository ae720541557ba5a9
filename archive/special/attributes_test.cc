/*
 * Checks the "(attributes)" code first on plain byte buffers and then through whole archives in
 * memory. The buffer tests cover size checks, decoding and an encode and parse round trip. The
 * archive tests open fixtures with classic and with HET and BET tables and look at the values
 * through member lookups, which shows that loading the tables fills them in and that a bad member
 * does not stop the archive from being read.
 */
#include "archive/special/attributes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/api/tfile.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"

namespace System_TFile {
namespace {

using namespace ArchiveTest;

// The body stays zero because the size checks never look at array contents. Version and flags sit
// at offsets 0 and 4, where the parser reads them.
Bytes Header(uint32_t flags, size_t dataSize) {
  Bytes b(8 + dataSize, 0);
  Put32(b, 0, 100);
  Put32(b, 4, flags);
  return b;
}

// Sizes follow from the entry count: 5 entries take 20 bytes of CRCs, 40 of file times and 80 of
// MD5s, together 140. A single entry needs no delta byte, so flag 0x8 with no data is accepted.
TEST(AttributesMember, SizesMustMatchTheArraysTheFlagsAnnounce) {
  const struct {
    uint32_t entries;
    uint32_t flags;
    size_t dataSize;
    bool accepted;
  } cases[] = {
      {5, 0x1 | 0x8, 20 + 1, true},  // delta bits for all entries but the last
      {5, 0x1 | 0x8, 20 + 2, false},
      {5, 0x1 | 0x8, 20 + 20, true},  // one 32-bit delta word per entry
      {5, 0x1, 20, true},
      {5, 0x1, 19, false},
      {5, 0x1, 24, false},  // a CRC table for a wrong count
      {5, 0x2, 40, true},
      {5, 0x2, 32, false},
      {5, 0x4, 80, true},
      {5, 0x4, 96, false},
      {5, 0x7, 140, true},
      {5, 0x7, 139, false},
      {5, 0x1 | 0x10, 30, true},  // unknown bits allow more data
      {5, 0x1 | 0x10, 19, false},
      {5, 0, 0, true},
      {1, 0x8, 0, true},
      {0, 0, 0, true},
      {0, 0x1, 4, false},  // above 512 * n + 8
  };
  for (const auto& c : cases) {
    const Bytes b = Header(c.flags, c.dataSize);
    AttributeTables t;
    EXPECT_EQ(c.accepted, ParseAttributes(b.data(), b.size(), c.entries, &t))
        << c.entries << " " << c.flags << " " << c.dataSize;
  }
  AttributeTables t;
  // Seven bytes cannot hold the 8-byte header.
  EXPECT_FALSE(ParseAttributes(Bytes(7).data(), 7, 5, &t));
}

TEST(AttributesMember, ValuesAndDeltaBitsAreDecodedPerEntry) {
  FixtureAttributes a;
  a.flags = 0xF;
  a.crc32s = {0x11111111, 0x22222222, 0x33333333};
  a.fileTimes = {1, 0x123456789ull, 3};
  a.md5s = {Bytes(16, 0xA1), Bytes(16, 0xB2), Bytes(16, 0xC3)};
  a.deltaFlags = {false, true, true};  // the last one is not stored
  const Bytes b = AttributesBytes(a);
  // Header, three CRCs, three file times, three MD5s, and (3 - 1 + 7) / 8 = 1 byte of delta bits.
  ASSERT_EQ(8u + 12 + 24 + 48 + 1, b.size());
  AttributeTables t;
  ASSERT_TRUE(ParseAttributes(b.data(), b.size(), 3, &t));
  EXPECT_EQ(a.crc32s, t.crc32s);
  EXPECT_EQ(a.fileTimes, t.fileTimes);
  // Byte 16 is the first MD5 byte of entry 1.
  EXPECT_EQ(0xB2, t.md5s[16]);
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 0}), t.deltaFlags);
  // The word form: non-zero words are set.
  Bytes words = Header(0x8, 12);
  // Offset 12 is the second word after the header, so entry 1 is set. The 12 data bytes do not
  // match the single byte of the bit form, which selects words.
  Put32(words, 12, 5);
  ASSERT_TRUE(ParseAttributes(words.data(), words.size(), 3, &t));
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 0}), t.deltaFlags);
}

// Nine entries put the delta bit of entry 8 into a second byte, so the step across a byte boundary
// is covered.
TEST(AttributesMember, TheEncodedMemberParsesBackForTheEntriesAndItself) {
  std::vector<BlockEntry> entries(9);
  EXPECT_EQ(0u, EncodeAttributes(entries.data(), entries.size()).flags);
  // Each kind of value is set on one or two entries, which is enough to have its whole array
  // written.
  entries[0].crc32 = 0xC0FFEE01;
  entries[4].fileTime = 0x123456789ull;
  entries[8].md5[3] = 0x7A;
  entries[8].deltaFlag = 1;
  entries[2].deltaFlag = 1;
  const AttributesImage image = EncodeAttributes(entries.data(), entries.size());
  ASSERT_EQ(0xFu, image.flags);
  size_t total = 0;
  for (size_t size : image.partSizes) total += size;
  // One more entry in each array (the member itself); delta bits for the entries.
  EXPECT_EQ(8u + 10 * 4 + 10 * 8 + 10 * 16 + 2, total);
  ASSERT_EQ(total, image.data.size());
  AttributeTables t;
  // Parsed with 10 entries, the nine plus the member itself. Both sides then arrive at 2 delta
  // bytes: (9 + 7) / 8 and (10 - 1 + 7) / 8.
  ASSERT_TRUE(ParseAttributes(image.data.data(), image.data.size(), 10, &t));
  EXPECT_EQ(kAttributesVersion, t.version);
  EXPECT_EQ(0xC0FFEE01u, t.crc32s[0]);
  EXPECT_EQ(0x123456789ull, t.fileTimes[4]);
  EXPECT_EQ(0x7A, t.md5s[16 * 8 + 3]);
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 0, 0, 1, 0}), t.deltaFlags);
}

// Builds three members, with "(attributes)" last at index 2, so the arrays in `a` need three
// values to be accepted.
Bytes ArchiveWith(const FixtureAttributes& a, bool het) {
  FixtureOptions o;
  if (het) {
    o.version = 3;
    o.hetBet = true;
  }
  TvkFixtureBuilder builder(o);
  builder.Add(DataMember("one.txt", Bytes{1, 2, 3}));
  builder.Add(DataMember("two.txt", Bytes{4, 5}, MemberStorage::kSectored));
  builder.Add(DataMember("(attributes)", AttributesBytes(a), MemberStorage::kSectored));
  return builder.Build();
}

TEST(AttributesMember, TheTableLoadStoresThemInTheEntries) {
  FixtureAttributes a;
  a.flags = 0x7;
  a.crc32s = {0xC0FFEE01, 0xC0FFEE02, 0};
  a.fileTimes = {11, 22, 0};
  a.md5s = {Bytes(16, 0x01), Bytes(16, 0x02), Bytes(16, 0)};
  // Runs both storing branches of ReadAttributes, the block entries and the BET arrays.
  for (bool het : {false, true}) {
    MemoryArchive archive;
    // With HET and BET the values go to the arrays the open flags ask for.
    ASSERT_TRUE(archive.Open(ArchiveWith(a, het), het ? 0x400 | 0x40 | 0x80 | 0x100 : 0));
    BlockEntry entry;
    ArchiveRecord* record = nullptr;
    ASSERT_TRUE(
        LookupFileBlockEntry("two.txt", nullptr, archive.handle(), 0, nullptr, &record, &entry))
        << het;
    EXPECT_EQ(0xC0FFEE02u, entry.crc32);
    EXPECT_EQ(0x02, entry.md5[15]);
    if (!het) {
      EXPECT_EQ(22u, entry.fileTime);
    }
    EXPECT_EQ(0x7u, record->knownNames.attributeFlags);
    // The lookup handed out a reference to the record, which has to be given back.
    ArchiveRecord::Release(record);
    // These are the bytes stored for one.txt. With a digest given, the name alone is not enough:
    // one.txt is found and two.txt is not.
    const uint8_t md5[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(kLookupMember, GetFileBlockEntry("one.txt", md5, archive.handle(), 0, nullptr,
                                               nullptr, nullptr, nullptr, -1));
    EXPECT_EQ(kLookupNone, GetFileBlockEntry("two.txt", md5, archive.handle(), 0, nullptr, nullptr,
                                             nullptr, nullptr, -1));
  }
}

TEST(AttributesMember, AMalformedMemberIsIgnoredAndTheArchiveStillReads) {
  FixtureAttributes a;
  a.flags = 0x1;
  // Two CRCs make 8 data bytes where three entries need 12, so the parse fails before a value or
  // attributeFlags is stored.
  a.crc32s = {1, 2};  // one entry short
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(ArchiveWith(a, false), 0));
  BlockEntry entry;
  ASSERT_TRUE(
      LookupFileBlockEntry("two.txt", nullptr, archive.handle(), 0, nullptr, nullptr, &entry));
  EXPECT_EQ(0u, entry.crc32);
  ArchiveRef ref(archive.handle());
  EXPECT_EQ(0u, ref->knownNames.attributeFlags);
  void* buffer = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(TFileLoadFile("two.txt", &buffer, archive.handle(), &size, 0, 0));
  EXPECT_EQ(2u, size);
  TFileUnloadFile(buffer);
}

}  // namespace
}  // namespace System_TFile
