/*
 * Checks that ids follow the absolute path and not its spelling, that unusable paths get 0, and
 * that threads agree on the ids. The maps belong to the whole process, so the tests compare ids
 * with each other and expect no fixed number but 0.
 */
#include "core/file/inode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Korvath {
namespace Inode {
namespace {

TEST(Inode, EverySpellingOfOnePathHasOneId) {
  const uint32_t id = GetInode("C:/Data/File.bin");
  EXPECT_NE(0u, id);
  EXPECT_EQ(id, GetInode("c:\\data\\file.bin"));
  EXPECT_EQ(id, GetInode("C:/Data/File.bin"));
  EXPECT_EQ(id, GetInode("C:\\DATA\\.\\FILE.BIN"));
  const uint32_t folder = GetInode("C:/Data/");
  EXPECT_EQ(folder, GetInode("c:\\data"));  // a trailing separator does not count
  EXPECT_NE(id, folder);
  EXPECT_NE(id, GetInode("C:/Data/Other.bin"));
}

TEST(Inode, PathsThatCannotBeMadeAbsoluteHaveNoId) {
  EXPECT_EQ(0u, GetInode(nullptr));
  // 1100 bytes do not fit the 1024-byte path buffer, so no key can be built.
  EXPECT_EQ(0u, GetInode(std::string(1100, 'a').c_str()));
  EXPECT_EQ(0u, GetInode("bad\xC0\xAF"
                         "name"));
}

TEST(Inode, ResetForgetsTheIds) {
  const uint32_t before = GetInode("C:/reset/me");
  Reset();
  const uint32_t after = GetInode("C:/reset/me");
  EXPECT_NE(0u, after);
  // Reset leaves the counter running, so the path gets a fresh id.
  EXPECT_NE(before, after);
}

TEST(Inode, ThreadsAskingAtOnceGetOneIdPerPath) {
  constexpr int kThreads = 8, kPaths = 50;
  // One row per thread, sized beforehand, lets the threads store results without a lock.
  std::vector<std::vector<uint32_t>> ids(kThreads, std::vector<uint32_t>(kPaths));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int p = 0; p < kPaths; ++p) {
        // Each thread spells the paths its own way.
        std::string path = (t % 2 ? "C:/Threads/P" : "c:\\threads\\p") + std::to_string(p);
        ids[t][p] = GetInode(path.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<uint32_t> distinct;
  for (int p = 0; p < kPaths; ++p) {
    // Even threads use the lower-case spelling and odd ones the other, so comparing with thread 0
    // covers both.
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(ids[0][p], ids[t][p]);
    distinct.insert(ids[0][p]);
  }
  EXPECT_EQ(size_t(kPaths), distinct.size());
}

}  // namespace
}  // namespace Inode
}  // namespace Korvath
