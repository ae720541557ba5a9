/*
 * Runs the streaming API end to end: real downloads from a content server double into a partial
 * file in a temporary folder, then checks on what is local, which byte ranges were requested and
 * what is left on disk. A typical test serves content and writes its manifest, starts streaming,
 * opens the archive and walks it in 16 KB pieces. Offsets in requests differ from file offsets,
 * because the served form has a digest after each block. Streaming is state of the whole process,
 * so a test must shut it down before it can start it with another manifest.
 */
#include "streaming/api/streaming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file/fault_layer.h"
#include "core/file/file.h"
#include "core/file/thread_error_state.h"
#include "core/file/win32_layer.h"
#include "core/system/text.h"
#include "core/util/scoped_override.h"
#include "core/base/win32.h"
#include "streaming/layer/streaming_layer.h"
#include "streaming/storage/storage_unit.h"
#include "streaming/tests/content_double.h"
#include "streaming/tests/error_records.h"
#include "streaming/tests/manifest_builder.h"
#include "streaming/tests/partial_files.h"
#include "streaming/tests/streamed_file.h"
#include "streaming/transport/transport.h"
#include "streaming/url/download_url.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Streaming {
namespace {

using StreamingTest::HasRecord;

constexpr uint64_t kSize = 40000;  // 3 chunks, the last one 7,232 bytes
constexpr uint64_t kChunk = 16384;

const Transport::TransportPlatform kPlatform = {&URL::DownloadURL, [](uint32_t) {}, 120000, 30000};

// Fetches the first piece of the archive (its read-ahead brings the first
// 124 chunks) and is killed; args: the manifest, the data folder.
TEST_CHILD(StreamingKilledAfterFirstPiece) {
  // Exit codes 40 to 42 name the step that failed and 77 means the fetch went through, so the
  // parent can tell a planned kill from a broken run.
  const std::string data = System::ToUtf8(args.at(1));
  const std::string archive = data + "\\SetupWin.tvk";
  if (!InitializeStreaming(System::ToUtf8(args.at(0)).c_str(), data.c_str())) return 40;
  File::StreamRecord* stream = nullptr;
  if (!File::Open(archive.c_str(), 0x1005, &stream)) return 41;
  if (!FetchRangeBlocking(stream, 0, kChunk)) return 42;
  // Ending the process here skips ShutdownStreaming and every destructor, so the parent finds the
  // files as an interrupted download leaves them.
  TerminateProcess(GetCurrentProcess(), 77);
  return 43;
}

// The agent archive "SetupWin.tvk" of a manifest whose one server is the
// content server double; the data folder is "<temp>\agent".
class StreamingApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, StreamingTest::ContentPort()) << "the content server double is not running";
    File::ResetThreadErrorState();
    // The server keeps content and hits per client, so Ranges() sees just this test's requests.
    client_ = StreamingTest::UniqueClientId();
    data_ = folder_.Utf8() + "\\agent";
    archive_ = data_ + "\\SetupWin.tvk";
    baseStreams_ = File::OpenStreamCount();
  }
  void TearDown() override {
    // The stream goes first, because ShutdownStreaming closes streams still open and stream_ would
    // then point to a closed record.
    Close();
    ShutdownStreaming();
  }

  // Serves `content` in its remote form (16 KB blocks, each with its MD5
  // text) and writes a manifest naming it; the manifest's path.
  std::string Serve(const std::string& content, const std::string& switches = "",
                    std::string location = "") {
    content_ = content;
    EXPECT_TRUE(StreamingTest::PutContent(client_, "agent/SetupWin.tvk", Remote(content)));
    if (location.empty())
      location = StreamingTest::ContentBase() + "/c/" + client_ + "/" + switches;
    return WriteManifest(StreamingTest::ManifestBuilder::Agent(location, content.size()).Text());
  }
  // Each block grows by 32 characters of MD5 text: a full one takes 16384 + 32 = 16416 bytes, and
  // 40000 bytes in 3 blocks become 40000 + 96 = 40096.
  static std::string Remote(const std::string& content) {
    return StreamingTest::WithBlockDigests(content, kChunk);
  }
  std::string WriteManifest(const std::string& text) {
    const std::string path = folder_.Utf8() + "\\agent.mfil";
    EXPECT_TRUE(StreamingTest::WriteBytes(path, text));
    return path;
  }
  bool Start(const std::string& manifest) {
    return InitializeStreaming(manifest.c_str(), data_.c_str());
  }
  File::StreamRecord* Open() {
    File::StreamRecord* stream = nullptr;
    EXPECT_TRUE(File::Open(archive_.c_str(), 0x1005, &stream));
    stream_ = stream;
    return stream;
  }
  void Close() {
    if (stream_) File::Close(stream_);
    stream_ = nullptr;
  }
  // The range headers of the archive's requests so far.
  std::vector<std::string> Ranges() {
    std::vector<std::string> ranges;
    for (const auto& hit : StreamingTest::FetchHits(client_)) {
      // Other paths, such as a manifest fetched over HTTP, don't count; a request without a Range
      // header still adds an empty entry, so the size is the number of archive requests.
      if (hit.path.find("SetupWin.tvk") == std::string::npos) continue;
      const auto values = hit.Header("Range");
      ranges.push_back(values.empty() ? "" : values[0]);
    }
    return ranges;
  }
  // The install's walk: each 16 KB piece not local is fetched.
  bool Walk(File::StreamRecord* stream, uint64_t size, const QuitCheck& quit = QuitCheck()) {
    // For 40000 bytes the pieces start at 0, 16384 and 32768, and the last is 7232 long. Asking
    // IsRangeLocal first lets chunks brought in by read-ahead pass without a fetch call.
    for (uint64_t offset = 0; offset < size; offset += kChunk) {
      const uint64_t length = size - offset < kChunk ? size - offset : kChunk;
      if (IsRangeLocal(stream, offset, length) != 1 &&
          !FetchRangeBlocking(stream, offset, length, quit))
        return false;
    }
    return true;
  }
  std::string ReadAll(File::StreamRecord* stream, uint64_t size) {
    std::string out(size, '\0');
    uint32_t count = static_cast<uint32_t>(size);
    EXPECT_TRUE(File::ReadAtExact(stream, &out[0], 0, &count));
    return out;
  }

  TestSupport::TempFolder folder_;
  std::string client_, data_, archive_, content_;
  File::StreamRecord* stream_ = nullptr;
  Util::ScopedOverride<Transport::TransportPlatform> platform_{Transport::GetTransportPlatform(),
                                                               kPlatform};
  uint32_t baseStreams_ = 0;
};

