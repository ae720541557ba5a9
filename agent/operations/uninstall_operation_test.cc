/*
 * Runs the uninstall and the install-resource deletion against scripted agent answers and checks
 * the requests, the events and what is left in the game data. The fixture's Install first makes
 * the game count as installed, so that forgetting it is visible.
 */
#include "agent/operations/uninstall_operation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/operation_fixture.h"

namespace Agent {
namespace {

using AgentTest::Strings;

class UninstallOperationTest : public AgentTest::OperationFixture {};

TEST_F(UninstallOperationTest, AnUninstallIsPolledUntilCompleteAndForgetsTheGame) {
  Install();
  // Gives the answers a value that must be gone once the uninstall completes.
  game_->gameData->answers->gameDir = "C:/Games/Voidmarch";
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpUninstall);
  EXPECT_TRUE(Run(operation, {{200, "{\"response_uri\": \"/uninstall/u4/1\"}"}}).empty());
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("DELETE", sent_[0].method);
  EXPECT_EQ("/game/u4", sent_[0].path);
  EXPECT_TRUE(sent_[0].body.empty());
  // The response path switched the operation to polling, so it now comes due every 1000 ms.
  EXPECT_EQ(uint64_t{UninstallOperation::kPollMs}, PeriodOf(operation));
  EXPECT_TRUE(Run(operation, {{200, "{\"uninstall_complete\": false}"}}).empty());
  EXPECT_EQ("GET", sent_[0].method);
  EXPECT_EQ("/uninstall/u4/1", sent_[0].path);
  // This run polls once more; the removal event appears only now that the agent reports
  // completion.
  EXPECT_EQ(Strings{"removed u4"}, Run(operation, {{200, "{\"uninstall_complete\": true}"}}));
  EXPECT_FALSE(game_->gameData->Details()->Snapshot().installed);
  EXPECT_TRUE(game_->gameData->Answers()->gameDir.empty());
}

TEST_F(UninstallOperationTest, AGameTheAgentDoesNotKnowIsForgottenAndReported) {
  Install();
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpUninstall);
  EXPECT_EQ(Strings{"error u4 2421"}, Run(operation, {{404, "{}"}}));
  EXPECT_EQ(kOperationFailed, operation->state);
  EXPECT_FALSE(game_->gameData->Details()->Snapshot().installed);
  // With the operation failed, another run needs no scripted answer, because nothing is sent.
  EXPECT_TRUE(Run(operation, {}).empty());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(UninstallOperationTest, TheInstallResourceIsDeletedAtEveryTriggerWithoutReports) {
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpDeleteInstallResource);
  for (int run = 0; run < 2; ++run) {
    EXPECT_TRUE(Run(operation, {{200, "{}"}}).empty());
    ASSERT_EQ(1u, sent_.size());
    EXPECT_EQ("DELETE", sent_[0].method);
    EXPECT_EQ("/install/u4", sent_[0].path);
  }
  // Unlike the uninstall, a 404 here is silent.
  EXPECT_TRUE(Run(operation, {{404, "{}"}}).empty());
}

}  // namespace
}  // namespace Agent
