#include "agent/operations/progress_operations.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/operation_fixture.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {
namespace {

using AgentTest::Strings;

class ProgressOperationsTest : public AgentTest::OperationFixture {};

TEST_F(ProgressOperationsTest, NothingIsRepairedOrDownloadedForAGameThatIsNotInstalled) {
  for (AgentOpType type : {kOpRepair, kOpBackfill}) {
    // Install() is not called here, so GetResultCode finishes the message before a request is
    // built.
    Scoped<Operation> operation = game_->GetOrCreateOperation(type);
    EXPECT_TRUE(Run(operation, {{200, "{}"}}).empty());
    EXPECT_TRUE(sent_.empty());
  }
}

TEST_F(ProgressOperationsTest, ARepairReportsItsStartProgressAndEachWayItEnds) {
  struct Case {
    const char* end;
    bool playableAfter;
    Strings last;
  };
  // The 1009 answer also takes "playable" away, which adds the "data" line and turns the
  // completion into "lost".
  const Case cases[] = {
      {"{\"state\": 1004, \"progress\": 1.0}",
       true,
       {"progress u4 4", "repair-complete u4", "op-status u4 4 0"}},
      {"{\"state\": 1009, \"progress\": 1.0, \"playable\": false}",
       false,
       {"progress u4 4", "data u4", "repair-complete u4 lost", "op-status u4 4 0"}},
      {"{\"state\": 1100, \"progress\": 1.0}",
       true,
       {"progress u4 4", "repair-complete u4", "op-status u4 4 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    Install();
    // Set again for each case, because the 1009 case leaves the game unplayable.
    game_->gameData->details->playable = true;
    // A fresh operation per case, so no progress or last status carries over.
    Scoped<Operation> operation = new RepairOperation("u4", game_->gameData, kOperationNew);
    static_cast<RepairOperation&>(*operation).wasPlayable = true;
    EXPECT_EQ((Strings{"op-status u4 4 1", "repair-started u4"}),
              Run(operation, {{200, "{\"response_uri\": \"/repair/u4/1\"}"}}));
    EXPECT_EQ("POST", sent_[0].method);
    EXPECT_EQ("/repair", sent_[0].path);
    EXPECT_EQ(Strings{"progress u4 4"},
              Run(operation, {{200, "{\"state\": 1001, \"progress\": 0.5}"}}));
    EXPECT_EQ("GET", sent_[0].method);
    EXPECT_EQ(c.last, Run(operation, {{200, c.end}}));
    EXPECT_EQ(kOperationDone, operation->state);
    // Done: the next trigger repairs again from the first request.
    Run(operation, {{200, "{}"}});
    EXPECT_EQ("/repair", sent_[0].path);
  }
}

TEST_F(ProgressOperationsTest, ARefusedRepairIsReportedAsFailedThenAsTheError) {
  Install();
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpRepair);
  // The first three lines come from OnErrorBody; since it returns false, the error follows as the
  // fourth.
  EXPECT_EQ((Strings{"repair-failed u4", "progress u4 4", "op-status u4 4 0", "error u4 2105"}),
            Run(operation, {{200, "{\"error\": 2105}"}}));
  EXPECT_EQ(kOperationDone, operation->state);
}

TEST_F(ProgressOperationsTest, ABackgroundDownloadStartsPausesOnAnErrorResumesAndEnds) {
  Install();
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpBackfill);
  EXPECT_EQ((Strings{"op-status u4 7 1", "backfill-started u4"}),
            Run(operation, {{200, "{\"response_uri\": \"/backfill/u4/1\"}"}}));
  ParsedData body = Body(sent_[0]);
  EXPECT_EQ((Strings{"uid", "background_download"}), body.memberNames);
  bool enabled = false;
  EXPECT_TRUE(json::TryGetBool(body.object, "background_download", enabled));
  EXPECT_TRUE(enabled);

  // An error of the download itself (an "error" number outside the range of
  // error answers) pauses it.
  EXPECT_EQ((Strings{"progress u4 7", "error u4 3201"}),
            Run(operation, {{200, "{\"state\": 1001, \"error\": 3201, \"paused\": true}"}}));
  // Started again after the error: the agent's job is resumed.
  operation->state = kOperationNew;
  // Error 3201 and the job's path are both still stored, so the start request turns into a resume.
  Run(operation, {{200, "{\"response_uri\": \"/backfill/u4/1\"}"}});
  EXPECT_EQ("/backfill/u4/1", sent_[0].path);
  EXPECT_EQ(Strings{"paused"}, Body(sent_[0]).memberNames);
  // The error drops from 3201 to 0, which reports the old number as cleared.
  EXPECT_EQ((Strings{"progress u4 7", "cleared u4 3201"}),
            Run(operation, {{200, "{\"state\": 1001, \"error\": 0, \"paused\": false}"}}));
  // The end zeroes the previous error, so no second "cleared" line may appear.
  EXPECT_EQ((Strings{"op-status u4 7 0", "backfill-complete u4", "progress u4 7"}),
            Run(operation, {{200, "{\"state\": 1200, \"progress\": 1.0}"}}));
  EXPECT_EQ(kOperationDone, operation->state);
}

}  // namespace
}  // namespace Agent
