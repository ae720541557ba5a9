// The transport over a scripted downloader: what it asks for, how it treats
// each kind of answer, its retries, pauses and records.
#include "streaming/transport/transport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/file/file.h"
#include "core/file/thread_error_state.h"
#include "core/util/scoped_override.h"
#include "streaming/tests/content_double.h"
#include "streaming/tests/error_records.h"
#include "streaming/tests/streamed_file.h"
#include "streaming/transport/transport_http_callback.h"
#include "streaming/transport/transport_layout.h"

namespace Korvath {
namespace Streaming {
namespace Transport {
namespace {

using StreamingTest::Pattern;
using StreamingTest::ThreadRecords;

// What the scripted server does with one request. GOOD and CORRUPT are delivered alike and differ
// only in the map that their bytes come from.
enum Answer {
  GOOD,          // 206 with the range
  NOT_FOUND,     // 404
  TIMED_OUT,     // result 2 without a status
  NOT_STARTED,   // DownloadURL starts nothing
  WHOLE_FILE,    // 200 with the whole file: Range ignored
  WRONG_RANGE,   // 206 whose Content-Range is one byte off
  WRONG_LENGTH,  // 206 whose Content-Length differs from the range
  SHORT_BODY,    // 206 with ten bytes missing and no Content-Length
  EXTRA_BYTES,   // 206 with 100 bytes more than the range
  CORRUPT,       // 206 from a copy with a corrupt block digest
  NEVER_ENDS,    // started, never completes
};

// One call of FakeDownloadURL. It is recorded before the answer is acted on, so a NOT_STARTED
// attempt counts as well.
struct Request {
  std::string name;
  int64_t first, last;
};

// The scripted server: answers from `files` (name -> remote bytes) in the
// order of `script`, whose last entry repeats.
struct FakeServer {
  std::map<std::string, std::string> files;
  // Same names as in `files`, with one digest damaged; read only for CORRUPT.
  std::map<std::string, std::string> corrupt;
  std::vector<Answer> script{GOOD};
  std::vector<Request> requests;
  std::vector<uint32_t> sleeps;
  // Kept by NEVER_ENDS, so that a test can deliver the answer after the fetch has given up.
  URL::DownloadCallback* pending = nullptr;
  // When set, the flag is raised after the request is recorded and before its data arrives, so the
  // cancellation falls in the middle of the transfer.
  std::atomic<bool>* cancelDuringRequest = nullptr;
  int sentNotifications = 0;
  int32_t timeoutMs = 0;
};
// The platform table holds plain function pointers, which carry no state, so the fakes find the
// current test's server here. SetUp sets it and TearDown clears it.
FakeServer* g_server = nullptr;

// Plays one HTTP answer into the callback in order: status, headers, data, completion. An empty
// contentRange or a negative contentLength leaves that header out. OnComplete is called exactly
// once on either way out.
void Deliver(URL::DownloadCallback* callback, int32_t status, const std::string& contentRange,
             int64_t contentLength, const std::string& body, int32_t endResult = 0) {
  callback->OnStatus(status);
  if (!contentRange.empty()) callback->OnContentRange(contentRange.c_str());
  if (contentLength >= 0) callback->OnContentLength(static_cast<uint64_t>(contentLength));
  // Pieces of 16416 bytes match a block of 16384 with its text, so a 40096-byte body arrives as
  // 16416, 16416 and 7264 bytes.
  for (size_t at = 0; at < body.size(); at += 16416) {
    const std::string piece = body.substr(at, 16416);
    callback->OnData(piece.data(), static_cast<uint32_t>(piece.size()));
    // Looked at after each piece, so a cancelled request has still seen its status and at least
    // one piece.
    if (callback->IsCancelled()) return callback->OnComplete(URL::RESULT_CANCELLED);
  }
  callback->OnComplete(endResult);
}

std::string RangeText(int64_t first, int64_t last, size_t total) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
         std::to_string(total);
}

// Stands in for DownloadURL and answers on the calling thread: except for NEVER_ENDS, OnComplete
// has already run when this returns true. False means that nothing was started and no callback
// method for an answer was called.
bool FakeDownloadURL(URL::ServerList*, const char* path, URL::DownloadCallback* callback,
                     std::string*) {
  FakeServer& server = *g_server;
  const size_t index = server.requests.size();
  // Requests past the end of the script get its last entry: with {CORRUPT, GOOD} the fifth request
  // is answered GOOD. The script must hold at least one entry.
  const Answer answer =
      server.script[index < server.script.size() ? index : server.script.size() - 1];
  int64_t first = 0, last = 0;
  callback->GetRange(&first, &last);
  server.timeoutMs = callback->GetTimeoutMs();
  server.requests.push_back({path, first, last});
  if (answer == NOT_STARTED) return false;
  if (server.cancelDuringRequest) server.cancelDuringRequest->store(true);
  if (answer == NEVER_ENDS) {
    server.pending = callback;
    return true;
  }
  if (answer == NOT_FOUND) {
    callback->OnStatus(404);
    callback->OnComplete(URL::RESULT_NOT_FOUND);
    return true;
  }
  if (answer == TIMED_OUT) {
    callback->OnComplete(URL::RESULT_TIMEOUT);
    return true;
  }
  // at() throws for a name the test did not provide, so a request for a wrong part file fails the
  // test instead of passing as an empty body.
  const std::string& file = answer == CORRUPT ? server.corrupt.at(path) : server.files.at(path);
  const size_t count = static_cast<size_t>(last - first + 1);
  std::string body = file.substr(static_cast<size_t>(first), count);
  switch (answer) {
    case WHOLE_FILE:
      Deliver(callback, 200, "", static_cast<int64_t>(file.size()), file);
      break;
    // Header, length and body agree with each other but are all shifted by one byte, so only
    // comparing Content-Range with the request shows the mistake.
    case WRONG_RANGE:
      Deliver(callback, 206, RangeText(first + 1, last + 1, file.size()),
              static_cast<int64_t>(count), file.substr(static_cast<size_t>(first) + 1, count));
      break;
    // The body and Content-Range are right; just the announced length is one too many.
    case WRONG_LENGTH:
      Deliver(callback, 206, RangeText(first, last, file.size()), static_cast<int64_t>(count) + 1,
              body);
      break;
    // With no Content-Length sent, the missing ten bytes show only when the received bytes are
    // counted.
    case SHORT_BODY:
      Deliver(callback, 206, RangeText(first, last, file.size()), -1,
              body.substr(0, body.size() - 10));
      break;
    case EXTRA_BYTES:
      Deliver(callback, 206, RangeText(first, last, file.size()), -1, body + std::string(100, 'x'));
      break;
    default:
      Deliver(callback, 206, RangeText(first, last, file.size()), static_cast<int64_t>(count),
              body);
  }
  // The answer is already complete here, so a wait inside OnRequestSent finds nothing left to wait
  // for. The NOT_FOUND and TIMED_OUT answers return earlier and send no notification.
  if (callback->WantsSentNotification()) {
    ++server.sentNotifications;
    callback->OnRequestSent();
  }
  return true;
}

// Notes the pause instead of taking it, so tests can check the retry pauses without waiting.
void FakeSleep(uint32_t ms) { g_server->sleeps.push_back(ms); }

const TransportPlatform kFakePlatform = {&FakeDownloadURL, &FakeSleep, 0, 0};

// Each test gets a fresh server, context and 40000 bytes of data. A test picks its data first,
// then calls UseTransport or UsePlainFile to publish it on the server, then fetches through Get.
// Changing data_ after publishing would leave the server with the old bytes.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_server = &server_;
    // The records belong to the thread, which the tests share, so leftovers of an earlier test
    // would spoil the counts below.
    File::ResetThreadErrorState();
    context_.url = "http://cdn.test/d/f.bin";
    context_.remotePath = "d/f.bin";
    context_.maxRetry = 3;
    data_ = Pattern(40000);
  }
  void TearDown() override { g_server = nullptr; }

