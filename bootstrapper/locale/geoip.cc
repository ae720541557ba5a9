/*
 * Looks up the region by one HTTP request whose answer is in the response headers. QueryGeoIp
 * passes the shared cache entry to libcurl as header data; HeaderCallback forwards each block to
 * ParseGeoIpHeader, which splits it into lines for ApplyLine to filter and store. One mutex guards
 * cache and configuration and stays locked until the request ends, so the parser writes the cache
 * under a lock already held.
 */
#include "bootstrapper/locale/geoip.h"

#include <cctype>
#include <cstring>
#include <mutex>

namespace Bootstrapper {

namespace {

std::mutex g_mutex;
GeoIpResult g_cached;
GeoIpConfig g_config;

bool IsCodeValue(const std::string& value) {
  if (value.size() < 2 || value.size() > 3) return false;
  for (char c : value)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

std::string TrimUpper(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string out = text.substr(begin, end - begin);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

void ApplyLine(const std::string& line, GeoIpResult* result) {
  size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  const std::string name = line.substr(0, colon);
  const std::string value = TrimUpper(line.substr(colon + 1));
  // A bad value leaves the result unchanged: `"DE --x` is refused for its length and its
  // characters.
  if (!IsCodeValue(value)) return;
  if (name == "X-Geoip-Country") {
    result->country = value;
    // CN as country decides the region whatever the header order: it overwrites an earlier region,
    // and a later region header finds the field filled.
    if (value == "CN") result->region = "CN";
  } else if (name == "X-Geoip-Region" && result->region.empty()) {
    result->region = value == "SEA" ? "SG" : value;
  }
}

size_t HeaderCallback(char* data, size_t size, size_t count, void* result) {
  return ParseGeoIpHeader(data, size, count, static_cast<GeoIpResult*>(result));
}

void ConfigureRequest(CURL* handle, GeoIpResult* result) {
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, result);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HeaderCallback);
}

}  // namespace

size_t ParseGeoIpHeader(const char* data, size_t size, size_t count, GeoIpResult* result) {
  const size_t length = size * count;
  if (memchr(data, 0, length)) return 0;
  std::string line;
  // Goes one step past the last byte, so a final line without a newline is applied too.
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || data[i] == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) ApplyLine(line, result);
      line.clear();
    } else {
      line.push_back(data[i]);
    }
  }
  // libcurl passes a size of 1 here, so `count` is the byte count it expects back; the 0 returned
  // above for a NUL makes it abort the transfer.
  return count;
}

void SetGeoIpConfig(const GeoIpConfig& config) {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_config = config;
}

void ClearGeoIpResult() {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_cached = GeoIpResult();
}

GeoIpResult QueryGeoIp() {
  // Held across the request, which the transfer limits bound.
  std::lock_guard<std::mutex> hold(g_mutex);
  if (!g_cached.region.empty()) return g_cached;
  GeoIpResult fallback{kDefaultRegion, std::string()};
  if (g_config.url.empty()) return fallback;

  g_cached = GeoIpResult();
  GeoIpResult* cached = &g_cached;
  qeb::analytics::http::SendResult sent = qeb::analytics::http::SendRequest(
      g_config.url, "GET", qeb::analytics::http::Headers(), std::string(), 5, nullptr, 0,
      [cached](CURL* handle) { ConfigureRequest(handle, cached); }, g_config.limits);
  if (sent.transferResult != CURLE_OK || sent.responseCode != 204) {
    // Headers seen before the failure are dropped; a region left here would be served as a cached
    // answer next time.
    g_cached = GeoIpResult();
    return fallback;
  }
  GeoIpResult answer = g_cached;
  // An answer without a region is asked again next time; callers meanwhile
  // see the default region.
  if (answer.region.empty()) answer.region = kDefaultRegion;
  return answer;
}

}  // namespace Bootstrapper
