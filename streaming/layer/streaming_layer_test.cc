/*
 * Exercises the layer through the public file calls, against a real temporary folder and a content
 * server double. Each test starts streaming with a small manifest, then checks how listed paths
 * behave beside plain disk files: shared records, positioned reads, reported sizes, deletion and
 * merged listings. Shutdown after each test closes what is still open.
 */
#include "streaming/layer/streaming_layer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/file/file.h"
#include "core/file/thread_error_state.h"
#include "streaming/api/streaming.h"
#include "streaming/tests/content_double.h"
#include "streaming/tests/manifest_builder.h"
#include "streaming/tests/partial_files.h"
#include "streaming/tests/streamed_file.h"
#include "tests/support/temp_folder.h"

namespace FileStack_Streaming {
namespace {

using namespace Korvath;

constexpr uint64_t kSize = 40000;

// A manifest of "agent\SetupWin.tvk" and "agent\sub\more.bin" on the
// content server double; the data folder is "<temp>".
class StreamingLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, StreamingTest::ContentPort()) << "the content server double is not running";
    File::ResetThreadErrorState();
    // The id is part of both the content path and the manifest's location, which keeps one test's
    // content apart from another's.
    client_ = StreamingTest::UniqueClientId();
    root_ = folder_.Utf8();
    archive_ = root_ + "\\agent\\SetupWin.tvk";
    content_ = StreamingTest::Pattern(kSize);
    ASSERT_TRUE(StreamingTest::PutContent(client_, "agent/SetupWin.tvk",
                                          StreamingTest::WithBlockDigests(content_, 16384)));
    const std::string text =
        StreamingTest::ManifestBuilder::Agent(StreamingTest::ContentBase() + "/c/" + client_ + "/")
            .Item("file", "agent\\SetupWin.tvk",
                  {{"name", "SetupWin.tvk"},
                   {"size", std::to_string(kSize)},
                   {"fileversion", "7"},
                   {"path", "agentdir"},
                   {"transportitem", "blk16k"}})
            .Item("file", "agent\\sub\\more.bin",
                  {{"name", "SetupWin.tvk"}, {"size", "100"}, {"path", "agentdir"}})
            .Text();
    const std::string manifest = root_ + "\\agent.mfil";
    ASSERT_TRUE(StreamingTest::WriteBytes(manifest, text));
    // Comes last because it reads the manifest file just written, whose location points at the
    // content stored above.
    ASSERT_TRUE(Streaming::InitializeStreaming(manifest.c_str(), root_.c_str()));
  }
  // Runs even when SetUp stops at a failed assertion, and before folder_ is destroyed, so the
  // partial and lock files are closed before their folder goes.
  void TearDown() override { Streaming::ShutdownStreaming(); }

  // A failed open is recorded but does not stop the test, so callers assert on the returned
  // pointer before using it.
  File::StreamRecord* Open(const std::string& path) {
    File::StreamRecord* stream = nullptr;
    EXPECT_TRUE(File::Open(path.c_str(), 0x1005, &stream)) << path;
    return stream;
  }

  TestSupport::TempFolder folder_;
  std::string client_, root_, archive_, content_;
};

TEST_F(StreamingLayerTest, OpensOfOnePathShareOneRecordUntilTheLastClose) {
  File::StreamRecord* first = Open(archive_);
  // Other case and other slashes, yet the same file id and so the same record.
  File::StreamRecord* second = Open(root_ + "/AGENT/setupwin.tvk");
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(1u, OpenStreamedCount());
  EXPECT_TRUE(StreamingTest::Exists(archive_ + ".lock"));
  EXPECT_TRUE(File::Close(first));
  // The first close only lowered the count from 2 to 1, so the shared record is still valid here.
  EXPECT_TRUE(Streaming::IsStreamed(second));
  EXPECT_TRUE(File::Close(second));
  EXPECT_EQ(0u, OpenStreamedCount());
  EXPECT_FALSE(StreamingTest::Exists(archive_ + ".lock"));
  // The partial file stays, with its map and trailer.
  const std::string onDisk = StreamingTest::ReadBytes(archive_);
  // The 40,000 content bytes are followed by 25 more: one byte, then the rest starting with "ptv3"
  // at offset 40,001.
  ASSERT_EQ(40025u, onDisk.size());
  EXPECT_EQ("ptv3", onDisk.substr(40001, 4));
}

TEST_F(StreamingLayerTest, PathsTheManifestDoesNotListGoToTheDisk) {
  const std::string plain = root_ + "\\agent\\plain.bin";
  ASSERT_TRUE(File::CreateDirectory((root_ + "\\agent").c_str()));
  ASSERT_TRUE(StreamingTest::WriteBytes(plain, "plain"));
  File::StreamRecord* stream = nullptr;
  // The manifest does not list this path, so the layer passes the open down and the later calls on
  // the stream reach the disk file.
  ASSERT_TRUE(File::Open(plain.c_str(), File::OPEN_READ | File::OPEN_WRITE | File::OPEN_MUST_EXIST,
                         &stream));
  EXPECT_FALSE(Streaming::IsStreamed(stream));
  EXPECT_EQ(5u, File::GetStreamInfo(stream)->size);
  char text[5];
  ASSERT_TRUE(File::Read(stream, text, 5));
  EXPECT_EQ("plain", std::string(text, 5));
  uint32_t count = 1;
  EXPECT_TRUE(File::WriteAt(stream, "P", 0, &count));
  EXPECT_TRUE(File::Flush(stream));
  File::Close(stream);
  EXPECT_TRUE(File::Delete(plain.c_str()));
  EXPECT_FALSE(StreamingTest::Exists(plain));
}

