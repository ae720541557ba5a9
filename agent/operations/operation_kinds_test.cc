/*
 * Runs operations against scripted agent answers and compares the requests sent, the events
 * reported and the state left behind. Run takes an operation with a queue of replies and returns
 * the events as short texts, after which `sent_` holds the requests of that run. An operation
 * keeps its state from one Run to the next, so the order of the calls within a test matters. The
 * tables of answers build a new operation for each row, which keeps the rows independent.
 */
#include "agent/operations/operation_kinds.h"

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/games/game_resource.h"
#include "agent/messages/message_processor.h"
#include "agent/operations/operation_message.h"
#include "agent/messages/payload_readers.h"
#include "agent/tests/operation_fixture.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {
namespace {

using AgentTest::Reply;
using AgentTest::Strings;

class OperationKindsTest : public AgentTest::OperationFixture {};

TEST_F(OperationKindsTest, TheFactoryMakesEveryKind) {
  struct Case {
    AgentOpType type;
    const char* name;
    bool background;
  };
  const Case cases[] = {
      {kOpInstall, "Update", false},
      {kOpVersion, "Version", true},
      {kOpExecute, "Execute", true},
      {kOpRepair, "repair", true},
      {kOpUninstall, "Uninstall", true},
      {kOpDeleteInstallResource, "delinstallres", true},
      {kOpBackfill, "backfill", true},
      {kOpRegister, "Register", false},
      {kOpCreateShortcut, "CreateShortcut", true},
  };
  for (const Case& c : cases) {
    Scoped<Operation> operation = game_->GetOrCreateOperation(c.type);
    EXPECT_EQ(c.type, operation->GetType());
    EXPECT_STREQ(c.name, operation->GetName());
    EXPECT_EQ(c.background, operation->background) << c.name;
  }
  // MakeOperation returns null for these two types, and the game puts an ignored operation in
  // their place, which is done from the start.
  for (AgentOpType ignored : {kOpMove, kOpModify}) {
    Scoped<Operation> operation = game_->GetOrCreateOperation(ignored);
    EXPECT_EQ(kOpIgnored, operation->GetType());
    EXPECT_EQ(kOperationDone, operation->state);
  }
  // A registration is always made new; the others attach when listed.
  EXPECT_EQ(kOperationNew, MakeOperation(kOpRegister, "u4", game_->gameData, false)->state);
  Scoped<Operation> attached = MakeOperation(kOpExecute, "u4", game_->gameData, false);
  EXPECT_EQ(kOperationAttach, attached->state);
}

TEST_F(OperationKindsTest, ASkippedVersionCheckEndsWithoutSending) {
  struct Case {
    bool installed;
    int method;
  };
  // The rows fail the installed test, the update method test and then both, since either one is
  // enough to skip the check.
  const Case cases[] = {{false, kUpdateVldp}, {true, kUpdateUnknown}, {false, kUpdateUnknown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.installed) + " " + std::to_string(c.method));
    game_->gameData->details->installed = c.installed;
    game_->gameData->details->updateMethod = c.method;
    Scoped<Operation> version = new VersionOperation("u4", game_->gameData, kOperationNew);
    // The scripted reply names a valid job, so a request sent by mistake would leave the state at
    // poll and fail the checks below.
    EXPECT_TRUE(Run(version, {{200, "{\"response_uri\": \"/version/u4/1\"}"}}).empty());
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(kOperationDone, version->state);
  }
}

