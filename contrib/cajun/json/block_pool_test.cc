/*
 * Tests the block pool directly, by filling raw blocks, and indirectly, by building and freeing
 * JSON trees on several threads. The first test looks for overlapping blocks, the second for
 * damage under concurrent use.
 */
#include "contrib/cajun/json/block_pool.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "contrib/cajun/json/reader.h"
#include "contrib/cajun/json/writer.h"

namespace json {
namespace {

TEST(BlockPoolTest, BlocksOfEverySizeAreDistinctAndKeepTheirContents) {
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  for (int round = 0; round < 3; ++round) {
    // Sizes run 1, 8, 15 up to 575, past the pooled limit of 512, so the general heap is covered
    // too. The 83 sizes in three rounds give 249 blocks, few enough for the fill byte to be
    // different in each.
    for (size_t size = 1; size <= detail::kMaxPooledSize + 64; size += 7) {
      auto* block = static_cast<unsigned char*>(detail::AllocateBlock(size));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(double), 0u);
      std::memset(block, static_cast<int>(blocks.size() & 0xFF), size);
      blocks.emplace_back(block, size);
    }
  }
  // Checked only once all blocks are live and filled: if two overlapped, the later fill would have
  // changed the earlier block.
  for (size_t i = 0; i < blocks.size(); ++i) {
    for (size_t k = 0; k < blocks[i].second; ++k) {
      ASSERT_EQ(blocks[i].first[k], static_cast<unsigned char>(i & 0xFF)) << i;
    }
  }
  for (auto& [block, size] : blocks) detail::FreeBlock(block, size);
}

// Trees built, copied, written and freed on several threads at once, and
// freed on another thread than the one that built them.
TEST(BlockPoolTest, ThreadsShareThePool) {
  std::string text = "{\"list\":[";
  for (int i = 0; i < 300; ++i) {
    text += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
            ",\"name\":\"a name long enough to leave the small buffer " + std::to_string(i) +
            "\",\"tags\":[true,false,null]}";
  }
  text += "]}";
  Object reference;
  Reader::Read(text, reference);
  std::string expected;
  Writer::Write(reference, expected);

  constexpr int kThreads = 4;
  std::vector<Object> handedOver(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        Object object;
        Reader::Read(text, object);
        Object copy = object;
        std::string written;
        Writer::Write(copy, written);
        // Each thread writes only its own slot of failures and handedOver, whose sizes are fixed
        // before the threads start, so no lock is needed.
        if (written != expected) ++failures[t];
      }
      Reader::Read(text, handedOver[t]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << t;
    EXPECT_EQ(handedOver[t], reference);
  }
  // Frees on the main thread the blocks that the workers allocated.
  handedOver.clear();
}

}  // namespace
}  // namespace json
