#include "analytics/tests/doubles.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/system/win32.h"

namespace AnalyticsTest {

namespace {

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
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

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int DoublePort(const char* name) {
  const char* dir = std::getenv("VOIDMARCH_DOUBLES_DIR");
  if (!dir) return 0;
  std::ifstream in(std::string(dir) + "/" + name + ".port");
  int port = 0;
  in >> port;
  return port;
}

std::string DoubleBase(const char* name) {
  return "http://127.0.0.1:" + std::to_string(DoublePort(name));
}

std::string UniqueClientId() {
  static std::atomic<int> counter(0);
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string id = info ? std::string(info->test_suite_name()) + "." + info->name() : "t";
  for (char& c : id)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  return id + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

std::vector<std::string> Hit::Header(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& h : headers) {
    size_t colon = h.find(": ");
    if (colon != std::string::npos && Lower(h.substr(0, colon)) == Lower(name))
      values.push_back(h.substr(colon + 2));
  }
  return values;
}

std::string Hit::Param(const std::string& key) const {
  for (const auto& p : params)
    if (p.first == key) return p.second;
  return "<absent>";
}

std::vector<Hit> FetchHits(const char* name, const std::string& client) {
  std::string text;
  CURL* h = curl_easy_init();
  std::string url = DoubleBase(name) + "/_hits_text/" + client;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &text);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  EXPECT_EQ(CURLE_OK, rc) << "cannot reach the double " << name << " at " << url;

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
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : Unescape(line.substr(space + 1));
    size_t eq = value.find('=');
    if (key == "method") hit->method = value;
    else if (key == "path") hit->path = value;
    else if (key == "route") hit->route = value;
    else if (key == "type") hit->type = value;
    else if (key == "kind") hit->kind = value;
    else if (key == "proxied") hit->proxied = value == "true";
    else if (key == "headers") hit->headers.push_back(value);
    else if (key == "body_hex") hit->body = FromHex(value);
    else if (key == "errors") hit->errors.push_back(value);
    else if (key == "presence") hit->presence.push_back(value);
    else if (key == "message" && eq != std::string::npos)
      hit->message[value.substr(0, eq)] = value.substr(eq + 1);
    else if (key == "params" && eq != std::string::npos)
      hit->params.emplace_back(value.substr(0, eq), value.substr(eq + 1));
  }
  return hits;
}

}  // namespace AnalyticsTest