// Follows one check through its states: the start answer names a path (new to poll), state 1001
// keeps it polling, and state 1004 ends it.
TEST_F(OperationKindsTest, AVersionCheckStartsPollsAndReports) {
  Install();
  Scoped<Operation> version = game_->GetOrCreateOperation(kOpVersion);
  EXPECT_TRUE(Run(version, {{200, "{\"response_uri\": \"/version/u4/1\"}"}}).empty());
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("POST", sent_[0].method);
  EXPECT_EQ("/version", sent_[0].path);
  std::string uid;
  EXPECT_TRUE(json::TryGetString(Body(sent_[0]).object, "uid", uid));
  EXPECT_EQ("u4", uid);
  EXPECT_EQ(kOperationPoll, version->state);
  EXPECT_EQ(uint64_t{VersionOperation::kPollMs}, PeriodOf(version));

  EXPECT_TRUE(Run(version, {{200, "{\"state\": 1001}"}}).empty());
  // One request again, not two: `sent_` does not add up over the runs.
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("GET", sent_[0].method);
  EXPECT_EQ("/version/u4/1", sent_[0].path);
  EXPECT_EQ(kOperationPoll, version->state);

  // The changed record gives the data event and "playable": false gives the version event, in the
  // order Report sends them. The 8 comes from "current_version" in this same answer.
  EXPECT_EQ((Strings{"data u4", "version u4 8"}),
            Run(version, {{200,
                           "{\"state\": 1004, \"playable\": false, \"needs_rebase\": false,"
                           " \"local_version\": \"1.0.0.7\", \"current_version\": 8}"}}));
  EXPECT_EQ(kOperationDone, version->state);
  EXPECT_EQ(uint64_t{VersionOperation::kRecheckMs}, PeriodOf(version));
  EXPECT_EQ("1.0.0.7", game_->gameData->details->localVersion);

  // The next check starts over with the start request.
  Run(version, {{200, "{\"response_uri\": \"/version/u4/2\"}"}});
  ASSERT_EQ(1u, sent_.size());
  // `currentPath` still holds /version/u4/1 when this request is built; the static path is used
  // because GetResultCode has set the state back to new.
  EXPECT_EQ("/version", sent_[0].path);
}

TEST_F(OperationKindsTest, AVersionCheckAlwaysEnds) {
  // The check needs an installed game with a known update method, or it would be skipped and the
  // replies below would not be read.
  Install();
  struct Case {
    std::deque<Reply> script;
    Strings events;
  };
  // The first three rows end in OnInitialResponse without an event; the 202 row fails on its
  // status although its path is good. Of the two error bodies, 2426 is kept silent by OnErrorBody
  // and 2105 is reported by ParseError. The last row has a spare 404, yet one error is expected,
  // because OnNotFound does not repeat a start request that was not found.
  const Case cases[] = {
      {{{200, "{}"}}, {}},                               // no job named
      {{{200, "{\"response_uri\": \"//evil/\"}"}}, {}},  // a path we do not send to
      {{{202, "{\"response_uri\": \"/version/u4/1\"}"}}, {}},
      {{{200, "{\"error\": 2426}"}}, {}},  // not possible now: silent
      {{{200, "{\"error\": 2105}"}}, {"error u4 2105"}},
      {{{500, ""}}, {"error u4 2300"}},
      {{{404, ""}, {404, ""}}, {"error u4 2300"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.front().body);
    Scoped<Operation> version = new VersionOperation("u4", game_->gameData, kOperationNew);
    EXPECT_EQ(c.events, Run(version, c.script));
    EXPECT_EQ(kOperationDone, version->state);
  }
}

TEST_F(OperationKindsTest, ALaunchIsPostedThenWatched) {
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpExecute);
  ExecuteOperation& execute = static_cast<ExecuteOperation&>(*operation);
  // Nothing queued: nothing to send.
  EXPECT_TRUE(Run(operation, {{200, "{}"}}).empty());
  EXPECT_TRUE(sent_.empty());

  Scoped<GameSession> launch(new GameSession);
  // The quote inside the second argument checks that the JSON writer escapes it: the list read
  // back from the body must equal this one.
  launch->launchArguments = {"-uid", "u\"4"};
  launch->binaryType = "game";
  execute.AddLaunch(launch);
  execute.StartNext();
  // The last number of the event is the status, 1 for running and 0 for not running.
  EXPECT_EQ(Strings{"op-status u4 3 1"},
            Run(operation, {{200, "{\"response_uri\": \"/gamesession/u4/1\"}"}}));
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("POST", sent_[0].method);
  EXPECT_EQ("/gamesession", sent_[0].path);
  ParsedData body = Body(sent_[0]);
  // `run64bit` was not set, so the body leaves the member out instead of sending false.
  EXPECT_EQ((Strings{"uid", "launch_arguments", "binary_type"}), body.memberNames);
  Strings arguments;
  EXPECT_TRUE(ReadStringArray(body.object, "launch_arguments", arguments));
  EXPECT_EQ(launch->launchArguments, arguments);
  EXPECT_EQ(kOperationPoll, execute.state);
  EXPECT_EQ(uint64_t{ExecuteOperation::kPollMs}, PeriodOf(operation));
  EXPECT_TRUE(execute.pending.empty());

  // Running: not reported again; sessions without a positive pid do not count.
  EXPECT_TRUE(Run(operation, {{200,
                               "{\"s1\": {\"pid\": 4242, \"launch_path\": \"C:/g.exe\"},"
                               " \"x\": 3}"}})
                  .empty());
  EXPECT_EQ("GET", sent_[0].method);
  EXPECT_EQ("/gamesession/u4/1", sent_[0].path);
  // "x" is not an object and is passed over, so s1 alone is counted.
  ASSERT_EQ(1u, execute.sessions.size());
  EXPECT_EQ(4242, execute.sessions[0]->pid);
  // A pid of 0 leaves the session list empty, which ends the watch and reports the game as not
  // running.
  EXPECT_EQ(Strings{"op-status u4 3 0"}, Run(operation, {{200, "{\"s1\": {\"pid\": 0}}"}}));
  EXPECT_EQ(kOperationDone, execute.state);
}

