#include "agent/messages/message_processor.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/games/game_list_message.h"
#include "agent/games/game_message.h"
#include "agent/operations/operation_message.h"
#include "agent/messages/payload_readers.h"
#include "agent/messages/simple_message.h"
#include "agent/tests/message_fixture.h"
#include "contrib/cajun/json/getters.h"
#include "tests/support/log_capture.h"

namespace Agent {
namespace {

using AgentTest::Fail;
using AgentTest::Reply;
using AgentTest::Strings;

constexpr char kAgentExe[] = "C:/ProgramData/Gamvora/Agent/Agent.exe";

class TestGame : public GameResource {
 public:
  explicit TestGame(const std::string& uid) : GameResource(uid, false) {}
  bool AttachOperations(const OperationList& list) override {
    attached.push_back(list);
    return false;
  }
  void TriggerVersionCheck() override { ++versionChecks; }

  std::vector<OperationList> attached;
  int versionChecks = 0;
};

class TestDirectory : public GameDirectory {
 public:
  Scoped<GameResource> GetOrCreateGame(const std::string& uid) override {
    Scoped<TestGame>& game = games[uid];
    if (!game) game = new TestGame(uid);
    return game;
  }
  std::map<std::string, Scoped<TestGame>> games;
};

class MessageProcessorTest : public AgentTest::MessageFixture {
 protected:
  // Runs a simple GET and returns its callback's results.
  std::vector<int> RunSimple(const std::string& body = "") {
    std::vector<int> results;
    Run(new SimpleMessage("/agent", body.empty() ? "GET" : "POST", body,
                          [&results](int result) { results.push_back(result); }));
    return results;
  }
};

TEST_F(MessageProcessorTest, StatusesAndBodiesOfASimpleRequest) {
  struct Case {
    Reply reply;
    int result;
    Strings events;
  };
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
    script_ = {c.reply};
    sent_.clear();
    events_.lines.clear();
    EXPECT_EQ(std::vector<int>{c.result}, RunSimple());
    EXPECT_EQ(c.events, events_.lines);
    EXPECT_EQ(Strings{"http GET /agent"}, SentLines());
    EXPECT_TRUE(pauses_.empty());
  }
  EXPECT_EQ(1u, Handshakes());
}

TEST_F(MessageProcessorTest, AnErrorBodyCarriesItsStringDetails) {
  script_ = {{200, "{\"error\": 2200, \"error_details\": {\"file\": \"a.txt\", \"n\": 3}}"}};
  EXPECT_EQ(std::vector<int>{2200}, RunSimple("{\"x\": 1}"));
  ASSERT_EQ(1u, events_.errors.size());
  EXPECT_EQ(kSystemTarget, events_.errors[0].target);
  EXPECT_EQ("a.txt", events_.errors[0].details["file"]);
  EXPECT_TRUE(events_.errors[0].gameInstalled);
  EXPECT_EQ(Strings{"http POST /agent {\"x\": 1}"}, SentLines());
}

TEST_F(MessageProcessorTest, A401HandshakesOnceThenSendsAgain) {
  TestSupport::LogCapture logs;
  script_ = {{401, ""}, {200, "{}"}};
  EXPECT_EQ(std::vector<int>{0}, RunSimple());
  EXPECT_EQ(2u, Handshakes());
  EXPECT_EQ((Strings{"http GET /agent", "http GET /agent"}), SentLines());
  EXPECT_EQ(std::vector<uint32_t>{kFirstResendPauseMs}, pauses_);
  EXPECT_TRUE(sent_.back().token == token_);  // compared without printing the token
  for (const std::string& line : logs.Lines()) {
    EXPECT_EQ(std::string::npos, line.find(token_)) << "a log line holds the token";
  }
}

TEST_F(MessageProcessorTest, ConstantRefusalsAreBoundedAndPaced) {
  struct Case {
    const char* name;
    Reply reply;
  };
  const Case cases[] = {{"401", {401, ""}}, {"no transport", Fail()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_.assign(20, c.reply);
    sent_.clear();
    pauses_.clear();
    events_.errors.clear();
    EXPECT_TRUE(RunSimple().empty());
    EXPECT_EQ(static_cast<size_t>(kMaxSendsPerRun), sent_.size());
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
  processor_->pause = [&](uint32_t ms) {
    pauses.push_back(ms);
    return true;
  };
  // A message that starts over on every 404, as an operation does.
  class Restarting : public SimpleMessage {
   public:
    Restarting() : SimpleMessage("/install", "POST", "{}", nullptr) {}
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
    void BuildRequest(AgentRequest&) override { throw std::runtime_error("no body"); }
  };
  std::vector<int> results;
  Run(new Faulty(&results));
  EXPECT_EQ(std::vector<int>{kSimpleRequestFailed}, results);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(MessageProcessorTest, AStopDuringAPauseEndsTheRunQuietly) {
  stopAtPause_ = true;
  script_.assign(5, Fail());
  EXPECT_TRUE(RunSimple().empty());
  EXPECT_EQ(1u, sent_.size());
  EXPECT_TRUE(events_.lines.empty());
}

TEST_F(MessageProcessorTest, AStoppingManagerRunsNothing) {
  stopping_ = true;
  script_ = {{200, "{}"}};
  EXPECT_TRUE(RunSimple().empty());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(MessageProcessorTest, AFailedSendTogglesTheTransportAndReconnects) {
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
    world_.replies.clear();
    world_.files.clear();
    if (c.exeExists) world_.files[kAgentExe] = "";
    events_.errors.clear();
    EXPECT_TRUE(RunSimple().empty());
    ASSERT_EQ(1u, events_.errors.size());
    EXPECT_EQ(kAgentTarget, events_.errors[0].target);
    EXPECT_EQ(c.code, events_.errors[0].code);
    EXPECT_EQ(c.exeExists ? kAgentExe : "", events_.errors[0].details["filename"]);
    EXPECT_TRUE(sent_.empty());
  }
}

TEST_F(MessageProcessorTest, TheGamesList) {
  TestDirectory games;
  Scoped<GameListMessage> list(new GameListMessage(&games));
  script_ = {{200,
              "{\"client\": {\"link\": \"/game/client\"},"
              " \"voidmarch\": {\"link\": \"/game/voidmarch\"},"
              " \"number\": 3, \"nolink\": {}, \"badlink\": {\"link\": 7},"
              " \"elsewhere\": {\"link\": \"@evil.example/x\"},"
              " \"u4\": {\"link\": \"/game/u4/v2\"}}"}};
  processor_->RunMessage(list);
  EXPECT_EQ((Strings{"list voidmarch u4"}), events_.lines);
  EXPECT_EQ((Strings{"voidmarch", "u4"}), list->uids);
  ASSERT_EQ(2u, games.games.size());
  EXPECT_EQ("/game/u4/v2", games.games["u4"]->Link());
  EXPECT_EQ("/game/voidmarch", games.games["voidmarch"]->Link());

  // The game's record is read from the new link.
  Scoped<GameMessage> record(new GameMessage(games.games["u4"]));
  script_ = {{404, ""}};
  processor_->RunMessage(record);
  EXPECT_EQ("http GET /game/u4/v2", SentLines().back());

  // The next list starts afresh.
  list->Rearm();
  script_ = {{200, "{\"u5\": {\"link\": \"/game/u5\"}}"}};
  processor_->RunMessage(list);
  EXPECT_EQ(Strings{"u5"}, list->uids);
}

TEST_F(MessageProcessorTest, TheGamesListOn404AndOn400) {
  TestDirectory games;
  Scoped<GameListMessage> list(new GameListMessage(&games));
  script_ = {{404, ""}};
  processor_->RunMessage(list);
  EXPECT_TRUE(events_.lines.empty());
  list->Rearm();
  script_ = {{400, ""}, {200, "{}"}};
  processor_->RunMessage(list);
  EXPECT_EQ(Strings{"error agent 2300"}, events_.lines);
  EXPECT_EQ(2u, sent_.size());
}

class GameMessageTest : public MessageProcessorTest {
 protected:
  void SetUp() override {
    MessageProcessorTest::SetUp();
    game_ = new TestGame("u4");
    message_ = new GameMessage(game_);
  }
  Strings RunRecord(std::deque<Reply> script) {
    script_ = std::move(script);
    events_.lines.clear();
    message_->Rearm();
    processor_->RunMessage(message_);
    return events_.lines;
  }
  ServerFields Details() { return game_->gameData->details->Snapshot(); }

  Scoped<TestGame> game_;
  Scoped<GameMessage> message_;
};

constexpr char kInstalled[] =
    "{\"update_method\": \"vldp\", \"current_version\": 42, \"local_version\": \"1.0.0.42\","
    " \"playable\": false}";

TEST_F(GameMessageTest, TheFirstAnswerLoadsTheGame) {
  EXPECT_EQ((Strings{"data u4", "loaded u4"}), RunRecord({{200, kInstalled}}));
  EXPECT_EQ("http GET /game/u4", SentLines().back());
  EXPECT_EQ(1, game_->versionChecks);
  EXPECT_TRUE(Details().installed);
  EXPECT_TRUE(Details().loaded);
  EXPECT_EQ(42, Details().currentVersion);
  // The same answer again changes nothing.
  EXPECT_TRUE(RunRecord({{200, kInstalled}}).empty());
  EXPECT_EQ(1, game_->versionChecks);
}

TEST_F(GameMessageTest, AnUnknownUpdateMethodStartsNoVersionCheck) {
  EXPECT_EQ((Strings{"data u4", "loaded u4"}), RunRecord({{200, "{\"playable\": true}"}}));
  EXPECT_EQ(0, game_->versionChecks);
}

TEST_F(GameMessageTest, PlayableChanges) {
  RunRecord({{200, kInstalled}});
  EXPECT_EQ((Strings{"data u4", "playable-changed u4"}),
            RunRecord({{200, "{\"update_method\": \"vldp\", \"current_version\": 42,"
                             " \"local_version\": \"1.0.0.42\", \"playable\": true}"}}));
  EXPECT_TRUE(Details().playable);
  // Losing playability is a change of the record.
  EXPECT_EQ(Strings{"data u4"}, RunRecord({{200, kInstalled}}));
  EXPECT_FALSE(Details().playable);
}

TEST_F(GameMessageTest, NotFoundTwiceRemovesTheGameOnce) {
  RunRecord({{200, kInstalled}});
  EXPECT_EQ(Strings{"removed u4"}, RunRecord({{404, ""}}));
  EXPECT_FALSE(Details().installed);
  EXPECT_TRUE(Details().loaded);
  EXPECT_TRUE(RunRecord({{404, ""}}).empty());
}

TEST_F(GameMessageTest, NotFoundFirstReportsTheLoad) {
  EXPECT_EQ(Strings{"loaded u4"}, RunRecord({{404, ""}}));
  EXPECT_TRUE(Details().loaded);
  EXPECT_FALSE(Details().installed);
  // The first real answer is then no longer a first load.
  EXPECT_EQ(Strings{"data u4"}, RunRecord({{200, kInstalled}}));
  EXPECT_EQ(0, game_->versionChecks);
}

TEST_F(GameMessageTest, OneRetryOverTheMessagesLife) {
  EXPECT_EQ((Strings{"data u4", "loaded u4"}), RunRecord({{400, ""}, {200, kInstalled}}));
  EXPECT_EQ(2u, sent_.size());
  EXPECT_EQ(Strings{"error agent 2300"}, RunRecord({{400, ""}, {200, kInstalled}}));
  EXPECT_EQ(3u, sent_.size());
}

TEST_F(GameMessageTest, TheListedOperations) {
  RunRecord({{200,
              "{\"operations\": [{\"version\": \"/version/1\", \"x\": \"/y\"},"
              " {\"install\": 5}, 7, {}, {\"repair\": \"//evil/x\"},"
              " {\"gamesession\": \"/gamesession/2\"}]}"}});
  ASSERT_EQ(1u, game_->attached.size());
  EXPECT_EQ((OperationList{{"version", "/version/1"}, {"gamesession", "/gamesession/2"}}),
            game_->attached[0]);
}

TEST_F(GameMessageTest, AnErrorBodyIsNoGamesRecord) {
  EXPECT_EQ(Strings{"error __system__ 2100"}, RunRecord({{200, "{\"error\": 2100}"}}));
  EXPECT_FALSE(Details().loaded);
}

TEST_F(GameMessageTest, ARecordThatIsNotJsonEndsQuietly) {
  EXPECT_TRUE(RunRecord({{200, "{\"playable\": tru}"}}).empty());
  EXPECT_FALSE(Details().loaded);
  EXPECT_TRUE(RunRecord({{503, ""}}).empty());
}


// An install-like kind: the start answer names the path to poll; a poll
// answer with "state" 1004 ends it.
class PollingOperation : public Operation {
 public:
  PollingOperation(const std::string& uid, const Scoped<GameData>& data, bool isNew)
      : Operation(uid, data, false, isNew ? kOperationNew : kOperationAttach) {}
  AgentOpType GetType() override { return kOpInstall; }
  const char* GetName() override { return "install"; }
  const char* GetStaticPath() override { return "/install"; }
  void OnInitialResponse(int, const ParsedData& answer) override {
    if (json::TryGetString(answer.object, "response_uri", currentPath)) state = kOperationPoll;
    flags = kOperationProgressChanged;
  }
  void OnAttachResponse(int status, const ParsedData& answer) override {
    state = kOperationPoll;
    OnPollResponse(status, answer);
  }
  void OnPollResponse(int, const ParsedData& answer) override {
    int32_t agentState = 0;
    json::TryGetInt(answer.object, "state", agentState);
    if (agentState == 1004) {
      MarkDone();
      flags = kOperationStatusOnly;
    } else {
      flags = kOperationProgressChanged;
    }
  }
  void Report(AgentEvents& events) override {
    events.ReportStatusCode(uid, 10000 + flags);  // stands for the kind's own events
  }
};

uint64_t g_now = 5000000;
uint64_t FakeNow() { return g_now; }

class OperationTest : public MessageProcessorTest {
 protected:
  void SetUp() override {
    MessageProcessorTest::SetUp();
    handler_ = new PolicyHandler(&FakeNow);
    game_ = new GameResource("u4", false, handler_,
                             [](AgentOpType type, const std::string& uid,
                                const Scoped<GameData>& data, bool isNew) -> Scoped<Operation> {
                               if (type == kOpInstall) return new PollingOperation(uid, data, isNew);
                               return Scoped<Operation>();
                             });
    operation_ = game_->GetOrCreateOperation(kOpInstall);
    message_ = new OperationMessage(operation_);
  }
  Strings RunOp(std::deque<Reply> script) {
    script_ = std::move(script);
    sent_.clear();
    events_.lines.clear();
    message_->Rearm();
    processor_->RunMessage(message_);
    return events_.lines;
  }
  void StartPolling() {
    RunOp({{201, "{\"response_uri\": \"/install/u4/1\"}"}});
    ASSERT_EQ(kOperationPoll, operation_->state);
  }

  Scoped<PolicyHandler> handler_;
  Scoped<GameResource> game_;
  Scoped<Operation> operation_;
  Scoped<OperationMessage> message_;
};

TEST_F(OperationTest, StartsThenPollsThenFinishes) {
  EXPECT_EQ(Strings{"status u4 10002"}, RunOp({{201, "{\"response_uri\": \"/install/u4/1\"}"}}));
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ(0u, SentLines()[0].find("http POST /install "));
  ParsedData body;
  ASSERT_TRUE(ParsePayload(SentLines()[0].substr(sizeof "http POST /install " - 1), body));
  std::string uid;
  EXPECT_TRUE(json::TryGetString(body.object, "uid", uid));
  EXPECT_EQ("u4", uid);
  EXPECT_EQ(Strings{"status u4 10002"}, RunOp({{200, "{\"state\": 1001}"}}));
  EXPECT_EQ(Strings{"http GET /install/u4/1"}, SentLines());
  EXPECT_EQ(Strings{"status u4 10016"}, RunOp({{200, "{\"state\": 1004}"}}));
  EXPECT_EQ(kOperationDone, operation_->state);
  // A done operation sends nothing.
  EXPECT_TRUE(RunOp({{200, "{}"}}).empty());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(OperationTest, AnAnswerWithoutNewsIsNotReported) {
  class Quiet : public PollingOperation {
   public:
    using PollingOperation::PollingOperation;
    void OnInitialResponse(int, const ParsedData&) override {}
  };
  message_ = new OperationMessage(new Quiet("u4", game_->gameData, true));
  EXPECT_TRUE(RunOp({{200, "{}"}}).empty());
  EXPECT_EQ(1u, sent_.size());
}

TEST_F(OperationTest, TheStartBodyIsWrittenNotPasted) {
  Scoped<Operation> odd(new PollingOperation("u4\", \"x\": \"y", game_->gameData, true));
  message_ = new OperationMessage(odd);
  RunOp({{200, "{}"}});
  ASSERT_EQ(1u, sent_.size());
  ParsedData body;
  ASSERT_TRUE(ParsePayload(SentLines()[0].substr(sizeof "http POST /install " - 1), body));
  EXPECT_EQ(Strings{"uid"}, body.memberNames);
}

TEST_F(OperationTest, NotFoundWhilePollingStartsOverInTheSameRun) {
  StartPolling();
  RunOp({{404, ""}, {201, "{\"response_uri\": \"/install/u4/2\"}"}});
  EXPECT_EQ((Strings{"http GET /install/u4/1", "http POST /install {\n\t\"uid\" : \"u4\"\n}"}),
            SentLines());
  EXPECT_EQ("/install/u4/2", operation_->currentPath);
  EXPECT_EQ(kOperationPoll, operation_->state);
}

TEST_F(OperationTest, NotFoundToTheStartEndsTheOperation) {
  EXPECT_EQ(Strings{"error u4 2300"}, RunOp({{404, ""}, {404, ""}}));
  EXPECT_EQ(1u, sent_.size());
  EXPECT_EQ(kOperationDone, operation_->state);
  // After a poll's 404 the new start is answered 404 too: it ends there.
  operation_->state = kOperationPoll;
  operation_->currentPath = "/install/u4/1";
  EXPECT_EQ(Strings{"error u4 2300"}, RunOp({{404, ""}, {404, ""}, {404, ""}}));
  EXPECT_EQ(2u, sent_.size());
  EXPECT_EQ(kOperationDone, operation_->state);
}

TEST_F(OperationTest, TwoRetriesOverTheOperationsLife) {
  EXPECT_EQ(Strings{"error agent 2300"}, RunOp({{400, ""}, {405, ""}, {400, ""}, {200, "{}"}}));
  EXPECT_EQ(3u, sent_.size());
  EXPECT_EQ(kOperationDone, operation_->state);
  operation_->state = kOperationNew;
  EXPECT_EQ(Strings{"error agent 2300"}, RunOp({{400, ""}, {200, "{}"}}));
  EXPECT_EQ(1u, sent_.size());
}

TEST_F(OperationTest, AnErrorBodyEndsTheOperationForItsGame) {
  StartPolling();
  EXPECT_EQ(Strings{"error u4 2600"},
            RunOp({{200, "{\"error\": 2600, \"error_message\": \" \\tdisk full \\n\","
                         " \"error_details\": {\"drive\": \"C:\"}}"}}));
  ASSERT_EQ(1u, events_.errors.size());
  const AgentErrorData& error = events_.errors.back();
  EXPECT_EQ("disk full", error.message);
  EXPECT_EQ("disk full", error.details.at("error_message"));
  EXPECT_EQ("C:", error.details.at("drive"));
  EXPECT_EQ(kOperationDone, operation_->state);
}

TEST_F(OperationTest, UnexpectedAnswers) {
  // One that could not start ends with an error, so nobody waits for it.
  EXPECT_EQ(Strings{"error u4 2300"}, RunOp({{500, ""}}));
  EXPECT_EQ(kOperationDone, operation_->state);
  operation_->state = kOperationNew;
  EXPECT_EQ(Strings{"error u4 2300"}, RunOp({{200, "<html>"}}));
  // A running one is polled again at its next run.
  operation_->state = kOperationNew;
  StartPolling();
  EXPECT_TRUE(RunOp({{503, ""}}).empty());
  EXPECT_EQ(kOperationPoll, operation_->state);
}

TEST_F(OperationTest, Cancel) {
  // Never started: done at once, nothing sent.
  EXPECT_TRUE(operation_->Cancel());
  EXPECT_EQ(kOperationDone, operation_->state);
  EXPECT_FALSE(operation_->Cancel());
  EXPECT_TRUE(RunOp({{200, "{}"}}).empty());
  EXPECT_TRUE(sent_.empty());
  // Polling: DELETE on the job's path, then done.
  operation_->state = kOperationNew;
  StartPolling();
  EXPECT_TRUE(operation_->CancelByUser());
  EXPECT_TRUE(operation_->cancelledByUser);
  EXPECT_EQ(Strings{"status u4 10016"}, RunOp({{200, "{}"}}));
  EXPECT_EQ(Strings{"http DELETE /install/u4/1"}, SentLines());
  EXPECT_EQ(kOperationDone, operation_->state);
}

TEST_F(OperationTest, AnUnreachableAgentReschedulesWithoutStaleFlags) {
  StartPolling();
  world_.replies.clear();
  server_->MarkDisconnected();
  EXPECT_EQ((Strings{"error agent 2", "status u4 10000"}), RunOp({}));
  EXPECT_EQ(kOperationDone, operation_->state);
}

TEST_F(OperationTest, TheGamesListedOperations) {
  EXPECT_TRUE(game_->AttachOperations(
      {{"move", "/move/1"}, {"update", "/update/1"}, {"install", "/install/7"}}));
  // "install" and "update" are one operation; the last listed path holds.
  EXPECT_EQ(operation_.Get(), game_->FindOperation(kOpInstall).Get());
  EXPECT_EQ("/install/7", operation_->currentPath);
  EXPECT_FALSE(game_->AttachOperations({{"install", "/install/7"}}));
  // An operation the client does not run never sends anything.
  Scoped<Operation> ignored = game_->FindOperation(kOpIgnored);
  ASSERT_TRUE(ignored);
  message_ = new OperationMessage(ignored);
  EXPECT_TRUE(RunOp({{200, "{}"}}).empty());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(OperationTest, AListedOperationAttaches) {
  Scoped<GameResource> game(new GameResource("u5", false, handler_,
      [](AgentOpType type, const std::string& uid, const Scoped<GameData>& data,
         bool isNew) -> Scoped<Operation> {
        if (type == kOpInstall) return new PollingOperation(uid, data, isNew);
        return Scoped<Operation>();
      }));
  game->AttachOperations({{"install", "/install/u5/3"}});
  Scoped<Operation> attached = game->FindOperation(kOpInstall);
  ASSERT_TRUE(attached);
  EXPECT_EQ(kOperationAttach, attached->state);
  message_ = new OperationMessage(attached);
  EXPECT_EQ(Strings{"status u5 10002"}, RunOp({{200, "{\"state\": 1002}"}}));
  EXPECT_EQ(Strings{"http GET /install/u5/3"}, SentLines());
  EXPECT_TRUE(handler_->FindPolicy(attached->GetPolicyKey()));
}

TEST_F(OperationTest, MergedAnswersThatAreToBeSentMakeTheInstallDue) {
  ParsedData answers;
  ASSERT_TRUE(ParsePayload("{\"expansionLevel\": 3}", answers));
  EXPECT_EQ(kMergeChanged, game_->MergeAnswers(answers.object));
  uint32_t remaining = 0;
  Scoped<Policy> policy = handler_->FindPolicy(operation_->GetPolicyKey());
  ASSERT_TRUE(policy);
  policy->forcedDue = false;
  policy->start = g_now;
  EXPECT_FALSE(policy->CheckDue(g_now, &remaining));
  ASSERT_TRUE(ParsePayload("{\"game_dir\": \"D:/Games\"}", answers));
  EXPECT_EQ(kMergeSend | kMergeChanged, game_->MergeAnswers(answers.object));
  EXPECT_TRUE(policy->CheckDue(g_now, &remaining));
  EXPECT_EQ("D:/Games", game_->gameData->answers->gameDir);
}

TEST_F(OperationTest, AGameStartsItsVersionCheckAndRecordPolicy) {
  Scoped<GameResource> game(new GameResource("u6", false, handler_));
  game->Start();
  Scoped<Operation> version = game->FindOperation(kOpIgnored);
  ASSERT_TRUE(version);  // the version kind is the factory's
  EXPECT_TRUE(handler_->FindPolicy(version->GetPolicyKey()));
  EXPECT_TRUE(handler_->FindPolicy(game->gameData->key));

  Scoped<GameResource> passive(new GameResource("u7", true, handler_));
  passive->Start();
  EXPECT_FALSE(passive->FindOperation(kOpIgnored));
  EXPECT_FALSE(handler_->FindPolicy(passive->gameData->key));
}

}  // namespace
}  // namespace Agent