TEST_F(StreamingApiTest, SequentialWalkFetchesTheFileInOneRequestAndKeepsItsBytes) {
  ASSERT_TRUE(Start(Serve(StreamingTest::Pattern(kSize))));
  File::StreamRecord* stream = Open();
  ASSERT_TRUE(stream);
  EXPECT_TRUE(IsStreamed(stream));
  EXPECT_EQ(0, IsRangeLocal(stream, 0, 1));
  ASSERT_TRUE(Walk(stream, kSize));
  // The first piece's missing run reaches past it to the end of the file.
  EXPECT_EQ(std::vector<std::string>{"bytes=0-40095"}, Ranges());
  EXPECT_EQ(1, IsRangeLocal(stream, 0, kSize));
  EXPECT_EQ(content_, ReadAll(stream, kSize));
  EXPECT_EQ(1u, Ranges().size()) << "local bytes are read from disk";
  Close();
  ShutdownStreaming();
  const std::string onDisk = StreamingTest::ReadBytes(archive_);
  // 40000 data bytes, one map byte for the 3 chunks and a 24-byte trailer that starts with "ptv3"
  // at 40001.
  ASSERT_EQ(40025u, onDisk.size());
  EXPECT_EQ(content_, onDisk.substr(0, kSize));
  EXPECT_EQ("ptv3", onDisk.substr(40001, 4));
}

