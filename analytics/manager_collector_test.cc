// Whole analytics road: the setup's events through the real sinks, the
// "Analytics" thread and libcurl, to the fake collector, which decodes and
// checks every hit.
#include <gtest/gtest.h>

#include "analytics/events.h"
#include "analytics/http/request.h"
#include "analytics/manager.h"
#include "analytics/sink_selection.h"
#include "analytics/tests/doubles.h"
#include "core/util/scoped_override.h"

namespace qeb {
namespace analytics {
namespace {

using AnalyticsTest::FetchHits;
using AnalyticsTest::Hit;
namespace events = Bootstrapper::Analytics;

const char kCollector[] = "analytics_collector";

// Every URL a test hands to the manager holds the test's own client id, and Hits asks the
// collector for that id alone, so tests can share one running collector. The hooks and registered
// secrets are process-wide, which is why TearDown resets both.
class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(0, AnalyticsTest::DoublePort(kCollector)) << "collector double not running";
    client_ = AnalyticsTest::UniqueClientId();
    events::InitializeGlobals();
    events::SetupHooks hooks = {};
    hooks.getUserUuid = [] { return std::string("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"); };
    hooks.currentStateName = [] { return std::string("STATE_EXTRACT_AGENT"); };
    hooks.formatErrorCode = [](int32_t code) { return "KWQGMVBTS" + std::to_string(code); };
    events::SetSetupHooks(hooks);
  }
  void TearDown() override {
    events::SetSetupHooks(events::SetupHooks());
    ClearSecrets();
  }
  AnalyticsConfig Config() const {
    AnalyticsConfig config;
    const std::string base = AnalyticsTest::DoubleBase(kCollector) + "/c/" + client_;
    config.biEndpoint = base;
    config.collectUrl = base + "/collect";
    config.trackingId = "TID-TEST";
    config.documentHost = "host.test";
    // A clock that never moves: the end drains every queued hit however slow
    // the machine is, and the test runner's time-out catches a hang.
    config.processor.nowMs = [] { return uint64_t{0}; };
    // The manager's destructor has to wait for the thread however long sending takes; with a
    // finite wait a test could read its hits before the last one arrived.
    config.processor.joinMs = INFINITE;
    return config;
  }
  std::vector<Hit> Hits() const { return FetchHits(kCollector, client_); }

