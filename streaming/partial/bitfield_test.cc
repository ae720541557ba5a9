/*
 * Checks the bitfield's sizes, bit order, range limits, prefix test and counting, along with the
 * factory. Tests that build a Bitfield on the stack free its block themselves, since the
 * destructor does not.
 */
#include "streaming/partial/bitfield.h"

#include <gtest/gtest.h>

#include "core/memory/memory.h"

namespace Korvath {
namespace Storage {
namespace {

TEST(BitfieldTest, SizesAndZeroFill) {
  Bitfield* b = LocalBitfieldFactory::Instance().Create(17);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(17, b->bitCount);
  EXPECT_EQ(3, b->byteCount);
  EXPECT_EQ(b->data, b->userData);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, b->data[i]);
  LocalBitfieldFactory::Instance().Destroy(b);
  // A negative count leaves data null, which the factory turns into a null result.
  EXPECT_EQ(nullptr, LocalBitfieldFactory::Instance().Create(-1));
  LocalBitfieldFactory::Instance().Destroy(nullptr);
}

TEST(BitfieldTest, BitOrderIsLeastSignificantFirst) {
  Bitfield b(20);
  b.Set(0);
  b.Set(9);
  b.Set(19);
  EXPECT_EQ(0x01, b.data[0]);
  EXPECT_EQ(0x02, b.data[1]);
  EXPECT_EQ(0x08, b.data[2]);
  b.Clear(9);
  EXPECT_EQ(0x00, b.data[1]);
  EXPECT_TRUE(b.Test(19));
  EXPECT_FALSE(b.Test(18));
  Memory::Free(b.userData);
}

TEST(BitfieldTest, OutOfRangeBitsAreNeverTouched) {
  Bitfield b(10);
  // Bit 10 lies inside the second allocated byte, so only the check against bitCount keeps it from
  // being set.
  b.Set(10);
  b.Set(-1);
  // Cut to 32 bits this index would be 0, a valid bit; the index has to be compared at full width.
  b.Set(1LL << 40);
  EXPECT_EQ(0, b.data[0]);
  EXPECT_EQ(0, b.data[1]);
  EXPECT_FALSE(b.Test(10));
  EXPECT_FALSE(b.Test(-5));
  EXPECT_FALSE(b.AreAllSetThrough(10));
  EXPECT_FALSE(b.AreAllSetThrough(-1));
  Memory::Free(b.userData);
}

TEST(BitfieldTest, AreAllSetThroughAcrossWordsBytesAndBits) {
  const int32_t bits = 131;  // odd: a short last byte
  // The values sit on both sides of byte and 8-byte word edges, and 130 is the last bit of all.
  for (int32_t through : {0, 7, 8, 63, 64, 65, 127, 128, 130}) {
    Bitfield b(bits);
    for (int32_t i = 0; i <= through; ++i) b.Set(i);
    EXPECT_TRUE(b.AreAllSetThrough(through)) << through;
    if (through + 1 < bits) {
      EXPECT_FALSE(b.AreAllSetThrough(through + 1)) << through;
    }
    // A hole anywhere below breaks it.
    b.Clear(through / 2);
    EXPECT_FALSE(b.AreAllSetThrough(through)) << through;
    Memory::Free(b.userData);
  }
}

TEST(BitfieldTest, CountIgnoresPaddingBits) {
  Bitfield b(3);
  // Three bits are in use, so the upper five are padding that CountSet has to mask off.
  b.data[0] = 0xFF;
  EXPECT_EQ(3, b.CountSet());
  b.ClearPadding();
  EXPECT_EQ(0x07, b.data[0]);
  Memory::Free(b.userData);
}

TEST(BitfieldTest, FactoryPassThroughReturnsFourthArgument) {
  int x = 0;
  EXPECT_EQ(&x, LocalBitfieldFactory::Instance().PassThrough(nullptr, nullptr, nullptr, &x));
}

}  // namespace
}  // namespace Storage
}  // namespace Korvath
