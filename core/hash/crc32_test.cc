/*
 * Checks Crc32 against a known value, its rule for null data and zlib's own crc32. The random
 * blocks come from a fixed seed, so a failure repeats.
 */
#include "core/hash/crc32.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace Korvath {
namespace Hash {
namespace {

TEST(Crc32Test, StandardCheckValue) {
  EXPECT_EQ(0xCBF43926u, Crc32("123456789", 9, 0));
  EXPECT_EQ(0u, Crc32("", 0, 0));
}

TEST(Crc32Test, NullDataGivesZero) {
  EXPECT_EQ(0u, Crc32(nullptr, 0, 0));
  EXPECT_EQ(0u, Crc32(nullptr, 10, 0x12345678));
}

TEST(Crc32Test, ChainsAndMatchesZlib) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<unsigned char> data(random() % 5000);
    for (auto& b : data) b = static_cast<unsigned char>(random());
    // An empty block must avoid the modulo, as a remainder by zero is undefined.
    size_t split = data.empty() ? 0 : random() % data.size();
    uint32_t whole = Crc32(data.data(), data.size(), 0);
    EXPECT_EQ(static_cast<uint32_t>(crc32(0, data.data(), data.size())), whole);
    uint32_t first = Crc32(data.data(), split, 0);
    // Passing the first part's result as the start value must equal one pass.
    EXPECT_EQ(whole, Crc32(data.data() + split, data.size() - split, first));
  }
}

}  // namespace
}  // namespace Hash
}  // namespace Korvath
