/*
 * Downloads what a test double recorded for one client id and turns the listing into Hit values
 * that tests can query. FetchHits gets the text with curl, TestSupport splits it into records of
 * key and value fields, and a chain of key comparisons files each field under its Hit member.
 * Header and Param then look things up in the filled Hit. The port, base address and client id
 * functions pass straight through to TestSupport.
 */
#include "analytics/tests/doubles.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/base/win32.h"
#include "tests/support/doubles.h"

namespace AnalyticsTest {

namespace {

// Curl may deliver the body in several pieces, so each one is appended. Returning fewer bytes than
// were offered would make curl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

int DoublePort(const char* name) { return TestSupport::DoublePort(name); }

std::string DoubleBase(const char* name) { return TestSupport::DoubleBase(name); }

std::string UniqueClientId() { return TestSupport::UniqueClientId(); }

std::vector<std::string> Hit::Header(const std::string& name) const {
  return TestSupport::HeaderValues(headers, name);
}

// The first pair wins when a key repeats. "<absent>" tells a missing parameter from one sent with
// an empty value.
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
  // EXPECT marks the test as failed but does not stop here, so whatever text arrived is still
  // parsed.
  EXPECT_EQ(CURLE_OK, rc) << "cannot reach the double " << name << " at " << url;

  std::vector<Hit> hits;
  for (const auto& recorded : TestSupport::ParseHitListing(text)) {
    Hit hit;
    // Repeated list fields such as headers add up, while a repeated scalar such as path keeps its
    // last value. Keys without a branch are dropped.
    for (const auto& field : recorded.fields) {
      const std::string& key = field.first;
      const std::string& value = field.second;
      // The split is at the first '=', so "dl=a=b" gives key "dl" and value "a=b".
      const size_t eq = value.find('=');
      if (key == "method")
        hit.method = value;
      else if (key == "path")
        hit.path = value;
      else if (key == "route")
        hit.route = value;
      else if (key == "type")
        hit.type = value;
      else if (key == "kind")
        hit.kind = value;
      else if (key == "proxied")
        hit.proxied = value == "true";
      else if (key == "headers")
        hit.headers.push_back(value);
      else if (key == "body_hex")
        hit.body = TestSupport::FromHex(value);
      else if (key == "errors")
        hit.errors.push_back(value);
      else if (key == "presence")
        hit.presence.push_back(value);
      else if (key == "message" && eq != std::string::npos)
        hit.message[value.substr(0, eq)] = value.substr(eq + 1);
      else if (key == "params" && eq != std::string::npos)
        hit.params.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    }
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace AnalyticsTest
