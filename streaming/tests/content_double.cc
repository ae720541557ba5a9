/*
 * Gives tests access to a local content server: it stores bodies there, builds the URLs that reach
 * them and reads back the requests the server recorded. ContentPort supplies the port for
 * PutContent and ContentBase, and ContentUrl and FetchHits extend that base. The client id ties
 * the steps together: store a body under it, let the downloader fetch the matching URL, then read
 * the hits for the same id. Get and PutContent each open and close their own WinINet session, so
 * no connection outlives a call.
 */
#include "streaming/tests/content_double.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/win32.h"
#include "tests/support/doubles.h"

#include <winsock2.h>
#include <wininet.h>

namespace StreamingTest {
namespace {

// A plain blocking GET through its own WinINet session, apart from the
// downloader under test.
std::string Get(const std::string& url) {
  std::string text;
  HINTERNET session = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (!session) return text;
  // Bypassing the cache matters because a test may read the same hit listing twice and must see
  // the newer one.
  HINTERNET file = InternetOpenUrlA(session, url.c_str(), nullptr, 0,
                                    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
  if (file) {
    char buffer[4096];
    DWORD read = 0;
    while (InternetReadFile(file, buffer, sizeof(buffer), &read) && read) text.append(buffer, read);
    InternetCloseHandle(file);
  }
  InternetCloseHandle(session);
  return text;
}

}  // namespace

// Returns true only for a status of exactly 200; any failed step leaves `ok` false, and the
// handles already opened are still closed, innermost first.
bool PutContent(const std::string& client, const std::string& name, const std::string& body) {
  bool ok = false;
  HINTERNET session = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (!session) return false;
  HINTERNET connection =
      InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(ContentPort()), nullptr,
                       nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (connection) {
    const std::string path = "/_put/" + client + "/" + name;
    HINTERNET request =
        HttpOpenRequestA(connection, "POST", path.c_str(), nullptr, nullptr, nullptr,
                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (request) {
      if (HttpSendRequestA(request, nullptr, 0, const_cast<char*>(body.data()),
                           static_cast<DWORD>(body.size()))) {
        DWORD status = 0, size = sizeof(status);
        ok = HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                            &size, nullptr) &&
             status == 200;
      }
      InternetCloseHandle(request);
    }
    InternetCloseHandle(connection);
  }
  InternetCloseHandle(session);
  return ok;
}

int ContentPort() { return TestSupport::DoublePort("content_server"); }

std::string ContentBase() { return "http://127.0.0.1:" + std::to_string(ContentPort()); }

int ClosedPort() {
  // Bind a port, then let it go: nothing listens there afterwards.
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The zeroed sin_port asks the system to pick a free port; getsockname then tells which one it
  // was. If binding fails, the result stays at 1.
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 1;
  if (s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    int size = sizeof(address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  if (s != INVALID_SOCKET) closesocket(s);
  return port;
}

std::string UniqueClientId() { return TestSupport::UniqueClientId(); }

std::string ContentUrl(const std::string& client, const std::string& name,
                       const std::string& switches) {
  std::string url = ContentBase() + "/c/" + client + "/" + name;
  // The switches are appended as given, without escaping, so the caller passes a finished query
  // string.
  if (!switches.empty()) url += "?" + switches;
  return url;
}

std::vector<std::string> Hit::Header(const std::string& name) const {
  return TestSupport::HeaderValues(headers, name);
}

// Get returns an empty text when the request fails, so an unreachable server is not reported
// separately. Each "headers" field adds one entry, while a repeated field of another kind
// overwrites the earlier value.
std::vector<Hit> FetchHits(const std::string& client) {
  const std::string text = Get(ContentBase() + "/_hits_text/" + client);
  std::vector<Hit> hits;
  for (const auto& recorded : TestSupport::ParseHitListing(text)) {
    Hit hit;
    for (const auto& field : recorded.fields) {
      if (field.first == "method")
        hit.method = field.second;
      else if (field.first == "path")
        hit.path = field.second;
      else if (field.first == "headers")
        hit.headers.push_back(field.second);
      else if (field.first == "body_hex")
        hit.body = TestSupport::FromHex(field.second);
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

std::string Pattern(size_t size) {
  std::string out(size, '\0');
  // 251 does not divide the usual power-of-two block sizes, so a block copied to the wrong place
  // shows up: byte 0 is 0, but byte 4096 is 80.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

}  // namespace StreamingTest