  // The file under a transport of M-byte blocks (and P-byte parts).
  void UseTransport(int32_t m, int32_t p = 0) {
    item_.md5Size = m;
    item_.splitSize = p;
    // The context points at item_ itself, so a test may change item_ later without calling this
    // again.
    context_.transport = &item_;
    std::string physical = m ? StreamingTest::WithBlockDigests(data_, m) : data_;
    std::string bad = physical;
    // Damages block 1, so with M = 16384 a fetch of 16384 to 32767 meets the bad digest while
    // block 0 stays good. Without digests both copies are equal.
    if (m) StreamingTest::CorruptDigest(&bad, m, 1);
    if (!p) {
      server_.files["d/f.bin"] = physical;
      server_.corrupt["d/f.bin"] = bad;
      return;
    }
    Layout layout;
    layout.md5Size = m;
    layout.splitSize = p;
    // The cut is made in physical bytes, after the digests are in: M = 16384 and P = 65536 give
    // parts of 65664 bytes, not 65536.
    const auto parts = StreamingTest::CutIntoParts(physical, PartSize(layout));
    const auto badParts = StreamingTest::CutIntoParts(bad, PartSize(layout));
    for (size_t i = 0; i < parts.size(); ++i) {
      server_.files["d/f.bin." + std::to_string(i)] = parts[i];
      server_.corrupt["d/f.bin." + std::to_string(i)] = badParts[i];
    }
  }
  // Leaves context_.transport alone, so a test that called UseTransport before has to clear it
  // first.
  void UsePlainFile() { server_.files["d/f.bin"] = data_; }

