/*
 * Plays an install against canned agent replies, one Run for each run of the operation, and
 * compares the events and the requests in `sent_`. In the event strings the last number of
 * "op-status" is the status: 1 running, 0 not running, 2 cancelled by the user. Since a response
 * often takes effect only in the following run, most tests need several runs in order: first
 * request, perhaps the form, then polls.
 */
#include "agent/operations/install_operation.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/operation_fixture.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {
namespace {

using AgentTest::Strings;

class InstallOperationTest : public AgentTest::OperationFixture {
 protected:
  // Valid only for operations made as kOpInstall, as the cast is not checked.
  InstallOperation& AsInstall(const Scoped<Operation>& operation) {
    return static_cast<InstallOperation&>(*operation);
  }
};

TEST_F(InstallOperationTest, WithoutInstructionsAGameThatIsNotInstalledAsksForThem) {
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpInstall);
  EXPECT_EQ(Strings{"instructions u4"}, Run(operation, {}));
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(kOperationNew, operation->state);
}

TEST_F(InstallOperationTest, AFreshInstallSendsItsInstructionsAndAnUpdateOnlyTheUid) {
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpInstall);
  InstallOperation& install = AsInstall(operation);
  // The quote in the URL shows that the text survives being written as JSON and read back.
  install.SetInstructions("http://patch/\"x", "voidmarch");
  install.SetDataset("enUS");
  install.SetExtra("never sent");
  install.installType = kInstallDisk;
  Run(operation, {{200, "{\"response_uri\": \"/install/u4/1\"}"}});
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("/install", sent_[0].path);
  ParsedData body = Body(sent_[0]);
  // The exact list also proves that the extra text is not sent.
  EXPECT_EQ(
      (Strings{"uid", "instructions_patch_url", "instructions_product", "instructions_dataset"}),
      body.memberNames);
  std::string url;
  EXPECT_TRUE(json::TryGetString(body.object, "instructions_patch_url", url));
  EXPECT_EQ("http://patch/\"x", url);
  Strings dataset;
  EXPECT_TRUE(ReadStringArray(body.object, "instructions_dataset", dataset));
  EXPECT_EQ((Strings{"disk", "win", "u4", "enUS"}), dataset);
  // The 200 answer moved the operation to the polling period of 500 ms.
  EXPECT_EQ(uint64_t{InstallOperation::kPollMs}, PeriodOf(operation));

  // From here the game is installed, so the new operation goes to "/update" and needs no
  // instructions.
  Install();
  Scoped<Operation> update = new InstallOperation("u4", game_->gameData, kOperationNew);
  Run(update, {{200, "{\"response_uri\": \"/update/u4/1\"}"}});
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("/update", sent_[0].path);
  EXPECT_EQ(Strings{"uid"}, Body(sent_[0]).memberNames);
}

