// The business-intelligence sink: message choice by hit type, fields by
// name, the encoding and the request it posts.
#include "analytics/sink_bi.h"

#include <gtest/gtest.h>

#include "Protocol/bootstrappererror.pb.h"
#include "Protocol/bootstrappersession.pb.h"
#include "Protocol/installreport.pb.h"
#include "Protocol/session_generate.pb.h"
#include "analytics/tests/recording.h"
#include "tests/support/log_capture.h"

namespace qeb {
namespace analytics {
namespace {

using AnalyticsTest::RecordingProcessor;
using Bootstrapper::Analytics::SessionContext;

const char kUrl[] = "http://bi.test:3724/submit/ZORV_APP";

class SinkBITest : public ::testing::Test {
 protected:
  // Each test gets its own registry, because Register refuses a type name that is already present
  // and the URL is fixed when the types are registered.
  SinkBITest() : messages_(std::make_shared<SinkRegistry>()) {
    SinkBI::RegisterProtobufSinks(kUrl, *messages_);
  }
  // Gives the sink its options before its hit type, the same order SinkSelection follows. Calling
  // SetHitType also starts the message, so a test can fill fields at once.
  std::unique_ptr<SinkBI> NewSink(const std::string& type, SinkOptions options = SinkOptions()) {
    std::unique_ptr<SinkBI> sink(new SinkBI(messages_));
    sink->SetOptions(options);
    sink->SetHitType(type);
    return sink;
  }
  // Sets the number together with its flag. Tests that skip SetSessionContext cover the other
  // case, where the message has no session id.
  static SessionContext Session(uint64_t number) {
    SessionContext c;
    c.sessionNumber = number;
    c.hasSessionNumber = true;
    return c;
  }
  // Bytes of the request made by the i-th dispatch in this test, counted from 0 across all sinks
  // that share processor_. The iterator range keeps zero bytes, which some encodings end with, and
  // at() throws if no such request was recorded.
  std::string Body(size_t i) const {
    const auto& b = processor_.requests.at(i)->Body();
    return std::string(b.begin(), b.end());
  }

