// The geo-IP lookup against the fake geo-IP service, and its header parser.
#include "bootstrapper/locale/geoip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include <curl/curl.h>

#include "core/base/win32.h"

namespace Bootstrapper {
namespace {

// Port of the local service double, read from a file in the folder the environment names; 0 when
// the variable or the file is missing, which SetUp turns into a failure.
int GeoIpPort() {
  const char* dir = std::getenv("VOIDMARCH_DOUBLES_DIR");
  if (!dir) return 0;
  std::ifstream in(std::string(dir) + "/geoip_service.port");
  int port = 0;
  in >> port;
  return port;
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class GeoIpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, GeoIpPort()) << "geo-IP double not running";
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name and process id form a path segment of the request URLs, so Requests counts this
    // test's hits apart from those of other tests and runs.
    client_ = std::string(info->name()) + "-" + std::to_string(GetCurrentProcessId());
    ClearGeoIpResult();
  }
  void TearDown() override {
    // Cache and configuration are process-wide, so what stays here would reach the next test.
    ClearGeoIpResult();
    SetGeoIpConfig(GeoIpConfig());
  }
  void Use(const std::string& scenario, long totalMs = 10000) {
    GeoIpConfig config;
    config.url = Base() + "/g/" + client_ + "/" + scenario + "/geoip";
    config.limits.totalTimeoutMs = totalMs;
    SetGeoIpConfig(config);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(GeoIpPort()); }
  // Requests the service received from this test.
  int Requests() const {
    std::string text;
    CURL* h = curl_easy_init();
    std::string url = Base() + "/_hits_text/" + client_;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &text);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
    int n = 0;
    std::istringstream lines(text);
    // Counts the lines that are exactly "hit"; with no reply the text stays empty and the count is
    // 0.
    for (std::string line; std::getline(lines, line);) n += line == "hit";
    return n;
  }

  std::string client_;
};

TEST_F(GeoIpTest, AnswersOfTheService) {
  struct Case {
    const char* scenario;
    const char* region;
    const char* country;
  } cases[] = {
      {"eu-de", "EU", "DE"},          {"sea-sg", "SG", "SG"},   {"eu-cn", "CN", "CN"},
      {"lowercase-name", "US", "DE"},  // the region header is not recognised
      {"no-region", "US", "DE"},      {"bad-values", "US", ""}, {"long-values", "US", ""},
      {"redirect", "EU", "DE"},
  };
  for (const auto& c : cases) {
    // Without this the region of the first case would be cached and answer the later ones.
    ClearGeoIpResult();
    Use(c.scenario);
    GeoIpResult r = QueryGeoIp();
    EXPECT_EQ(c.region, r.region) << c.scenario;
    EXPECT_EQ(c.country, r.country) << c.scenario;
  }
}

TEST_F(GeoIpTest, AnAnswerWithARegionIsKeptForTheRun) {
  Use("eu-de");
  QueryGeoIp();
  // A second lookup would now give SG; EU and a count of 1 show that the cache answered.
  Use("sea-sg");
  GeoIpResult r = QueryGeoIp();
  EXPECT_EQ("EU", r.region);
  EXPECT_EQ(1, Requests());
}

// None of these answers is cached, so the second call in the loop sends a new request. The
// redirect loop costs six hits per lookup, which makes the expected sum 2 + 2 + 12 + 2 = 18.
TEST_F(GeoIpTest, FailuresGiveTheDefaultRegionAndAreAskedAgain) {
  for (const char* scenario : {"status-200", "nul", "redirect-loop", "no-region"}) {
    ClearGeoIpResult();
    Use(scenario);
    GeoIpResult first = QueryGeoIp();
    EXPECT_EQ("US", first.region) << scenario;
    QueryGeoIp();
  }
  // Two requests per scenario; the loop's redirects count too.
  EXPECT_EQ(2 + 2 + 2 * 6 + 2, Requests());
}

// Whichever thread takes the lock second finds the region cached once the first lets go, hence one
// hit for two callers.
TEST_F(GeoIpTest, ConcurrentCallersShareOneRequest) {
  Use("eu-de");
  auto a = std::async(std::launch::async, [] { return QueryGeoIp(); });
  auto b = std::async(std::launch::async, [] { return QueryGeoIp(); });
  EXPECT_EQ("EU", a.get().region);
  EXPECT_EQ("EU", b.get().region);
  EXPECT_EQ(1, Requests());
}

TEST_F(GeoIpTest, ASilentServiceEndsAtTheBound) {
  // Cuts the total limit from 10 seconds to 300 ms so the unanswered request ends quickly.
  Use("hang", 300);
  GeoIpResult r = QueryGeoIp();
  EXPECT_EQ("US", r.region);
  EXPECT_EQ("", r.country);
}

TEST_F(GeoIpTest, NoEndpointGivesTheDefaultRegion) {
  SetGeoIpConfig(GeoIpConfig());
  EXPECT_EQ("US", QueryGeoIp().region);
}

TEST(GeoIpHeaderParser, Lines) {
  GeoIpResult r;
  const char block[] = "X-Geoip-Region:  eu \r\nOther: x\r\n\r\nX-Geoip-Country:\tde\r\n";
  // The whole block is passed as one item, so the return is 1. Values are trimmed and upper-cased:
  // "eu" between spaces becomes EU, "de" after a tab becomes DE.
  EXPECT_EQ(1u, ParseGeoIpHeader(block, sizeof(block) - 1, 1, &r));
  EXPECT_EQ("EU", r.region);
  EXPECT_EQ("DE", r.country);
  const char second[] = "X-Geoip-Region: AS\r\n";
  ParseGeoIpHeader(second, 1, sizeof(second) - 1, &r);
  EXPECT_EQ("EU", r.region);  // only while empty
  const char nul[] = "X-Geoip-Country: F\0R\r\n";
  // The length leaves out the literal's own terminator, so the NUL refused here is the one inside
  // the value; the earlier DE stays.
  EXPECT_EQ(0u, ParseGeoIpHeader(nul, 1, sizeof(nul) - 1, &r));
  EXPECT_EQ("DE", r.country);
  const char evil[] = "X-Geoip-Country: \"DE --x\r\n";
  ParseGeoIpHeader(evil, 1, sizeof(evil) - 1, &r);
  EXPECT_EQ("DE", r.country);
}

}  // namespace
}  // namespace Bootstrapper
