/*
 * Checks the byte order of loads and stores at odd offsets, and the bounds checks of the reader.
 * The reader test is one sequence: each expectation depends on the position left by the steps
 * before it, and a refused step must not move it.
 */
#include "core/util/little_endian.h"

#include <gtest/gtest.h>

namespace Korvath {
namespace Util {
namespace {

TEST(LittleEndian, StoresAndLoadsAtAnyAlignment) {
  uint8_t bytes[12] = {};
  StoreLe16(bytes + 1, 0xA1B2);
  StoreLe32(bytes + 3, 0xC1D2E3F4u);
  EXPECT_EQ(bytes[1], 0xB2);
  EXPECT_EQ(bytes[2], 0xA1);
  EXPECT_EQ(bytes[3], 0xF4);
  EXPECT_EQ(bytes[6], 0xC1);
  EXPECT_EQ(LoadLe16(bytes + 1), 0xA1B2);
  EXPECT_EQ(LoadLe32(bytes + 3), 0xC1D2E3F4u);
  // Overwrites the 32-bit value above: bytes 3 to 10 now run from 08 down to 01.
  StoreLe64(bytes + 3, 0x0102030405060708ull);
  EXPECT_EQ(bytes[3], 0x08);
  EXPECT_EQ(bytes[10], 0x01);
  EXPECT_EQ(LoadLe64(bytes + 3), 0x0102030405060708ull);
}

TEST(LeReader, ReadsFieldsInOrderAndRefusesToPassTheEnd) {
  const uint8_t bytes[] = {1, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 9};
  LeReader reader(bytes, sizeof bytes);
  uint8_t b = 0;
  uint16_t h = 0;
  uint32_t w = 0;
  ASSERT_TRUE(reader.Read8(&b));
  ASSERT_TRUE(reader.Read16(&h));
  ASSERT_TRUE(reader.Read32(&w));
  EXPECT_EQ(b, 1);
  EXPECT_EQ(h, 0x1234);
  EXPECT_EQ(w, 0x12345678u);
  EXPECT_EQ(reader.Remaining(), 1u);

  uint32_t untouched = 77;
  EXPECT_FALSE(reader.Read32(&untouched));
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(reader.Offset(), 7u);
  EXPECT_FALSE(reader.Skip(2));
  // Added to the offset, this count would wrap round; compared with the one byte left, it is
  // refused.
  EXPECT_FALSE(reader.Skip(0xFFFFFFFFFFFFFFFFull));
  EXPECT_TRUE(reader.Skip(1));
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_FALSE(reader.Seek(sizeof bytes + 1));
  EXPECT_TRUE(reader.Seek(1));
  uint8_t two[2] = {};
  ASSERT_TRUE(reader.ReadBytes(two, 2));
  EXPECT_EQ(two[0], 0x34);
}

}  // namespace
}  // namespace Util
}  // namespace Korvath
