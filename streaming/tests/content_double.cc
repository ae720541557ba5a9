#include "streaming/tests/content_double.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/system/win32.h"

#include <winsock2.h>
#include <wininet.h>

namespace StreamingTest {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[++i];
      out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A plain blocking GET through its own WinINet session, apart from the
// downloader under test.
std::string Get(const std::string& url) {
  std::string text;
  HINTERNET session = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (!session) return text;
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

int ContentPort() {
  const char* dir = std::getenv("VOIDMARCH_DOUBLES_DIR");
  if (!dir) return 0;
  std::ifstream in(std::string(dir) + "/content_server.port");
  int port = 0;
  in >> port;
  return port;
}

std::string ContentBase() { return "http://127.0.0.1:" + std::to_string(ContentPort()); }

int ClosedPort() {
  // Bind a port, then let it go: nothing listens there afterwards.
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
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

std::string UniqueClientId() {
  static std::atomic<int> counter(0);
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string id = info ? std::string(info->test_suite_name()) + "." + info->name() : "t";
  for (char& c : id)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  return id + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

std::string ContentUrl(const std::string& client, const std::string& name,
                       const std::string& switches) {
  std::string url = ContentBase() + "/c/" + client + "/" + name;
  if (!switches.empty()) url += "?" + switches;
  return url;
}

std::vector<std::string> Hit::Header(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& h : headers) {
    const size_t colon = h.find(": ");
    if (colon != std::string::npos && Lower(h.substr(0, colon)) == Lower(name))
      values.push_back(h.substr(colon + 2));
  }
  return values;
}

std::vector<Hit> FetchHits(const std::string& client) {
  const std::string text = Get(ContentBase() + "/_hits_text/" + client);
  std::vector<Hit> hits;
  std::istringstream lines(text);
  std::string line;
  Hit* hit = nullptr;
  while (std::getline(lines, line)) {
    if (line == "hit") {
      hits.emplace_back();
      hit = &hits.back();
      continue;
    }
    if (line == "end" || !hit) continue;
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : Unescape(line.substr(space + 1));
    if (key == "method") hit->method = value;
    else if (key == "path") hit->path = value;
    else if (key == "headers") hit->headers.push_back(value);
    else if (key == "body_hex") hit->body = FromHex(value);
  }
  return hits;
}

std::string Pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

}  // namespace StreamingTest
