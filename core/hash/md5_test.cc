/*
 * Checks the digests against published values and against each other when the same data arrives in
 * different pieces, then covers the hexadecimal conversions and the comparison. The stream tests
 * choose lengths around 56 and 64 bytes, where padding and block handling change course. One test
 * places text directly before an inaccessible page, so that reading past its terminator would
 * fault.
 */
#include "core/hash/md5.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/win32.h"

namespace Korvath {
namespace Hash {
namespace {

std::string Hex(const uint8_t digest[MD5::kDigestSize]) {
  char text[MD5::kHexSize];
  MD5::ToHexString(digest, text);
  return text;
}

// Passes the size explicitly, so zero bytes inside the data are hashed like any others.
std::string DigestHex(const std::string& data) {
  uint8_t digest[MD5::kDigestSize];
  MD5::Digest(digest, data.data(), data.size());
  return Hex(digest);
}

TEST(Md5Test, Rfc1321Suite) {
  struct Case {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.digest, DigestHex(c.input)) << c.input;
}

TEST(Md5Test, SplitUpdatesEqualOneShot) {
  std::string data;
  // The conversion to char keeps only the low byte, so the values wrap and the 300 bytes cover
  // several blocks with varied content.
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 7 + 3));
  uint8_t whole[MD5::kDigestSize];
  MD5::Digest(whole, data.data(), data.size());
  // Covers an empty first or last part, a first part just short of, equal to or just over one
  // block, and exactly two blocks.
  for (size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 200u, 300u}) {
    MD5 context;
    context.Init();
    context.Update(data.data(), split);
    // An empty update between the two parts must change neither the count nor the buffer, even
    // with a null pointer.
    context.Update(nullptr, 0);
    context.Update(data.data() + split, data.size() - split);
    uint8_t digest[MD5::kDigestSize];
    context.Final(digest);
    EXPECT_FALSE(MD5::Differs(whole, digest)) << split;
  }
  // Byte by byte, across every padding boundary.
  for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u}) {
    MD5 context;
    context.Init();
    for (size_t i = 0; i < length; ++i) context.Update(&data[i], 1);
    uint8_t digest[MD5::kDigestSize];
    context.Final(digest);
    EXPECT_EQ(DigestHex(data.substr(0, length)), Hex(digest)) << length;
  }
}

TEST(Md5Test, HexTextBothWays) {
  uint8_t digest[MD5::kDigestSize];
  MD5::Digest(digest, "abc", 3);
  EXPECT_EQ("900150983CD24FB0D6963F7D28E17F72", Hex(digest));
  uint8_t upper[MD5::kDigestSize], lower[MD5::kDigestSize];
  ASSERT_TRUE(MD5::FromHexString(upper, "900150983CD24FB0D6963F7D28E17F72"));
  ASSERT_TRUE(MD5::FromHexString(lower, "900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_EQ(0, memcmp(upper, digest, sizeof digest));
  EXPECT_EQ(0, memcmp(lower, digest, sizeof digest));
  // Invalid characters count as 0; characters after the 32nd are ignored.
  uint8_t odd[MD5::kDigestSize];
  // "zz" reads as 0 and 0, giving 0x00, and the next pair "01" gives 0x01, so a bad pair does not
  // shift the ones after it.
  ASSERT_TRUE(MD5::FromHexString(odd, "zz0150983CD24FB0D6963F7D28E17F72-tail"));
  EXPECT_EQ(0x00, odd[0]);
  EXPECT_EQ(0x01, odd[1]);
}

TEST(Md5Test, FromHexStringStopsAtTheTerminator) {
  uint8_t digest[MD5::kDigestSize];
  // The fill value shows up any write: each byte must still be 0xAB after both failing calls.
  memset(digest, 0xAB, sizeof digest);
  EXPECT_FALSE(MD5::FromHexString(digest, nullptr));
  // 31 characters right before an unreadable page.
  const size_t page = 4096;
  char* block =
      static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(nullptr, block);
  DWORD old;
  ASSERT_TRUE(VirtualProtect(block + page, page, PAGE_NOACCESS, &old));
  // The 31 digits and their terminator take exactly the last 32 bytes of the readable page, so a
  // read one byte beyond the terminator hits the page made inaccessible above.
  char* text = block + page - 32;
  memcpy(text, "900150983CD24FB0D6963F7D28E17F7", 32);
  EXPECT_FALSE(MD5::FromHexString(digest, text));
  VirtualFree(block, 0, MEM_RELEASE);
  for (uint8_t b : digest) EXPECT_EQ(0xAB, b);
}

TEST(Md5Test, DiffersComparesEveryWord) {
  uint8_t a[MD5::kDigestSize] = {};
  uint8_t b[MD5::kDigestSize] = {};
  EXPECT_FALSE(MD5::Differs(a, b));
  // Sets a single byte at a time, in each of the 16 positions, so leaving any of the four words
  // out of the comparison would fail.
  for (size_t i = 0; i < MD5::kDigestSize; ++i) {
    b[i] = 1;
    EXPECT_TRUE(MD5::Differs(a, b)) << i;
    b[i] = 0;
  }
}

TEST(Md5Test, LargeUnalignedInput) {
  // A million 'a's, fed from an odd address in uneven pieces.
  std::vector<char> data(1000001, 'a');
  MD5 context;
  context.Init();
  // Starting at index 1 skips one byte of the 1000001, which leaves exactly a million.
  size_t offset = 1;
  // The pieces grow as 1, 4, 13, 40, 121 and so on, so they rarely end on a block boundary and
  // later ones span many blocks; the minimum below cuts the last to what is left.
  for (size_t piece = 1; offset < data.size(); piece = piece * 3 + 1) {
    size_t n = std::min(piece, data.size() - offset);
    context.Update(data.data() + offset, n);
    offset += n;
  }
  uint8_t digest[MD5::kDigestSize];
  context.Final(digest);
  EXPECT_EQ("7707D6AE4E027C70EEA2A935C2296F21", Hex(digest));
}

}  // namespace
}  // namespace Hash
}  // namespace Korvath
