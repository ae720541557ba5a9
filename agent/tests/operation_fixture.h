// A fixture for the operation kinds: one installed-or-not game "u4" with a
// policy handler on a still clock, a connection whose HTTP sender answers
// from a script and records what was sent, and a message processor that
// runs one operation message at a time on the test's thread.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/games/game_resource.h"
#include "agent/messages/message_processor.h"
#include "agent/operations/operation_kinds.h"
#include "agent/operations/operation_message.h"
#include "agent/messages/payload_readers.h"
#include "agent/records/server_data.h"
#include "agent/tests/fake_launcher.h"
#include "agent/tests/recording_events.h"

namespace AgentTest {

using namespace Agent;  // NOLINT: the fixture's tests are written in the library's terms
using Strings = std::vector<std::string>;


struct Reply {
  uint32_t status;
  std::string body;
};

// One request as sent: method, path and the parsed body.
struct Sent {
  std::string method;
  std::string path;
  std::string body;
};

inline uint64_t g_now = 7000000;
inline uint64_t FakeNow() { return g_now; }

class OperationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.InstallAgent(10, "0123456789abcdef0123456789abcdef");
    server_ = new AgentServer("C:/Setup/Setup.exe", "enUS", "default", TRANSPORT_HTTP, "s");
    server_->launcher().platform = world_.Platform();
    server_->transports.sendHttp = [this](AgentRequest& request, AgentResponse& response) {
      sent_.push_back({request.method, request.path,
                       request.bodyLength ? std::string(request.body, request.bodyLength) : ""});
      if (script_.empty()) return false;
      response.status = script_.front().status;
      response.body = script_.front().body;
      script_.pop_front();
      return true;
    };
    server_->transports.sendPipe = [](AgentRequest&, AgentResponse&) { return false; };
    processor_.reset(new MessageProcessor(server_.Get(), &events_, &stopping_));
    processor_->pause = [](uint32_t) { return true; };
    handler_ = new PolicyHandler(&FakeNow);
    game_ = new GameResource("u4", false, handler_, &MakeOperation);
  }

  // Installs the game with a known update method and version 7.
  void Install() {
    ServerData& details = *game_->gameData->details;
    details.installed = true;
    details.updateMethod = kUpdateVldp;
    details.currentVersion = 7;
  }

  Strings Run(const Scoped<Operation>& operation, std::deque<Reply> script) {
    script_ = std::move(script);
    sent_.clear();
    events_.lines.clear();
    Scoped<BaseMessage> message(new OperationMessage(operation));
    processor_->RunMessage(message);
    return events_.lines;
  }

  // The period of the operation's policy.
  uint64_t PeriodOf(const Scoped<Operation>& operation) {
    Scoped<Policy> policy = handler_->FindPolicy(operation->GetPolicyKey());
    return policy ? policy->period / 1000 : 0;
  }

  static ParsedData Body(const Sent& sent) {
    ParsedData body;
    EXPECT_TRUE(ParsePayload(sent.body, body)) << sent.body;
    return body;
  }

  FakeLauncherWorld world_;
  Scoped<AgentServer> server_;
  RecordingEvents events_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<MessageProcessor> processor_;
  std::deque<Reply> script_;
  std::vector<Sent> sent_;
  Scoped<PolicyHandler> handler_;
  Scoped<GameResource> game_;
};

}  // namespace AgentTest