TEST_F(OperationKindsTest, TwoLaunchesArePostedOneAfterTheOther) {
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpExecute);
  ExecuteOperation& execute = static_cast<ExecuteOperation&>(*operation);
  for (const char* type : {"first", "second"}) {
    Scoped<GameSession> launch(new GameSession);
    launch->binaryType = type;
    execute.AddLaunch(launch);
  }
  // One call is enough for both launches, since OnInitialResponse calls StartNext itself after the
  // first answer.
  execute.StartNext();
  Run(operation, {{200, "{\"response_uri\": \"/gamesession/u4/1\"}"}});
  EXPECT_EQ(kOperationNew, execute.state);  // the second goes next
  Run(operation, {{200, "{\"response_uri\": \"/gamesession/u4/2\"}"}});
  // The second run posts the second launch. Had the first stayed in the queue, "binary_type" would
  // read "first" again.
  ASSERT_EQ(1u, sent_.size());
  std::string type;
  EXPECT_TRUE(json::TryGetString(Body(sent_[0]).object, "binary_type", type));
  EXPECT_EQ("second", type);
  EXPECT_EQ(kOperationPoll, execute.state);
  EXPECT_EQ("/gamesession/u4/2", execute.currentPath);
}

TEST_F(OperationKindsTest, AFailedLaunchIsReportedAndDropped) {
  struct Case {
    std::deque<Reply> script;
    Strings events;
  };
  // The 404 goes through Reset, which asks for a report, so a status follows the error. The 500
  // and the error body give an error event alone. The empty 200 counts as launched without a path,
  // so Report sends running and then not running.
  const Case cases[] = {
      {{{404, ""}}, {"error u4 2300", "op-status u4 3 0"}},
      {{{500, ""}}, {"error u4 2300"}},
      {{{200, "{\"error\": 2105}"}}, {"error u4 2105"}},
      // Launched, but nothing to watch: running, then over.
      {{{200, "{}"}}, {"op-status u4 3 1", "op-status u4 3 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.script.front().status) + " " + c.script.front().body);
    Scoped<Operation> operation = new ExecuteOperation("u4", game_->gameData, kOperationNew);
    ExecuteOperation& execute = static_cast<ExecuteOperation&>(*operation);
    execute.AddLaunch(new GameSession);
    EXPECT_EQ(c.events, Run(operation, c.script));
    // The launch went out once and, with the queue empty, it cannot be sent again by a later run.
    EXPECT_EQ(1u, sent_.size());
    EXPECT_EQ(kOperationDone, execute.state);
    EXPECT_TRUE(execute.pending.empty());
  }
}

TEST_F(OperationKindsTest, AnEndedSessionAnswers404) {
  Scoped<Operation> operation = new ExecuteOperation("u4", game_->gameData, kOperationNew);
  ExecuteOperation& execute = static_cast<ExecuteOperation&>(*operation);
  execute.AddLaunch(new GameSession);
  Run(operation, {{200, "{\"response_uri\": \"/gamesession/u4/1\"}"}});
  // The same 404 gives no error here because the state is poll, not new: Reset takes it as the end
  // of the session and reports the status alone.
  EXPECT_EQ(Strings{"op-status u4 3 0"}, Run(operation, {{404, ""}}));
  EXPECT_EQ(1u, sent_.size());
  EXPECT_EQ(kOperationDone, execute.state);
}

}  // namespace
}  // namespace Agent
