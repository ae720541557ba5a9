/*
 * Holds the hashes, the cipher and the member key to fixed values and to each other. Golden
 * numbers catch a changed constant, the fixture builder's own hash and cipher are compared with
 * the ones under test, and the remaining tests cover case folding, the name length limit and bytes
 * that do not fill a word.
 */
#include "archive/format/tvk_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "archive/format/tvk_constants.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/hash/lookup3.h"

namespace System_TFile {
namespace {

using ArchiveTest::TvkFixtureBuilder;

// Archives written with these values must stay readable: a change of any
// format constant shows up here first.
TEST(TvkCipher, GoldenValuesHoldTheConstants) {
  struct Case {
    const char* name;
    // Indexed by hash type, 0 to 3.
    uint32_t hashes[4];
  } cases[] = {
      {"(listfile)", {0x4846E3F2, 0xBCA41B88, 0x4AD7EC12, 0x8CFF614C}},
      {"Agent.exe", {0x11C41B0A, 0xBADA1A11, 0x825FE115, 0x503248E5}},
      {"Agent.1234\\Agent.exe", {0xD3836038, 0xDD061369, 0xAD755AD5, 0xA31FFFA5}},
  };
  for (const Case& c : cases)
    for (uint32_t type = 0; type < 4; ++type)
      EXPECT_EQ(c.hashes[type], HashString(c.name, type)) << c.name << " type " << type;

  // The first word is zero, so its result is the bare key stream. Each later word also depends on
  // the plain words before it, so one wrong step spoils the rest.
  uint32_t words[4] = {0, 1, 0x12345678, 0xFFFFFFFF};
  EncryptData(words, sizeof words, kHashTableKey);
  EXPECT_EQ(0xBC8FA9E1u, words[0]);
  EXPECT_EQ(0x52EE5EE2u, words[1]);
  EXPECT_EQ(0xB62758A0u, words[2]);
  EXPECT_EQ(0xFC97A4BBu, words[3]);
  EXPECT_EQ(0x0FEAD6BBEB930413ull, HashName64("Agent.exe"));
  EXPECT_EQ(0x3F84D5B5u, kHashTableKey);
  EXPECT_EQ(0xB5470917u, kBlockTableKey);
}

// The HET hash is the published lookup3; its own published values pin it.
TEST(TvkCipher, HetHashRestsOnPublishedLookup3) {
  uint32_t primary = 0, secondary = 0;
  Korvath::Hash::Lookup3HashLittle2("", 0, &primary, &secondary);
  EXPECT_EQ(0xDEADBEEFu, primary);
  EXPECT_EQ(0xDEADBEEFu, secondary);
  // Both values are seeds on the way in and results on the way out, so they must be cleared before
  // the second hash.
  primary = 0;
  secondary = 0;
  Korvath::Hash::Lookup3HashLittle2("Four score and seven years ago", 30, &primary, &secondary);
  EXPECT_EQ(0x17770551u, primary);
  EXPECT_EQ(0xCE7226E6u, secondary);
}

// 1000 bytes are exactly 250 words, so no tail is left out of the round trip.
TEST(TvkCipher, DecryptUndoesEncrypt) {
  std::vector<uint8_t> data = ArchiveTest::PatternBytes(1000, 3);
  std::vector<uint8_t> copy = data;
  EncryptData(copy.data(), copy.size(), 0xDEADBEEF);
  EXPECT_NE(data, copy);
  DecryptData(copy.data(), copy.size(), 0xDEADBEEF);
  EXPECT_EQ(data, copy);
}

TEST(TvkCipher, TrailingBytesStayUnchanged) {
  uint8_t buffer[6] = {1, 2, 3, 4, 5, 6};
  EncryptData(buffer, 6, 77);
  // Asks only that some byte of the first word changes, since a single byte may happen to encrypt
  // to itself.
  EXPECT_FALSE(buffer[0] == 1 && buffer[1] == 2 && buffer[2] == 3 && buffer[3] == 4);
  EXPECT_EQ(5, buffer[4]);
  EXPECT_EQ(6, buffer[5]);
}

TEST(TvkCipher, AgreesWithTheFixtureBuilder) {
  // The names include mixed separators and an empty string, for which the hash loop does not run
  // at all.
  for (const char* name : {"(attributes)", "a\\b/c.txt", "Agent.exe", ""}) {
    for (uint32_t type = 0; type < 4; ++type)
      EXPECT_EQ(TvkFixtureBuilder::Hash(name, type), HashString(name, type));
  }
  std::vector<uint8_t> a = ArchiveTest::PatternBytes(64, 9), b = a;
  EncryptData(a.data(), a.size(), 12345);
  TvkFixtureBuilder::Encrypt(b.data(), b.size(), 12345);
  EXPECT_EQ(a, b);
}

TEST(TvkCipher, NameHashIgnoresCaseAndSlashKind) {
  for (uint32_t type = 0; type < 4; ++type) {
    EXPECT_EQ(HashString("Data\\Sub\\File.TXT", type), HashString("data/sub/file.txt", type));
  }
  // Type changes the table row, so the same name must give different values; these are the two
  // name checks, and the next pair is the index and the file key.
  EXPECT_NE(HashString("file.txt", 1), HashString("file.txt", 2));
  EXPECT_NE(HashString("file.txt", 0), HashString("file.txt", 3));
  EXPECT_EQ(HashName64("Data\\FILE.txt"), HashName64("data/file.TXT"));
  EXPECT_NE(HashName64("data/file.txt"), HashName64("data/file.txu"));
}

TEST(TvkCipher, HetHashCutsNamesAt259Characters) {
  // b has 263 characters and differs from a only after the 259th, so the hashes agree. The
  // 258-character name must differ, which shows that the cut does not come earlier.
  std::string a(259, 'x'), b = a + "tail";
  EXPECT_EQ(HashName64(a.c_str()), HashName64(b.c_str()));
  EXPECT_NE(HashName64(a.c_str()), HashName64(a.substr(1).c_str()));
}

TEST(TvkCipher, MemberKeyUsesTheFileNamePartAndTheAdjustment) {
  // Neither 0x80000000 nor 0x80010000 contains 0x00020000, so offset and size are ignored and only
  // the file name counts.
  EXPECT_EQ(HashString("Agent.exe", 3), MemberKey("Agent.1\\Agent.exe", 0x80000000, 100, 0, 5000));
  EXPECT_EQ(HashString("Agent.exe", 3), MemberKey("x/y/Agent.exe", 0x80010000, 100, 0, 5000));
  uint32_t plain = HashString("Agent.exe", 3);
  EXPECT_EQ((plain + 100u - 0u) ^ 5000u, MemberKey("Agent.exe", 0x80030000, 100, 0, 5000));
  // The offset 0x110000064 does not fit 32 bits; its low half, 0x10000064, is what enters the key.
  EXPECT_EQ((plain + 0x10000064u - 0x200u) ^ 5000u,
            MemberKey("Agent.exe", 0x80020000, 0x110000064ull, 0x200, 5000));
  EXPECT_STREQ("c.txt", FileNamePart("a/b\\c.txt"));
  EXPECT_STREQ("", FileNamePart("dir\\"));
}

}  // namespace
}  // namespace System_TFile
