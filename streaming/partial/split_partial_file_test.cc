/*
 * Runs the split partial file against real files in a temporary folder and compares the meta file
 * byte for byte with images built by Meta(). Tests that plant a changed meta or data file first
 * open and close the file once, so that everything else on disk is valid and the planted change
 * alone decides the outcome. Held lock files and injected write errors cover the paths where the
 * map cannot be saved.
 */
#include "streaming/partial/split_partial_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/file/fault_layer.h"
#include "core/file/file.h"
#include "streaming/tests/partial_files.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Storage {
namespace {

using namespace StreamingTest;

// 40,000 = 2 * 16,384 + 7,232, so there are three chunks with a short last one. The map is a
// single byte, and 0x07 means complete.
constexpr uint64_t kSize = 40000;
constexpr int32_t kVersion = 7;

class SplitPartialFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    File::ResetThreadErrorState();
    path_ = folder_.Utf8() + "\\split\\data.bin";
    meta_ = path_ + ".meta";
  }

  std::unique_ptr<SplitPartialFile> Open(uint64_t size = kSize, int32_t version = kVersion) {
    return OpenSplitPartial(path_, size, version);
  }

  // A meta file for kSize in 16 KB chunks with bitfield byte `map`.
  static std::string Meta(uint8_t map, uint64_t size = kSize, uint32_t version = kVersion,
                          uint32_t chunk = 16384) {
    // 24 header bytes plus one map byte, which is the exact length the decoder demands for kSize.
    std::string m(25, '\0');
    m.replace(0, 8, "PARTIAL1");
    PutLe64(m, 8, size);
    PutLe32(m, 16, version);
    PutLe32(m, 20, chunk);
    m[24] = static_cast<char>(map);
    return m;
  }

  TestSupport::TempFolder folder_;
  RecordedWaits waits_;
  std::string path_;
  std::string meta_;
};

TEST_F(SplitPartialFileTest, NewFileHasExactDataAndMetaHeader) {
  auto file = Open();
  ASSERT_TRUE(file);
  EXPECT_TRUE(Exists(path_ + ".lock"));
  EXPECT_EQ(kSize, ReadBytes(path_).size());
  EXPECT_EQ(Meta(0), ReadBytes(meta_));
  // Destroying the file removes the lock file, while the data keeps its full length even though no
  // chunk was written.
  file.reset();
  EXPECT_FALSE(Exists(path_ + ".lock"));
  EXPECT_EQ(kSize, ReadBytes(path_).size());
}

TEST_F(SplitPartialFileTest, MetaIsRewrittenAfterEveryChunk) {
  auto file = Open();
  ASSERT_TRUE(file);
  // Offset 100 is not on a chunk boundary, so the write is refused. The map checked next has bit 0
  // clear, which shows that it left no trace.
  EXPECT_FALSE(file->WriteChunks(Pattern(16384, 'a').data(), 100, 16384));
  ASSERT_TRUE(file->WriteChunks(Pattern(16384, 'a').data(), 16384, 16384));
  EXPECT_EQ(Meta(0x02), ReadBytes(meta_));
  // A write shorter than a chunk is accepted here because 32,768 + 7,232 ends exactly at the file
  // size. It sets bit 2, turning 0x02 into 0x06.
  ASSERT_TRUE(file->WriteChunks(Pattern(7232, 'b').data(), 32768, 7232));
  EXPECT_EQ(Meta(0x06), ReadBytes(meta_));
  ASSERT_TRUE(file->WriteChunks(Pattern(16384, 'c').data(), 0, 16384));
  EXPECT_TRUE(file->IsFullyLocal());
  EXPECT_EQ(Meta(0x07), ReadBytes(meta_));
  EXPECT_EQ(Pattern(7232, 'b'), ReadBytes(path_).substr(32768));
}

// The inner scope closes the first file, so the second open has to take its map from disk.
TEST_F(SplitPartialFileTest, ReopenAdoptsItsMeta) {
  {
    auto file = Open();
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->WriteChunks(Pattern(16384, 'd').data(), 0, 16384));
  }
  auto file = Open();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->IsRangeLocal(0, 16384));
  EXPECT_FALSE(file->IsRangeLocal(16384, 1));
  std::string got(16384, '\0');
  EXPECT_TRUE(file->Read(&got[0], 0, 16384));
  EXPECT_EQ(Pattern(16384, 'd'), got);
}

// Each variant breaks one check. Size 39,999 still needs three chunks and one map byte, so its
// length is right and just the size comparison refuses it. Chunk size 0x80000000 is one above
// INT32_MAX.
TEST_F(SplitPartialFileTest, MetaOfAnotherFileOrDamagedIsReset) {
  struct Variant {
    const char* name;
    std::string meta;
  } variants[] = {
      {"other size", Meta(0x07, 39999)},
      {"other version", Meta(0x07, kSize, 8)},
      {"magic", "PARTIAL2" + Meta(0x07).substr(8)},
      {"chunk size 0", Meta(0x07, kSize, kVersion, 0)},
      {"chunk size huge", Meta(0x07, kSize, kVersion, 0x80000000u)},
      // 40,000 bytes in 64 KB chunks: one chunk, one map byte, a valid
      // header of another chunk size.
      {"chunk size 64 KB", Meta(0x01, kSize, kVersion, 65536)},
      {"short", Meta(0x07).substr(0, 20)},
      {"long", Meta(0x07) + "x"},
      {"size 2^63", Meta(0x07, 1ull << 63)},
      {"empty", ""},
  };
  for (const Variant& v : variants) {
    {
      auto file = Open();
      ASSERT_TRUE(file) << v.name;
    }
    // Written after the first file has closed, since its closing flush would overwrite the planted
    // bytes.
    ASSERT_TRUE(WriteBytes(meta_, v.meta)) << v.name;
    auto file = Open();
    ASSERT_TRUE(file) << v.name;
    EXPECT_FALSE(file->IsRangeLocal(0, 1)) << v.name;
    EXPECT_FALSE(file->IsFullyLocal()) << v.name;
    EXPECT_EQ(Meta(0), ReadBytes(meta_)) << v.name;
  }
}