TEST_F(StreamingLayerTest, StreamedStreamReadsOnlyAtOffsetsAndIsNeverWritten) {
  File::StreamRecord* stream = Open(archive_);
  ASSERT_TRUE(stream);
  char buffer[100];
  EXPECT_FALSE(File::Read(stream, buffer, 10));
  uint32_t count = 10;
  EXPECT_FALSE(File::WriteAt(stream, "0123456789", 0, &count));
  EXPECT_TRUE(File::Flush(stream));
  // A read past the end is clipped; one at the end fails.
  count = 100;
  // Starts at 39,960, so only 40 of the 100 bytes exist and count is lowered to match.
  ASSERT_TRUE(File::ReadAt(stream, buffer, kSize - 40, &count));
  EXPECT_EQ(40u, count);
  EXPECT_EQ(content_.substr(kSize - 40), std::string(buffer, 40));
  count = 1;
  EXPECT_FALSE(File::ReadAt(stream, buffer, kSize, &count));
  count = 10;
  // Offset 20,000 lies in the second 16,384-byte block, away from the tail read above.
  ASSERT_TRUE(File::ReadAt(stream, buffer, 20000, &count));
  EXPECT_EQ(content_.substr(20000, 10), std::string(buffer, 10));
  File::Close(stream);
}

TEST_F(StreamingLayerTest, ManifestPathsReportTheManifestSizeAndSurviveDeletion) {
  EXPECT_EQ(File::FILE_TYPE_FILE, File::GetFileType(archive_.c_str()));
  File::StreamRecord* stream = Open(archive_);
  ASSERT_TRUE(stream);
  EXPECT_EQ(kSize, File::GetStreamInfo(stream)->size);
  File::Close(stream);
  // The partial file on disk is longer than the file it holds.
  File::FileInfo info = {};
  // Asked by path after the close, so the size comes from the manifest and the times from the
  // partial file left on disk.
  ASSERT_TRUE(File::GetFileInfo(archive_.c_str(), &info));
  EXPECT_EQ(kSize, info.size);
  EXPECT_EQ(File::FILE_TYPE_FILE, info.type);
  EXPECT_NE(0, info.lastWriteTime) << "times come from the disk";
  // The delete reports success without touching the disk, as the next check shows.
  EXPECT_TRUE(File::Delete(archive_.c_str()));
  EXPECT_TRUE(StreamingTest::Exists(archive_));
  EXPECT_EQ(File::FILE_TYPE_MISSING, File::GetFileType(nullptr));
}

TEST_F(StreamingLayerTest, ListingMergesTheDiskWithTheManifestInNameOrder) {
  // "agent" holds a real "b.txt" and a real folder "sub" beside the
  // manifest's "SetupWin.tvk" and "sub\more.bin"; "agent\sub" is a real
  // folder only here.
  ASSERT_TRUE(File::CreateDirectory((root_ + "\\agent\\sub").c_str()));
  ASSERT_TRUE(StreamingTest::WriteBytes(root_ + "\\agent\\b.txt", "b"));
  std::vector<std::pair<std::string, bool>> seen;
  auto collect = [](const File::EntryVisit& visit) {
    static_cast<std::vector<std::pair<std::string, bool>>*>(visit.context)
        ->emplace_back(visit.name, visit.isDirectory != 0);
    return true;
  };
  ASSERT_TRUE(File::ForEachEntry((root_ + "\\agent").c_str(), &seen, collect));
  // Byte order puts 'S' before 'b' before 's'. "sub" is known to both the disk and the manifest
  // but appears once.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"SetupWin.tvk", false}, {"b.txt", false}, {"sub", true}};
  EXPECT_EQ(expected, seen);
  // A folder only the manifest has.
  ASSERT_TRUE(File::RemoveDirectory((root_ + "\\agent\\sub").c_str()));
  seen.clear();
  // With the real folder gone, the manifest's entry alone makes the listing succeed.
  ASSERT_TRUE(File::ForEachEntry((root_ + "\\agent\\sub").c_str(), &seen, collect));
  EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"more.bin", false}}), seen);
  // A callback that stops ends the walk.
  seen.clear();
  auto stop = [](const File::EntryVisit&) { return false; };
  EXPECT_FALSE(File::ForEachEntry((root_ + "\\agent").c_str(), &seen, stop));
}

}  // namespace
}  // namespace FileStack_Streaming