  std::shared_ptr<SinkRegistry> messages_;
  RecordingProcessor processor_;
};

// Upper-case pairs separated by spaces, for comparing encodings. The loop variable is unsigned so
// that bytes above 7F give a valid index: B9 is 185, its high half 11 picks 'B' and its low half 9
// picks '9'.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Fields are set out of order on purpose of the check: the bytes come out by field number. Field 1
// is 08 B9 60, where 57 + 96 * 128 = 12345, the session number; field 7 is 38 FA 15, where 122 +
// 21 * 128 = 2810, the version. The false flag is still written, as 40 00, because it was set.
TEST_F(SinkBITest, SessionMessageEncodingAndRequest) {
  auto sink = NewSink("BootstrapperSession");
  sink->SetStringParameter({"step", "launcher-start"});
  sink->SetStringParameter({"uuid", "U"});
  sink->SetStringParameter({"game_uid", "game"});
  sink->SetStringParameter({"game_locale", "enUS"});
  sink->SetInt32Parameter({"bootstrapper_version", 2810});
  sink->SetBoolParameter({"is_bootstrapper_setup", true});  // not a field of the message
  sink->SetBoolParameter({"is_igr_mode", false});
  sink->SetSessionContext(Session(12345));
  sink->SetInt64Parameter({"timestamp", 1700000000000000ull});
  sink->Dispatch(processor_);

  ASSERT_EQ(1u, processor_.requests.size());
  const auto& r = *processor_.requests[0];
  EXPECT_EQ(kUrl, r.Url());
  EXPECT_EQ("POST", r.Method());
  EXPECT_FALSE(r.FollowsRedirects());
  EXPECT_EQ("BIAPI", r.GetHeaders().at("ir-exchange"));
  EXPECT_EQ("ZORV.BI.BootstrapperSession", r.GetHeaders().at("irrh-x-proto-message-type"));
  EXPECT_EQ("text/plain", r.GetHeaders().at("Content-Type"));
  EXPECT_EQ(3u, r.GetHeaders().size());
  EXPECT_EQ(
      "08 B9 60 10 80 80 F9 C0 C1 C4 82 03 1A 0E 6C 61 75 6E 63 68 65 72 2D 73 74 61 72 74 "
      "22 01 55 2A 04 67 61 6D 65 32 04 65 6E 55 53 38 FA 15 40 00",
      Hex(Body(0)));
  // Dispatch only queues the sending, so one closure is waiting and nothing has gone out yet.
  EXPECT_EQ(1u, processor_.closures.size());
}

// A version of -1 leaves its field unset, while 7 is written as 28 07. The final 30 00 is the
// false flag, so the flag's name, spelled as it is here, does reach a field.
TEST_F(SinkBITest, UnknownOneOfInstallReportVersionsIsLeftOut) {
  auto sink = NewSink("BootstrapperInstallReport");
  sink->SetStringParameter({"step", "install-zorv"});
  sink->SetInt32Parameter({"retail_agent_version", -1});
  sink->SetInt32Parameter({"beta_agent_version", 7});
  sink->SetBoolParameter({"is_bootstapper_setup", false});
  sink->Dispatch(processor_);
  ZORV::BI::BootstrapperInstallReport m;
  ASSERT_TRUE(m.ParseFromString(Body(0)));
  EXPECT_FALSE(m.has_retail_agent_version());
  EXPECT_EQ(7, m.beta_agent_version());
  EXPECT_FALSE(m.has_session_id());  // no session number known
  EXPECT_EQ("1A 0C 69 6E 73 74 61 6C 6C 2D 7A 6F 72 76 28 07 30 00", Hex(Body(0)));
}

// Setting a name the message lacks is no error and leaves no bytes. For SessionGenerate only the
// session number (08 01), timestamp (10 05) and uuid (1A 01 55) remain; BootstrapperError drops
// the timestamp.
TEST_F(SinkBITest, FieldsNotListedForAMessageAreIgnored) {
  auto sink = NewSink("SessionGenerate");
  sink->SetStringParameter({"step", "x"});
  sink->SetInt32Parameter({"bootstrapper_version", 2810});
  sink->SetStringParameter({"uuid", "U"});
  sink->SetInt64Parameter({"timestamp", 5});
  sink->SetSessionContext(Session(1));
  sink->Dispatch(processor_);
  EXPECT_EQ("08 01 10 05 1A 01 55", Hex(Body(0)));

  auto error = NewSink("BootstrapperError");
  error->SetInt64Parameter({"timestamp", 5});
  error->SetStringParameter({"error_message", "m"});
  error->Dispatch(processor_);
  EXPECT_EQ("2A 01 6D", Hex(Body(1)));
}

// Reuses one sink for two events. The second SetHitType must discard the first message, or its
// context would appear in the second body.
TEST_F(SinkBITest, EachEventFillsAFreshMessage) {
  auto sink = NewSink("BootstrapperError");
  sink->SetStringParameter({"context", "first only"});
  sink->Dispatch(processor_);
  sink->SetHitType("BootstrapperError");
  sink->SetStringParameter({"step", "s"});
  sink->Dispatch(processor_);
  ZORV::BI::BootstrapperError second;
  ASSERT_TRUE(second.ParseFromString(Body(1)));
  EXPECT_FALSE(second.has_context());
  EXPECT_EQ("s", second.step());
}

TEST_F(SinkBITest, DisabledOrUnknownTypeSendsNothing) {
  SinkOptions off;
  off.enabled = false;
  auto disabled = NewSink("BootstrapperError", off);
  disabled->SetStringParameter({"step", "s"});
  disabled->Dispatch(processor_);
  // Capturing starts here, so the empty log checked below speaks for the unknown type only.
  TestSupport::LogCapture capture;
  auto unknown = NewSink("Foo");
  unknown->SetStringParameter({"step", "s"});
  unknown->Dispatch(processor_);
  EXPECT_TRUE(processor_.requests.empty());
  EXPECT_TRUE(capture.Lines().empty());
}

// The sent line is written during Dispatch, before any closure runs. That is why no response line
// appears although logResponses is on. The packet text ends with its own line break.
TEST_F(SinkBITest, SentAndResponseLines) {
  TestSupport::LogCapture capture;
  NewSink("BootstrapperError")->Dispatch(processor_);
  SinkOptions verbose;
  verbose.logPacket = true;
  verbose.logResponses = true;
  auto sink = NewSink("SessionGenerate", verbose);
  sink->SetStringParameter({"uuid", "U"});
  sink->Dispatch(processor_);
  EXPECT_EQ((std::vector<std::string>{
                "D [Analytics] Analytics request sent. type=ZORV.BI.BootstrapperError",
                "D [Analytics] Analytics request sent. type=ZORV.BI.SessionGenerate, packet=uuid: "
                "\"U\"\n"}),
            capture.Lines());
}

TEST_F(SinkBITest, ResponseLineAfterTheSend) {
  const std::string url = "http://127.0.0.1:1/submit/ZORV_APP";
  auto messages = std::make_shared<SinkRegistry>();
  SinkBI::RegisterProtobufSinks(url, *messages);
  SinkBI sink(messages);
  SinkOptions options;
  options.logResponses = true;
  sink.SetOptions(options);
  sink.SetHitType("BootstrapperError");
  sink.Dispatch(processor_);
  // Started after Dispatch to keep the sent line out, so that RunAll must produce exactly the
  // response line. The send to local port 1 is expected to report result code 0.
  TestSupport::LogCapture capture;
  processor_.RunAll();
  EXPECT_EQ((std::vector<std::string>{"D [Analytics] Analytics response received. result_code=0, "
                                      "type=ZORV.BI.BootstrapperError, url=" +
                                      url}),
            capture.Lines());
}

}  // namespace
}  // namespace analytics
}  // namespace qeb
