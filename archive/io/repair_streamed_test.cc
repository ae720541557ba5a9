// Repair on demand end to end: a streamed archive whose bytes went bad on
// disk after they were fetched, read through the file API while the content
// server double serves the archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/io/repair_on_demand.h"
#include "archive/open/archive_open.h"
#include "archive/tests/streamed_archive.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/file/thread_error_state.h"
#include "core/lock/lock.h"
#include "core/util/scoped_override.h"
#include "streaming/api/streaming.h"
#include "streaming/tests/content_double.h"
#include "streaming/tests/partial_files.h"

namespace Korvath {
namespace Tavrak {
namespace {

using namespace ArchiveTest;

// The expected log lines depend on this size: damage in chunk 3 is reported at offset 3 * 4096 =
// 12288 with length 4096.
constexpr uint32_t kRawChunk = 4096;

std::vector<std::string> g_log;
void Capture(const char* line) { g_log.push_back(line); }

// Holds a streamed archive with one 70000-byte member, which spans 18 raw chunks. SetUp only
// builds the bytes; each test decides when they are served, damaged and opened.
class StreamedRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, StreamingTest::ContentPort()) << "the content server double is not running";
    g_log.clear();
    path_ = streamed_.Path("SetupWin.tvk");
    FixtureOptions o;
    o.version = 3;
    o.tableDigests = true;
    o.rawChunkSize = kRawChunk;
    TvkFixtureBuilder builder(o);
    member_ = NoiseBytes(70000, 3);
    builder.Add(DataMember("agent.bin", member_));
    builder.Add(DataMember("(listfile)", ListfileBytes({"agent.bin"})));
    host_ = builder.Build(&layout_);
  }
  void TearDown() override {
    // The archive is closed while streaming still runs, since its reads go through it.
    if (archive_) TFileCloseArchive(archive_);
    streamed_.Stop();
  }
  // Static, so the initializer of hooks_ can call it while the fixture is still being constructed.
  // It replaces only the sleep, so retries do not wait.
  static System_TFile::FileApiHooks WithoutPauses() {
    System_TFile::FileApiHooks hooks = System_TFile::GetFileApiHooks();
    hooks.sleep = [](uint32_t) {};
    return hooks;
  }
  void SetNoRepair(bool on) {
    Korvath::Lock::ScopedSection lock(System_TFile::GetConfigLock());
    System_TFile::GetConfig().noRepair = on;
  }
  std::string Text(const Bytes& b) const { return std::string(b.begin(), b.end()); }
  bool Serve(const Bytes& host) { return streamed_.Serve({{"SetupWin.tvk", host}}); }
  // Fetches the whole archive, stops streaming, and damages `count` bytes
  // of the member at `offset` in the partial file on disk.
  void FetchAndDamage(uint64_t offset, uint32_t count) {
    ASSERT_TRUE(Serve(host_));
    ASSERT_TRUE(streamed_.Fetch("SetupWin.tvk", 0, host_.size()));
    // Streaming stops before the file is rewritten, so it does not hold or change the file
    // meanwhile.
    streamed_.Stop();
    std::string disk = StreamingTest::ReadBytes(path_);
    // The partial file begins with the archive's bytes and has more data after them, so archive
    // offsets can be used directly as file offsets.
    ASSERT_GT(disk.size(), host_.size());
    const size_t at = size_t(layout_.base + layout_.memberOffsets[0] + offset);
    for (uint32_t i = 0; i < count; ++i) disk[at + i] ^= 0x5A;
    ASSERT_TRUE(StreamingTest::WriteBytes(path_, disk));
  }
  size_t Requests() { return streamed_.Requests(); }
  // Returns true only when the open, the read and the full length all succeed. The file is closed
  // whether or not the read worked.
  bool Load(Bytes* out) {
    HTFILE file = nullptr;
    if (!TFileOpenFile("agent.bin", 0, archive_, &file)) return false;
    out->assign(member_.size(), 0);
    uint32_t got = 0;
    const bool ok =
        TFileReadFile(file, out->data(), uint32_t(out->size()), &got) && got == out->size();
    TFileCloseFile(file);
    return ok;
  }
  // Matches the start of a line only, so tests can leave out the varying rest. A line shorter than
  // the wanted text does not match.
  bool LogHas(const std::string& start) {
    for (const std::string& line : g_log)
      if (line.compare(0, start.size(), start) == 0) return true;
    return false;
  }