TEST_F(StreamingApiTest, LargeFileTakesAtMostOneRequestPerMegabyte) {
  constexpr uint64_t kLarge = 4 * 1048576 + 5000;
  ASSERT_TRUE(Start(Serve(StreamingTest::Pattern(kLarge))));
  File::StreamRecord* stream = Open();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(Walk(stream, kLarge));
  const std::vector<std::string> ranges = Ranges();
  // The file has 257 chunks (256 full and one of 5000 bytes), so at 124 chunks a request three
  // requests are enough: 124 + 124 + 9.
  EXPECT_LE(ranges.size(), 4u);                // 4.2 MB
  EXPECT_EQ("bytes=0-2035583", ranges.at(0));  // 124 blocks of 16,416 bytes
  EXPECT_EQ(content_, ReadAll(stream, kLarge));
}

TEST_F(StreamingApiTest, LocalRangesAreNotFetchedAgainAfterARestart) {
  // A partial file left by a killed run: chunks 0 and 1 local, in place.
  const std::string content = StreamingTest::Pattern(kSize);
  {
    ASSERT_TRUE(Start(Serve(content)));
    ASSERT_TRUE(Walk(Open(), kSize));
    Close();
    ShutdownStreaming();
  }
  std::string left = StreamingTest::ReadBytes(archive_);
  ASSERT_EQ(40025u, left.size());
  // Byte 40000 is the map: 0x03 sets bits 0 and 1 and clears bit 2, so chunk 2 alone is missing.
  left[40000] = 0x03;
  // Chunk 2's bytes are wiped too; if it were wrongly taken as local, the final ReadAll would
  // return zeros.
  left.replace(32768, 7232, std::string(7232, '\0'));
  ASSERT_TRUE(StreamingTest::WriteBytes(archive_, left));
  const size_t before = Ranges().size();

  ASSERT_TRUE(Start(Serve(content)));
  File::StreamRecord* stream = Open();
  EXPECT_EQ(1, IsRangeLocal(stream, 0, 2 * kChunk));
  EXPECT_EQ(0, IsRangeLocal(stream, 2 * kChunk, 1));
  ASSERT_TRUE(Walk(stream, kSize));
  const std::vector<std::string> ranges = Ranges();
  ASSERT_EQ(before + 1, ranges.size());
  // Chunk 2 starts after two served blocks, at 2 * 16416 = 32832, and takes 7232 + 32 = 7264
  // bytes.
  EXPECT_EQ("bytes=32832-40095", ranges.back());
  EXPECT_EQ(content, ReadAll(stream, kSize));
}

TEST_F(StreamingApiTest, DownloadKilledHalfWayResumesWithWhatIsMissing) {
  constexpr uint64_t kLarge = 3 * 1048576;
  const std::string manifest = Serve(StreamingTest::Pattern(kLarge));
  ASSERT_EQ(77, TestSupport::RunChild("StreamingKilledAfterFirstPiece",
                                      {StreamingTest::Wide(manifest), StreamingTest::Wide(data_)}));
  ASSERT_EQ(std::vector<std::string>{"bytes=0-2035583"}, Ranges());
  ASSERT_TRUE(Start(manifest));
  File::StreamRecord* stream = Open();
  ASSERT_TRUE(stream);
  // The child asked for one chunk, yet all 124 that its request brought must have survived the
  // kill.
  EXPECT_EQ(1, IsRangeLocal(stream, 0, 124 * kChunk));
  EXPECT_EQ(0, IsRangeLocal(stream, 124 * kChunk, 1));
  // The file has 192 chunks, or 192 * 16416 = 3151872 served bytes, so the second request must end
  // at 3151871.
  ASSERT_TRUE(Walk(stream, kLarge));
  // The other 68 chunks, in one request.
  EXPECT_EQ((std::vector<std::string>{"bytes=0-2035583", "bytes=2035584-3151871"}), Ranges());
  EXPECT_EQ(content_, ReadAll(stream, kLarge));
}

