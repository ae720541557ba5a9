// Range fetches through the real downloader against the content server
// double: the exact physical ranges asked for, and each fault it can play.
#include "streaming/transport/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/file/thread_error_state.h"
#include "core/time/manual_time.h"
#include "core/util/scoped_override.h"
#include "streaming/tests/content_double.h"
#include "streaming/tests/error_records.h"
#include "streaming/tests/streamed_file.h"
#include "streaming/transport/transport_layout.h"
#include "streaming/url/download_url.h"
#include "tests/support/eventually.h"

namespace Korvath {
namespace Streaming {
namespace Transport {
namespace {

using StreamingTest::FetchHits;
using StreamingTest::Pattern;
using StreamingTest::ThreadRecords;

// The same value for every draw leaves chance out of the server choice, so the order the tests
// expect repeats.
uint32_t SameWeight() { return 50; }

// TransportPlatform holds plain function pointers, which cannot capture a fixture, so the count is
// a global that must be reset before each use.
std::atomic<int> g_sleeps{0};
void CountSleep(uint32_t) { ++g_sleeps; }

// The real downloader; pauses are counted, not slept.
const TransportPlatform kPlatform = {&URL::DownloadURL, &CountSleep, 120000, 30000};

// Each test stores content under a client id of its own, builds a server list of prefixes on the
// double, and compares the request log and this thread's error records with what the fetch should
// cause. The default file has 40000 data bytes in blocks of 16384, so the last block holds 7232,
// and with three 32-digit MD5 texts it is stored as 40096 bytes.
class TransportDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, StreamingTest::ContentPort()) << "the content server double is not running";
    g_sleeps = 0;
    // Records belong to the thread and could otherwise carry over from an earlier test.
    File::ResetThreadErrorState();
    client_ = StreamingTest::UniqueClientId();
    data_ = Pattern(40000);
    item_.md5Size = 16384;
    physical_ = StreamingTest::WithBlockDigests(data_, 16384, true);
    ASSERT_TRUE(StreamingTest::PutContent(client_, "d/f.bin", physical_));
    list_ = new URL::ServerList;
    list_->SetRandomSource(&SameWeight);
    context_.transport = &item_;
    context_.remotePath = "d/f.bin";
    context_.maxRetry = 3;
  }

  // A server prefix on the double; `switches` like "~hang=1/".
  std::string Server(const std::string& switches = "") {
    return StreamingTest::ContentBase() + "/c/" + client_ + "/" + switches;
  }
  // Adds to the current list, so a test that needs a fresh one replaces list_ first. The URL is
  // built from remotePath here; set that before the call.
  void UseServers(const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes) list_->AddServer(prefix);
    context_.servers = list_;
    context_.url = prefixes.front() + context_.remotePath;
  }
  // The file size passed on is the one without MD5 texts.
  bool Get(uint64_t offset, uint32_t length, std::string* out) {
    out->assign(length, '\0');
    return Fetch(context_, &(*out)[0], data_.size(), offset, length);
  }
  static std::string AllRecords() {
    std::string text;
    for (const auto& r : ThreadRecords()) text += r.message + " [" + std::to_string(r.code) + "]\n";
    return text;
  }
  std::string OnlyRecord() {
    const auto records = ThreadRecords();
    EXPECT_EQ(1u, records.size());
    return records.empty() ? "" : records[0].message;
  }

  std::string client_, data_, physical_;
  Manifests::TransportItem item_{"t"};
  Lock::Scoped<URL::ServerList> list_;
  Context context_;
  Util::ScopedOverride<TransportPlatform> platform_{GetTransportPlatform(), kPlatform};
};

