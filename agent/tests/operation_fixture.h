// A fixture for the operation kinds: one installed-or-not game "u4" with a
// policy handler on a still clock, a connection whose HTTP sender answers
// from a script and records what was sent, and a message processor that
// runs one operation message at a time on the test's thread.
#pragma once

#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "agent/games/game_resource.h"
#include "agent/messages/payload_readers.h"
#include "agent/operations/operation_kinds.h"
#include "agent/operations/operation_message.h"
#include "agent/records/server_data.h"
#include "agent/tests/message_fixture.h"

namespace AgentTest {

inline uint64_t g_now = 7000000;
inline uint64_t FakeNow() { return g_now; }

class OperationFixture : public MessageFixture {
 protected:
  OperationFixture() {
    handshakes_ = 10;
    token_ = "0123456789abcdef0123456789abcdef";
    pipeReachesAgent_ = false;
  }

  void SetUp() override {
    MessageFixture::SetUp();
    handler_ = new Agent::PolicyHandler(&FakeNow);
    game_ = new Agent::GameResource("u4", false, handler_, &Agent::MakeOperation);
  }

  // Installs the game with a known update method and version 7.
  void Install() {
    Agent::ServerData& details = *game_->gameData->details;
    details.installed = true;
    details.updateMethod = Agent::kUpdateVldp;
    details.currentVersion = 7;
  }

  Strings Run(const Agent::Scoped<Agent::Operation>& operation, std::deque<Reply> script) {
    script_ = std::move(script);
    sent_.clear();
    events_.lines.clear();
    Agent::Scoped<Agent::BaseMessage> message(new Agent::OperationMessage(operation));
    processor_->RunMessage(message);
    return events_.lines;
  }

  // The period of the operation's policy.
  uint64_t PeriodOf(const Agent::Scoped<Agent::Operation>& operation) {
    Agent::Scoped<Agent::Policy> policy = handler_->FindPolicy(operation->GetPolicyKey());
    return policy ? policy->period / 1000 : 0;
  }

  static Agent::ParsedData Body(const Sent& sent) {
    Agent::ParsedData body;
    EXPECT_TRUE(Agent::ParsePayload(sent.body, body)) << sent.body;
    return body;
  }

  Agent::Scoped<Agent::PolicyHandler> handler_;
  Agent::Scoped<Agent::GameResource> game_;
};

}  // namespace AgentTest
