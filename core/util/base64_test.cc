/*
 * Checks the encoder against known vectors, binary input and buffers that are too short or larger
 * than needed. The helper sizes its buffer exactly, while the buffer tests prefill theirs with '#'
 * so that a stray write shows.
 */
#include "core/util/base64.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string Encode(const std::string& data) {
  std::string out(Korvath::Util::Base64EncodedSize(data.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(Korvath::Util::Base64Encode(&out[0], size, data.data(), data.size()));
  EXPECT_EQ(out.size(), size);
  return out;
}

TEST(Base64, EncodesTheStandardVectors) {
  const struct {
    const char* data;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) EXPECT_EQ(c.encoded, Encode(c.data)) << c.data;
}

TEST(Base64, UsesTheWholeAlphabetIncludingPlusAndSlash) {
  // FB FF BF splits into the indices 62, 63, 62, 63, the last two characters of the alphabet.
  EXPECT_EQ("+/+/", Encode(std::string("\xfb\xff\xbf", 3)));
  // The explicit length keeps the leading zero byte, which would otherwise end the string.
  EXPECT_EQ("AAEC", Encode(std::string("\x00\x01\x02", 3)));
}

TEST(Base64, FailsWithoutWritingWhenTheRoomIsShort) {
  char out[8] = "#######";
  size_t size = 3;
  EXPECT_FALSE(Korvath::Util::Base64Encode(out, size, "A", 1));
  EXPECT_EQ(3u, size);
  EXPECT_STREQ("#######", out);

  size = 4;
  ASSERT_TRUE(Korvath::Util::Base64Encode(out, size, "A", 1));
  EXPECT_EQ(4u, size);
  // The encoder adds no terminator, so the string still ends at the array's own one.
  EXPECT_EQ("QQ==###", std::string(out));
}

TEST(Base64, WritesExactlyTheEncodedSizeIntoALargerBuffer) {
  char out[16];
  std::fill(out, out + sizeof out, '#');
  size_t size = sizeof out;
  ASSERT_TRUE(Korvath::Util::Base64Encode(out, size, "foob", 4));
  EXPECT_EQ(8u, size);
  EXPECT_EQ("Zm9vYg==########", std::string(out, sizeof out));
}

}  // namespace
