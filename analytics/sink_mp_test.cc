// The Measurement Protocol sink: validation, the payload and its escaping,
// custom entries, the hit counter and the request it posts.
#include "analytics/sink_mp.h"

#include <gtest/gtest.h>

#include "analytics/tests/recording.h"
#include "tests/support/log_capture.h"

namespace qeb {
namespace analytics {
namespace {

using AnalyticsTest::RecordingProcessor;
using Bootstrapper::Analytics::SessionContext;

// The values follow the member order of Settings: collect URL, tracking id, document host,
// application name. The slashes in the last one make every payload exercise escaping.
SinkMP::Settings TestSettings() {
  return {"http://collect.test/collect", "TID-TEST", "host.test", "/APP/bootstrapper"};
}

// Holds what Validate needs from a session. The user number is not set, and the payloads built
// from this have no "&uid=".
SessionContext Context() {
  SessionContext c;
  c.locale = "enUS";
  c.version = "1.0.0.2810";
  c.clientId = "CID";
  c.region = "US";
  return c;
}

// A pageview that passes Validate as it stands, so a test changes only what it is about.
std::unique_ptr<SinkMP> Pageview(const std::string& page) {
  std::unique_ptr<SinkMP> sink(new SinkMP(TestSettings()));
  sink->SetHitType("pageview");
  sink->SetStringParameter({"pageview", page});
  sink->SetSessionContext(Context());
  return sink;
}

// The cache buster is passed in, which makes the whole payload predictable. Building twice from
// one sink also shows that a build uses nothing up: the second differs only by its number and the
// two added values. A space becomes %20, not a plus sign.
TEST(SinkMP, PageviewPayload) {
  auto sink = Pageview("/install/language-selection/");
  EXPECT_EQ(
      "v=1&tid=TID-TEST&cid=CID&z=7&an=%2FAPP%2Fbootstrapper&av=1.0.0.2810&ul=enUS"
      "&t=pageview&dh=US.host.test&dp=%2Finstall%2Flanguage-selection%2F",
      sink->BuildPayload(7));
  sink->SetStringParameter({"title", "a b"});
  sink->SetStringParameter({"user_agent_override", "UA/1"});
  EXPECT_EQ(
      "v=1&tid=TID-TEST&cid=CID&z=8&an=%2FAPP%2Fbootstrapper&av=1.0.0.2810&ul=enUS"
      "&ua=UA%2F1&t=pageview&dh=US.host.test&dp=%2Finstall%2Flanguage-selection%2F&dt=a%20b",
      sink->BuildPayload(8));
}

// The label and value of an event are optional. Before they are set, neither "&el=" nor "&ev=" may
// appear, since the stored defaults are an empty string and -1.
TEST(SinkMP, EventAndScreenviewPayloads) {
  SinkMP event(TestSettings());
  event.SetHitType("event");
  event.SetStringParameter({"category", "App_Error"});
  event.SetStringParameter({"action", "error-impression"});
  event.SetSessionContext(Context());
  EXPECT_EQ(std::string::npos, event.BuildPayload(1).find("&el="));
  EXPECT_EQ(std::string::npos, event.BuildPayload(1).find("&ev="));
  event.SetStringParameter({"label", "KWQGMVBTS0000005D"});
  event.SetInt32Parameter({"value", 7});
  EXPECT_EQ(
      "v=1&tid=TID-TEST&cid=CID&z=1&an=%2FAPP%2Fbootstrapper&av=1.0.0.2810&ul=enUS"
      "&t=event&ec=App_Error&ea=error-impression&el=KWQGMVBTS0000005D&ev=7",
      event.BuildPayload(1));

  SinkMP screen(TestSettings());
  screen.SetHitType("screenview");
  screen.SetStringParameter({"screen", "Main Menu"});
  screen.SetSessionContext(Context());
  EXPECT_EQ(
      "v=1&tid=TID-TEST&cid=CID&z=2&an=%2FAPP%2Fbootstrapper&av=1.0.0.2810&ul=enUS"
      "&t=screenview&cd=Main%20Menu",
      screen.BuildPayload(2));
}

// Separators inside a value must come out as data: '&' turns into %26 and '=' into %3D, so the
// client id "C&tid=X" stays within "cid". The context set here replaces the one from Pageview, and
// its non-zero user number adds "&uid=42".
TEST(SinkMP, OutsideValuesCannotAddParameters) {
  SessionContext c = Context();
  c.clientId = "C&tid=X";
  c.locale = "en&ul=de";
  c.region = "U&dp=/evil";
  c.userNumber = 42;
  auto sink = Pageview("/p/");
  sink->SetSessionContext(c);
  EXPECT_EQ(
      "v=1&tid=TID-TEST&cid=C%26tid%3DX&z=3&an=%2FAPP%2Fbootstrapper&av=1.0.0.2810"
      "&ul=en%26ul%3Dde&uid=42&t=pageview&dh=U%26dp%3D%2Fevil.host.test&dp=%2Fp%2F",
      sink->BuildPayload(3));
}

// Of the names starting with "dimension", those ending in 0, 3x and s fail the pattern and are
// dropped without a log line. The repeated index 3 keeps "a/b" and gives the one expected warning,
// which shows the value in its escaped form. Output is in numeric order, so cd10 follows cd4.
TEST(SinkMP, CustomDimensionsAndMetrics) {
  auto sink = Pageview("/p/");
  TestSupport::LogCapture capture;
  sink->SetInt32Parameter({"metric5", 42});
  sink->SetStringParameter({"dimension3", "a/b"});
  sink->SetStringParameter({"dimension3", "second"});
  sink->SetStringParameter({"dimension10", "ten"});
  sink->SetStringParameter({"Dimension4", "caps"});
  sink->SetBoolParameter({"dimension2", false});
  sink->SetStringParameter({"dimension0", "zero"});
  sink->SetStringParameter({"dimension3x", "suffix"});
  sink->SetStringParameter({"dimensions", "none"});
  EXPECT_EQ(
      "v=1&tid=TID-TEST&cid=CID&z=1&an=%2FAPP%2Fbootstrapper&av=1.0.0.2810&ul=enUS"
      "&cd2=0&cd3=a%2Fb&cd4=caps&cd10=ten&cm5=42&t=pageview&dh=US.host.test&dp=%2Fp%2F",
      sink->BuildPayload(1));
  EXPECT_EQ((std::vector<std::string>{"W [Analytics_MP] A value is already set for dimension at "
                                      "index 3, keeping existing value. existing_value=a%2Fb"}),
            capture.Lines());
}

// Each case starts from usable values and removes what its expected message names. Where more is
// missing, as with an event lacking both category and action, only the check that comes first is
// reported.
TEST(SinkMP, ValidationFailuresAreLoggedAndSendNothing) {
  struct Case {
    const char* hit;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they work on
    // the sink and context passed to them.
    void (*change)(SinkMP&, SessionContext&);
    SinkMP::Settings settings;
    const char* line;
  } cases[] = {
      {"", [](SinkMP&, SessionContext&) {}, TestSettings(), "no protocol has not been specified."},
      {"pageview",
       [](SinkMP&, SessionContext&) {},
       {"u", "TID", "host", ""},
       "[Header] missing application name"},
      {"pageview", [](SinkMP&, SessionContext& c) { c.version.clear(); }, TestSettings(),
       "[Header] missing application version"},
      {"pageview",
       [](SinkMP&, SessionContext&) {},
       {"u", "", "host", "an"},
       "[Header] missing tracking id"},
      {"pageview", [](SinkMP&, SessionContext& c) { c.clientId.clear(); }, TestSettings(),
       "[Header] missing client id"},
      {"pageview",
       [](SinkMP&, SessionContext&) {},
       {"u", "TID", "", "an"},
       "[Pageview] missing host"},
      {"pageview",
       [](SinkMP& s, SessionContext&) {
         // Replaces the "/p/" that the loop sets for every case before it calls `change`.
         s.SetStringParameter({"pageview", ""});
       },
       TestSettings(), "[Pageview] missing page"},
      {"pageview", [](SinkMP&, SessionContext& c) { c.region.clear(); }, TestSettings(),
       "[Pageview] missing region"},
      {"event", [](SinkMP&, SessionContext&) {}, TestSettings(), "[Event] missing category"},
      {"event",
       [](SinkMP& s, SessionContext&) {
         // Fills the category so that validation gets as far as the missing action.
         s.SetStringParameter({"category", "c"});
       },
       TestSettings(), "[Event] missing action"},
      {"screenview", [](SinkMP&, SessionContext&) {}, TestSettings(),
       "[Screenview] missing screen"},
  };
  for (const auto& c : cases) {
    SinkMP sink(c.settings);
    sink.SetHitType(c.hit);
    sink.SetStringParameter({"pageview", "/p/"});
    SessionContext context = Context();
    // Must run after the default page is set and before the context is handed to the sink, or a
    // change to either would be lost.
    c.change(sink, context);
    sink.SetSessionContext(context);
    RecordingProcessor processor;
    TestSupport::LogCapture capture;
    sink.Dispatch(processor);
    EXPECT_TRUE(processor.requests.empty()) << c.line;
    EXPECT_EQ((std::vector<std::string>{std::string("W [Analytics_MP] Pre-dispatch validation "
                                                    "failed: ") +
                                        c.line}),
              capture.Lines());
  }
}

// The counter belongs to the process and earlier tests may have advanced it, so the two numbers
// are compared with each other and not with fixed values. The closures are counted but not run, so
// nothing is sent.
TEST(SinkMP, DispatchPostsTheHitWithConsecutiveCacheBusters) {
  RecordingProcessor processor;
  for (int i = 0; i < 2; ++i) {
    auto sink = Pageview("/install/zorv/");
    sink->Dispatch(processor);
  }
  ASSERT_EQ(2u, processor.requests.size());
  ASSERT_EQ(2u, processor.closures.size());
  const auto& first = *processor.requests[0];
  EXPECT_EQ("http://collect.test/collect", first.Url());
  EXPECT_EQ("POST", first.Method());
  EXPECT_EQ("text/plain", first.GetHeaders().at("Content-Type"));
  // Reads the digits between "&z=" and the next '&'. That one is always there because "&an="
  // follows: "&z=7&an=" gives 7.
  auto zOf = [](const http::AnalyticsRequest& r) {
    std::string body(r.Body().begin(), r.Body().end());
    size_t at = body.find("&z=") + 3;
    return std::stoull(body.substr(at, body.find('&', at) - at));
  };
  EXPECT_EQ(zOf(first) + 1, zOf(*processor.requests[1]));
}

// The hit itself is valid, so the disabled option alone accounts for the missing request.
TEST(SinkMP, DisabledSinkSendsNothing) {
  auto sink = Pageview("/p/");
  SinkOptions off;
  off.enabled = false;
  sink->SetOptions(off);
  RecordingProcessor processor;
  sink->Dispatch(processor);
  EXPECT_TRUE(processor.requests.empty());
  EXPECT_TRUE(processor.closures.empty());
}

TEST(SinkMP, ResponseIsLoggedWhenAsked) {
  SinkMP::Settings settings = TestSettings();
  // Port 1 on the local machine is expected to give no HTTP answer, which the callback reports as
  // result code 0.
  settings.collectUrl = "http://127.0.0.1:1/collect";
  SinkMP sink(settings);
  sink.SetHitType("pageview");
  sink.SetStringParameter({"pageview", "/p/"});
  sink.SetSessionContext(Context());
  SinkOptions options;
  options.logResponses = true;
  sink.SetOptions(options);
  RecordingProcessor processor;
  sink.Dispatch(processor);
  TestSupport::LogCapture capture;
  // Dispatch only queued the send; running the closure here is what leads to the response line.
  processor.RunAll();
  EXPECT_TRUE(
      capture.Contains("D [Analytics_MP] Analytics response received. result_code=0, "
                       "url=http://127.0.0.1:1/collect"));
}

}  // namespace
}  // namespace analytics
}  // namespace qeb
