/*
 * Stands in for the HTTP transport of an AgentServer: Attach routes its sends to Send, which
 * copies the request, picks a reply from the rules and puts the request on record. One lock covers
 * both rules and record, and a condition variable wakes WaitFor after each new entry.
 */
#include "agent/tests/scripted_agent.h"

#include "core/string/string.h"

namespace AgentTest {

void ScriptedAgent::On(const std::string& method, const std::string& pattern,
                       std::vector<ScriptedReply> replies) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_.insert(rules_.begin(),
                Rule{method, pattern, std::deque<ScriptedReply>(replies.begin(), replies.end())});
}

// The HTTP sender keeps a plain pointer to this object, which must outlive any send through the
// server. The pipe sender always reports failure, so only HTTP can deliver a reply.
void ScriptedAgent::Attach(Agent::AgentServer& server) {
  server.transports.sendHttp = [this](Agent::AgentRequest& request,
                                      Agent::AgentResponse& response) {
    return Send(request, response);
  };
  server.transports.sendPipe = [](Agent::AgentRequest&, Agent::AgentResponse&) { return false; };
}

bool ScriptedAgent::Send(Agent::AgentRequest& request, Agent::AgentResponse& response) {
  SentRequest sent;
  sent.method = request.method ? request.method : "";
  sent.path = request.path ? request.path : "";
  if (request.body && request.bodyLength) sent.body.assign(request.body, request.bodyLength);
  auto header = request.headers.find("Authorization");
  if (header != request.headers.end()) sent.authorization = header->second;
  // Runs before the request is recorded, so Sent and WaitFor do not see it while this blocks. As
  // the lock is free, the callback may add rules through On.
  if (beforeReply) beforeReply(sent);
  ScriptedReply reply;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (Rule& rule : rules_) {
      if (rule.replies.empty() || (!rule.method.empty() && rule.method != sent.method)) continue;
      if (!Korvath::String::WildcardMatch(sent.path.c_str(), rule.pattern.c_str())) continue;
      reply = rule.replies.front();
      // A reply not marked once stays in front for good: a 503 marked once followed by a plain 200
      // gives one 503, then 200 each time.
      if (reply.once) rule.replies.pop_front();
      break;
    }
    sent_.push_back(sent);
  }
  changed_.notify_all();
  // The request is already on record here, and the response is left untouched.
  if (reply.fail) return false;
  response.status = reply.status;
  response.body = reply.body;
  return true;
}

std::vector<SentRequest> ScriptedAgent::Sent() {
  std::lock_guard<std::mutex> hold(lock_);
  return sent_;
}

std::vector<std::string> ScriptedAgent::Lines() {
  std::vector<std::string> lines;
  for (const SentRequest& sent : Sent()) lines.push_back(sent.method + " " + sent.path);
  return lines;
}

void ScriptedAgent::WaitFor(const std::string& line, size_t count) {
  std::unique_lock<std::mutex> hold(lock_);
  // Counts from the first request on record, so earlier ones satisfy the wait. It may return
  // before the sender has received its reply.
  changed_.wait(hold, [&] {
    size_t seen = 0;
    for (const SentRequest& sent : sent_) {
      if (sent.method + " " + sent.path == line) ++seen;
    }
    return seen >= count;
  });
}

}  // namespace AgentTest