TEST_F(StreamingApiTest, MapOfAnotherChunkSizeIsRebuiltAndFetchesFitTheirSlots) {
  // A valid trailer in 64 KB chunks (one chunk for the whole file, not
  // local): adopted, it would make one 40,000-byte span of "one chunk" go
  // into a single 16 KB slot.
  std::string stale = StreamingTest::Pattern(kSize, 'z');
  stale.push_back('\0');
  std::string trailer(24, '\0');
  trailer.replace(0, 4, "ptv3");
  StreamingTest::PutLe32(trailer, 4, 3);
  StreamingTest::PutLe32(trailer, 8, 7);
  StreamingTest::PutLe64(trailer, 12, kSize);
  StreamingTest::PutLe32(trailer, 20, 65536);
  ASSERT_TRUE(File::CreateDirectory(data_.c_str()));
  ASSERT_TRUE(StreamingTest::WriteBytes(archive_, stale + trailer));

  ASSERT_TRUE(Start(Serve(StreamingTest::Pattern(kSize))));
  File::StreamRecord* stream = Open();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(Walk(stream, kSize));
  EXPECT_EQ(content_, ReadAll(stream, kSize));
  Close();
  ShutdownStreaming();
  const std::string onDisk = StreamingTest::ReadBytes(archive_);
  ASSERT_EQ(40025u, onDisk.size());
  EXPECT_EQ(content_, onDisk.substr(0, kSize));
  // The chunk size sits 20 bytes into the trailer, which follows the map byte at 40000; it must
  // now be 16384, not the 65536 planted above.
  EXPECT_EQ(16384u, StreamingTest::Le32(onDisk, 40001 + 20));
}

TEST_F(StreamingApiTest, FetchIsTrueOnlyWhenTheRangeBecameLocal) {
  const std::string content = StreamingTest::Pattern(kSize);
  std::string corrupt = Remote(content);
  // Block 1 is the one the loop fetches, so its digest is the one to spoil.
  StreamingTest::CorruptDigest(&corrupt, kChunk, 1);
  struct Case {
    const char* name;
    std::string switches;
    bool deadServer;
    bool badDigest;
  } cases[] = {
      {"dead server", "", true, false},
      {"404", "~status%3D404/", false, false},
      {"range ignored", "~ignore_range%3D1/", false, false},
      {"truncated body", "~truncate%3D100/", false, false},
      {"bad digest", "", false, true},
  };
  for (const Case& c : cases) {
    File::ResetThreadErrorState();
    const std::string location =
        c.deadServer ? "http://127.0.0.1:" + std::to_string(StreamingTest::ClosedPort()) + "/" : "";
    ASSERT_TRUE(Start(Serve(content, c.switches, location))) << c.name;
    if (c.badDigest) {
      // Replaces the good content that Serve has just put; the next Serve puts good content again.
      ASSERT_TRUE(StreamingTest::PutContent(client_, "agent/SetupWin.tvk", corrupt));
    }
    File::StreamRecord* stream = Open();
    ASSERT_TRUE(stream) << c.name;
    // Not from the start: a server that ignores Range would answer that
    // with the whole file, which is the very range asked for.
    EXPECT_FALSE(FetchRangeBlocking(stream, kChunk, kChunk)) << c.name;
    EXPECT_EQ(0, IsRangeLocal(stream, kChunk, kChunk)) << c.name;
    EXPECT_EQ(0, IsRangeLocal(stream, 0, 1)) << c.name;
    Close();
    ShutdownStreaming();
    // Each case must start without a partial file from the one before.
    ASSERT_TRUE(File::Delete(archive_.c_str())) << c.name;
  }
}

