/*
 * Pins the layout arithmetic to worked numbers: which physical bytes carry a logical range, how
 * that range is cut into one request per part file, and how a received body is checked and
 * stripped. A block size of 16384 recurs, so a full block takes 16384 + 32 = 16416 remote bytes
 * and a 40000-byte file takes 40096. The body tests build their input with the StreamingTest
 * helpers and then damage it in chosen places. The last test covers the Content-Range parser on
 * its own.
 */
#include "streaming/transport/transport_layout.h"

#include <gtest/gtest.h>

#include "streaming/tests/content_double.h"
#include "streaming/tests/streamed_file.h"

namespace Korvath {
namespace Streaming {
namespace Transport {
namespace {

Layout Md5(uint64_t m, uint64_t p = 0) {
  Layout layout;
  layout.md5Size = m;
  layout.splitSize = p;
  return layout;
}

// The start is the block index times 16416, the end the last byte of the last block's text.
// Logical 100 to 16400 touches blocks 0 and 1, so it maps to 0 through 2 x 16416 - 1 = 32831, and
// the 100 data bytes in front of the start come back as skip.
TEST(MapToPhysicalTest, CoversWholeBlocksWithTheirDigests) {
  struct Case {
    uint64_t fileSize, first, last, pfirst, plast, skip;
  } cases[] = {
      {40000, 16384, 32767, 16416, 32831, 0},  // chunk 1
      {40000, 32768, 39999, 32832, 40095, 0},  // short last block: 7,232 data bytes
      {40000, 100, 16400, 0, 32831, 100},      // crosses a block boundary
      {40000, 39999, 39999, 32832, 40095, 7231}, {40000, 0, 0, 0, 16415, 0},
  };
  for (const Case& c : cases) {
    const PhysicalRange r = MapToPhysical(Md5(16384), c.fileSize, c.first, c.last);
    EXPECT_EQ(c.pfirst, r.first) << c.first;
    EXPECT_EQ(c.plast, r.last) << c.first;
    EXPECT_EQ(c.skip, r.skip) << c.first;
  }
  const PhysicalRange plain = MapToPhysical(Md5(0), 40000, 5, 99);
  EXPECT_EQ(5u, plain.first);
  EXPECT_EQ(99u, plain.last);
  EXPECT_EQ(0u, plain.skip);
}

// At 5 GiB there are 327680 blocks in front, whose texts add 10485760 bytes. Offsets held in 32
// bits would wrap here.
TEST(MapToPhysicalTest, HandlesOffsetsBeyondFourGigabytes) {
  const uint64_t size = uint64_t(6) << 30;
  const uint64_t first = uint64_t(5) << 30;
  const PhysicalRange r = MapToPhysical(Md5(16384), size, first, first + 16383);
  EXPECT_EQ(first + first / 16384 * 32, r.first);
  EXPECT_EQ(r.first + 16384 + 31, r.last);
}

// dataLength counts only the 16384 data bytes, while the piece spans 16416 physical bytes.
TEST(SplitIntoPartsTest, OnePieceWithoutParts) {
  const auto pieces = SplitIntoParts(Md5(16384), "d/f.bin", 40000, 16384, 32767);
  ASSERT_EQ(1u, pieces.size());
  EXPECT_EQ("d/f.bin", pieces[0].name);
  EXPECT_EQ(16416u, pieces[0].first);
  EXPECT_EQ(32831u, pieces[0].last);
  EXPECT_EQ(16384u, pieces[0].dataLength);
}

// A part holds four blocks, 65536 + 4 x 32 = 65664 bytes. Logical 60000 lies in block 3, which
// starts at 3 x 16416 = 49248, and 70000 lies in block 4, the first of part 1. The data lengths
// 65536 - 60000 = 5536 and 4465 add up to the 10001 bytes asked for.
TEST(SplitIntoPartsTest, RangeAcrossPartsGivesRelativeRanges) {
  EXPECT_EQ(65664u, PartSize(Md5(16384, 65536)));
  const auto pieces = SplitIntoParts(Md5(16384, 65536), "d/f.bin", 200000, 60000, 70000);
  ASSERT_EQ(2u, pieces.size());
  EXPECT_EQ("d/f.bin.0", pieces[0].name);
  EXPECT_EQ(49248u, pieces[0].first);
  EXPECT_EQ(65663u, pieces[0].last);
  EXPECT_EQ(5536u, pieces[0].dataLength);
  EXPECT_EQ("d/f.bin.1", pieces[1].name);
  EXPECT_EQ(0u, pieces[1].first);
  EXPECT_EQ(16415u, pieces[1].last);
  EXPECT_EQ(4465u, pieces[1].dataLength);
}

TEST(SplitIntoPartsTest, PartsWithoutDigests) {
  EXPECT_EQ(1000u, PartSize(Md5(0, 1000)));
  const auto pieces = SplitIntoParts(Md5(0, 1000), "f", 5000, 1500, 2600);
  ASSERT_EQ(2u, pieces.size());
  EXPECT_EQ("f.1", pieces[0].name);
  EXPECT_EQ(500u, pieces[0].first);
  EXPECT_EQ(999u, pieces[0].last);
  EXPECT_EQ(500u, pieces[0].dataLength);
  EXPECT_EQ("f.2", pieces[1].name);
  EXPECT_EQ(0u, pieces[1].first);
  EXPECT_EQ(600u, pieces[1].last);
  EXPECT_EQ(601u, pieces[1].dataLength);
}

TEST(LayoutTest, PartsMustHoldWholeBlocks) {
  EXPECT_TRUE(IsValidLayout(Md5(0, 0)));
  EXPECT_TRUE(IsValidLayout(Md5(16384, 0)));
  EXPECT_TRUE(IsValidLayout(Md5(0, 1000)));
  EXPECT_TRUE(IsValidLayout(Md5(16384, 65536)));
  EXPECT_FALSE(IsValidLayout(Md5(16384, 65537)));
  EXPECT_FALSE(IsValidLayout(Md5(1000, 1500)));
}

// Three blocks add 3 x 32 = 96 bytes to the 40000. The data is moved together inside the same
// buffer, so only the first 40000 bytes are compared.
TEST(VerifyAndStripTest, StripsDigestsOfEveryBlockInEitherCase) {
  const std::string data = StreamingTest::Pattern(40000);
  for (bool lower : {false, true}) {
    std::string body = StreamingTest::WithBlockDigests(data, 16384, lower);
    ASSERT_EQ(40096u, body.size());
    uint64_t length = 0;
    ASSERT_TRUE(VerifyAndStrip(&body[0], body.size(), 16384, &length));
    EXPECT_EQ(40000u, length);
    EXPECT_EQ(data, body.substr(0, 40000));
  }
}

TEST(VerifyAndStripTest, ShortLastBlockAlone) {
  const std::string data = StreamingTest::Pattern(40000);
  std::string body = StreamingTest::WithBlockDigests(data, 16384).substr(32832);
  ASSERT_EQ(7232u + 32u, body.size());
  uint64_t length = 0;
  ASSERT_TRUE(VerifyAndStrip(&body[0], body.size(), 16384, &length));
  EXPECT_EQ(7232u, length);
  EXPECT_EQ(data.substr(32768), body.substr(0, 7232));
}

// Each block takes 1032 bytes here, so index 1000 is the first digit of block 0's text and 1032 +
// 5 is a data byte of block 1. The 32 added zeros are valid hex digits, but have no data in front
// of them.
TEST(VerifyAndStripTest, RejectsCorruptOrMalformedBodies) {
  const std::string data = StreamingTest::Pattern(3000);
  const std::string good = StreamingTest::WithBlockDigests(data, 1000);
  struct Case {
    const char* what;
    std::string body;
  };
  std::string flipped = good;
  StreamingTest::CorruptDigest(&flipped, 1000, 2);
  std::string notHex = good;
  notHex[1000] = 'g';
  std::string dataChanged = good;
  dataChanged[1032 + 5] ^= 1;
  const Case cases[] = {
      {"a flipped digit in the last block", flipped},
      {"a non-hex digit", notHex},
      {"a changed data byte", dataChanged},
      {"a body cut inside a digest", good.substr(0, good.size() - 1)},
      {"a remainder of only a digest", good + std::string(32, '0')},
      {"a remainder shorter than a digest", good + "abc"},
  };
  for (const Case& c : cases) {
    // VerifyAndStrip writes into its buffer, so it gets a copy of the const case.
    std::string body = c.body;
    uint64_t length = 0;
    EXPECT_FALSE(VerifyAndStrip(&body[0], body.size(), 1000, &length)) << c.what;
  }
}

TEST(ParseContentRangeTest, StrictDecimalWithinSixtyFourBits) {
  uint64_t first = 0, last = 0, total = 0;
  ASSERT_TRUE(ParseContentRange("bytes 16416-32831/40096", &first, &last, &total));
  EXPECT_EQ(16416u, first);
  EXPECT_EQ(32831u, last);
  EXPECT_EQ(40096u, total);
  ASSERT_TRUE(ParseContentRange("bytes 0-0/*", &first, &last, &total));
  EXPECT_EQ(UINT64_MAX, total);
  ASSERT_TRUE(ParseContentRange("bytes 6442450944-6442450945/6442450946", &first, &last, &total));
  EXPECT_EQ(uint64_t(6) << 30, first);
  // The list includes a last byte equal to the total (0-10/10), a reversed range, blanks around
  // the dash, and 2^64, one more than 64 bits can hold.
  for (const char* bad : {"", "bytes", "bytes 1-2", "bytes 2-1/10", "bytes 0-10/10",
                          "bytes -1-2/10", "bytes 1-2/10x", "items 1-2/10", "bytes 1 - 2/10",
                          "bytes 18446744073709551616-1/2", "bytes 0x10-0x20/100", "bytes */100"}) {
    EXPECT_FALSE(ParseContentRange(bad, &first, &last, &total)) << bad;
  }
  EXPECT_FALSE(ParseContentRange(nullptr, &first, &last, &total));
}

}  // namespace
}  // namespace Transport
}  // namespace Streaming
}  // namespace Korvath
