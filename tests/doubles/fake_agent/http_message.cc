/*
 * Turns the text of a request head into an HttpHead and a status with a body into a complete
 * reply. Parsing takes the request line first and then one header line at a time; it keeps each
 * header as sent and also sets the length, Expect and chunked fields that tell the server how to
 * read the body. Nothing is shared between calls.
 */
#include "tests/doubles/fake_agent/http_message.h"

#include <string.h>

namespace FakeAgent {
namespace {

// Carriage returns go only at the end, which lets lines with CRLF and with LF ends take the same
// path.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The lengths are compared first because a view has no closing NUL to stop the comparison.
bool EqualsNoCase(std::string_view a, const char* b) {
  return a.size() == strlen(b) && _strnicmp(a.data(), b, a.size()) == 0;
}

const char* Reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

bool ParseHttpHead(std::string_view text, HttpHead& head) {
  head = HttpHead();
  size_t end = text.find('\n');
  std::string_view line = Trim(text.substr(0, end));
  size_t s1 = line.find(' ');
  size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
  // Refuses an empty method, a missing second blank and an empty target: in "GET  HTTP/1.1" the
  // blanks are at 3 and 4, so s2 equals s1 + 1.
  if (s1 == 0 || s2 == std::string_view::npos || s2 == s1 + 1) return false;
  head.method = std::string(line.substr(0, s1));
  head.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
  head.version = std::string(line.substr(s2 + 1));
  if (head.version.compare(0, 5, "HTTP/") != 0) return false;

  while (end != std::string_view::npos) {
    size_t start = end + 1;
    end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.empty()) continue;
    size_t colon = raw.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view name = raw.substr(0, colon);
    std::string_view value = Trim(raw.substr(colon + 1));
    head.headers.emplace_back(std::string(name), std::string(value));
    if (EqualsNoCase(name, "Content-Length")) {
      // At most 15 digits keep the value below 10^15, so the sum cannot overflow.
      if (value.empty() || value.size() > 15) return false;
      uint64_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      // When the header is repeated, the last value counts.
      head.contentLength = n;
    } else if (EqualsNoCase(name, "Expect")) {
      head.expectContinue = EqualsNoCase(value, "100-continue");
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
      head.chunked = !EqualsNoCase(value, "identity");
    }
  }
  return true;
}

std::string FormatHttpResponse(int status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  out += "Content-Type: application/json\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out.append(body.data(), body.size());
  return out;
}

}  // namespace FakeAgent