  StreamedArchives streamed_;
  std::string path_;
  Bytes host_, member_;
  FixtureLayout layout_;
  System_TFile::HTARCHIVE archive_ = 0;
  Korvath::Util::ScopedOverride<Korvath::Tavrak::RepairLogWriter> writer_{
      Korvath::Tavrak::GetRepairLogWriter(), &Capture};
  // Tests change the settings; they are back after each.
  Korvath::Util::ScopedOverride<System_TFile::Config> config_{System_TFile::GetConfig(),
                                                              System_TFile::GetConfig()};
  Korvath::Util::ScopedOverride<System_TFile::FileApiHooks> hooks_{System_TFile::GetFileApiHooks(),
                                                                   WithoutPauses()};
};

TEST_F(StreamedRepair, StreamingTurnsTheLibrarysStreamingSettingOnAndOff) {
  // Reads the setting under its lock, since streaming changes it outside the test's own code.
  auto active = [] {
    Korvath::Lock::ScopedSection lock(System_TFile::GetConfigLock());
    return System_TFile::GetConfig().streamingActive;
  };
  ASSERT_TRUE(Serve(host_));
  EXPECT_EQ(1, active());
  streamed_.Stop();
  EXPECT_EQ(0, active());
}

TEST_F(StreamedRepair, ADamagedRangeIsFetchedAgainAndTheReadGetsTheRightBytes) {
  SetNoRepair(false);
  // Damages member bytes 12298 to 12317, which lie wholly inside chunk 3, so a single chunk has to
  // be fetched again.
  FetchAndDamage(3 * kRawChunk + 10, 20);
  ASSERT_TRUE(Serve(host_));
  ASSERT_TRUE(TFileOpenArchive(path_.c_str(), 1, 0, &archive_));
  // Counted after the open, so requests made by opening the archive cannot satisfy the check
  // below.
  const size_t before = Requests();
  Bytes out;
  ASSERT_TRUE(Load(&out));
  EXPECT_EQ(member_, out);
  EXPECT_GT(Requests(), before);
  EXPECT_TRUE(
      LogHas("Detected corruption in " + path_ + " # agent.bin for MD5 block #3, amount = 4096"));
  EXPECT_TRUE(LogHas("Succeeded to mark data (file = " + path_ +
                     " # agent.bin, offset = 12288, length = 4096) remote"));
  EXPECT_TRUE(LogHas("Succeeded to re-read data (file = " + path_ +
                     " # agent.bin, offset = 12288, length = 4096)"));
  EXPECT_TRUE(LogHas("Succeeded to re-read MD5"));
}

// Fetching again does not help when the server has the same bad bytes, so the read must fail and
// not return them.
TEST_F(StreamedRepair, ARangeThatStaysDamagedFailsTheRead) {
  SetNoRepair(false);
  FetchAndDamage(kRawChunk, 8);
  // The server now serves the same damage.
  std::string disk = StreamingTest::ReadBytes(path_);
  // Cuts the disk image to the archive's length, dropping what the partial file stores after it.
  Bytes damaged(disk.begin(), disk.begin() + host_.size());
  ASSERT_TRUE(Serve(damaged));
  ASSERT_TRUE(TFileOpenArchive(path_.c_str(), 1, 0, &archive_));
  Korvath::File::ResetThreadErrorState();
  Bytes out;
  EXPECT_FALSE(Load(&out));
  EXPECT_TRUE(LogHas("Detected corruption in " + path_ + " # agent.bin for MD5 block #1"));
}

// Good bytes are available from the server, yet nothing may be requested or logged, because the
// member gets the refusing base handler.
TEST_F(StreamedRepair, WithTheNoRepairSettingTheDamageFailsAtOnce) {
  SetNoRepair(true);
  FetchAndDamage(3 * kRawChunk + 10, 20);
  ASSERT_TRUE(Serve(host_));
  ASSERT_TRUE(TFileOpenArchive(path_.c_str(), 1, 0, &archive_));
  const size_t before = Requests();
  Korvath::File::ResetThreadErrorState();
  Bytes out;
  EXPECT_FALSE(Load(&out));
  EXPECT_EQ(before, Requests());
  EXPECT_TRUE(g_log.empty());
  // Searches for part of the text, because the full message also contains the stream's name.
  bool refused = false;
  for (auto* r = Korvath::File::GetThreadErrorState()->records; r; r = r->next)
    refused |= std::string(r->message).find("HandleMD5BlockError' error handler disabled") !=
               std::string::npos;
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace Tavrak
}  // namespace Korvath