TEST_F(TransportDoubleTest, ChunksAreFetchedAsPhysicalRangesAndVerified) {
  UseServers({Server()});
  std::string out;
  // Exactly block 1: it is stored from 16416, behind one MD5 text, to 32767 + 2 * 32 = 32831, its
  // own text included.
  ASSERT_TRUE(Get(16384, 16384, &out)) << AllRecords();
  EXPECT_EQ(data_.substr(16384, 16384), out);
  // Bytes 30000 to 39999 touch blocks 1 and 2, so the request starts at block 1, 16384 + 32 =
  // 16416, and ends after the third MD5 text, 39999 + 3 * 32 = 40095.
  ASSERT_TRUE(Get(30000, 10000, &out));
  EXPECT_EQ(data_.substr(30000, 10000), out);
  EXPECT_TRUE(ThreadRecords().empty());
  const auto hits = FetchHits(client_);
  ASSERT_EQ(2u, hits.size());
  EXPECT_EQ("/c/" + client_ + "/d/f.bin", hits[0].path);
  EXPECT_EQ(std::vector<std::string>{"bytes=16416-32831"}, hits[0].Header("Range"));
  EXPECT_EQ(std::vector<std::string>{"bytes=16416-40095"}, hits[1].Header("Range"));
}

TEST_F(TransportDoubleTest, PartFilesAndChunkedBodies) {
  data_ = Pattern(200000);
  item_.splitSize = 65536;
  // A part holds four blocks with their texts: 65536 + 4 * 32 = 65664 bytes.
  const auto parts =
      StreamingTest::CutIntoParts(StreamingTest::WithBlockDigests(data_, 16384), 65664);
  for (size_t i = 0; i < parts.size(); ++i)
    ASSERT_TRUE(StreamingTest::PutContent(client_, "d/f.bin." + std::to_string(i), parts[i]));
  // A chunked answer carries no Content-Length, so the range check has to rest on the status and
  // Content-Range.
  UseServers({Server("~chunked=1/")});
  std::string out;
  // Bytes 60000 to 70000 cross the part boundary at 65536. Part 0 is asked for its last block,
  // from 3 * 16416 = 49248, and part 1 for its first, with positions counted from 0 again.
  ASSERT_TRUE(Get(60000, 10001, &out));
  EXPECT_EQ(data_.substr(60000, 10001), out);
  const auto hits = FetchHits(client_);
  ASSERT_EQ(2u, hits.size());
  EXPECT_EQ("/c/" + client_ + "/~chunked=1/d/f.bin.0", hits[0].path);
  EXPECT_EQ(std::vector<std::string>{"bytes=49248-65663"}, hits[0].Header("Range"));
  EXPECT_EQ("/c/" + client_ + "/~chunked=1/d/f.bin.1", hits[1].path);
  EXPECT_EQ(std::vector<std::string>{"bytes=0-16415"}, hits[1].Header("Range"));
}

