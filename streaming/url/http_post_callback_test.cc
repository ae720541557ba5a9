/*
 * Runs the blocking POST callback against a content server double whose query options choose the
 * reply. Each test gets its own client id, so FetchHits returns that test's requests alone. Tests
 * that complete a request read the callback's fields straight after the call, which works because
 * the call blocks until completion.
 */
#include "streaming/url/http_post_callback.h"

#include <gtest/gtest.h>

#include "core/util/scoped_ref.h"
#include "streaming/tests/content_double.h"
#include "streaming/url/download_url.h"
#include "streaming/url/downloader.h"

namespace Korvath {
namespace URL {
namespace {

using StreamingTest::ContentUrl;
using StreamingTest::FetchHits;

class HttpPostCallbackTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes the framework skip the test body, so no request is tried without
  // the server.
  void SetUp() override {
    ASSERT_NE(0, StreamingTest::ContentPort()) << "the content server double is not running";
    client_ = StreamingTest::UniqueClientId();
  }
  std::string client_;
};

TEST_F(HttpPostCallbackTest, PostReturnsOnlyAfterCompletionWithTheReply) {
  HttpPostCallback post("<version program=\"CLNT\"></version>");
  ASSERT_TRUE(PerformRequest(ContentUrl(client_, "q", "echo=1").c_str(), &post));
  EXPECT_EQ(0, post.result);
  EXPECT_EQ(200, post.httpStatus);
  EXPECT_EQ("<version program=\"CLNT\"></version>", post.replyText);
  EXPECT_EQ(post.replyText.size(), post.bytesReceived);

  const auto hits = FetchHits(client_);
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ("POST", hits[0].method);
  EXPECT_EQ(std::vector<std::string>{"text/html"}, hits[0].Header("Content-Type"));
  EXPECT_EQ(post.body, hits[0].body);
}

TEST_F(HttpPostCallbackTest, EmptyBodyIsStillAPostAndTheCallbackIsReusable) {
  HttpPostCallback post("");
  // An HTTP error is still a completed request: the call returns true, and the error shows as
  // result 1 with status 500.
  ASSERT_TRUE(PerformRequest(ContentUrl(client_, "q", "status=500&text=no").c_str(), &post));
  EXPECT_EQ(1, post.result);
  EXPECT_EQ(500, post.httpStatus);

  // OnData appends to the text and adds to the count, so anything left from the first reply would
  // mix with the second.
  post.replyText.clear();
  post.bytesReceived = 0;
  ASSERT_TRUE(PerformRequest(ContentUrl(client_, "q", "text=yes").c_str(), &post));
  EXPECT_EQ(0, post.result);
  EXPECT_EQ(200, post.httpStatus);
  EXPECT_EQ("yes", post.replyText);
  const auto hits = FetchHits(client_);
  ASSERT_EQ(2u, hits.size());
  EXPECT_EQ("POST", hits[0].method);
  EXPECT_EQ("POST", hits[1].method);
}

TEST_F(HttpPostCallbackTest, SilentServerEndsTheWaitWithATimeOut) {
  HttpPostCallback post("x");
  // Replaces the default of 60000 ms, so that the test need not sit through a full minute of
  // silence.
  post.timeoutMs = 500;
  ASSERT_TRUE(PerformRequest(ContentUrl(client_, "q", "hang=1").c_str(), &post));
  EXPECT_EQ(2, post.result);
}

TEST_F(HttpPostCallbackTest, RefusedStartDoesNotWait) {
  HttpPostCallback post("x");
  // No request starts, so no OnComplete would come; entering the loop in OnRequestSent would block
  // this test forever.
  EXPECT_FALSE(PerformRequest("", &post));
}

TEST_F(HttpPostCallbackTest, DownloadUrlWaitsForThePostToComplete) {
  Lock::Scoped<ServerList> list(new ServerList);
  list->AddServer(StreamingTest::ContentBase() + "/c/" + client_ + "/s1/");
  HttpPostCallback post("body");
  ASSERT_TRUE(DownloadURL(list.Get(), "q?echo=1", &post));
  EXPECT_EQ(0, post.result);
  EXPECT_EQ("body", post.replyText);
}

}  // namespace
}  // namespace URL
}  // namespace Korvath
