// Partial files shared with other processes and threads, and files left
// behind by a process that was killed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/file/file.h"
#include "core/system/text.h"
#include "core/base/win32.h"
#include "core/util/scoped_override.h"
#include "streaming/partial/partial_file.h"
#include "streaming/tests/partial_files.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Storage {
namespace {

using namespace StreamingTest;

constexpr uint64_t kSize = 40000;
constexpr int32_t kVersion = 7;

void NoWait(uint32_t) {}

// Opens the file while another process holds its lock: 0 when the open
// succeeded unlocked and its chunk writes stayed in memory.
TEST_CHILD(PartialOpenUnlocked) {
  Util::ScopedOverride<RetrySleepFunction> noWait(GetOpenRetrySleep(), &NoWait);
  const std::string path = System::ToUtf8(args.at(0));
  std::unique_ptr<PartialFile> file = OpenPartial(path, kSize, kVersion);
  if (!file) return 10;
  if (!file->IsUnlocked()) return 11;
  if (!file->WriteChunks(Pattern(16384, 'c').data(), 16384, 16384)) return 12;
  if (!file->IsRangeLocal(16384, 16384)) return 13;
  if (!file->Flush() || !file->Close()) return 14;
  return 0;
}

// 0 when the open fails, as it must without a map and without the lock.
TEST_CHILD(PartialOpenRefused) {
  Util::ScopedOverride<RetrySleepFunction> noWait(GetOpenRetrySleep(), &NoWait);
  std::unique_ptr<PartialFile> file = OpenPartial(System::ToUtf8(args.at(0)), kSize, kVersion);
  return file ? 20 : 0;
}

// Writes chunk 0 and flushes, writes chunk 1 without a flush, and is killed.
TEST_CHILD(PartialKilledMidway) {
  PartialFile* file = OpenPartial(System::ToUtf8(args.at(0)), kSize, kVersion).release();
  if (!file || file->IsUnlocked()) return 30;
  if (!file->WriteChunks(Pattern(16384, 'k').data(), 0, 16384) || !file->Flush()) return 31;
  if (!file->WriteChunks(Pattern(16384, 'l').data(), 16384, 16384)) return 32;
  TerminateProcess(GetCurrentProcess(), 77);
  return 33;
}

class PartialFileProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = folder_.Utf8() + "\\data.bin"; }
  std::vector<std::wstring> Args() const { return {Wide(path_)}; }

  TestSupport::TempFolder folder_;
  RecordedWaits waits_;
  std::string path_;
};

TEST_F(PartialFileProcessTest, OnlyTheLockHolderWritesTheMap) {
  std::unique_ptr<PartialFile> file = OpenPartial(path_, kSize, kVersion);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->WriteChunks(Pattern(16384, 'p').data(), 0, 16384));
  ASSERT_TRUE(file->Flush());
  ASSERT_EQ(0x01, ReadBytes(path_)[40000]);

  std::string output;
  EXPECT_EQ(0, TestSupport::RunChild("PartialOpenUnlocked", Args(), &output)) << output;
  EXPECT_EQ(0x01, ReadBytes(path_)[40000]);
  EXPECT_TRUE(Exists(path_ + ".lock"));  // the child left our lock alone
  EXPECT_FALSE(file->IsUnlocked());
  file.reset();
  EXPECT_EQ(0x01, ReadBytes(path_)[40000]);
  EXPECT_FALSE(Exists(path_ + ".lock"));
}

TEST_F(PartialFileProcessTest, NoMapAndNoLockRefusesTheOpen) {
  ASSERT_TRUE(WriteBytes(path_, Pattern(1000, 'x')));  // neither complete nor a partial file
  HeldFile lock(path_ + ".lock");
  ASSERT_TRUE(lock.Held());
  std::string output;
  EXPECT_EQ(0, TestSupport::RunChild("PartialOpenRefused", Args(), &output)) << output;
  EXPECT_EQ(Pattern(1000, 'x'), ReadBytes(path_));
}

TEST_F(PartialFileProcessTest, FileOfAKilledProcessReopensSoundly) {
  std::string output;
  EXPECT_EQ(77, TestSupport::RunChild("PartialKilledMidway", Args(), &output)) << output;
  EXPECT_TRUE(Exists(path_ + ".lock"));  // never released

  std::unique_ptr<PartialFile> file = OpenPartial(path_, kSize, kVersion);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->IsUnlocked());
  EXPECT_TRUE(file->IsRangeLocal(0, 16384));
  EXPECT_FALSE(file->IsRangeLocal(16384, 1));  // written, but its bit never reached the disk
  std::string got(16384, '\0');
  EXPECT_TRUE(file->Read(&got[0], 0, 16384));
  EXPECT_EQ(Pattern(16384, 'k'), got);
  EXPECT_TRUE(waits_.Waits().empty());
}

TEST_F(PartialFileProcessTest, FileCutShortBeforeItsTrailerIsRebuilt) {
  // As if killed while being created: preallocated, no trailer yet.
  ASSERT_TRUE(WriteBytes(path_, std::string(40025, '\0')));
  std::unique_ptr<PartialFile> file = OpenPartial(path_, kSize, kVersion);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->IsRangeLocal(0, 1));
  file.reset();
  const std::string bytes = ReadBytes(path_);
  ASSERT_EQ(40025u, bytes.size());
  EXPECT_EQ("ptv3", bytes.substr(40001, 4));
}

TEST_F(PartialFileProcessTest, ThreadsContendingForTheLockGetItOnce) {
  const std::string lockPath = path_ + ".lock";
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> ready{0};
    std::vector<File::StreamRecord*> got(6, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < static_cast<int>(got.size())) std::this_thread::yield();
        got[i] = PartialFileBase::Locking::CreateLockFile(lockPath);
      });
    for (auto& t : threads) t.join();
    int holders = 0;
    for (File::StreamRecord* s : got) holders += s != nullptr;
    EXPECT_EQ(1, holders) << round;
    for (File::StreamRecord* s : got) File::Close(s);
    ASSERT_TRUE(File::Delete(lockPath.c_str()));
  }
}

}  // namespace
}  // namespace Storage
}  // namespace Korvath
