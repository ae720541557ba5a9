/*
 * Checks the parser and the formatter on literal text, without sockets: a full head with mixed
 * header case, a list of heads that must be refused, and one reply compared byte for byte.
 */
#include "tests/doubles/fake_agent/http_message.h"

#include <gtest/gtest.h>

namespace FakeAgent {
namespace {

TEST(FakeAgentHttpMessage, HeadKeepsHeadersInArrivalOrder) {
  HttpHead head;
  // The last header has no line end, just as the server passes the head on. The lower-case
  // content-length must still set the length.
  ASSERT_TRUE(
      ParseHttpHead("POST /version HTTP/1.1\r\nHost: 127.0.0.1:5\r\nAuthorization: T\r\n"
                    "pid: 42\r\nContent-Type: text/plain\r\ncontent-length: 12\r\n"
                    "Expect: 100-continue",
                    head));
  EXPECT_EQ("POST", head.method);
  EXPECT_EQ("/version", head.target);
  EXPECT_EQ("HTTP/1.1", head.version);
  ASSERT_EQ(6u, head.headers.size());
  EXPECT_EQ("Authorization", head.headers[1].first);
  EXPECT_EQ("pid", head.headers[2].first);
  EXPECT_EQ("42", head.headers[2].second);
  EXPECT_EQ(12u, head.contentLength);
  EXPECT_TRUE(head.expectContinue);
  EXPECT_FALSE(head.chunked);
}

TEST(FakeAgentHttpMessage, MalformedHeadsAreRefused) {
  // In order: no text, no version, an empty target, a foreign protocol, a header without a colon,
  // and two lengths that are not plain digits.
  const char* bad[] = {"",
                       "GET /",
                       "GET  HTTP/1.1",
                       "GET / FTP/1",
                       "GET / HTTP/1.1\nnocolon",
                       "GET / HTTP/1.1\nContent-Length: 1x",
                       "GET / HTTP/1.1\nContent-Length: -1"};
  for (const char* text : bad) {
    HttpHead head;
    EXPECT_FALSE(ParseHttpHead(text, head)) << text;
  }
}

TEST(FakeAgentHttpMessage, RepliesCloseTheConnectionAndCountTheBody) {
  EXPECT_EQ(
      "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}",
      FormatHttpResponse(201, "{}"));
}

}  // namespace
}  // namespace FakeAgent
