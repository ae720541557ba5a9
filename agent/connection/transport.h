// The two ways a prepared request reaches the agent: local HTTP through
// libcurl, and the agent's named pipe through the core's pipe client. Both
// run on the caller's thread and are bounded in time.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <string>

#include "agent/connection/agent_identity.h"
#include "agent/connection/agent_request.h"
#include "core/pipe/named_pipe.h"

namespace Agent {

constexpr char kAgentUserAgent[] = "halvane-agent/1.0";

struct HttpSettings {
  long connectTimeoutMs = 5000;
  long totalTimeoutMs = 60000;
  // When set and true, a request in flight ends at once as failed.
  const std::atomic<bool>* stop = nullptr;
};

struct PipeSettings {
  // The located Agent.exe: the pipe's server must run it as the current user.
  std::string agentExePath;
  const IdentityPlatform* identity = nullptr;  // null accepts any server
  DWORD ioTimeoutMs = Korvath::NamedPipe::kDefaultIoTimeoutMs;
  // A manual-reset event that, once set, ends an exchange at once as
  // failed; null for none. Not owned.
  HANDLE quitEvent = nullptr;
};

// Whether a path taken from the agent may follow "http://127.0.0.1:<port>":
// it starts with '/' and holds no "//", '@', '\' or control character.
bool IsSafeAgentPath(const char* path);

// The request as one pipe message: method NUL path NUL, "name:value" LF per
// header in map order, NUL, the body, NUL.
std::string FrameRequest(const AgentRequest& request);

// Sends the request over HTTP. Clears `response` before each attempt and
// tries again only when the connection could not be made, so a request is
// never delivered twice. Redirects are not followed. True when a status was
// received (any status).
bool SendHttp(AgentRequest& request, AgentResponse& response, const HttpSettings& settings);

// Sends the request over the pipe `pipeName` and, when that fails, over
// `pipeNamePortless` (flipping `usePortlessPipe`). True when a whole reply
// of at least four bytes arrived.
bool SendPipe(AgentRequest& request, AgentResponse& response, const PipeSettings& settings);

}  // namespace Agent

namespace Transport {

// One framed request out, one reply in.
class ClientDispatcher : public Korvath::NamedPipe::Dispatcher {
 public:
  ClientDispatcher(const std::string& pipeName, const std::string& frame,
                   Agent::AgentResponse* response, const Agent::PipeSettings* settings);

  void OnReplyData(const char* buffer, size_t size, bool complete) override;
  void NextRequest(std::string& out) override;
  bool KeepRunning() override { return keepRunning_; }
  std::string PipeName() override { return pipeName_; }
  void Log(const char* format, ...) override;
  bool AcceptServer(unsigned long serverProcessId) override;
  DWORD IoTimeoutMs() override;
  HANDLE QuitEvent() override;

  // A whole reply of at least four bytes was taken into the response.
  bool ReplyComplete() const { return replyComplete_; }

 private:
  bool keepRunning_ = true;
  bool replyComplete_ = false;
  std::string reply_;
  std::deque<std::string> queue_;
  Agent::AgentResponse* response_;
  std::string pipeName_;
  const Agent::PipeSettings* settings_;
};

}  // namespace Transport
