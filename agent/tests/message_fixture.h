// A fixture for running messages on the test's thread: an agent installed in
// the fake launcher world, a connection to it whose senders answer from a
// script and record every request, and a message processor whose pauses are
// recorded instead of waited.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/connection/agent_server.h"
#include "agent/messages/message_processor.h"
#include "agent/records_forward.h"
#include "agent/tests/fake_launcher.h"
#include "agent/tests/recording_events.h"

namespace AgentTest {

using Strings = std::vector<std::string>;

// A scripted answer of one send; `sent` false: no transport reached the agent.
struct Reply {
  uint32_t status;
  std::string body;
  bool sent = true;
};
inline Reply Fail() { return Reply{0, "", false}; }

// One request as a sender received it.
struct Sent {
  std::string transport;  // "http" or "pipe"
  std::string method;
  std::string path;
  std::string body;
  std::string url;
  std::string token;  // the "Authorization" header

  // "<transport> <method> <path>", then " <body>" when there is one.
  std::string Line() const {
    std::string line = transport + " " + method + " " + path;
    if (!body.empty()) line += " " + body;
    return line;
  }
};

class MessageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.InstallAgent(handshakes_, token_);
    server_ =
        new Agent::AgentServer("C:/Setup/Setup.exe", "enUS", "default", Agent::TRANSPORT_HTTP, "s");
    server_->launcher().platform = world_.Platform();
    server_->transports.sendHttp = [this](Agent::AgentRequest& request,
                                          Agent::AgentResponse& response) {
      return Send("http", request, response);
    };
    server_->transports.sendPipe = [this](Agent::AgentRequest& request,
                                          Agent::AgentResponse& response) {
      return pipeReachesAgent_ && Send("pipe", request, response);
    };
    processor_.reset(new Agent::MessageProcessor(server_.Get(), &events_, &stopping_));
    processor_->pause = [this](uint32_t ms) {
      pauses_.push_back(ms);
      return !stopAtPause_;
    };
  }

  // Records the request, leaves a stale URL in it for the next send to
  // clear, and answers with the script's next reply (none left: not sent).
  bool Send(const char* transport, Agent::AgentRequest& request, Agent::AgentResponse& response) {
    sent_.push_back({transport, request.method, request.path,
                     request.bodyLength ? std::string(request.body, request.bodyLength) : "",
                     request.url, request.headers["Authorization"]});
    request.url = "http://127.0.0.1:4321/stale";
    if (script_.empty()) return false;
    Reply reply = script_.front();
    script_.pop_front();
    if (!reply.sent) return false;
    response.status = reply.status;
    response.body = reply.body;
    return true;
  }

  // The requests sent, each as its Line.
  Strings SentLines() const {
    Strings lines;
    for (const Sent& sent : sent_) lines.push_back(sent.Line());
    return lines;
  }

  // Runs a message to its end.
  void Run(Agent::BaseMessage* message) {
    Agent::Scoped<Agent::BaseMessage> held(message);
    processor_->RunMessage(held);
  }

  // The number of handshakes made so far.
  size_t Handshakes() const { return world_.urls.size(); }

  // The handshakes the installed agent answers, and the token they hand over.
  int handshakes_ = 30;
  std::string token_ = "5ec12e75ec12e75ec12e75ec12e75ec1";
  // False: a pipe send reaches nothing and is not recorded.
  bool pipeReachesAgent_ = true;

  FakeLauncherWorld world_;
  Agent::Scoped<Agent::AgentServer> server_;
  RecordingEvents events_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<Agent::MessageProcessor> processor_;
  std::deque<Reply> script_;
  std::vector<Sent> sent_;
  std::vector<uint32_t> pauses_;
  bool stopAtPause_ = false;
};

}  // namespace AgentTest
