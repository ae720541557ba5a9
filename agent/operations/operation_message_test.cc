/*
 * Drives operations through OperationMessage against scripted agent replies and checks the
 * requests sent, the events reported and the state left behind. A test hands the replies of one
 * run to RunOp, which sends the message through the processor and returns the event lines, while
 * sent_ holds the requests of that run. Operation and message outlive a run, so the state one run
 * leaves decides which request the next one builds. The policy handler reads a fake clock, so due
 * checks don't depend on real time.
 */
#include "agent/operations/operation_message.h"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/games/game_resource.h"
#include "agent/messages/payload_readers.h"
#include "agent/tests/message_fixture.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {
namespace {

using AgentTest::Reply;
using AgentTest::Strings;

// An install-like kind: the start answer names the path to poll; a poll
// answer with "state" 1004 ends it.
class PollingOperation : public Operation {
 public:
  // An operation that is not new begins in the attach state, so its first request goes to the path
  // the agent listed instead of starting a second job.
  PollingOperation(const std::string& uid, const Scoped<GameData>& data, bool isNew)
      : Operation(uid, data, false, isNew ? kOperationNew : kOperationAttach) {}
  AgentOpType GetType() override { return kOpInstall; }
  const char* GetName() override { return "install"; }
  const char* GetStaticPath() override { return "/install"; }
  void OnInitialResponse(int, const ParsedData& answer) override {
    // Without a "response_uri" the state stays as it is; only the flags change.
    if (json::TryGetString(answer.object, "response_uri", currentPath)) state = kOperationPoll;
    flags = kOperationProgressChanged;
  }
  void OnAttachResponse(int status, const ParsedData& answer) override {
    // Set before the answer is read: OnPollResponse may end the operation, and setting the state
    // afterwards would put a finished one back to polling.
    state = kOperationPoll;
    OnPollResponse(status, answer);
  }
  void OnPollResponse(int, const ParsedData& answer) override {
    // An answer without an integer "state" keeps the 0 and so counts as still running.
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
    // The sum shows in the event line which flags a run raised: 10002 is
    // kOperationProgressChanged, 10016 is kOperationStatusOnly and 10000 is no flag at all.
    events.ReportStatusCode(uid, 10000 + flags);  // stands for the kind's own events
  }
};

// No test here moves this clock, so a policy started at g_now has had no time pass.
uint64_t g_now = 5000000;
uint64_t FakeNow() { return g_now; }

class OperationTest : public AgentTest::MessageFixture {
 protected:
  void SetUp() override {
    MessageFixture::SetUp();
    handler_ = new PolicyHandler(&FakeNow);
    game_ = new GameResource("u4", false, handler_,
                             [](AgentOpType type, const std::string& uid,
                                const Scoped<GameData>& data, bool isNew) -> Scoped<Operation> {
                               // Installs alone get a real operation from this factory; for other
                               // types it returns an empty handle.
                               if (type == kOpInstall)
                                 return new PollingOperation(uid, data, isNew);
                               return Scoped<Operation>();
                             });
    operation_ = game_->GetOrCreateOperation(kOpInstall);
    message_ = new OperationMessage(operation_);
  }
  // Rearm lets the one message run again. The lines and requests of the run before are dropped,
  // but events_.errors is not cleared here.
  Strings RunOp(std::deque<Reply> script) {
    script_ = std::move(script);
    sent_.clear();
    events_.lines.clear();
    message_->Rearm();
    processor_->RunMessage(message_);
    return events_.lines;
  }
  // A failed ASSERT leaves this helper only, not the test that called it, so the checks after the
  // call still run.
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
  // sizeof counts the closing zero of the literal, hence the - 1: 20 - 1 = 19 characters are cut
  // off, and the JSON body is left.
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
    // No flag is raised, so the run has nothing to report although its request was sent.
    void OnInitialResponse(int, const ParsedData&) override {}
  };
  message_ = new OperationMessage(new Quiet("u4", game_->gameData, true));
  EXPECT_TRUE(RunOp({{200, "{}"}}).empty());
  EXPECT_EQ(1u, sent_.size());
}

TEST_F(OperationTest, TheStartBodyIsWrittenNotPasted) {
  // Pasted between quotes, this uid would close its string early and add a second member "x".
  // Written as a JSON string it stays one value, so the body parsed below has "uid" alone.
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
  // Both replies belong to one run: the 404 answers the poll, and the 201 answers the start that
  // follows at once and names a new path.
  RunOp({{404, ""}, {201, "{\"response_uri\": \"/install/u4/2\"}"}});
  // The expected body includes the writer's newlines and tab, so a change of JSON layout fails
  // here too.
  EXPECT_EQ((Strings{"http GET /install/u4/1", "http POST /install {\n\t\"uid\" : \"u4\"\n}"}),
            SentLines());
  EXPECT_EQ("/install/u4/2", operation_->currentPath);
  EXPECT_EQ(kOperationPoll, operation_->state);
}

TEST_F(OperationTest, NotFoundToTheStartEndsTheOperation) {
  // The second 404 is a spare: a single request shows that a start answered 404 is not sent again.
  EXPECT_EQ(Strings{"error u4 2300"}, RunOp({{404, ""}, {404, ""}}));
  EXPECT_EQ(1u, sent_.size());
  EXPECT_EQ(kOperationDone, operation_->state);
  // After a poll's 404 the new start is answered 404 too: it ends there.
  operation_->state = kOperationPoll;
  operation_->currentPath = "/install/u4/1";
  // The poll and the new start use two replies; the third must stay unused.
  EXPECT_EQ(Strings{"error u4 2300"}, RunOp({{404, ""}, {404, ""}, {404, ""}}));
  EXPECT_EQ(2u, sent_.size());
  EXPECT_EQ(kOperationDone, operation_->state);
}

