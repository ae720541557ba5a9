// An agent played in memory behind the connection's HTTP sender: replies
// chosen by method and path pattern, every request recorded. Thread-safe:
// the manager's policy thread sends while the test reads the record.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agent/connection/agent_server.h"

namespace AgentTest {

struct ScriptedReply {
  uint32_t status = 200;
  std::string body = "{}";
  bool once = false;
  bool fail = false;  // the connection fails: no status
};

struct SentRequest {
  std::string method;
  std::string path;
  std::string body;
  std::string authorization;
};

class ScriptedAgent {
 public:
  // Replies to requests matching `method` and `pattern` ('*' any run).
  // Rules added later are tried first; a rule whose replies are all used up
  // ("once") no longer matches. Unmatched requests get 200 "{}".
  void On(const std::string& method, const std::string& pattern,
          std::vector<ScriptedReply> replies);
  // Puts the sender behind `server`.
  void Attach(Agent::AgentServer& server);

  std::vector<SentRequest> Sent();
  // "METHOD path" of every request sent, in order.
  std::vector<std::string> Lines();
  // Blocks until a request "METHOD path" was sent `count` times.
  void WaitFor(const std::string& line, size_t count = 1);
  // Called (outside the lock) before each reply; may block.
  std::function<void(const SentRequest&)> beforeReply;

 private:
  struct Rule {
    std::string method;
    std::string pattern;
    std::deque<ScriptedReply> replies;
  };
  bool Send(Agent::AgentRequest& request, Agent::AgentResponse& response);

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Rule> rules_;
  std::vector<SentRequest> sent_;
};

}  // namespace AgentTest