TEST_F(StreamingApiTest, FailedWriteBackGivesFalseAndLeavesTheChunkMissing) {
  ASSERT_TRUE(Start(Serve(StreamingTest::Pattern(kSize))));
  File::StreamRecord* stream = Open();
  ASSERT_TRUE(stream);
  {
    File::FaultLayer faults;
    ASSERT_TRUE(faults.Push());
    // Fails only writes to the archive, so the download itself succeeds and the range is lost at
    // the write-back.
    faults.FailCalls(File::OP_WRITE_AT, File::FILE_ERROR_DISK_FULL, 112, 1, 0, "SetupWin.tvk");
    // The request ends as FETCH_FAILED, which WaitForRequest answers with false at once, without
    // using its further waits.
    EXPECT_FALSE(FetchRangeBlocking(stream, 0, kChunk));
    EXPECT_EQ(0, IsRangeLocal(stream, 0, 1));
    faults.Pop();
  }
  // Once the disk takes writes again, the range is fetched anew.
  EXPECT_TRUE(FetchRangeBlocking(stream, 0, kChunk));
  EXPECT_EQ(1, IsRangeLocal(stream, 0, kChunk));
}

TEST_F(StreamingApiTest, QuitEndsTheWaitAndTheStalledRequest) {
  ASSERT_TRUE(Start(Serve(StreamingTest::Pattern(kSize), "~hang%3D1/")));
  File::StreamRecord* stream = Open();
  ASSERT_TRUE(stream);
  // Quit once the server has the request and sits on it.
  QuitCheck quit = [this]() { return !Ranges().empty(); };
  EXPECT_FALSE(Walk(stream, kSize, quit));
  EXPECT_EQ(0, IsRangeLocal(stream, 0, 1));
  Close();
  ShutdownStreaming();  // the stalled pass ends on the cancel
  EXPECT_FALSE(StreamingTest::Exists(archive_ + ".lock"));
}

TEST_F(StreamingApiTest, MarkRangeRemoteMakesTheNextFetchGoAgain) {
  ASSERT_TRUE(Start(Serve(StreamingTest::Pattern(kSize))));
  File::StreamRecord* stream = Open();
  ASSERT_TRUE(Walk(stream, kSize));
  const size_t before = Ranges().size();
  // Bytes 20000 to 20009 lie inside chunk 1 (16384 to 32767); marking is by whole chunks, so all
  // of it turns remote and chunk 0 stays local.
  EXPECT_TRUE(MarkRangeRemote(stream, 20000, 10));
  EXPECT_EQ(0, IsRangeLocal(stream, kChunk, 1));
  EXPECT_EQ(1, IsRangeLocal(stream, 0, kChunk));
  EXPECT_TRUE(FetchRangeBlocking(stream, kChunk, kChunk));
  const std::vector<std::string> ranges = Ranges();
  ASSERT_EQ(before + 1, ranges.size());
  // Only block 1 is fetched, at served bytes 16416 to 2 * 16416 - 1 = 32831: the run of missing
  // chunks ends there, as chunk 2 is still local.
  EXPECT_EQ("bytes=16416-32831", ranges.back());
}

