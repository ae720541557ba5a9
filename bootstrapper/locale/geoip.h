// The geo-IP region lookup: one GET of the redirect service's "/geoip"
// path, answered with 204 and the headers "X-Geoip-Region" and
// "X-Geoip-Country". The first answer with a region is kept for the rest of
// the run.
#pragma once

#include <string>

#include "analytics/http/request.h"

namespace Bootstrapper {

struct GeoIpResult {
  std::string region;
  std::string country;
};

constexpr const char kDefaultRegion[] = "US";

struct GeoIpConfig {
  // The geo-IP URL: the redirect service's base followed by its geo-IP path
  // ("/geoip"). Empty: no lookup, the default region.
  std::string url;
  // Bounds of the lookup, and so of the time other callers wait for it.
  qeb::analytics::http::TransferLimits limits{5000, 10000};
};

// Sets the endpoint; the setup core calls it from its settings before the
// worker starts. Any thread.
void SetGeoIpConfig(const GeoIpConfig& config);

// The region and country: the cached answer when it has a region, else a
// new request. A failed lookup (no network, a status other than 204, a
// header block with a NUL byte) and an answer without a region give the
// default region "US" and are asked again next time. Values are accepted
// only as two or three capital letters (after trimming and upper-casing);
// anything else counts as absent. Any thread; concurrent callers wait for
// one request.
GeoIpResult QueryGeoIp();

// Forgets the cached answer (for tests).
void ClearGeoIpResult();

// The header parser of the lookup (libcurl's header callback): fills
// `result` from "X-Geoip-Country" and "X-Geoip-Region" lines; returns 0 for
// bytes that hold a NUL, else `count`.
size_t ParseGeoIpHeader(const char* data, size_t size, size_t count, GeoIpResult* result);

}  // namespace Bootstrapper
