/*
 * Runs the downloader against a content server double and checks both ends: what the callback
 * recorded, and what the server saw according to FetchHits. The switches in a URL's query tell the
 * double how to behave, and a client ID in its path ties the hits to one test. Run starts a
 * request and waits for its completion, so a callback on the test's stack outlives the request
 * that uses it. Tests that need a refused pool, a failed open or the request's flags swap an entry
 * of the platform table for their scope.
 */
#include "streaming/url/downloader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "streaming/tests/content_double.h"
#include "core/util/scoped_override.h"
#include "streaming/tests/recording_callback.h"

namespace Korvath {
namespace URL {
namespace {

using StreamingTest::ContentUrl;
using StreamingTest::FetchHits;
using StreamingTest::Pattern;
using StreamingTest::RecordingCallback;

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so a missing server gives this one
    // message and not a series of confusing transfer errors.
    ASSERT_NE(0, StreamingTest::ContentPort()) << "the content server double is not running";
    // ContentUrl puts this ID into the path, as in "/c/<id>/f", so hit counts are not disturbed by
    // requests of other tests.
    client_ = StreamingTest::UniqueClientId();
  }

  // Runs one request to completion; false when it did not start or end.
  bool Run(const std::string& url, RecordingCallback* callback) {
    // A refused request gets no OnComplete, so waiting for one here would be pointless.
    if (!PerformRequest(url.c_str(), callback)) return false;
    EXPECT_TRUE(callback->WaitDone()) << "no completion for " << url;
    return callback->completions.load() > 0;
  }

