// HTTP/1.1 text of the fake agent: the request head it reads and the reply
// it writes. Pure functions.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace FakeAgent {

struct HttpHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  uint64_t contentLength = 0;
  bool expectContinue = false;
  bool chunked = false;
};

// Parses a request head (request line and header lines, CRLF or LF ends,
// without the blank line). False when it is not a request head or a
// Content-Length is not a decimal number.
bool ParseHttpHead(std::string_view text, HttpHead& head);

// A whole reply with Content-Length and "Connection: close".
std::string FormatHttpResponse(int status, std::string_view body);

}  // namespace FakeAgent