TEST_F(StreamingApiTest, QueriesAnswerLocalForWhatIsNotStreamed) {
  File::StreamRecord* plain = nullptr;
  const std::string other = folder_.Utf8() + "\\plain.bin";
  ASSERT_TRUE(StreamingTest::WriteBytes(other, "plain"));
  ASSERT_TRUE(File::Open(other.c_str(), 0x1005, &plain));
  // Streaming off.
  EXPECT_EQ(1, IsRangeLocal(plain, 0, 5));
  // Without a queue the fetch fails even for a plain file, although IsRangeLocal calls the same
  // range local.
  EXPECT_FALSE(FetchRangeBlocking(plain, 0, 5));
  EXPECT_FALSE(MarkRangeRemote(plain, 0, 5));
  ASSERT_TRUE(Start(Serve(StreamingTest::Pattern(kSize))));
  EXPECT_EQ(1, IsRangeLocal(plain, 0, 5));
  // Now that the queue exists, a stream without a storage unit counts as local and the fetch
  // returns true without a request.
  EXPECT_TRUE(FetchRangeBlocking(plain, 0, 5));
  EXPECT_FALSE(MarkRangeRemote(plain, 0, 5));
  EXPECT_FALSE(IsStreamed(plain));
  File::Close(plain);
  File::StreamRecord* stream = Open();
  EXPECT_EQ(1, IsRangeLocal(stream, 100, 0));
  // 39990 + 11 = 40001 is one byte too many; the range is refused before a request is made, so
  // Ranges() stays empty.
  EXPECT_FALSE(FetchRangeBlocking(stream, kSize - 10, 11)) << "past the end";
  EXPECT_TRUE(Ranges().empty());
  EXPECT_TRUE(IsManifestFile(archive_.c_str()));
  EXPECT_FALSE(IsManifestFile(other.c_str()));
}

TEST_F(StreamingApiTest, ThreeAttemptsInOneProcessLeaveNothingBehind) {
  const std::string manifest = Serve(StreamingTest::Pattern(kSize));
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(Start(manifest)) << attempt;
    File::StreamRecord* stream = Open();
    ASSERT_TRUE(stream) << attempt;
    EXPECT_TRUE(StreamingTest::Exists(archive_ + ".lock")) << attempt;
    ASSERT_TRUE(FetchRangeBlocking(stream, 0, kChunk)) << attempt;
    if (attempt != 1) Close();  // the second attempt shuts down with it open
    // Clears the pointer to a record that the shutdown below closes itself, so that TearDown can't
    // close it again if an assertion stops the test.
    stream_ = nullptr;
    ShutdownStreaming();
    EXPECT_FALSE(IsStreamingInitialized());
    EXPECT_FALSE(Storage::IsStorageInitialized());
    EXPECT_EQ(0, Storage::LiveUnitCount()) << attempt;
    EXPECT_EQ(0u, FileStack_Streaming::OpenStreamedCount()) << attempt;
    EXPECT_EQ(baseStreams_, File::OpenStreamCount()) << attempt;
    EXPECT_FALSE(StreamingTest::Exists(archive_ + ".lock")) << attempt;
    EXPECT_FALSE(File::FindStreamingLayer(File::AcquireStack())) << attempt;
    // The install deletes the download after each attempt.
    EXPECT_TRUE(File::Delete(archive_.c_str())) << attempt;
  }
}

TEST_F(StreamingApiTest, InitializationKeepsTheWorkingDirectoryAndFailsCleanly) {
  char before[File::kPathBufferSize];
  ASSERT_TRUE(File::GetWorkingDirectory(before, sizeof before));
  // An ASSERT inside the lambda returns only from the lambda, not from the test.
  auto expectCwd = [&](const char* when) {
    char now[File::kPathBufferSize];
    ASSERT_TRUE(File::GetWorkingDirectory(now, sizeof now));
    EXPECT_STREQ(before, now) << when;
  };
  const std::string missing = folder_.Utf8() + "\\missing.mfil";
  EXPECT_FALSE(InitializeStreaming(missing.c_str(), data_.c_str()));
  EXPECT_TRUE(HasRecord("InitializeStreaming - Could not load manifest"));
  EXPECT_FALSE(IsStreamingInitialized());
  EXPECT_FALSE(File::FindStreamingLayer(File::AcquireStack()));
  expectCwd("after a failure");

  ASSERT_TRUE(Start(Serve(StreamingTest::Pattern(kSize))));
  expectCwd("after success");
  // Streaming is on already, so the call returns true without looking at the missing manifest; the
  // next line shows that the first one is still in force.
  EXPECT_TRUE(InitializeStreaming(missing.c_str(), data_.c_str())) << "already on";
  EXPECT_TRUE(IsManifestFile(archive_.c_str()));
}

