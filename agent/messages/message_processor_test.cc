/*
 * Plays scripted agent replies through the message processor and checks what one run leaves
 * behind: the results given to the callback, the requests sent, the events reported, the pauses
 * asked for and the handshakes made. RunSimple covers most tests. It hands a SimpleMessage to the
 * fixture's Run and returns the callback's results, and the test then compares the fixture's
 * records. These records add up over the runs of one test, so loops that run several cases clear
 * the ones they compare.
 */
#include "agent/messages/message_processor.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/messages/simple_message.h"
#include "agent/tests/message_fixture.h"
#include "tests/support/log_capture.h"

namespace Agent {
namespace {

using AgentTest::Fail;
using AgentTest::Reply;
using AgentTest::Strings;

// Serves both as the key that makes the agent's executable exist in world_.files and as the
// "filename" detail expected in the reports, so the two uses must keep the same spelling.
constexpr char kAgentExe[] = "C:/ProgramData/Gamvora/Agent/Agent.exe";

class MessageProcessorTest : public AgentTest::MessageFixture {
 protected:
  // Runs a simple GET and returns its callback's results.
  std::vector<int> RunSimple(const std::string& body = "") {
    // A vector tells three outcomes apart: empty when the run ended without a callback, one entry
    // for a normal end, and more if the callback ran twice. The callback holds this local by
    // reference, so it must not be called after Run returns.
    std::vector<int> results;
    Run(new SimpleMessage("/agent", body.empty() ? "GET" : "POST", body,
                          [&results](int result) { results.push_back(result); }));
    return results;
  }
};

// Fixes which answers end a run at once. A 2xx with a JSON object, or with no body, gives 0 unless
// its "error" is a number taken as an error. A 2xx body that is not a valid JSON object and the
// other statuses listed give kSimpleRequestFailed, and of those only 400 and 405 also report an
// event.
TEST_F(MessageProcessorTest, StatusesAndBodiesOfASimpleRequest) {
  struct Case {
    Reply reply;
    int result;
    Strings events;
  };
  // The fraction in 2100.9 is cut off, so the callback and the event both carry 2100. The text
  // "2100" is not a number and counts as no error, as do 0, 1004 and 3004.
  const Case cases[] = {
      {{200, "{}"}, 0, {}},
      {{201, ""}, 0, {}},
      {{299, "{\"state\": 1004}"}, 0, {}},
      {{200, "{\"error\": 2105}"}, 2105, {"error __system__ 2105"}},
      {{200, "{\"error\": 2100.9}"}, 2100, {"error __system__ 2100"}},
      {{200, "{\"error\": 3003}"}, 3003, {"error __system__ 3003"}},
      {{200, "{\"error\": 1}"}, 1, {"error __system__ 1"}},
      {{200, "{\"error\": 2}"}, 2, {"error __system__ 2"}},
      {{200, "{\"error\": 1004}"}, 0, {}},
      {{200, "{\"error\": 3004}"}, 0, {}},
      {{200, "{\"error\": \"2100\"}"}, 0, {}},
      {{200, "{\"error\": 0}"}, 0, {}},
      {{200, "not json"}, kSimpleRequestFailed, {}},
      {{200, "[1, 2]"}, kSimpleRequestFailed, {}},
      {{200, "{\"a\": 1, \"a\": 2}"}, kSimpleRequestFailed, {}},
      {{200, "{\"a\": 1,}"}, kSimpleRequestFailed, {}},
      {{404, "{}"}, kSimpleRequestFailed, {}},
      {{400, "{}"}, kSimpleRequestFailed, {"error agent 2300"}},
      {{405, ""}, kSimpleRequestFailed, {"error agent 2300"}},
      {{500, "{}"}, kSimpleRequestFailed, {}},
      {{302, ""}, kSimpleRequestFailed, {}},
      {{100, ""}, kSimpleRequestFailed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
    // Each case has a single reply because none of these answers may lead to a resend. The checks
    // on one sent line and on no pauses below hold that rule.
    script_ = {c.reply};
    sent_.clear();
    events_.lines.clear();
    EXPECT_EQ(std::vector<int>{c.result}, RunSimple());
    EXPECT_EQ(c.events, events_.lines);
    EXPECT_EQ(Strings{"http GET /agent"}, SentLines());
    EXPECT_TRUE(pauses_.empty());
  }
  // The connection outlives a run: all the cases above share the handshake made for the first one,
  // and a failed result does not cause another.
  EXPECT_EQ(1u, Handshakes());
}

TEST_F(MessageProcessorTest, AnErrorBodyCarriesItsStringDetails) {
  // ReadErrorDetails stops at the first value that is not text and keeps the members before it, so
  // "file" has to stand ahead of the number "n" to be kept.
  script_ = {{200, "{\"error\": 2200, \"error_details\": {\"file\": \"a.txt\", \"n\": 3}}"}};
  EXPECT_EQ(std::vector<int>{2200}, RunSimple("{\"x\": 1}"));
  ASSERT_EQ(1u, events_.errors.size());
  EXPECT_EQ(kSystemTarget, events_.errors[0].target);
  EXPECT_EQ("a.txt", events_.errors[0].details["file"]);
  EXPECT_TRUE(events_.errors[0].gameInstalled);
  EXPECT_EQ(Strings{"http POST /agent {\"x\": 1}"}, SentLines());
}

TEST_F(MessageProcessorTest, A401HandshakesOnceThenSendsAgain) {
  // Created before the run so that the lines logged during the handshakes and both sends are
  // captured.
  TestSupport::LogCapture logs;
  script_ = {{401, ""}, {200, "{}"}};
  EXPECT_EQ(std::vector<int>{0}, RunSimple());
  EXPECT_EQ(2u, Handshakes());
  EXPECT_EQ((Strings{"http GET /agent", "http GET /agent"}), SentLines());
  // One resend means one pause, of the first length. The handshake that follows the 401 adds no
  // pause of its own.
  EXPECT_EQ(std::vector<uint32_t>{kFirstResendPauseMs}, pauses_);
  EXPECT_TRUE(sent_.back().token == token_);  // compared without printing the token
  for (const std::string& line : logs.Lines()) {
    EXPECT_EQ(std::string::npos, line.find(token_)) << "a log line holds the token";
  }
}

// Both kinds of refusal end the same way: six sends, one "agent unreachable" error and no
// callback, since the policy will run the message again later.
TEST_F(MessageProcessorTest, ConstantRefusalsAreBoundedAndPaced) {
  struct Case {
    const char* name;
    Reply reply;
  };
  const Case cases[] = {{"401", {401, ""}}, {"no transport", Fail()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Twenty replies are far more than kMaxSendsPerRun, so it is the bound that ends the run and
    // not the end of the script.
    script_.assign(20, c.reply);
    sent_.clear();
    pauses_.clear();
    events_.errors.clear();
    EXPECT_TRUE(RunSimple().empty());
    EXPECT_EQ(static_cast<size_t>(kMaxSendsPerRun), sent_.size());
    // The five pauses stand before sends two to six: 250 doubled zero to four times gives 250,
    // 500, 1000, 2000 and 4000. All are below kMaxResendPauseMs, so none is cut.
    EXPECT_EQ((std::vector<uint32_t>{250, 500, 1000, 2000, 4000}), pauses_);
    ASSERT_EQ(1u, events_.errors.size());
    EXPECT_EQ(kAgentTarget, events_.errors[0].target);
    EXPECT_EQ(kErrorAgentUnreachable, events_.errors[0].code);
    EXPECT_EQ(kAgentExe, events_.errors[0].details["filename"]);
  }
}

TEST_F(MessageProcessorTest, PausesGrowToTheirCeiling) {
  processor_.reset(new MessageProcessor(server_.Get(), &events_, &stopping_));
  std::vector<uint32_t> pauses;
  int sends = 0;
  // Returning true lets the run go on, while false would end it as a stop does. The lambda refers
  // to a local of this test, so the processor must not pause after the test body has ended.
  processor_->pause = [&](uint32_t ms) {
    pauses.push_back(ms);
    return true;
  };
  // A message that starts over on every 404, as an operation does.
  class Restarting : public SimpleMessage {
   public:
    Restarting() : SimpleMessage("/install", "POST", "{}", nullptr) {}
    // Setting the state back makes a 404 begin the message anew, where a plain SimpleMessage would
    // end with kSimpleRequestFailed. The count of sends belongs to the run and not to the state,
    // so starting over does not reset it and the run still ends after six.
    void OnNotFound(AgentEvents&) override { state = kMessageNotStarted; }
  };
  script_.assign(20, Reply{404, ""});
  Run(new Restarting);
  sends = static_cast<int>(sent_.size());
  EXPECT_EQ(kMaxSendsPerRun, sends);
  EXPECT_EQ((std::vector<uint32_t>{250, 500, 1000, 2000, 4000}), pauses);
  ASSERT_EQ(1u, events_.errors.size());
  EXPECT_EQ(kErrorAgentUnreachable, events_.errors[0].code);
}

TEST_F(MessageProcessorTest, AFaultWhileBuildingEndsOnlyTheRun) {
  class Faulty : public SimpleMessage {
   public:
    explicit Faulty(std::vector<int>* results)
        : SimpleMessage("/agent", "GET", "", [results](int r) { results->push_back(r); }) {}
    // Throws before anything is dispatched. The processor has to catch it, tell the callback
    // kSimpleRequestFailed and leave sent_ empty; an exception that escaped would fail the test.
    void BuildRequest(AgentRequest&) override { throw std::runtime_error("no body"); }
  };
  std::vector<int> results;
  Run(new Faulty(&results));
  EXPECT_EQ(std::vector<int>{kSimpleRequestFailed}, results);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(MessageProcessorTest, AStopDuringAPauseEndsTheRunQuietly) {
  stopAtPause_ = true;
  // More failures than needed, so a run that went on after the stop would show up as a second
  // send.
  script_.assign(5, Fail());
  EXPECT_TRUE(RunSimple().empty());
  EXPECT_EQ(1u, sent_.size());
  EXPECT_TRUE(events_.lines.empty());
}

TEST_F(MessageProcessorTest, AStoppingManagerRunsNothing) {
  stopping_ = true;
  // The reply would succeed if it were asked for, so empty results and an empty sent_ show that
  // the flag is looked at before the first send.
  script_ = {{200, "{}"}};
  EXPECT_TRUE(RunSimple().empty());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(MessageProcessorTest, AFailedSendTogglesTheTransportAndReconnects) {
  // The first send fails over HTTP, the processor switches to the pipe and shakes hands again, and
  // the second send succeeds there. The server then stays in pipe mode.
  script_ = {Fail(), {200, "{}"}};
  EXPECT_EQ(std::vector<int>{0}, RunSimple());
  EXPECT_EQ((Strings{"http GET /agent", "pipe GET /agent"}), SentLines());
  EXPECT_EQ(TRANSPORT_PIPE, server_->GetTransportMode());
  EXPECT_EQ(2u, Handshakes());
  EXPECT_EQ(std::vector<uint32_t>{kFirstResendPauseMs}, pauses_);
}

TEST_F(MessageProcessorTest, ASendCutShortByTheStopEndsTheRunWithoutReconnecting) {
  script_ = {Fail()};
  server_->transports.sendHttp = [this](AgentRequest& request, AgentResponse& response) {
    // Set before the failure is returned, so the processor already sees the stop when it handles
    // the failed send. It must then leave the transport mode and the connection as they were,
    // where a failure without a stop would toggle and reconnect.
    stopping_ = true;  // the stop arrives while the request is in flight
    return Send("http", request, response);
  };
  EXPECT_TRUE(RunSimple().empty());
  EXPECT_EQ(1u, Handshakes());
  EXPECT_TRUE(events_.errors.empty());
  EXPECT_TRUE(server_->IsConnected());
  EXPECT_EQ(TRANSPORT_HTTP, server_->GetTransportMode());
}

TEST_F(MessageProcessorTest, TheRequestUrlNeverCarriesOver) {
  // The first run uses two replies and the second run one. A URL left in the shared request would
  // therefore show in the second entry after a resend, or in the third after a new run.
  script_ = {{401, ""}, {200, "{}"}, {200, "{}"}};
  RunSimple();
  RunSimple();
  Strings urls;
  for (const AgentTest::Sent& sent : sent_) urls.push_back(sent.url);
  EXPECT_EQ((Strings{"", "", ""}), urls);
}

TEST_F(MessageProcessorTest, AnUnreachableAgentIsReportedWithoutCallback) {
  struct Case {
    bool exeExists;
    int code;
  };
  for (const Case& c : {Case{true, kErrorAgentUnreachable}, Case{false, kErrorAgentMissing}}) {
    SCOPED_TRACE(c.exeExists);
    // With no replies the connection cannot be made, so the run ends before the message itself is
    // sent and sent_ stays empty. Whether the executable exists then decides between the two error
    // codes.
    world_.replies.clear();
    world_.files.clear();
    if (c.exeExists) world_.files[kAgentExe] = "";
    events_.errors.clear();
    EXPECT_TRUE(RunSimple().empty());
    ASSERT_EQ(1u, events_.errors.size());
    EXPECT_EQ(kAgentTarget, events_.errors[0].target);
    EXPECT_EQ(c.code, events_.errors[0].code);
    // Indexing the map yields an empty string for a key that is not there, so the second case
    // accepts a missing "filename" as well as an empty one.
    EXPECT_EQ(c.exeExists ? kAgentExe : "", events_.errors[0].details["filename"]);
    EXPECT_TRUE(sent_.empty());
  }
}

}  // namespace
}  // namespace Agent