// The stored field holds 0xFFFFFFF9, which reads as -7 and matches version 7 by magnitude, so
// chunk 0 is adopted.
TEST_F(SplitPartialFileTest, NegativeStoredVersionMatches) {
  { ASSERT_TRUE(Open()); }
  ASSERT_TRUE(WriteBytes(meta_, Meta(0x01, kSize, static_cast<uint32_t>(-7))));
  auto file = Open();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->IsRangeLocal(0, 16384));
}

TEST_F(SplitPartialFileTest, DataOfTheWrongLengthResetsTheMap) {
  { ASSERT_TRUE(Open()); }
  // This map is valid by itself and claims every chunk; the 100-byte data file is what makes the
  // open discard it.
  ASSERT_TRUE(WriteBytes(meta_, Meta(0x07)));
  ASSERT_TRUE(WriteBytes(path_, Pattern(100, 'e')));
  auto file = Open();
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->IsRangeLocal(0, 1));
  EXPECT_EQ(kSize, ReadBytes(path_).size());
  EXPECT_EQ(Meta(0), ReadBytes(meta_));
}

// The map on disk is still read without the lock, so chunk 0 is local. Chunk 1 is then written to
// the data and marked in memory, but the meta file stays at 0x01 even after the close.
TEST_F(SplitPartialFileTest, LockHeldElsewhereKeepsMetaUnwritten) {
  { ASSERT_TRUE(Open()); }
  ASSERT_TRUE(WriteBytes(meta_, Meta(0x01)));
  HeldFile other(path_ + ".lock");
  ASSERT_TRUE(other.Held());
  auto file = Open();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->IsUnlocked());
  EXPECT_TRUE(file->IsRangeLocal(0, 16384));
  ASSERT_TRUE(file->WriteChunks(Pattern(16384, 'f').data(), 16384, 16384));
  EXPECT_TRUE(file->IsRangeLocal(16384, 16384));
  file.reset();
  EXPECT_EQ(Meta(0x01), ReadBytes(meta_));
}

TEST_F(SplitPartialFileTest, LockHeldElsewhereAndNoMetaStartsEmpty) {
  // The lock file is created before the first open, which would otherwise have made this folder.
  ASSERT_TRUE(File::CreateParentDirectory(path_.c_str()));
  HeldFile other(path_ + ".lock");
  ASSERT_TRUE(other.Held());
  auto file = Open();
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->IsRangeLocal(0, 1));
  // The open creates the meta file, but without the lock no header goes into it.
  EXPECT_EQ(0u, ReadBytes(meta_).size());
}

TEST_F(SplitPartialFileTest, FailedMetaWriteRetriesTheOpen) {
  File::FaultLayer faults;
  ASSERT_TRUE(faults.Push());
  // Two failed meta writes use up two tries, with waits of 100 and 500 before the second and
  // third. The third try writes the header.
  faults.FailCalls(File::OP_WRITE_AT, File::FILE_ERROR_DISK_FULL, 112, 1, 2, ".meta");
  auto file = Open();
  faults.Pop();
  ASSERT_TRUE(file);
  EXPECT_EQ((std::vector<uint32_t>{100, 500}), waits_.Waits());
  EXPECT_EQ(Meta(0), ReadBytes(meta_));
}

// The fault is set up after the open, so it hits the chunk's data write. The chunk's bit stays
// clear both in memory and on disk.
TEST_F(SplitPartialFileTest, FailedDataWriteLeavesChunkMissing) {
  auto file = Open();
  ASSERT_TRUE(file);
  File::FaultLayer faults;
  ASSERT_TRUE(faults.Push());
  faults.FailCalls(File::OP_WRITE_AT, File::FILE_ERROR_DISK_FULL, 112, 1, 1);
  EXPECT_FALSE(file->WriteChunks(Pattern(16384, 'g').data(), 0, 16384));
  faults.Pop();
  EXPECT_FALSE(file->IsRangeLocal(0, 1));
  EXPECT_EQ(Meta(0), ReadBytes(meta_));
}

TEST_F(SplitPartialFileTest, SplitFileAcrossItsPieces) {
  // The data and the map live apart; each piece alone decides nothing.
  {
    auto file = Open();
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->WriteChunks(Pattern(16384, 'h').data(), 0, 16384));
    ASSERT_TRUE(file->WriteChunks(Pattern(7232, 'i').data(), 32768, 7232));
  }
  // Losing the meta file loses the map, never the claim to data.
  const std::string savedMeta = ReadBytes(meta_);
  ASSERT_TRUE(DeleteFileW(Wide(meta_).c_str()));
  {
    auto file = Open();
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->IsRangeLocal(0, 1));
  }
  // Its map back beside the data: adopted again.
  ASSERT_TRUE(WriteBytes(meta_, savedMeta));
  // The saved map is 0x05, chunks 0 and 2. The open without a meta file left the data bytes alone,
  // so the restored map still describes them: 16,384 + 7,232 = 23,616 local bytes.
  auto file = Open();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->IsRangeLocal(0, 16384));
  EXPECT_TRUE(file->IsRangeLocal(32768, 7232));
  EXPECT_FALSE(file->IsRangeLocal(16384, 1));
  EXPECT_EQ(16384u + 7232u, file->GetLocalBytes());
}

}  // namespace
}  // namespace Storage
}  // namespace Korvath