  // Passes the logical size, data_.size(), and not the larger remote size with digests. A length
  // of 0 passes a null buffer.
  bool Get(uint64_t offset, uint32_t length, std::string* out) {
    out->assign(length, '\0');
    return Fetch(context_, length ? &(*out)[0] : nullptr, data_.size(), offset, length);
  }

  // Retries must not pile up records: one failed fetch leaves exactly one, with source 21.
  // ASSERT_EQ leaves this helper before records[0] is read from an empty list.
  void ExpectOneRecord(const std::string& message, uint32_t code) {
    const auto records = ThreadRecords();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(message, records[0].message);
    EXPECT_EQ(code, records[0].code);
    EXPECT_EQ(21u, records[0].source);
  }

  FakeServer server_;
  Context context_;
  Manifests::TransportItem item_{"t"};
  std::string data_;
  // Declared last, so it is destroyed before the server and context that the fakes work on.
  Util::ScopedOverride<TransportPlatform> platform_{GetTransportPlatform(), kFakePlatform};
};

TEST_F(TransportTest, ChunkIsFetchedAsWholeBlocksAndVerified) {
  UseTransport(16384);
  std::string out;
  ASSERT_TRUE(Get(16384, 16384, &out));
  EXPECT_EQ(data_.substr(16384, 16384), out);
  ASSERT_EQ(1u, server_.requests.size());
  EXPECT_EQ("d/f.bin", server_.requests[0].name);
  EXPECT_EQ(16416, server_.requests[0].first);
  EXPECT_EQ(32831, server_.requests[0].last);
  EXPECT_TRUE(ThreadRecords().empty());
  EXPECT_TRUE(server_.sleeps.empty());
  // The default settings give a timeout of 10000 ms and ask for no sent notification.
  EXPECT_EQ(10000, server_.timeoutMs);
  EXPECT_EQ(0, server_.sentNotifications);
}

// Whole blocks are fetched and only the requested part is handed out. {16383, 2} takes one byte
// from each of two blocks, and {39999, 1} is the last byte of the 7232-byte block.
TEST_F(TransportTest, UnalignedRangesAndTheShortLastBlock) {
  UseTransport(16384);
  struct Case {
    uint64_t offset;
    uint32_t length;
  } cases[] = {{100, 16400}, {32768, 7232}, {39999, 1}, {0, 40000}, {16383, 2}};
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(Get(c.offset, c.length, &out)) << c.offset;
    EXPECT_EQ(data_.substr(c.offset, c.length), out) << c.offset;
  }
}

// The output is joined from 5536 bytes of part 0 and 4465 bytes of part 1, requested in that
// order.
TEST_F(TransportTest, RangeAcrossPartFiles) {
  data_ = Pattern(200000);
  UseTransport(16384, 65536);
  std::string out;
  ASSERT_TRUE(Get(60000, 10001, &out));
  EXPECT_EQ(data_.substr(60000, 10001), out);
  ASSERT_EQ(2u, server_.requests.size());
  EXPECT_EQ("d/f.bin.0", server_.requests[0].name);
  EXPECT_EQ(49248, server_.requests[0].first);
  EXPECT_EQ(65663, server_.requests[0].last);
  EXPECT_EQ("d/f.bin.1", server_.requests[1].name);
  EXPECT_EQ(0, server_.requests[1].first);
  EXPECT_EQ(16415, server_.requests[1].last);
}