TEST_F(TransportDoubleTest, EachServerFaultFailsTheFetch) {
  std::string corrupt = physical_;
  // Breaks the text of block 1, the block that the fetch at 16384 reads.
  StreamingTest::CorruptDigest(&corrupt, 16384, 1);
  ASSERT_TRUE(StreamingTest::PutContent(client_, "bad/f.bin", corrupt));
  // A pause follows each attempt whose request failed. The first and last cases expect none: there
  // the request itself ends well, as a cancelled result counts as success, and only the check of
  // the answer rejects it.
  struct Case {
    const char* switches;
    const char* remotePath;
    const char* text;
    uint32_t code;
    int status;
    int sleeps;
  } cases[] = {
      {"~ignore_range=1/", "d/f.bin", "Server did not answer with the requested range", 9, 200, 0},
      {"~truncate=1000/", "d/f.bin", "DownloadURL failed", 12, 206, 3},
      {"~status=404/", "d/f.bin", "DownloadURL failed - File not found", 3, 404, 3},
      {"~status=500/", "d/f.bin", "DownloadURL failed", 1, 500, 3},
      {"", "bad/f.bin", "MD5 check failed", 0, 206, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    File::ResetThreadErrorState();
    g_sleeps = 0;
    context_.remotePath = c.remotePath;
    context_.url = Server(c.switches) + c.remotePath;
    // A fresh list keeps the failures of one case out of the next; with a single server every
    // retry returns to it.
    list_ = new URL::ServerList;
    list_->AddServer(Server(c.switches));
    context_.servers = list_;
    const size_t before = FetchHits(client_).size();
    std::string out;
    EXPECT_FALSE(Get(16384, 16384, &out));
    // Three failed attempts still leave one record, with the HTTP status in parentheses.
    EXPECT_EQ(std::string(c.text) + " - " + context_.url + " (" + std::to_string(c.status) + ")",
              OnlyRecord());
    ASSERT_FALSE(ThreadRecords().empty());
    EXPECT_EQ(c.code, ThreadRecords()[0].code);
    EXPECT_EQ(3u, FetchHits(client_).size() - before);
    EXPECT_EQ(c.sleeps, g_sleeps.load());
  }
}

TEST_F(TransportDoubleTest, ABadAnswerSendsTheRetryToAnotherServer) {
  std::string corrupt = physical_;
  StreamingTest::CorruptDigest(&corrupt, 16384, 1);
  // Three of these prefixes switch on a fault in the double; "corrupt/" is ordinary stored content
  // with a wrong MD5 text for block 1.
  ASSERT_TRUE(StreamingTest::PutContent(client_, "corrupt/d/f.bin", corrupt));
  // Each bad server answers at once, so only its answer can move the retry.
  const char* badPrefixes[] = {"~truncate=1000/", "corrupt/", "~ignore_range=1/", "~status=500/"};
  for (const char* bad : badPrefixes) {
    SCOPED_TRACE(bad);
    list_ = new URL::ServerList;
    list_->SetRandomSource(&SameWeight);
    // The sound server has served once and failed once (1 failure in 2
    // attempts); the bad one is untried, so it ranks first.
    UseServers({Server()});
    std::string out;
    ASSERT_TRUE(Get(0, 100, &out)) << AllRecords();
    context_.remotePath = "d/missing.bin";
    // With a single attempt the missing file adds exactly one failure to the sound server; more
    // would upset both the ranking and the count checked at the end.
    context_.maxRetry = 1;
    EXPECT_FALSE(Get(0, 100, &out));
    context_.remotePath = "d/f.bin";
    context_.maxRetry = 3;
    list_->AddServer(Server(bad));
    // Drops the record the missing file left, so that the check after the fetch sees only that
    // fetch.
    File::ResetThreadErrorState();

    const size_t before = FetchHits(client_).size();
    ASSERT_TRUE(Get(16384, 16384, &out)) << AllRecords();
    EXPECT_EQ(data_.substr(16384, 16384), out);
    EXPECT_TRUE(ThreadRecords().empty()) << AllRecords();
    // The servers in the order they were asked. WinINet sends a request
    // again on a new connection when the server closed the kept-alive one it
    // went out on; such a repeat is the same request and counts once.
    std::vector<std::string> asked;
    const auto hits = FetchHits(client_);
    for (size_t i = before; i < hits.size(); ++i)
      if (asked.empty() || asked.back() != hits[i].path) asked.push_back(hits[i].path);
    EXPECT_EQ((std::vector<std::string>{"/c/" + client_ + "/" + bad + "d/f.bin",
                                        "/c/" + client_ + "/d/f.bin"}),
              asked);
    // The sound server's failure is the one from the missing file, the bad server's is its
    // rejected answer.
    for (const auto& entry : list_->Entries()) EXPECT_EQ(1, entry.stats.failures) << entry.prefix;
  }
}

TEST_F(TransportDoubleTest, ClosedPortFailsAfterItsRetries) {
  UseServers({"http://127.0.0.1:" + std::to_string(StreamingTest::ClosedPort()) + "/"});
  std::string out;
  EXPECT_FALSE(Get(0, 100, &out));
  EXPECT_EQ("DownloadURL failed - " + context_.url + " (0)", OnlyRecord());
  ASSERT_FALSE(ThreadRecords().empty());
  EXPECT_EQ(8u, ThreadRecords()[0].code);
  // The last attempt is followed by a pause too.
  EXPECT_EQ(3, g_sleeps.load());
}

TEST_F(TransportDoubleTest, UrlTooLongForTheRequestFailsUncut) {
  context_.remotePath = std::string(2000, 'n') + "/f.bin";
  UseServers({Server()});
  std::string out;
  EXPECT_FALSE(Get(0, 100, &out));
  EXPECT_EQ(0, OnlyRecord().find("DownloadURL failed with no error - "));
  EXPECT_TRUE(FetchHits(client_).empty());
}

TEST_F(TransportDoubleTest, SilentServerFailsOverToTheNext) {
  Time::ManualTime clock;
  const std::string silent = Server("~hang=1/");
  UseServers({silent, Server()});
  std::string out(16384, '\0');
  // Atomic because the loop below reads it while the reader runs; ok is plain because it is read
  // only after the join.
  std::atomic<bool> finished{false};
  bool ok = false;
  std::thread reader([&] {
    ok = Fetch(context_, &out[0], data_.size(), 16384, 16384);
    finished = true;
  });
  // Moves the fail-over wait on without waiting for it, until the silent
  // server has been passed over.
  for (int i = 0; i < 600 && !finished.load(); ++i) {
    bool passed = false;
    for (const auto& entry : list_->Entries())
      if (entry.prefix == silent && entry.stats.slowMarks > 0) passed = true;
    // Time stands still once the silent server is marked slow. Moving it further could mark the
    // second server as well, which must end with no marks.
    if (!passed) clock.AdvanceMilliseconds(URL::kFailoverWaitMs);
    // Real time, in which the reader can react to the moved clock; 600 rounds give it about 30
    // seconds.
    Sleep(50);
  }
  reader.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(data_.substr(16384, 16384), out);
  for (const auto& entry : list_->Entries())
    EXPECT_EQ(entry.prefix == silent ? 1 : 0, entry.stats.slowMarks) << entry.prefix;
  // Both servers were asked for the same range; the double may record the
  // two connections in either order.
  const auto hits = FetchHits(client_);
  ASSERT_EQ(2u, hits.size());
  std::vector<std::string> paths;
  for (const auto& hit : hits) {
    paths.push_back(hit.path);
    EXPECT_EQ(std::vector<std::string>{"bytes=16416-32831"}, hit.Header("Range"));
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ((std::vector<std::string>{"/c/" + client_ + "/d/f.bin",
                                      "/c/" + client_ + "/~hang=1/d/f.bin"}),
            paths);
}

TEST_F(TransportDoubleTest, CancellingAStalledFetchEndsItAsAFailure) {
  UseServers({Server("~stall_after=100/")});
  std::atomic<bool> cancel{false};
  context_.cancel = &cancel;
  std::string out(16384, '\0');
  std::atomic<bool> finished{false};
  bool ok = true;
  std::vector<StreamingTest::PushedRecord> records;
  std::thread reader([&] {
    ok = Fetch(context_, &out[0], data_.size(), 16384, 16384);
    // Error records are kept per thread, so they are copied on the reader, before it ends.
    records = ThreadRecords();
    finished = true;
  });
  // Waits until the request has reached the double, so that the flag stops a running request and
  // not one still to be sent.
  TestSupport::Eventually([&] { return !FetchHits(client_).empty(); });
  cancel = true;
  reader.join();
  EXPECT_FALSE(ok);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("Download cancelled - " + context_.url + " (206)", records[0].message);
  // Two of the three attempts were left, yet a cancelled fetch must not retry.
  EXPECT_EQ(1u, FetchHits(client_).size());
}

}  // namespace
}  // namespace Transport
}  // namespace Streaming
}  // namespace Korvath
