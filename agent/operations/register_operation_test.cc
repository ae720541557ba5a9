/*
 * Drives the register and create-shortcut operations through the fixture's Run, which takes
 * scripted agent answers and returns the resulting events as text. Each test sets up an operation,
 * runs it, then checks the events, the requests left in sent_ and the state kept on the operation
 * or its game data. One operation may be run several times, and the later runs continue from the
 * state the earlier ones left.
 */
#include "agent/operations/register_operation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/operation_fixture.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {
namespace {

using AgentTest::Strings;

class RegisterOperationTest : public AgentTest::OperationFixture {
 protected:
  // The cast is unchecked, so the operation passed in must really be a RegisterOperation.
  RegisterOperation& AsRegister(const Scoped<Operation>& operation) {
    return static_cast<RegisterOperation&>(*operation);
  }
};

TEST_F(RegisterOperationTest, ARegistrationWaitsWhileTheAgentSaysSoThenFinishes) {
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpRegister);
  RegisterOperation& reg = AsRegister(operation);
  reg.includeUid = true;
  // The key is passed through as spelled here: the body must hold this member under the same name,
  // plus the uid that includeUid asks for.
  reg.SetInstructions(kInstructionsJson, "{\"instuctions_patch_url\": \"http://p/\"}");
  EXPECT_EQ(Strings{"op-status u4 10 1"},
            Run(operation, {{200, "{\"response_uri\": \"/register/u4/1\"}"}}));
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("/register", sent_[0].path);
  EXPECT_EQ((Strings{"instuctions_patch_url", "uid"}), Body(sent_[0]).memberNames);
  // Status 1008 keeps the operation waiting, so the op-status event still ends in 1; the 1009
  // answer below brings it to 0.
  EXPECT_EQ((Strings{"status u4 1008", "op-status u4 10 1"}),
            Run(operation, {{200, "{\"status\": 1008}"}}));
  // Set to true beforehand so that the last expectation can show that finishing the registration
  // clears it.
  game_->gameData->details->loaded = true;
  EXPECT_EQ(Strings{"op-status u4 10 0"},
            Run(operation, {{200, "{\"status\": 1009, \"result_uri\": \"/game/u4\"}"}}));
  EXPECT_EQ("/game/u4", reg.resultPath);
  EXPECT_FALSE(game_->gameData->details->loaded);
}

TEST_F(RegisterOperationTest, TheBodyIsTheUrlOrTheInstructionsAndNeverBreaks) {
  struct Case {
    int type;
    const char* text;
    bool includeUid;
    Strings members;
  };
  // The second case carries its own uid, "other", and the body must still say "u4". Text that is
  // not JSON adds no members, leaving just the uid or an empty body.
  const Case cases[] = {
      {kInstructionsUrl, "http://p/\"x", false, {"instructions_url"}},
      {kInstructionsJson, "{\"a\": 1, \"uid\": \"other\"}", true, {"a", "uid"}},
      {kInstructionsJson, "not json", true, {"uid"}},
      {kInstructionsJson, "not json", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh operation for each case keeps instructions and state from leaking into the next one.
    Scoped<Operation> operation = new RegisterOperation("u4", game_->gameData);
    RegisterOperation& reg = AsRegister(operation);
    reg.includeUid = c.includeUid;
    reg.SetInstructions(c.type, c.text);
    EXPECT_EQ(Strings{"op-status u4 10 0"}, Run(operation, {{200, "{}"}}));
    ASSERT_EQ(1u, sent_.size());
    const ParsedData body = Body(sent_[0]);
    EXPECT_EQ(c.members, body.memberNames);
    std::string uid;
    if (c.includeUid) {
      EXPECT_TRUE(json::TryGetString(body.object, "uid", uid));
      EXPECT_EQ("u4", uid);
    }
  }
}

TEST_F(RegisterOperationTest, ARefusedRegistrationEndsWithStatusOnly) {
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpRegister);
  AsRegister(operation).SetInstructions(kInstructionsUrl, "http://p/");
  EXPECT_EQ(Strings{"op-status u4 10 0"}, Run(operation, {{200, "{\"error\": 2105}"}}));
  EXPECT_EQ(kOperationDone, operation->state);
}

TEST_F(RegisterOperationTest, AShortcutTitleIsSentAsAJsonString) {
  Scoped<Operation> operation = game_->GetOrCreateOperation(kOpCreateShortcut);
  static_cast<CreateShortcutOperation&>(*operation).SetTitle("Voidmarch \"Ashen\" Tide");
  // The second pass shows that a finished shortcut operation sends its request again with the
  // title intact.
  for (int run = 0; run < 2; ++run) {
    EXPECT_TRUE(Run(operation, {{200, "{}"}}).empty());
    ASSERT_EQ(1u, sent_.size());
    EXPECT_EQ("/createshortcut", sent_[0].path);
    std::string title;
    EXPECT_TRUE(json::TryGetString(Body(sent_[0]).object, "title", title));
    EXPECT_EQ("Voidmarch \"Ashen\" Tide", title);
  }
}

}  // namespace
}  // namespace Agent
