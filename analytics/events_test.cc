// The setup's events as the sinks receive them.
#include "analytics/events.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "analytics/manager.h"
#include "analytics/tests/recording.h"
#include "core/time/time.h"
#include "tests/support/log_capture.h"

namespace Bootstrapper {
namespace Analytics {
namespace {

using AnalyticsTest::CallLog;
using AnalyticsTest::RecordingSink;

// Global because the hooks are plain function pointers: a lambda converts to one only if it
// captures nothing, so it cannot reach fixture members.
bool g_gameMap = false;
std::string g_stateName = "STATE_CHECK_CLIENT";

// Gives each test fresh event state, fixed hook answers and a manager whose "GA" and "BI" sinks
// write to one shared CallLog. The prefix of a logged call tells which sink received it.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needed because the event state belongs to the process: a StartSession in one test would
    // otherwise leave the setup flag cleared for the next.
    InitializeGlobals();
    g_gameMap = false;
    SetupHooks hooks = {};
    hooks.formatErrorCode = [](int32_t code) { return "CODE-" + std::to_string(code); };
    hooks.hasGameMap = [] { return g_gameMap; };
    hooks.currentStateName = [] { return g_stateName; };
    hooks.getUserUuid = [] { return std::string("USER-UUID"); };
    SetSetupHooks(hooks);
    qeb::analytics::AnalyticsConfig config;
    // The factories capture a copy of the shared pointer, not the fixture, so the log lives as
    // long as any of them.
    auto log = log_;
    config.registerSinks = [log](qeb::analytics::AnalyticsManager& m) {
      m.GetSinkRegistry().Register("GA",
                                   [log] { return std::make_shared<RecordingSink>("GA", log); });
      m.GetSinkRegistry().Register("BI",
                                   [log] { return std::make_shared<RecordingSink>("BI", log); });
    };
    manager_.reset(new qeb::analytics::AnalyticsManager(config));
  }
  // Undoes the process-wide settings. The lock probe is cleared as well, so that later tests do
  // not go on probing the lock.
  void TearDown() override {
    manager_.reset();
    SetSetupHooks(SetupHooks());
    *RecordingSink::LockProbe() = nullptr;
  }

  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::unique_ptr<qeb::analytics::AnalyticsManager> manager_;
};

TEST_F(EventsTest, StartSessionSendsGenerateThenTheStartEvent) {
  // The full call list fixes the order of events and of their parameters. The step is
  // "launcher-start" and no "GA" call appears, because StartSession clears the setup flag before
  // it builds the start event.
  StartSession("enUS", true, "US", "12345", false, "PC");
  EXPECT_EQ((std::vector<std::string>{"BI SetOptions on",
                                      "BI SetHitType SessionGenerate",
                                      "BI string uuid=USER-UUID",
                                      "BI context enUS",
                                      "BI int64 timestamp",
                                      "BI custom custom_variables 1",
                                      "BI Dispatch",
                                      "BI SetOptions on",
                                      "BI SetHitType BootstrapperSession",
                                      "BI string step=launcher-start",
                                      "BI string uuid=USER-UUID",
                                      "BI string game_uid=PC",
                                      "BI string game_locale=enUS",
                                      "BI int32 bootstrapper_version=2810",
                                      "BI bool is_bootstrapper_setup=false",
                                      "BI bool is_igr_mode=false",
                                      "BI context enUS",
                                      "BI int64 timestamp",
                                      "BI custom custom_variables 1",
                                      "BI Dispatch"}),
            log_->Calls());
  SessionContext c = GetSessionContext();
  EXPECT_TRUE(c.hasSessionNumber);
  EXPECT_EQ(12345u, c.sessionNumber);
  EXPECT_EQ("1.0.0.2810", c.version);
  EXPECT_EQ("US", c.region);
  // Pins the hash of "seedBase"; a change to the hash function or to its input would show up here.
  EXPECT_EQ(0x04653cc8df498bd9ull, c.sessionIdBase);
  EXPECT_EQ("launcher-start", GetLastStep());
}

// Covers the edges of the 64-bit range: 18446744073709551615 is the largest accepted value and one
// more is refused. 9300000000000000000 is above the signed maximum of 9223372036854775807, so it
// would fail if the text were read as signed.
TEST_F(EventsTest, SessionTextIsReadAsAnUnsignedNumber) {
  struct Case {
    const char* text;
    bool has;
    uint64_t number;
  } cases[] = {
      {"12345", true, 12345},
      {"18446744073709551615", true, 18446744073709551615ull},
      {"9300000000000000000", true, 9300000000000000000ull},
      {"18446744073709551616", false, 0},
      {"-1", false, 0},
      {"12ab", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    StartSession("enUS", false, "US", c.text, false, "PC");
    SessionContext context = GetSessionContext();
    EXPECT_EQ(c.has, context.hasSessionNumber) << c.text;
    // The cases share one context, so the 0 expected after 9300000000000000000 also shows that a
    // refused text clears the earlier number.
    EXPECT_EQ(c.number, context.sessionNumber) << c.text;
  }
}

// The setup flag is already cleared when the step is chosen, so without the map this would be
// "launcher-start".
TEST_F(EventsTest, GameMapMakesTheStepAConversion) {
  g_gameMap = true;
  StartSession("deDE", false, "EU", "1", true, "PC");
  EXPECT_EQ(1u, log_->Matching("BI string step=conversion-start").size());
  EXPECT_EQ(1u, log_->Matching("BI bool is_igr_mode=true").size());
  // The session was started with generated false, which leaves only the start event.
  EXPECT_TRUE(log_->Matching("BI SetHitType SessionGenerate").empty());
}

// SetUp has just reset the state, so the setup flag is still set and the product code is still
// "Unknown".
TEST_F(EventsTest, StopBeforeAnySessionIsASetupStopWithAPageView) {
  StopSession();
  EXPECT_EQ(1u, log_->Matching("GA string pageview=/setup-stop/").size());
  EXPECT_EQ(1u, log_->Matching("BI string step=setup-stop").size());
  EXPECT_EQ(1u, log_->Matching("BI bool is_bootstrapper_setup=true").size());
  EXPECT_EQ(1u, log_->Matching("BI string game_uid=Unknown").size());
}

TEST_F(EventsTest, StopAfterASessionHasNoPageView) {
  StartSession("frFR", false, "EU", "5", false, "PC");
  // Drops the calls of the start event, so that the counts below belong to the stop alone.
  log_->Clear();
  StopSession();
  EXPECT_TRUE(log_->Matching("GA").empty());
  EXPECT_EQ(1u, log_->Matching("BI string step=launcher-stop").size());
  // StopSession is given no locale; frFR comes from the context that StartSession filled.
  EXPECT_EQ(1u, log_->Matching("BI string game_locale=frFR").size());
}

TEST_F(EventsTest, InstallStepSendsReportAndPageView) {
  StartSession("enUS", false, "US", "5", false, "PC");
  log_->Clear();
  // The -1 and 7 must arrive unchanged and under their own names, and the page path and the step
  // must not be swapped.
  ReportInstallStep("install/zorv", "install-zorv", -1, 7);
  EXPECT_EQ((std::vector<std::string>{"BI string step=install-zorv"}), log_->Matching("BI string"));
  EXPECT_EQ((std::vector<std::string>{"BI int32 retail_agent_version=-1",
                                      "BI int32 beta_agent_version=7"}),
            log_->Matching("BI int32"));
  EXPECT_EQ(1u, log_->Matching("BI bool is_bootstapper_setup=false").size());
  EXPECT_EQ(1u, log_->Matching("GA string pageview=/install/zorv/").size());
  EXPECT_EQ("install-zorv", GetLastStep());
}

TEST_F(EventsTest, ErrorKindsAndTheirEvents) {
  // Sets the last step that the errors below must carry. Since SendError does not change it,
  // "install-zorv" is expected for all three kinds.
  ReportInstallStep("install/zorv", "install-zorv", -1, -1);
  struct Case {
    int32_t kind;
    const char* type;
    bool gaEvent;
  } cases[] = {{0, "bootstrapper error-impression", true},
               {1, "bootstrapper error-click-through", false},
               {2, "bootstrapper error-invisible", false}};
  for (const auto& c : cases) {
    log_->Clear();
    SendError(c.kind, "KWQ1", "more");
    EXPECT_EQ((std::vector<std::string>{"BI string step=install-zorv",
                                        std::string("BI string error_type=") + c.type,
                                        "BI string error_message=KWQ1", "BI string context=more",
                                        "BI string bootstrapper_state=STATE_CHECK_CLIENT"}),
              log_->Matching("BI string"))
        << c.kind;
    // Kind 0 alone adds a "GA" event, labelled with the error text.
    if (c.gaEvent) {
      EXPECT_EQ((std::vector<std::string>{"GA SetHitType event"}), log_->Matching("GA SetHitType"));
      EXPECT_EQ(
          (std::vector<std::string>{"GA string category=App_Error",
                                    "GA string action=error-impression", "GA string label=KWQ1"}),
          log_->Matching("GA string"));
    } else {
      EXPECT_TRUE(log_->Matching("GA").empty()) << c.kind;
    }
  }
}

// Uses kind 0 for the first call, so that the "GA" event is shown to be held back along with the
// "BI" one.
TEST_F(EventsTest, EmptyErrorTextSendsNothing) {
  SendError(0, "", "x");
  ReportError(1, "", "x");
  EXPECT_TRUE(log_->Calls().empty());
}

TEST_F(EventsTest, ReportErrorLogsOnMainAndReportErrorCodeSendsTheCodeText) {
  TestSupport::LogCapture capture;
  ReportError(2, "Failed to create Gamvora directory", "");
  EXPECT_TRUE(capture.Contains(
      "E [Main] Reporting error string: Failed to create Gamvora directory additionalInfo: "));
  // The first error was of the invisible kind too; without this the count of that error_type below
  // would be 2.
  log_->Clear();
  ReportErrorCode(53, "Agent.exe");
  EXPECT_EQ(1u, log_->Matching("BI string error_message=CODE-53").size());
  EXPECT_EQ(1u, log_->Matching("BI string error_type=bootstrapper error-invisible").size());
}

TEST_F(EventsTest, NoEventIsBuiltWhileTheAnalyticsLockIsHeld) {
  *RecordingSink::LockProbe() = &GetAnalyticsLock();
  // Runs the event functions that send more than one event, with arguments that take their
  // optional branches: a generated session and an error of kind 0.
  StartSession("enUS", true, "US", "5", false, "PC");
  SendError(0, "text", "more");
  ReportInstallStep("install/agent", "install-agent", 1, 2);
  StopSession();
  // Shows that events did reach the sinks; without them sawLockHeld would stay false and prove
  // nothing.
  EXPECT_FALSE(log_->Matching("BI Dispatch").empty());
  EXPECT_FALSE(log_->sawLockHeld);
}

// One thread reads the shared state through SendError while the other rewrites it through
// StartSession and ReportInstallStep, so both compete for the analytics lock.
TEST_F(EventsTest, ErrorsAndSessionsFromTwoThreadsDoNotDeadlock) {
  auto errors = std::async(std::launch::async, [] {
    for (int i = 0; i < 2000; ++i) SendError(2, "e", "c");
  });
  auto sessions = std::async(std::launch::async, [] {
    for (int i = 0; i < 1000; ++i) {
      // Locale and region alternate as fixed pairs, enUS with US and deDE with EU, which lets the
      // check at the end spot a context copied halfway through an update.
      StartSession(i % 2 ? "enUS" : "deDE", false, i % 2 ? "US" : "EU", "1", false, "PC");
      ReportInstallStep("install/zorv", "install-zorv", -1, -1);
    }
  });
  ASSERT_EQ(std::future_status::ready, errors.wait_for(std::chrono::seconds(120)));
  ASSERT_EQ(std::future_status::ready, sessions.wait_for(std::chrono::seconds(120)));
  for (const auto& c : log_->contexts) {
    // Errors sent before the first StartSession carry an empty context, which has no pair to
    // compare.
    if (c.locale.empty()) continue;
    EXPECT_EQ(c.locale == "enUS" ? "US" : "EU", c.region);
  }
}

// Takes the clock before and after the call, so the stamp must lie between the two readings. The
// expected value is computed separately from the code under test, with the same offset to 2000.
TEST_F(EventsTest, TimestampIsMicrosecondsSince1970) {
  const int64_t kTo2000 = 946684800000000LL;
  uint64_t before = Korvath::Time::Now() / 1000 + kTo2000;
  SendLanguagePageView();
  uint64_t after = Korvath::Time::Now() / 1000 + kTo2000;
  ASSERT_EQ(1u, log_->int64Values.size());
  EXPECT_LE(before, log_->int64Values[0]);
  EXPECT_GE(after, log_->int64Values[0]);
  EXPECT_EQ(1u, log_->Matching("GA string pageview=/install/language-selection/").size());
}

TEST_F(EventsTest, ClientIdFallsBackToThePerUserId) {
  SetClientId("");
  // The empty id is replaced by the answer of the getUserUuid hook.
  EXPECT_EQ("USER-UUID", GetSessionContext().clientId);
  SetClientId("from-block");
  EXPECT_EQ("from-block", GetSessionContext().clientId);
}

// Does without the fixture, so no hooks are installed: the user id comes from the platform
// function and the step prefix from the setup flag alone.
TEST(EventsWithoutSinks, AreBuiltAndDroppedWithOrWithoutAManager) {
  InitializeGlobals();
  StartSession("enUS", true, "US", "1", false, "PC");
  SendError(0, "e", "c");
  {
    qeb::analytics::AnalyticsManager manager;  // no sink types
    StartSession("enUS", true, "US", "1", false, "PC");
    ReportInstallStep("install/agent", "install-agent", 1, 2);
    SendError(0, "e", "c");
    StopSession();
  }
  // The last step moves on even though no sink received the events.
  EXPECT_EQ("launcher-stop", GetLastStep());
}

}  // namespace
}  // namespace Analytics
}  // namespace Bootstrapper