  std::string client_;
};

// Pairs the HTTP status the server is told to send with the result that OnComplete must then
// carry.
struct StatusCase {
  int status;
  int result;
};

class DownloaderStatusTest : public DownloaderTest,
                             public ::testing::WithParamInterface<StatusCase> {};

// A 404, for example, must arrive as result 3 while the callback still sees the status 404 itself.
TEST_P(DownloaderStatusTest, StatusBecomesResult) {
  const StatusCase c = GetParam();
  RecordingCallback callback;
  ASSERT_TRUE(
      Run(ContentUrl(client_, "f", "status=" + std::to_string(c.status) + "&size=10&lastmod=Mon"),
          &callback));
  EXPECT_EQ(c.result, callback.result.load());
  EXPECT_EQ(c.status, callback.status.load());
  EXPECT_EQ(1, callback.completions.load());
  EXPECT_EQ(0, callback.callsAfterComplete.load());
  // The URL asks for 10 bytes and a Last-Modified value in each case, so this shows that outside
  // 200 to 299 neither the headers nor the body are passed on.
  if (c.status < 200 || c.status > 299) {
    EXPECT_EQ(0, callback.lastModifiedCount.load());
    EXPECT_EQ(0, callback.contentLengthCount.load());
    EXPECT_EQ("", callback.Data());
  }
}

// Both 2xx cases give 0. The 500 gives 1, the same result that a refused pool hand-off gives
// further down.
INSTANTIATE_TEST_SUITE_P(Statuses, DownloaderStatusTest,
                         ::testing::Values(StatusCase{200, 0}, StatusCase{204, 0},
                                           StatusCase{304, 4}, StatusCase{400, 10},
                                           StatusCase{403, 6}, StatusCase{404, 3},
                                           StatusCase{500, 1}));

TEST_F(DownloaderTest, GetDeliversTheBodyOnAPoolThread) {
  RecordingCallback callback;
  // The spaces of the date are percent-encoded in the URL. The server decodes them for its
  // Last-Modified header, while the path check below expects them still encoded, so the URL must
  // go out unchanged.
  ASSERT_TRUE(Run(ContentUrl(client_, "f", "size=100&lastmod=Tue,%2001%20Jan%202002"), &callback));
  EXPECT_EQ(0, callback.result.load());
  EXPECT_EQ(Pattern(100), callback.Data());
  EXPECT_EQ(1, callback.contentLengthCount.load());
  EXPECT_EQ(100u, callback.contentLength.load());
  EXPECT_EQ("Tue, 01 Jan 2002", callback.LastModified());
  EXPECT_EQ(1, callback.receivingCount.load());
  // Data must not arrive on the thread that called PerformRequest; the worker name then shows that
  // it came from the pool.
  EXPECT_NE(GetCurrentThreadId(), callback.dataThread.load());
  EXPECT_EQ("Korvath Thread Pool Worker", callback.DataWorkerName());

  const auto hits = FetchHits(client_);
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ("GET", hits[0].method);
  EXPECT_EQ("/c/" + client_ + "/f?size=100&lastmod=Tue,%2001%20Jan%202002", hits[0].path);
  EXPECT_EQ(std::vector<std::string>{"Korvath Web Client"}, hits[0].Header("User-Agent"));
  EXPECT_TRUE(hits[0].Header("Range").empty());
}

TEST_F(DownloaderTest, BodyWithoutInterestIsAHead) {
  RecordingCallback callback;
  // Without interest in the body the request becomes a HEAD, so the 100 bytes are never delivered
  // although the request succeeds.
  callback.wantsBody = false;
  ASSERT_TRUE(Run(ContentUrl(client_, "f", "size=100"), &callback));
  EXPECT_EQ(0, callback.result.load());
  EXPECT_EQ("", callback.Data());
  const auto hits = FetchHits(client_);
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ("HEAD", hits[0].method);
}

TEST_F(DownloaderTest, LargeAndChunkedBodiesArriveWhole) {
  for (const std::string switches :
       {"size=1000000", "size=50000&chunked=1", "size=70000&keepalive=1"}) {
    RecordingCallback callback;
    ASSERT_TRUE(Run(ContentUrl(client_, "big", switches), &callback)) << switches;
    EXPECT_EQ(0, callback.result.load()) << switches;
    // Skips the five characters of "size=", and stoul stops at the first non-digit:
    // "size=50000&chunked=1" gives 50000. A new entry must therefore start with its size.
    const size_t size = std::stoul(switches.substr(5));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies on a mismatch, up to a
    // megabyte each.
    EXPECT_TRUE(Pattern(size) == callback.Data()) << switches;
    EXPECT_LE(callback.largestPiece.load(), kReadPieceSize);
  }
}

// The server announces 100 bytes and sends 60. The result is 12, yet the 60 bytes that did arrive
// have been delivered, so a callback can hold partial data when a transfer fails.
TEST_F(DownloaderTest, BodyShorterThanContentLengthIsIncomplete) {
  RecordingCallback callback;
  ASSERT_TRUE(Run(ContentUrl(client_, "short", "size=60&announce=100"), &callback));
  EXPECT_EQ(12, callback.result.load());
  EXPECT_EQ(Pattern(60), callback.Data());
}

TEST_F(DownloaderTest, RangeIsSentAndAnInvalidOneIsRefused) {
  RecordingCallback ranged;
  ranged.first = 0;
  // Both ends are inclusive: 0 to 99 is 100 bytes, sent as "bytes=0-99".
  ranged.last = 99;
  ASSERT_TRUE(Run(ContentUrl(client_, "r", "size=300"), &ranged));
  EXPECT_EQ(0, ranged.result.load());
  EXPECT_EQ(206, ranged.status.load());
  EXPECT_EQ(Pattern(100), ranged.Data());
  EXPECT_EQ("bytes 0-99/300", ranged.ContentRange());

  // An ignored range reaches the caller as a 200 with the whole body.
  RecordingCallback ignored;
  ignored.first = 10;
  ignored.last = 19;
  ASSERT_TRUE(Run(ContentUrl(client_, "r", "size=300&ignore_range=1"), &ignored));
  EXPECT_EQ(200, ignored.status.load());
  EXPECT_EQ(300u, ignored.Data().size());
  EXPECT_EQ("", ignored.ContentRange());

  // One range ends before it starts, and the other two have -1 at just one end. All are refused at
  // the start, so the server has only the two earlier requests.
  for (const auto& range : std::vector<std::pair<int64_t, int64_t>>{{10, 5}, {5, -1}, {-1, 5}}) {
    RecordingCallback bad;
    bad.first = range.first;
    bad.last = range.second;
    EXPECT_FALSE(PerformRequest(ContentUrl(client_, "bad").c_str(), &bad));
    EXPECT_EQ(0, bad.completions.load());
  }
  const auto hits = FetchHits(client_);
  ASSERT_EQ(2u, hits.size());
  EXPECT_EQ(std::vector<std::string>{"bytes=0-99"}, hits[0].Header("Range"));
  EXPECT_EQ(std::vector<std::string>{"bytes=10-19"}, hits[1].Header("Range"));
}

TEST_F(DownloaderTest, HeadersAreSentInOrder) {
  RecordingCallback callback;
  callback.ifModifiedSince = "Wed, 02 Feb 2022 10:00:00 GMT";
  callback.authorization = "Token abc";
  callback.useHeaders = true;
  // Given as X-B before X-A, but the map sorts by name, so X-A has to go out first.
  callback.headers = {{"X-B", "2"}, {"X-A", "1"}};
  callback.cookieName = "session";
  callback.cookieData = "s1";
  ASSERT_TRUE(Run(ContentUrl(client_, "h", "size=1"), &callback));
  EXPECT_EQ(0, callback.result.load());
  const auto hits = FetchHits(client_);
  ASSERT_EQ(1u, hits.size());
  const StreamingTest::Hit& hit = hits[0];
  EXPECT_EQ(std::vector<std::string>{"Wed, 02 Feb 2022 10:00:00 GMT"},
            hit.Header("If-Modified-Since"));
  EXPECT_EQ(std::vector<std::string>{"Token abc"}, hit.Header("Authorization"));
  ASSERT_EQ(1u, hit.Header("Cookie").size());
  EXPECT_NE(std::string::npos, hit.Header("Cookie")[0].find("session=s1"));
  // Positions count from 1, so that 0 can mean the header was not found.
  size_t a = 0, b = 0;
  for (size_t i = 0; i < hit.headers.size(); ++i) {
    if (hit.headers[i] == "X-A: 1") a = i + 1;
    if (hit.headers[i] == "X-B: 2") b = i + 1;
  }
  EXPECT_TRUE(a && b && a < b) << "map order: X-A before X-B";
}

TEST_F(DownloaderTest, DisabledCookiesAreNotSent) {
  RecordingCallback callback;
  callback.cookieName = "other";
  callback.cookieData = "v";
  // The cookie name and data are set as well, so the switch has to win over them.
  callback.disableCookies = true;
  ASSERT_TRUE(Run(ContentUrl(client_, "nc"), &callback));
  const auto hits = FetchHits(client_);
  ASSERT_EQ(1u, hits.size());
  EXPECT_TRUE(hits[0].Header("Cookie").empty());
}

TEST_F(DownloaderTest, PostSendsTheBodyWithItsType) {
  RecordingCallback callback;
  // Setting a body turns the request into a POST. The text is 10 characters long, which is the
  // Content-Length expected below, and the echo switch returns it as the response.
  callback.body = "<version/>";
  ASSERT_TRUE(Run(ContentUrl(client_, "p", "echo=1"), &callback));
  EXPECT_EQ(0, callback.result.load());
  EXPECT_EQ("<version/>", callback.Data());
  const auto hits = FetchHits(client_);
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ("POST", hits[0].method);
  EXPECT_EQ(std::vector<std::string>{"text/html"}, hits[0].Header("Content-Type"));
  EXPECT_EQ(std::vector<std::string>{"10"}, hits[0].Header("Content-Length"));
  EXPECT_EQ("<version/>", hits[0].body);
}

TEST_F(DownloaderTest, RedirectIsFollowed) {
  RecordingCallback callback;
  const std::string target = "/c/" + client_ + "/final?size=5";
  ASSERT_TRUE(Run(ContentUrl(client_, "from", "redirect=" + target), &callback));
  EXPECT_EQ(0, callback.result.load());
  // The callback sees the status of the final target, not that of the redirect.
  EXPECT_EQ(200, callback.status.load());
  EXPECT_EQ(Pattern(5), callback.Data());
}

TEST_F(DownloaderTest, SilentServerTimesOut) {
  RecordingCallback callback;
  // Even if WinINet stays silent, the stall margin ends the request: 500 + 5000 = 5500 ms without
  // progress. WaitDone has to allow for that.
  callback.timeoutMs = 500;
  ASSERT_TRUE(Run(ContentUrl(client_, "silent", "hang=1"), &callback));
  EXPECT_EQ(2, callback.result.load());
  EXPECT_EQ(1, callback.completions.load());
}

// Differs from the silent server in that headers and 10 of 1000 bytes arrive first, so the
// time-out has to work in the middle of a body too.
TEST_F(DownloaderTest, BodyThatStallsTimesOut) {
  RecordingCallback callback;
  callback.timeoutMs = 800;
  ASSERT_TRUE(Run(ContentUrl(client_, "stall", "size=1000&stall_after=10"), &callback));
  EXPECT_EQ(2, callback.result.load());
  EXPECT_EQ(1, callback.completions.load());
}

// A failure to connect is no refusal: PerformRequest returns true and the error arrives through
// OnComplete.
TEST_F(DownloaderTest, ClosedPortCannotConnect) {
  RecordingCallback callback;
  const std::string url = "http://127.0.0.1:" + std::to_string(StreamingTest::ClosedPort()) + "/x";
  ASSERT_TRUE(Run(url, &callback));
  EXPECT_EQ(8, callback.result.load());
  EXPECT_EQ(1, callback.completions.load());
}

TEST_F(DownloaderTest, UnknownHostIsNotResolved) {
  RecordingCallback callback;
  // The top-level domain .invalid is reserved and never resolves, so the test needs no particular
  // DNS setup.
  ASSERT_TRUE(Run("http://no-such-host.invalid/x", &callback));
  EXPECT_EQ(7, callback.result.load());
}

// The two ways a callback can stop a transfer have separate results: 5 when it refuses data, 9
// when it cancels.
TEST_F(DownloaderTest, RefusedDataAndCancellationEndTheTransfer) {
  RecordingCallback refused;
  refused.refuseData = true;
  ASSERT_TRUE(Run(ContentUrl(client_, "big", "size=200000"), &refused));
  EXPECT_EQ(5, refused.result.load());

  // Longer than one read can take, so that the cancel ends it early.
  const uint32_t bodySize = 3 * kReadPieceSize;
  RecordingCallback cancelled;
  cancelled.cancelAfterBytes = 1;
  ASSERT_TRUE(Run(ContentUrl(client_, "big", "size=" + std::to_string(bodySize)), &cancelled));
  EXPECT_EQ(9, cancelled.result.load());
  EXPECT_LT(cancelled.Data().size(), bodySize);
  EXPECT_EQ(1, cancelled.completions.load());
}

TEST_F(DownloaderTest, RequestsThatCannotBeMadeAreRefusedWithoutCompletion) {
  // The name alone is 1033 characters, over the limit of 1023 before the rest of the path is
  // added.
  const std::string longPath(kMaxUrlPathLength + 10, 'a');
  const std::vector<std::string> urls = {
      "",
      "not a url",
      "ftp://127.0.0.1/x",
      ContentUrl(client_, longPath),
      ContentUrl(client_, "x\r\nInjected: 1"),
  };
  for (const std::string& url : urls) {
    RecordingCallback callback;
    EXPECT_FALSE(PerformRequest(url.c_str(), &callback)) << url;
    EXPECT_EQ(0, callback.completions.load());
  }
  RecordingCallback nullUrl;
  EXPECT_FALSE(PerformRequest(nullptr, &nullUrl));

  // Header texts that would be cut or that hold a line break.
  RecordingCallback tooLong;
  tooLong.useHeaders = true;
  // With "X-Long: " and the line end, the text is 8 + 1023 + 1 = 1032 characters, 9 too many.
  tooLong.headers = {{"X-Long", std::string(kMaxHeaderLength, 'v')}};
  EXPECT_FALSE(PerformRequest(ContentUrl(client_, "h").c_str(), &tooLong));
  RecordingCallback injected;
  injected.authorization = "a\r\nX-Injected: 1";
  EXPECT_FALSE(PerformRequest(ContentUrl(client_, "h").c_str(), &injected));
  RecordingCallback injectedName;
  injectedName.useHeaders = true;
  // A lone line feed in a name must be refused too, not just a full CR LF in a value.
  injectedName.headers = {{"X\nY", "1"}};
  EXPECT_FALSE(PerformRequest(ContentUrl(client_, "h").c_str(), &injectedName));
  // Covers all the refusals above: none of them reached the server.
  EXPECT_TRUE(FetchHits(client_).empty());
}

TEST_F(DownloaderTest, HeaderTextThatFitsIsSentWhole) {
  RecordingCallback callback;
  callback.useHeaders = true;
  // "X-Fill: " + value + "\n" is exactly the limit.
  const std::string value(kMaxHeaderLength - 9, 'v');
  callback.headers = {{"X-Fill", value}};
  ASSERT_TRUE(Run(ContentUrl(client_, "fill"), &callback));
  const auto hits = FetchHits(client_);
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ(std::vector<std::string>{value}, hits[0].Header("X-Fill"));
}

bool RefusePool(Thread::ThreadFunction, void*) { return false; }

// The request has already started when the pool refuses it, so the failure cannot be a false
// return; it has to arrive as a single OnComplete with result 1.
TEST_F(DownloaderTest, RefusedPoolStillCompletesOnceWithFailure) {
  DownloaderPlatform refusing = DefaultDownloaderPlatform();
  refusing.runInPool = &RefusePool;
  // Run returns only after the completion, so the table is not restored while the request is still
  // running.
  Util::ScopedOverride<DownloaderPlatform> swap(GetDownloaderPlatform(), refusing);
  RecordingCallback callback;
  ASSERT_TRUE(Run(ContentUrl(client_, "f", "size=10"), &callback));
  EXPECT_EQ(1, callback.result.load());
  EXPECT_EQ(1, callback.completions.load());
}

// Holds the flags of the latest open only. A plain variable is enough because the request is
// opened within PerformRequest, on the test's own thread.
DWORD g_openFlags = 0;
HINTERNET WINAPI RecordOpen(HINTERNET connection, const char* verb, const char* path,
                            const char* version, const char* referrer, const char** accept,
                            DWORD flags, DWORD_PTR context) {
  g_openFlags = flags;
  // Calls through the default table. The active one holds this very function during the test, so
  // going through it would recurse without end.
  return DefaultDownloaderPlatform().httpOpenRequest(connection, verb, path, version, referrer,
                                                     accept, flags, context);
}

HINTERNET WINAPI FailOpen(HINTERNET, const char*, const char*, const char*, const char*,
                          const char**, DWORD, DWORD_PTR) {
  SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
  return nullptr;
}

TEST_F(DownloaderTest, StartFailingAfterTheConnectionNeverCallsBack) {
  RecordingCallback callback;
  {
    DownloaderPlatform failing = DefaultDownloaderPlatform();
    failing.httpOpenRequest = &FailOpen;
    // Restored at the end of this block, so that the next request opens normally.
    Util::ScopedOverride<DownloaderPlatform> swap(GetDownloaderPlatform(), failing);
    EXPECT_FALSE(PerformRequest(ContentUrl(client_, "f").c_str(), &callback));
  }
  // A request that did start afterwards completes; the refused one never.
  RecordingCallback next;
  // Waiting for a whole second request gives a stray notification for the first one time to show
  // up in the counts below.
  ASSERT_TRUE(Run(ContentUrl(client_, "g"), &next));
  EXPECT_EQ(0, callback.completions.load());
  EXPECT_EQ(0, callback.callsAfterComplete.load());
  EXPECT_EQ(1u, FetchHits(client_).size());
}

TEST_F(DownloaderTest, ContentLengthThatIsNoNumberFails) {
  RecordingCallback callback;
  // The value begins with a digit, so a parser that stops at the first bad character would read 1.
  // The test asks only for some failure, not for a certain result.
  ASSERT_TRUE(Run(ContentUrl(client_, "f", "size=10&announce=1x0"), &callback));
  EXPECT_NE(0, callback.result.load());
  EXPECT_EQ(1, callback.completions.load());
}

TEST_F(DownloaderTest, HttpsOpensASecureRequest) {
  DownloaderPlatform recording = DefaultDownloaderPlatform();
  recording.httpOpenRequest = &RecordOpen;
  Util::ScopedOverride<DownloaderPlatform> swap(GetDownloaderPlatform(), recording);
  const std::string port = std::to_string(StreamingTest::ClosedPort());
  RecordingCallback secure;
  // Nothing listens on the port, so no TLS server is needed: the flags are recorded at the open,
  // before the connection fails.
  ASSERT_TRUE(Run("https://127.0.0.1:" + port + "/x", &secure));
  EXPECT_NE(0u, g_openFlags & INTERNET_FLAG_SECURE);
  EXPECT_NE(0, secure.result.load());

  RecordingCallback plain;
  plain.disableCookies = true;
  // This open overwrites the recorded flags, so the secure bit checked next is not left over from
  // the HTTPS request.
  ASSERT_TRUE(Run("http://127.0.0.1:" + port + "/x", &plain));
  EXPECT_EQ(0u, g_openFlags & INTERNET_FLAG_SECURE);
  EXPECT_NE(0u, g_openFlags & INTERNET_FLAG_NO_COOKIES);
  EXPECT_NE(0u, g_openFlags & INTERNET_FLAG_RELOAD);
}

TEST_F(DownloaderTest, ManyConcurrentRequestsEachCompleteOnce) {
  constexpr int kCount = 40;
  // Running requests keep raw pointers to the callbacks. Holding them by unique_ptr keeps their
  // addresses fixed when the vector grows.
  std::vector<std::unique_ptr<RecordingCallback>> callbacks;
  for (int i = 0; i < kCount; ++i) {
    callbacks.emplace_back(new RecordingCallback);
    // The 40000 bytes fit into one read, so a cancel may come when the whole body is already
    // there; result 9 is still expected.
    if (i % 3 == 1) callbacks.back()->cancelAfterBytes = 1;
    if (i % 3 == 2) callbacks.back()->refuseData = true;
    ASSERT_TRUE(PerformRequest(ContentUrl(client_, "m" + std::to_string(i), "size=40000").c_str(),
                               callbacks.back().get()));
  }
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(callbacks[i]->WaitDone()) << i;
    // Requests 3, 4 and 5 must give 0, 9 and 5: a normal end, a cancel and refused data, so an
    // outcome that leaks between requests shows up.
    EXPECT_EQ(i % 3 == 0 ? 0 : i % 3 == 1 ? 9 : 5, callbacks[i]->result.load()) << i;
    EXPECT_EQ(1, callbacks[i]->completions.load()) << i;
  }
}

}  // namespace
}  // namespace URL
}  // namespace Korvath
