// HTTP requests against the collector double: what reaches the server, the
// results the caller sees, proxies, redirects and the transfer bounds.
#include "analytics/http/request.h"

#include <gtest/gtest.h>

#include "analytics/http/request_processor.h"
#include "analytics/tests/doubles.h"
#include "core/util/scoped_override.h"
#include "tests/support/child_process.h"

namespace qeb {
namespace analytics {
namespace http {
namespace {

using AnalyticsTest::DoubleBase;
using AnalyticsTest::FetchHits;
using AnalyticsTest::Hit;

const char kCollector[] = "analytics_collector";

// Every test uses its own client id in the URL path and fetches the hits by that id, which keeps
// the tests' requests apart on the shared collector.
class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so a missing collector is reported
    // once, with this message.
    ASSERT_NE(0, AnalyticsTest::DoublePort(kCollector)) << "collector double not running";
    client_ = AnalyticsTest::UniqueClientId();
  }
  std::string Url(const std::string& route) const {
    return DoubleBase(kCollector) + "/c/" + client_ + route;
  }
  std::vector<Hit> Hits() const { return FetchHits(kCollector, client_); }

  std::string client_;
};

TEST_F(RequestTest, GetWithoutBodyUsesTheDefaultUserAgentAndNoBodyHeaders) {
  SendResult r = SendRequest(Url("/plain"), "GET", {}, "", 0, nullptr, 0);
  EXPECT_EQ(0, r.transferResult);
  EXPECT_EQ(200, r.responseCode);
  auto hits = Hits();
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ("GET", hits[0].method);
  EXPECT_EQ((std::vector<std::string>{"Bootstrapper/1.0.0.2810"}), hits[0].Header("User-Agent"));
  // With length 0, SendRequest sets no POSTFIELDS, so libcurl has no body to describe in headers.
  EXPECT_TRUE(hits[0].Header("Content-Length").empty());
  EXPECT_TRUE(hits[0].Header("Content-Type").empty());
  EXPECT_FALSE(hits[0].proxied);
}

TEST_F(RequestTest, BinaryBodyArrivesExactlyWithOneContentType) {
  std::string first(10, 'x');
  std::string body;
  // Holds the bytes 0 to 255 and then 0 to 43. The zeros at positions 0 and 256 would cut the body
  // short if its length were measured as text.
  for (int i = 0; i < 300; ++i) body.push_back(static_cast<char>(i % 256));
  AnalyticsRequest request(Url("/post"), METHOD_POST);
  request.SetBody(first.data(), static_cast<uint32_t>(first.size()));
  // Replaces the ten 'x' bytes. Its second attempt to add Content-Type is ignored, hence the
  // single header expected below.
  request.SetBody(body.data(), static_cast<uint32_t>(body.size()));
  request.AddHeader("X-Test", "one");
  request.AddHeader("X-Test", "two");
  // No status is -1, so any other value proves that the callback ran. Send blocks, so the result
  // can be read directly after it.
  int32_t code = -1;
  request.Send([&code](std::shared_ptr<const Response> r) { code = r->GetResponseCode(); });
  EXPECT_EQ(200, code);
  auto hits = Hits();
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ("POST", hits[0].method);
  EXPECT_EQ(body, hits[0].body);
  EXPECT_EQ((std::vector<std::string>{"300"}), hits[0].Header("Content-Length"));
  EXPECT_EQ((std::vector<std::string>{"text/plain"}), hits[0].Header("Content-Type"));
  EXPECT_EQ((std::vector<std::string>{"one"}), hits[0].Header("X-Test"));
}

TEST_F(RequestTest, UserAgentOverride) {
  SendRequest(Url("/ua"), "GET", {}, "Other/1", 0, nullptr, 0);
  auto hits = Hits();
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ((std::vector<std::string>{"Other/1"}), hits[0].Header("User-Agent"));
}

TEST_F(RequestTest, ServerStatusIsReportedWithoutATransferError) {
  SendResult r = SendRequest(Url("/status/500"), "POST", {}, "", 0, "a", 1);
  EXPECT_EQ(0, r.transferResult);
  EXPECT_EQ(500, r.responseCode);
}

TEST_F(RequestTest, RedirectsAreFollowedOnlyWhenAsked) {
  SendResult followed = SendRequest(Url("/redirect/3"), "GET", {}, "", 5, nullptr, 0);
  EXPECT_EQ(0, followed.transferResult);
  EXPECT_EQ(200, followed.responseCode);
  // A limit of 0 turns following off: the first 302 becomes the result and is not an error.
  SendResult notFollowed = SendRequest(Url("/redirect/3"), "GET", {}, "", 0, nullptr, 0);
  EXPECT_EQ(0, notFollowed.transferResult);
  EXPECT_EQ(302, notFollowed.responseCode);
  // The first request and five followed redirects make six hits; the next redirect exceeds the
  // limit. With 4 and 1 from the calls above, that gives 11.
  SendResult tooMany = SendRequest(Url("/redirect/9"), "GET", {}, "", 5, nullptr, 0);
  EXPECT_EQ(CURLE_TOO_MANY_REDIRECTS, tooMany.transferResult);
  // Three redirects and the final answer, three unfollowed, then six of the loop.
  EXPECT_EQ(4u + 1u + 6u, Hits().size());
}

TEST_F(RequestTest, UnreachableHostGivesATransferErrorAndCodeZeroToTheCallback) {
  // Relies on nothing listening on loopback port 1, so that the connection is refused at once.
  AnalyticsRequest request("http://127.0.0.1:1/c/x/closed", METHOD_POST);
  request.SetBody("a", 1);
  int32_t code = -1;
  request.Send([&code](std::shared_ptr<const Response> r) { code = r->GetResponseCode(); });
  // The callback runs even though no response arrived; 0 has replaced the initial -1.
  EXPECT_EQ(0, code);
  SendResult r = SendRequest("http://127.0.0.1:1/", "GET", {}, "", 0, nullptr, 0);
  EXPECT_EQ(CURLE_COULDNT_CONNECT, r.transferResult);
  EXPECT_EQ(0, r.responseCode);
}

TEST_F(RequestTest, APeerThatNeverAnswersEndsAtTheTotalBound) {
  TransferLimits limits;
  limits.connectTimeoutMs = 2000;
  // Shorter than the connect limit, so this is the bound that ends the transfer.
  limits.totalTimeoutMs = 300;
  SendResult r = SendRequest(Url("/hang"), "GET", {}, "", 0, nullptr, 0, nullptr, limits);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, r.transferResult);
  EXPECT_EQ(0, r.responseCode);
}

// libcurl calls this once per header line. Returning anything but the full byte count would abort
// the transfer.
size_t CountHeaders(char*, size_t size, size_t count, void* counter) {
  ++*static_cast<int*>(counter);
  return size * count;
}

TEST_F(RequestTest, HookReceivesTheHandleBeforeTheTransfer) {
  int headers = 0;
  // The counter may live on the stack because SendRequest returns only after the transfer has
  // ended.
  SendResult r = SendRequest(Url("/hook"), "GET", {}, "", 0, nullptr, 0, [&headers](CURL* h) {
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CountHeaders);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &headers);
  });
  EXPECT_EQ(200, r.responseCode);
  // libcurl also passes the status line and the blank line that ends the headers, so a reply with
  // one header gives 3.
  EXPECT_GE(headers, 3);
}

