// A request whose path, method and body the caller gives, run once; its
// callback learns how it ended.
#pragma once

#include <functional>
#include <string>

#include "agent/messages/base_message.h"

namespace Agent {

// The result of a request that ended without an answer or an error body.
constexpr int kSimpleRequestFailed = 2400;

class SimpleMessage : public BaseMessage {
 public:
  // `callback` may be empty; it is called on the policy thread when the run
  // finishes, with 0 for an answer, the "error" number of an error body, or
  // kSimpleRequestFailed.
  SimpleMessage(std::string path, std::string method, std::string body,
                std::function<void(int)> callback);

  const char* GetPath() override { return path.c_str(); }
  void BuildRequest(AgentRequest& request) override;
  void ParseResponse(int status, const ParsedData& answer) override;
  void ParseError(AgentEvents& events, const json::Object& object) override;
  int GetReportKind() override { return kReportOwn; }
  void Rearm() override { state = kMessageFinished; }
  void Report(AgentEvents&) override {}
  void OnNotFound(AgentEvents&) override { state = kMessageFinished; }
  bool OnLaunchFailure() override {
    state = kMessageFinished;
    return false;
  }
  void OnFinished() override;

  std::string path;
  std::string method;  // "POST" or "GET"
  std::string body;
  int result = kSimpleRequestFailed;
  std::function<void(int)> callback;
};

}  // namespace Agent
