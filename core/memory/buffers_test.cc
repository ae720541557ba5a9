/*
 * Drives small containers and a running mean at the sizes where their behaviour changes: one step
 * past the inline room, the shrink back, zero, a full table. The cases share no objects. Blocks
 * come from the global allocator stack, and the containers' destructors return what is still held.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "core/memory/dynamic_buffer.h"
#include "core/memory/hash_set64.h"
#include "core/memory/inline_array.h"
#include "core/memory/inline_buffer.h"
#include "core/memory/memory_array.h"
#include "core/memory/running_average.h"

namespace Korvath {
namespace Util {
namespace {

TEST(InlineBuffer, DefaultHoldsTheInlineBytes) {
  InlineBuffer<4096> buffer;
  EXPECT_EQ(buffer.Size(), 4096u);
  EXPECT_TRUE(buffer.IsInline());
}

TEST(InlineBuffer, MovesToTheHeapAboveItsInlineSizeAndBack) {
  InlineBuffer<1024> buffer;
  for (size_t i = 0; i < 1024; ++i) buffer.Data()[i] = static_cast<unsigned char>(i * 7);
  ASSERT_TRUE(buffer.Resize(1025));
  EXPECT_FALSE(buffer.IsInline());
  EXPECT_EQ(buffer.Size(), 1025u);
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(buffer.Data()[i], static_cast<unsigned char>(i * 7));
  buffer.Data()[1024] = 0xAB;
  // 1024 equals N, so Resize copies back into the inline bytes and frees the heap block; byte 1024
  // is dropped.
  ASSERT_TRUE(buffer.Resize(1024));
  EXPECT_TRUE(buffer.IsInline());
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(buffer.Data()[i], static_cast<unsigned char>(i * 7));
  ASSERT_TRUE(buffer.Resize(10));
  EXPECT_TRUE(buffer.IsInline());
  EXPECT_EQ(buffer.Size(), 10u);
}

TEST(DynamicBuffer, ResizeKeepsTheCommonPrefixAndZeroFrees) {
  DynamicBuffer buffer;
  ASSERT_TRUE(buffer.Resize(4));
  std::memcpy(buffer.Data(), "abcd", 4);
  ASSERT_TRUE(buffer.Resize(8));
  EXPECT_EQ(std::memcmp(buffer.Data(), "abcd", 4), 0);
  ASSERT_TRUE(buffer.Resize(2));
  EXPECT_EQ(std::memcmp(buffer.Data(), "ab", 2), 0);
  ASSERT_TRUE(buffer.Resize(0));
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Size(), 0u);
}

struct Element {
  uint32_t words[4];
};
static_assert(sizeof(Element) == 16, "the array's elements are 16 bytes");

TEST(InlineArray, ResizeMovesTheElementsToTheHeap) {
  InlineArray<Element> array;
  EXPECT_TRUE(array.IsInline());
  EXPECT_EQ(array.Count(), 0u);
  ASSERT_TRUE(array.Resize(4));
  // Four elements would fit the inline room, but InlineArray::Resize takes a heap block for any n.
  EXPECT_FALSE(array.IsInline());
  for (uint32_t i = 0; i < 4; ++i) array[i] = {{i, i, i, i}};
  // The same count still allocates a second block, so this checks the copy between heap blocks.
  ASSERT_TRUE(array.Resize(4));
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(array[i].words[3], i);
  ASSERT_TRUE(array.Resize(2));
  EXPECT_EQ(array.Count(), 2u);
  EXPECT_EQ(array[1].words[0], 1u);
}

TEST(RunningAverage, MeanOverTheLastNSamples) {
  RunningAverage<4> average;
  const double samples[] = {1, 2, 3, 4, 5};
  // Until four samples are in, the divisor is the number seen: (1 + 2) / 2 = 1.5. The fifth pushes
  // out the 1: (2 + 3 + 4 + 5) / 4 = 3.5.
  const double means[] = {1, 1.5, 2, 2.5, 3.5};
  for (int i = 0; i < 5; ++i) {
    average.AddSample(samples[i]);
    EXPECT_DOUBLE_EQ(average.Mean(), means[i]) << "after sample " << i;
  }
}

struct Entry {
  uint64_t key;
  uint64_t a, b;
};
static_assert(sizeof(Entry) == 24, "the entries are 24 bytes");

TEST(MemoryArray, ClearZeroesTheKeysAndEmpties) {
  MemoryArray<Entry> array;
  ASSERT_TRUE(array.Reset(3));
  EXPECT_EQ(array[2].key, 0u);
  array[0].key = 7;
  array.Clear();
  EXPECT_EQ(array.Count(), 0u);
  EXPECT_EQ(array.Data(), nullptr);
}

TEST(HashSet64, ProbesFromTheMaskedKeyAndWraps) {
  HashSet64 set;
  ASSERT_TRUE(set.Reset(8));
  size_t slot = 99;
  EXPECT_FALSE(set.FindSlot(7, &slot));
  EXPECT_EQ(slot, 7u);
  ASSERT_TRUE(set.Insert(7));
  ASSERT_TRUE(set.Insert(15));  // also starts at 7, wraps to 0
  EXPECT_TRUE(set.FindSlot(15, &slot));
  EXPECT_EQ(slot, 0u);
  // 23 & 7 is 7 as well; slots 7 and 0 are taken, so the probe ends at slot 1.
  EXPECT_FALSE(set.FindSlot(23, &slot));
  EXPECT_EQ(slot, 1u);
}

TEST(HashSet64, FullAndEmptyTablesEnd) {
  HashSet64 set;
  size_t slot = 5;
  EXPECT_FALSE(set.FindSlot(1, &slot));  // size 0 finds nothing
  ASSERT_TRUE(set.Reset(4));
  for (uint64_t k = 1; k <= 4; ++k) ASSERT_TRUE(set.Insert(k));
  // Keys 1 to 4 fill slots 1, 2, 3 and 0. 9 & 3 is 1, so four probes pass without a match and slot
  // stays at the size.
  EXPECT_FALSE(set.FindSlot(9, &slot));
  EXPECT_EQ(slot, 4u);
  EXPECT_FALSE(set.Insert(9));
  EXPECT_TRUE(set.FindSlot(3, &slot));
  EXPECT_FALSE(set.Reset(6));
}

}  // namespace
}  // namespace Util
}  // namespace Korvath