TEST_F(StreamingApiTest, ManifestKeysOutsideTheDataFolderAreRefused) {
  const std::string location = StreamingTest::ContentBase() + "/c/" + client_ + "/";
  // Each key is barred for a reason of its own: the parent folder, climbing further up than it
  // went down, an absolute drive path, a network share, a root without a drive, a stream name and
  // a drive-relative path.
  const char* keys[] = {"..\\SetupWin.tvk",
                        "sub/../../x.bin",
                        "C:\\Windows\\x.bin",
                        "\\\\server\\share\\x",
                        "\\rooted.bin",
                        "a.bin:stream",
                        "D:x.bin"};
  for (const char* key : keys) {
    File::ResetThreadErrorState();
    const std::string text = StreamingTest::ManifestBuilder()
                                 .Line("version", "2")
                                 .Item("server", "s", {{"location", location}})
                                 .Item("file", key, {{"name", "x.bin"}, {"size", "10"}})
                                 .Text();
    EXPECT_FALSE(InitializeStreaming(WriteManifest(text).c_str(), data_.c_str())) << key;
    EXPECT_FALSE(IsStreamingInitialized()) << key;
  }
}

TEST_F(StreamingApiTest, NullManifestStreamsNothing) {
  ASSERT_TRUE(InitializeStreaming(nullptr, data_.c_str()));
  // The layer goes on even with nothing to stream, so plain.bin is opened through it and must come
  // out as an ordinary file.
  EXPECT_TRUE(File::FindStreamingLayer(File::AcquireStack()));
  const std::string other = folder_.Utf8() + "\\plain.bin";
  ASSERT_TRUE(StreamingTest::WriteBytes(other, "plain"));
  File::StreamRecord* plain = nullptr;
  ASSERT_TRUE(File::Open(other.c_str(), 0x1005, &plain));
  EXPECT_FALSE(IsStreamed(plain));
  char text[5];
  uint32_t count = 5;
  EXPECT_TRUE(File::ReadAtExact(plain, text, 0, &count));
  File::Close(plain);
}

TEST_F(StreamingApiTest, StreamingActiveHookFollowsStreaming) {
  // The hook is a plain function pointer, so its lambda can't capture; static storage lets it
  // reach the vector, which has to be cleared because it outlives one run of the test.
  static std::vector<bool> seen;
  seen.clear();
  SetStreamingActiveHook([](bool active) { seen.push_back(active); });
  ASSERT_TRUE(Start(Serve(StreamingTest::Pattern(kSize))));
  ShutdownStreaming();
  SetStreamingActiveHook(nullptr);
  EXPECT_EQ((std::vector<bool>{true, false}), seen);
}

TEST_F(StreamingApiTest, HttpManifestIsDownloadedAndItsKeysResolveInTheDataFolder) {
  const std::string content = StreamingTest::Pattern(kSize);
  ASSERT_TRUE(StreamingTest::PutContent(client_, "agent/SetupWin.tvk", Remote(content)));
  const std::string text =
      StreamingTest::ManifestBuilder::Agent(StreamingTest::ContentBase() + "/c/" + client_ + "/")
          .Text();
  // The name is derived from the manifest's text, so the text must be complete before it is named
  // and put.
  const std::string name = StreamingTest::DigestName("agent", text);
  ASSERT_TRUE(StreamingTest::PutContent(client_, name, text));
  const std::string url = StreamingTest::ContentBase() + "/c/" + client_ + "/" + name;
  ASSERT_TRUE(InitializeStreaming(url.c_str(), data_.c_str()));
  // Open uses the path under data_, so the archive is streamed only if the downloaded manifest's
  // keys were resolved against that folder.
  File::StreamRecord* stream = Open();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(Walk(stream, kSize));
  EXPECT_EQ(content, ReadAll(stream, kSize));
}

}  // namespace
}  // namespace Streaming
}  // namespace Korvath
