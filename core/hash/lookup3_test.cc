/*
 * Checks the hash against fixed result pairs, checks how the 64-bit form joins the two halves, and
 * compares aligned with shifted copies of the same bytes.
 */
#include "core/hash/lookup3.h"

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

namespace Korvath {
namespace Hash {
namespace {

// The self-test values published with lookup3 (driver5): hashlittle2 with
// the initial values (primary c, secondary b).
TEST(Lookup3Test, PublishedVectors) {
  struct Case {
    const char* text;
    uint32_t primary, secondary;
    uint32_t wantPrimary, wantSecondary;
  } cases[] = {
      {"", 0, 0, 0xdeadbeef, 0xdeadbeef},
      {"", 0, 0xdeadbeef, 0xbd5b7dde, 0xdeadbeef},
      {"", 0xdeadbeef, 0xdeadbeef, 0x9c093ccd, 0xbd5b7dde},
      {"Four score and seven years ago", 0, 0, 0x17770551, 0xce7226e6},
      {"Four score and seven years ago", 0, 1, 0xe3607cae, 0xbd371de4},
      {"Four score and seven years ago", 1, 0, 0xcd628161, 0x6cbea4b3},
  };
  for (const Case& c : cases) {
    // The two words are both input and output, so each case works on copies and keeps its initial
    // values for the failure message.
    uint32_t primary = c.primary, secondary = c.secondary;
    Lookup3HashLittle2(c.text, strlen(c.text), &primary, &secondary);
    EXPECT_EQ(c.wantPrimary, primary) << c.text << " " << c.primary << " " << c.secondary;
    EXPECT_EQ(c.wantSecondary, secondary) << c.text;
  }
}

TEST(Lookup3Test, Hash64FoldsPrimaryLowSecondaryHigh) {
  // With no bytes, b stays 0xdeadbeef + 0 + 2 = 0xdeadbef1 and c gets 1 more, 0xdeadbef2. c is the
  // primary result and lands in the low half. The null pointer is never read at length 0.
  EXPECT_EQ(0xDEADBEF1DEADBEF2ull, Lookup3Hash64(nullptr, 0));
  uint32_t primary = 2, secondary = 1;
  Lookup3HashLittle2("(listfile)", 10, &primary, &secondary);
  EXPECT_EQ((static_cast<uint64_t>(secondary) << 32) | primary, Lookup3Hash64("(listfile)", 10));
}

TEST(Lookup3Test, UnalignedStartsGiveTheSameResults) {
  std::vector<unsigned char> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 13 + 1);
  std::vector<unsigned char> shifted(data.size() + 3);
  // Lengths 0 to 40 cover the empty key, each possible tail of 1 to 12 bytes and up to three
  // passes of the mixing loop.
  for (size_t length = 0; length <= 40; ++length) {
    uint64_t aligned = Lookup3Hash64(data.data(), length);
    for (size_t offset = 1; offset <= 3; ++offset) {
      memcpy(shifted.data() + offset, data.data(), length);
      EXPECT_EQ(aligned, Lookup3Hash64(shifted.data() + offset, length)) << length << "+" << offset;
    }
  }
}

}  // namespace
}  // namespace Hash
}  // namespace Korvath