  std::string client_;
};

TEST_F(CollectorTest, SessionStepErrorAndPageViewsArriveWellFormed) {
  {
    AnalyticsManager manager(Config());
    events::SetClientId("");
    // This session id is 2^64 - 1, the largest unsigned 64-bit value, so reading it through a
    // signed or floating type would show up in hits[1].
    events::StartSession("enUS", true, "US", "18446744073709551615", false, "PC");
    // The -1 stands for an unknown beta version: the install report leaves that field out, while
    // 2600 arrives as retail_agent_version.
    events::ReportInstallStep("install/agent", "install-agent", 2600, -1);
    events::SendError(events::ERROR_IMPRESSION, "KWQGMVBTS0000005D", "http://x/?a=b&c");
    events::SendLanguagePageView();
    events::StopSession();
  }  // the manager's end waits for the requests
  auto hits = Hits();
  // One string per hit lets a single comparison check the number, the order and the kind of the
  // hits. The calls give 2 (session start) + 2 (install step) + 2 (error) + 1 (language page) + 1
  // (stop) = 8.
  std::vector<std::string> kinds;
  for (const auto& h : hits) {
    kinds.push_back(h.kind == "bi" ? h.type : h.kind + " " + h.Param("t"));
    EXPECT_EQ(std::vector<std::string>(), h.errors) << h.path;
    EXPECT_EQ(std::vector<std::string>(), h.presence) << h.type;
  }
  EXPECT_EQ((std::vector<std::string>{"ZORV.BI.SessionGenerate", "ZORV.BI.BootstrapperSession",
                                      "ZORV.BI.BootstrapperInstallReport", "mp pageview",
                                      "ZORV.BI.BootstrapperError", "mp event", "mp pageview",
                                      "ZORV.BI.BootstrapperSession"}),
            kinds);
  // An assertion rather than an expectation, because the lines below index up to hits[7].
  ASSERT_EQ(8u, hits.size());
  EXPECT_EQ("18446744073709551615", hits[1].message["session_id"]);
  EXPECT_EQ("launcher-start", hits[1].message["step"]);
  EXPECT_EQ("2600", hits[2].message["retail_agent_version"]);
  EXPECT_EQ(0u, hits[2].message.count("beta_agent_version"));
  EXPECT_EQ("/install/agent/", hits[3].Param("dp"));
  // The region given to StartSession goes in front of the configured document host.
  EXPECT_EQ("US.host.test", hits[3].Param("dh"));
  EXPECT_EQ("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", hits[3].Param("cid"));
  // SendError takes no step, so this value is the one remembered from the ReportInstallStep call
  // before it. The state below comes from the currentStateName hook.
  EXPECT_EQ("install-agent", hits[4].message["step"]);
  EXPECT_EQ("STATE_EXTRACT_AGENT", hits[4].message["bootstrapper_state"]);
  EXPECT_EQ("http://x/?a=b&c", hits[4].message["context"]);
  EXPECT_EQ("KWQGMVBTS0000005D", hits[5].Param("el"));
  EXPECT_EQ("/install/language-selection/", hits[6].Param("dp"));
  EXPECT_EQ("launcher-stop", hits[7].message["step"]);
}

TEST_F(CollectorTest, SwitchedOffAnalyticsSendsNothing) {
  {
    // The override must be in place before the manager is built, because the constructor reads the
    // switch. The sinks are still registered; they get options with enabled false and send
    // nothing.
    Korvath::Util::ScopedOverride<RegistryQuery> switchedOff(
        GetRegistryQuery(),
        [](const char*, const char*, DWORD* type, void* data, DWORD, DWORD* size) {
          *type = REG_DWORD;
          *static_cast<DWORD*>(data) = 0;
          *size = 4;
          return true;
        });
    AnalyticsManager manager(Config());
    events::SetClientId("CID");
    events::StartSession("enUS", true, "US", "1", false, "PC");
    events::SendError(events::ERROR_IMPRESSION, "e", "c");
  }
  EXPECT_TRUE(Hits().empty());
}

TEST_F(CollectorTest, TheAgentTokenNeverLeavesInAnEvent) {
  {
    AnalyticsManager manager(Config());
    events::SetClientId("CID");
    events::StartSession("enUS", false, "US", "1", false, "PC");
    RegisterSecret("auth-token-5f2e");
    events::SendError(events::ERROR_IMPRESSION, "agent said auth-token-5f2e",
                      "Authorization: auth-token-5f2e");
  }
  auto hits = Hits();
  // With false as its second argument StartSession sends only the session message, without
  // SessionGenerate, so there are 1 + 2 = 3 hits: session, BI error and web event.
  ASSERT_EQ(3u, hits.size());
  for (const auto& h : hits) EXPECT_EQ(std::string::npos, h.body.find("auth-token-5f2e"));
  EXPECT_EQ("Authorization: [redacted]", hits[1].message["context"]);
  EXPECT_EQ("agent said [redacted]", hits[2].Param("el"));
}

TEST_F(CollectorTest, ATimedOutCollectorDoesNotHoldUpTheEnd) {
  http::TransferLimits quick;
  quick.connectTimeoutMs = 2000;
  quick.totalTimeoutMs = 200;
  AnalyticsConfig config = Config();
  config.collectUrl = AnalyticsTest::DoubleBase(kCollector) + "/c/" + client_ + "/hang";
  {
    // Declared before the manager so that the short limits still hold while its destructor drains
    // the queue. As joinMs is INFINITE, only the 200 ms total limit ends the hanging request.
    Korvath::Util::ScopedOverride<http::TransferLimits> limits(
        http::AnalyticsRequest::DefaultLimits(), quick);
    AnalyticsManager manager(config);
    events::SetClientId("CID");
    events::StartSession("enUS", false, "US", "1", false, "PC");
    events::SendLanguagePageView();
  }
  auto hits = Hits();
  // The hanging request is still recorded, since the collector received it; only its answer never
  // came in time.
  ASSERT_EQ(2u, hits.size());
  EXPECT_EQ("/hang", hits[1].route);
}

}  // namespace
}  // namespace analytics
}  // namespace qeb