// Logical 1500 to 2600 takes 500 bytes from part 1 and 601 from part 2. With no transport at all,
// the second half expects the plain remote name and the logical range unchanged.
TEST_F(TransportTest, PartsWithoutDigestsAndPlainFiles) {
  UseTransport(0, 1000);
  std::string out;
  ASSERT_TRUE(Get(1500, 1101, &out));
  EXPECT_EQ(data_.substr(1500, 1101), out);
  ASSERT_EQ(2u, server_.requests.size());
  EXPECT_EQ("d/f.bin.1", server_.requests[0].name);

  server_.requests.clear();
  context_.transport = nullptr;
  UsePlainFile();
  ASSERT_TRUE(Get(5, 95, &out));
  EXPECT_EQ(data_.substr(5, 95), out);
  ASSERT_EQ(1u, server_.requests.size());
  EXPECT_EQ(5, server_.requests[0].first);
  EXPECT_EQ(99, server_.requests[0].last);
}

TEST_F(TransportTest, SynchronousSettingWaitsInTheSentNotification) {
  UseTransport(16384);
  GetSettings().synchronous = true;
  GetSettings().timeoutMs = 2500;
  std::string out;
  const bool ok = Get(16384, 16384, &out);
  // The settings are shared by the whole program. They are put back before the first ASSERT, which
  // would otherwise leave the test early and pass them on to later tests.
  GetSettings() = Settings();
  ASSERT_TRUE(ok);
  EXPECT_EQ(data_.substr(16384, 16384), out);
  EXPECT_EQ(1, server_.sentNotifications);
  EXPECT_EQ(2500, server_.timeoutMs);
}

// The server sends 20100 bytes for a request of 20000; the surplus must not turn the fetch into a
// failure.
TEST_F(TransportTest, ExtraBytesAreCutOff) {
  UsePlainFile();
  server_.script = {EXTRA_BYTES};
  std::string out;
  ASSERT_TRUE(Get(1000, 20000, &out));
  EXPECT_EQ(data_.substr(1000, 20000), out);
}

// A 200 answer is accepted here because the request covers bytes 0 to 39999, the entire file. The
// same answer to a partial range is among the faults of the next test.
TEST_F(TransportTest, WholeFileAnswerCountsOnlyForTheWholeFile) {
  UsePlainFile();
  server_.script = {WHOLE_FILE};
  std::string out;
  ASSERT_TRUE(Get(0, 40000, &out));
  EXPECT_EQ(data_, out);
}