TEST_F(InstallOperationTest, TheFormIsAskedAnsweredAcceptedThenPolledToTheEnd) {
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpInstall);
  InstallOperation& install = AsInstall(operation);
  install.SetInstructions("http://patch/", "voidmarch");
  // A 201 only asks: no status is reported yet, since that starts with the states after the form.
  EXPECT_EQ(Strings{"form u4"}, Run(operation, {{201,
                                                 "{\"response_uri\": \"/install/u4/1\", \"form\": "
                                                 "{\"eula\": {\"eula\": false}}}"}}));
  EXPECT_EQ(kOperationAnswer, operation->state);
  // Kept to show below that an accepting answer without a form leaves the very same object in
  // place.
  Scoped<InstallForm> asked = install.form;

  game_->gameData->answers->gameDir = "C:/Games/Voidmarch";
  game_->gameData->answers->finalized = true;
  // Accepted: not asked again.
  EXPECT_EQ(Strings{"form-accepted u4"}, Run(operation, {{200, "{}"}}));
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("POST", sent_[0].method);
  EXPECT_EQ("/install/u4/1", sent_[0].path);
  std::string folder;
  EXPECT_TRUE(json::TryGetString(Body(sent_[0]).object, "game_dir", folder));
  EXPECT_EQ("C:/Games/Voidmarch", folder);
  EXPECT_EQ(asked.Get(), install.form.Get());

  // The first poll: the switch prepared by the accepted answers takes effect now, and the status
  // and the start are each reported for the first time.
  EXPECT_EQ((Strings{"progress u4 1", "op-status u4 1 1", "install-started u4 fresh"}),
            Run(operation, {{200, "{\"state\": 1001, \"progress\": 0.5}"}}));
  EXPECT_EQ("GET", sent_[0].method);
  EXPECT_EQ("/install/u4/1", sent_[0].path);
  // The finish is reported before the status turns to 0. The 0 before "fresh" is the game's
  // version, which no reply has set.
  EXPECT_EQ((Strings{"progress u4 1", "install-finished u4 0 fresh", "op-status u4 1 0"}),
            Run(operation, {{200, "{\"state\": 1004, \"progress\": 1.0}"}}));
  EXPECT_EQ(kOperationDone, operation->state);
  // Closing the operation cleared the progress, although the last poll had brought a finished
  // state.
  EXPECT_EQ(kProgressIdle, install.progress->Snapshot().state);
  // Done: the next run sends nothing.
  EXPECT_TRUE(Run(operation, {}).empty());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(InstallOperationTest, ErrorsOfTheJobAndOfItsProgressAreReported) {
  Install();
  // `polls` are the replies to the last run and `last` the events expected from it alone.
  struct Case {
    std::deque<AgentTest::Reply> polls;
    Strings last;
  };
  const Case cases[] = {
      // The agent refuses the update: failed first, then the error itself.
      {{{200, "{\"error\": 2105}"}},
       {"install-failed u4", "op-status u4 1 0", "progress u4 1", "error u4 2105"}},
      // An error in the progress (a number outside the range of error answers).
      {{{200, "{\"state\": 1001, \"error\": 3201, \"error_message\": \" disk \"}"}},
       {"progress u4 1", "error u4 3201"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.polls.front().body);
    // A new operation for each case, because the refusal ends the one it hits.
    Scoped<Operation> operation = new InstallOperation("u4", game_->gameData, kOperationNew);
    operation->policyHandler = handler_;
    Run(operation, {{200, "{\"response_uri\": \"/update/u4/1\"}"}});
    // Uses up the running status and the start event, so that the last run shows only what the
    // error causes.
    Run(operation, {{200, "{\"state\": 1001}"}});
    EXPECT_EQ(c.last, Run(operation, c.polls));
  }
  // The blanks around the reported message were trimmed.
  EXPECT_EQ("disk", events_.errors.back().message);
  EXPECT_TRUE(events_.errors.back().gameInstalled);
}

TEST_F(InstallOperationTest, AnUpdatedGameBecomesPlayableAndACancelEndsAsTheUsersChoice) {
  Install();
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpInstall);
  Run(operation, {{200, "{\"response_uri\": \"/update/u4/1\"}"}});
  Run(operation, {{200, "{\"state\": 1001}"}});
  // 1002 counts as playable because this is an update; falling back to 1001 takes it away again.
  EXPECT_EQ((Strings{"progress u4 1", "playable u4"}),
            Run(operation, {{200, "{\"state\": 1002, \"progress\": 0.6}"}}));
  EXPECT_EQ((Strings{"progress u4 1", "not-playable u4"}),
            Run(operation, {{200, "{\"state\": 1001, \"progress\": 0.7}"}}));

  EXPECT_TRUE(operation->CancelByUser());
  // The cancel is a request of its own to the job's path, and its answer ends the operation with
  // status 2 instead of 0.
  EXPECT_EQ(Strings{"op-status u4 1 2"}, Run(operation, {{200, "{}"}}));
  EXPECT_EQ("DELETE", sent_[0].method);
  EXPECT_EQ("/update/u4/1", sent_[0].path);
  EXPECT_EQ(kOperationDone, operation->state);

  // Started again: from the first request, no longer the user's cancel.
  AsInstall(operation).Restart();
  EXPECT_FALSE(operation->cancelledByUser);
  Run(operation, {{200, "{\"response_uri\": \"/update/u4/2\"}"}});
  // The old job's path is not used again; the operation starts from the common one.
  EXPECT_EQ("/update", sent_[0].path);
}

TEST_F(InstallOperationTest, TheAgentsOwnUpdateAttachesToItsPathAndReportsUnderItsUid) {
  Scoped<Operation> operation = new AgentUpdateOperation();
  operation->policyHandler = handler_;
  // This operation belongs to no game of the fixture, so its policy is registered here under its
  // own key, where the period check below finds it.
  handler_->RegisterPolicy(operation->GetPolicyKey(),
                           new Policy(new OperationMessage(operation),
                                      AgentUpdateOperation::kIntervalMs, AgentTest::g_now));
  // One reply is enough: the answer to the attach is handled as a poll and already carries the
  // finish.
  const Strings events = Run(operation, {{200, "{\"state\": 1004, \"progress\": 1.0}"}});
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("GET", sent_[0].method);
  EXPECT_EQ("/agent", sent_[0].path);
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(),
                                    "install-finished korvath_update_agent 0 fresh"));
  EXPECT_EQ(kOperationDone, operation->state);
  // Polling had set 500 ms; the end restores the operation's own interval of 300000 ms.
  EXPECT_EQ(uint64_t{AgentUpdateOperation::kIntervalMs}, PeriodOf(operation));
  EXPECT_TRUE(Run(operation, {}).empty());
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace Agent
