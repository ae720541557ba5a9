// Access to the host-side doubles of the test run (tests/doubles): their
// ports and what they recorded for one client id.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace AnalyticsTest {

// The port that double `name` ("analytics_collector", "geoip_service")
// wrote under %VOIDMARCH_DOUBLES_DIR%; 0 when it cannot be read.
int DoublePort(const char* name);
// "http://127.0.0.1:<port>" of a double.
std::string DoubleBase(const char* name);

// A client id unique to this test process and call.
std::string UniqueClientId();

struct Hit {
  std::string method, path, route, type, kind;
  bool proxied = false;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // the bytes
  std::vector<std::string> errors, presence;
  std::map<std::string, std::string> message;               // BI fields
  std::vector<std::pair<std::string, std::string>> params;  // MP pairs, decoded

  // Values of a header, by name without regard to case.
  std::vector<std::string> Header(const std::string& name) const;
  std::string Param(const std::string& key) const;
};

// What the double recorded for `client`, in arrival order.
std::vector<Hit> FetchHits(const char* name, const std::string& client);

}  // namespace AnalyticsTest