// Every kind of bad answer fails every attempt, with its text, its pause
// rule and no data reported as fetched.
TEST_F(TransportTest, EachFaultFailsAfterMaxRetryAttempts) {
  // `status` is the HTTP status at the end of the message, 0 when none arrived. `pauses` is true
  // where the request itself failed; an answer that arrived but did not pass a check is retried at
  // once.
  struct Case {
    Answer answer;
    bool withTransport;
    const char* text;
    uint32_t code;
    int status;
    bool pauses;
  } cases[] = {
      {NOT_FOUND, true, "DownloadURL failed - File not found", 3, 404, true},
      {TIMED_OUT, true, "DownloadURL failed - Timed out", 2, 0, true},
      {NOT_STARTED, true, "DownloadURL failed with no error", 1, 0, true},
      {SHORT_BODY, true, "Downloaded smaller than expected", 0, 206, false},
      {CORRUPT, true, "MD5 check failed", 0, 206, false},
      {WHOLE_FILE, false, "Server did not answer with the requested range", 9, 200, false},
      {WHOLE_FILE, true, "Server did not answer with the requested range", 9, 200, false},
      {WRONG_RANGE, false, "Server did not answer with the requested range", 9, 206, false},
      {WRONG_LENGTH, false, "Server did not answer with the requested range", 9, 206, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Assigned in place, so g_server keeps pointing at it. The new server has no files, which is
    // why they are published again for each case.
    server_ = FakeServer();
    File::ResetThreadErrorState();
    if (c.withTransport) {
      UseTransport(16384);
    } else {
      context_.transport = nullptr;
      UsePlainFile();
    }
    server_.script = {c.answer};
    std::string out;
    EXPECT_FALSE(Get(16384, 16384, &out));
    // maxRetry counts all attempts, the first included: 3 means three requests, not four.
    EXPECT_EQ(3u, server_.requests.size());
    ExpectOneRecord(
        std::string(c.text) + " - http://cdn.test/d/f.bin (" + std::to_string(c.status) + ")",
        c.code);
    // A pause follows each failed attempt, even the last, hence three entries for three requests.
    EXPECT_EQ(c.pauses ? std::vector<uint32_t>({10, 10, 10}) : std::vector<uint32_t>(),
              server_.sleeps);
  }
}

// Of the three faults only NOT_FOUND calls for a pause, so a single 10 is noted. The fourth
// attempt is the last that maxRetry = 4 allows.
TEST_F(TransportTest, LaterAttemptRecoversFromAFault) {
  UseTransport(16384);
  server_.script = {CORRUPT, WHOLE_FILE, NOT_FOUND, GOOD};
  context_.maxRetry = 4;
  std::string out;
  ASSERT_TRUE(Get(16384, 16384, &out));
  EXPECT_EQ(data_.substr(16384, 16384), out);
  EXPECT_EQ(4u, server_.requests.size());
  EXPECT_EQ(std::vector<uint32_t>({10}), server_.sleeps);
}

// Part 1 would be answered GOOD, but the single request shows that it is never asked for once part
// 0 has failed. The record names the context's URL, not the part file.
TEST_F(TransportTest, FailedPieceStopsTheFetchWithItsOwnCause) {
  data_ = Pattern(200000);
  UseTransport(16384, 65536);
  server_.script = {NOT_FOUND, GOOD};
  context_.maxRetry = 1;
  std::string out;
  EXPECT_FALSE(Get(60000, 10001, &out));
  EXPECT_EQ(1u, server_.requests.size());
  ExpectOneRecord("DownloadURL failed - File not found - http://cdn.test/d/f.bin (404)", 3);
}

// The flag goes up during the first request, and Deliver ends it with RESULT_CANCELLED after one
// piece. The status had arrived by then, hence 206 in the record. Two attempts are left unused.
TEST_F(TransportTest, CancelledFetchFailsWithoutRetrying) {
  UseTransport(16384);
  std::atomic<bool> cancel{false};
  context_.cancel = &cancel;
  server_.cancelDuringRequest = &cancel;
  std::string out;
  EXPECT_FALSE(Get(16384, 16384, &out));
  EXPECT_EQ(1u, server_.requests.size());
  ExpectOneRecord("Download cancelled - http://cdn.test/d/f.bin (206)", 9);

  // Set before the fetch: no request at all.
  server_ = FakeServer();
  // `cancel` is still true from the first half, so the fetch has to stop before its first request.
  // The fresh server needs its files again.
  UseTransport(16384);
  File::ResetThreadErrorState();
  EXPECT_FALSE(Get(16384, 16384, &out));
  EXPECT_TRUE(server_.requests.empty());
}

// Unlike a reported timeout, a request that does not finish is not retried: one request is made
// although three are allowed. No status came, so the record shows 0.
TEST_F(TransportTest, RequestThatNeverEndsIsAbandonedSafely) {
  UseTransport(16384);
  server_.script = {NEVER_ENDS};
  std::string out;
  EXPECT_FALSE(Get(16384, 16384, &out));
  EXPECT_EQ(1u, server_.requests.size());
  ExpectOneRecord("DownloadURL did not finish - http://cdn.test/d/f.bin (0)", 2);
  // The late answer lands in the abandoned callback's own buffer, which
  // then goes away with it; the next fetch on this thread is unharmed.
  ASSERT_NE(nullptr, server_.pending);
  // Longer than the 16416 bytes requested, so the late data does not fit the abandoned range
  // either.
  const std::string late(20000, 'L');
  server_.pending->OnStatus(206);
  server_.pending->OnData(late.data(), static_cast<uint32_t>(late.size()));
  // The callback may be gone after this call, so `pending` must not be used again.
  server_.pending->OnComplete(URL::RESULT_SUCCESS);
  server_.script = {GOOD};
  server_.requests.clear();
  ASSERT_TRUE(Get(0, 100, &out));
  EXPECT_EQ(data_.substr(0, 100), out);
}

// The first range ends at 40005, past the file, and the second starts right at its end. In the
// third, offset plus length wraps round to 1, so a check on the plain sum would let it through.
// Each of the five failures leaves a record and sends no request.
TEST_F(TransportTest, RangesOutsideTheFileAndBadLayoutsFail) {
  UseTransport(16384);
  std::string out(10, '\0');
  EXPECT_FALSE(Fetch(context_, &out[0], 40000, 39995, 10));
  EXPECT_FALSE(Fetch(context_, &out[0], 40000, 40000, 1));
  EXPECT_FALSE(Fetch(context_, &out[0], 40000, UINT64_MAX, 2));
  // Not a multiple of 16384, so a part would end inside a block.
  item_.splitSize = 20000;
  EXPECT_FALSE(Fetch(context_, &out[0], 40000, 0, 10));
  item_.splitSize = 0;
  // Turned into the unsigned size of Layout, -1 would become a huge block size, so it has to be
  // refused as well.
  item_.md5Size = -1;
  EXPECT_FALSE(Fetch(context_, &out[0], 40000, 0, 10));
  EXPECT_TRUE(server_.requests.empty());
  EXPECT_EQ(5u, ThreadRecords().size());
  // An empty range is trivially there.
  EXPECT_TRUE(Fetch(context_, nullptr, 40000, 0, 0));
}

// With no attempt made there is no cause to report, yet the fetch still fails and leaves a record,
// with code and status 0.
TEST_F(TransportTest, NoAttemptsGiveUnknownError) {
  UseTransport(16384);
  context_.maxRetry = 0;
  std::string out;
  EXPECT_FALSE(Get(0, 10, &out));
  ExpectOneRecord("Unknown error - http://cdn.test/d/f.bin (0)", 0);
}

TEST_F(TransportTest, OtherSchemesFailWithoutRecord) {
  UseTransport(16384);
  std::string out;
  for (const char* url : {"ftp://cdn.test/d/f.bin", "", "d/f.bin", "https://cdn.test/d/f.bin"}) {
    context_.url = url;
    EXPECT_FALSE(Get(0, 10, &out)) << url;
  }
  EXPECT_TRUE(server_.requests.empty());
  EXPECT_TRUE(ThreadRecords().empty());
  context_.url = "HTTP://cdn.test/d/f.bin";
  EXPECT_TRUE(Get(0, 10, &out));
}

// The local file holds the bare data without digests, so offset 16384 is read as it stands and not
// mapped to 16416. The fake server must see no request.
TEST_F(TransportTest, FileUrlCopiesTheLocalBytesWithoutChecks) {
  char directory[MAX_PATH];
  ASSERT_NE(0u, GetTempPathA(sizeof(directory), directory));
  const std::string path =
      std::string(directory) + "transport-" + StreamingTest::UniqueClientId() + ".bin";
  {
    File::StreamRecord* stream = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::OPEN_WRITE | File::OPEN_CREATE_ALWAYS, &stream));
    uint32_t count = static_cast<uint32_t>(data_.size());
    ASSERT_TRUE(File::WriteAtExact(stream, data_.data(), 0, &count));
    File::Close(stream);
  }
  UseTransport(16384);  // the layout does not apply to local copies
  context_.url = "FILE://" + path;
  std::string out;
  ASSERT_TRUE(Get(16384, 16384, &out));
  EXPECT_EQ(data_.substr(16384, 16384), out);
  // 39990 + 20 = 40010, ten bytes more than the file has.
  EXPECT_FALSE(Get(39990, 20, &out));  // beyond the end
  context_.url = "file://" + path + ".missing";
  EXPECT_FALSE(Get(0, 10, &out));
  EXPECT_TRUE(server_.requests.empty());
  File::Delete(path.c_str());
}

// A cookie counts only when name and value are both non-empty; otherwise GetCookie gives a null
// name. The range comes back as it was set, with both ends inclusive.
TEST(TransportHttpCallbackTest, CookieOnlyWithNameAndValue) {
  std::string body;
  TransportHttpCallback callback(&body, nullptr);
  EXPECT_EQ(nullptr, callback.GetCookie().first);
  callback.SetCookie("n", "");
  EXPECT_EQ(nullptr, callback.GetCookie().first);
  callback.SetCookie("n", "v");
  EXPECT_STREQ("n", callback.GetCookie().first);
  EXPECT_STREQ("v", callback.GetCookie().second);
  callback.SetTimeoutMs(1234);
  EXPECT_EQ(1234, callback.GetTimeoutMs());
  callback.SetRange(5, 9);
  int64_t first = 0, last = 0;
  callback.GetRange(&first, &last);
  EXPECT_EQ(5, first);
  EXPECT_EQ(9, last);
}

}  // namespace
}  // namespace Transport
}  // namespace Streaming
}  // namespace Korvath