TEST_F(OperationTest, TwoRetriesOverTheOperationsLife) {
  // The first request and two retries use up 400, 405 and 400, so the 200 is never reached. Giving
  // up is reported for "agent", not for the game.
  EXPECT_EQ(Strings{"error agent 2300"}, RunOp({{400, ""}, {405, ""}, {400, ""}, {200, "{}"}}));
  EXPECT_EQ(3u, sent_.size());
  EXPECT_EQ(kOperationDone, operation_->state);
  // Going back to the new state does not give the retries back: the next 400 ends the operation
  // after one request.
  operation_->state = kOperationNew;
  EXPECT_EQ(Strings{"error agent 2300"}, RunOp({{400, ""}, {200, "{}"}}));
  EXPECT_EQ(1u, sent_.size());
}

TEST_F(OperationTest, AnErrorBodyEndsTheOperationForItsGame) {
  StartPolling();
  // The status is 200, so it is the "error" member that makes this an error answer.
  EXPECT_EQ(Strings{"error u4 2600"},
            RunOp({{200,
                    "{\"error\": 2600, \"error_message\": \" \\tdisk full \\n\","
                    " \"error_details\": {\"drive\": \"C:\"}}"}}));
  ASSERT_EQ(1u, events_.errors.size());
  const AgentErrorData& error = events_.errors.back();
  // Blanks, tab and newline around the message are trimmed, in the details map as well, which also
  // takes in the members of "error_details".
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
  // A 200 whose body is not JSON counts as a failed start, just like the 500 above.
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
  // A second cancel finds the operation done and returns false.
  EXPECT_FALSE(operation_->Cancel());
  EXPECT_TRUE(RunOp({{200, "{}"}}).empty());
  EXPECT_TRUE(sent_.empty());
  // Polling: DELETE on the job's path, then done.
  operation_->state = kOperationNew;
  StartPolling();
  EXPECT_TRUE(operation_->CancelByUser());
  EXPECT_TRUE(operation_->cancelledByUser);
  // PollingOperation has no cancel handler of its own, so the status-only flag behind 10016 is
  // raised outside it.
  EXPECT_EQ(Strings{"status u4 10016"}, RunOp({{200, "{}"}}));
  EXPECT_EQ(Strings{"http DELETE /install/u4/1"}, SentLines());
  EXPECT_EQ(kOperationDone, operation_->state);
}

TEST_F(OperationTest, AnUnreachableAgentReschedulesWithoutStaleFlags) {
  StartPolling();
  world_.replies.clear();
  server_->MarkDisconnected();
  // StartPolling left the progress flag raised; had it survived into this run, the line would read
  // 10002 instead of 10000.
  EXPECT_EQ((Strings{"error agent 2", "status u4 10000"}), RunOp({}));
  EXPECT_EQ(kOperationDone, operation_->state);
}

TEST_F(OperationTest, TheGamesListedOperations) {
  EXPECT_TRUE(game_->AttachOperations(
      {{"move", "/move/1"}, {"update", "/update/1"}, {"install", "/install/7"}}));
  // "install" and "update" are one operation; the last listed path holds.
  EXPECT_EQ(operation_.Get(), game_->FindOperation(kOpInstall).Get());
  EXPECT_EQ("/install/7", operation_->currentPath);
  // Listing the path the operation already holds returns false.
  EXPECT_FALSE(game_->AttachOperations({{"install", "/install/7"}}));
  // An operation the client does not run never sends anything.
  Scoped<Operation> ignored = game_->FindOperation(kOpIgnored);
  ASSERT_TRUE(ignored);
  message_ = new OperationMessage(ignored);
  EXPECT_TRUE(RunOp({{200, "{}"}}).empty());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(OperationTest, AListedOperationAttaches) {
  // A separate game is needed because SetUp already made a new install operation for game_; here
  // the listing has to be what creates it.
  Scoped<GameResource> game(
      new GameResource("u5", false, handler_,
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
  // The first answer after attaching is read as a poll answer, so 1002 reports progress straight
  // away.
  EXPECT_EQ(Strings{"status u5 10002"}, RunOp({{200, "{\"state\": 1002}"}}));
  EXPECT_EQ(Strings{"http GET /install/u5/3"}, SentLines());
  EXPECT_TRUE(handler_->FindPolicy(attached->GetPolicyKey()));
}

TEST_F(OperationTest, MergedAnswersThatAreToBeSentMakeTheInstallDue) {
  ParsedData answers;
  ASSERT_TRUE(ParsePayload("{\"expansionLevel\": 3}", answers));
  // This answer changes the stored answers but is not one to be sent, so kMergeSend is missing.
  EXPECT_EQ(kMergeChanged, game_->MergeAnswers(answers.object));
  uint32_t remaining = 0;
  Scoped<Policy> policy = handler_->FindPolicy(operation_->GetPolicyKey());
  ASSERT_TRUE(policy);
  policy->forcedDue = false;
  // With no forced run and a period that begins now, the policy is not due. The clock stands
  // still, so only the merge below can make it due.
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

  // With true as the second argument, Start adds neither the version check nor the record policy.
  Scoped<GameResource> passive(new GameResource("u7", true, handler_));
  passive->Start();
  EXPECT_FALSE(passive->FindOperation(kOpIgnored));
  EXPECT_FALSE(handler_->FindPolicy(passive->gameData->key));
}

}  // namespace
}  // namespace Agent