// ProxyLookup is a plain function pointer and cannot capture, so the address reaches FixedProxy
// through this global.
std::string g_proxy;
bool FixedProxy(const std::string&, std::vector<std::string>* proxies) {
  proxies->assign(1, g_proxy);
  return true;
}
// Returns true with an empty list, which is a decision to go direct and not a failed lookup.
bool NoProxy(const std::string&, std::vector<std::string>* proxies) {
  proxies->clear();
  return true;
}

TEST_F(RequestTest, TheFirstSystemProxyCarriesTheRequest) {
  // The collector itself plays the proxy, so both requests end up in the same hit list.
  g_proxy = "127.0.0.1:" + std::to_string(AnalyticsTest::DoublePort(kCollector));
  {
    // The block confines this override to one request, so that the next one can run with a
    // different lookup.
    Korvath::Util::ScopedOverride<ProxyLookup> proxied(GetProxyLookup(), &FixedProxy);
    // The host does not exist: only the proxy can answer.
    SendResult r = SendRequest("http://collector.invalid/c/" + client_ + "/via-proxy", "GET", {},
                               "", 0, nullptr, 0);
    EXPECT_EQ(200, r.responseCode);
  }
  {
    Korvath::Util::ScopedOverride<ProxyLookup> direct(GetProxyLookup(), &NoProxy);
    SendRequest(Url("/direct"), "GET", {}, "", 0, nullptr, 0);
  }
  auto hits = Hits();
  ASSERT_EQ(2u, hits.size());
  // The requests ran one after the other, so the first hit is the proxied one.
  EXPECT_TRUE(hits[0].proxied);
  EXPECT_EQ("/via-proxy", hits[0].route);
  EXPECT_FALSE(hits[1].proxied);
}

TEST(Escape, EncodesEverythingButUnreservedCharacters) {
  // Encoding works on bytes: the two UTF-8 bytes C3 BC become two escapes, and '/' is encoded like
  // any other reserved character.
  EXPECT_EQ("%2Fa%20b%2F%C3%BC", Escape("/a b/\xC3\xBC"));
  EXPECT_EQ("AZaz09-._~", Escape("AZaz09-._~"));
  EXPECT_EQ("a%26b%3Dc", Escape("a&b=c"));
  EXPECT_EQ("", Escape(""));
}

// Runs in a child process, so that everything it prints can be captured. Its exit code is 0 only
// if the transfer succeeded with status 200.
TEST_CHILD(SendToBodyRoute) {
  SendResult r =
      SendRequest(DoubleBase(kCollector) + "/c/child/body", "GET", {}, "", 0, nullptr, 0);
  return r.transferResult == 0 && r.responseCode == 200 ? 0 : 1;
}

TEST(SendRequest, ReplyBodiesNeverReachStandardOutput) {
  std::string output;
  // The exit code matters as much as the text: if the request had failed, the output would lack
  // the body for the wrong reason.
  EXPECT_EQ(0, TestSupport::RunChild("SendToBodyRoute", {}, &output));
  EXPECT_EQ(std::string::npos, output.find("BODY-MUST-NOT-BE-PRINTED")) << output;
}

}  // namespace
}  // namespace http
}  // namespace analytics
}  // namespace qeb
