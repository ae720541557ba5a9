// The reference-counted connection to the local agent: the handshake's
// results, the transport fields of every request, and the choice between
// HTTP and the named pipe.
#pragma once

#include <stdint.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "agent/connection/agent_launcher.h"
#include "agent/connection/agent_request.h"
#include "agent/connection/transport.h"
#include "core/base/win32.h"
#include "core/lock/lock.h"
#include "core/util/ref_counted.h"

namespace Agent {

// The agent could not be reached. what() is the located Agent.exe, or ""
// when none was located.
class AgentLaunchException : public std::exception {
 public:
  explicit AgentLaunchException(std::string path) : path_(std::move(path)) {}
  const char* what() const noexcept override { return path_.c_str(); }

 private:
  std::string path_;
};

// Sent in "Authorization" when the agent issued no token; plainly not one.
constexpr char kPlaceholderToken[] = "00000000000000000000000000000000";

enum TransportMode : int {
  TRANSPORT_HTTP = 0,
  TRANSPORT_PIPE = 1,
  TRANSPORT_HTTP_THEN_PIPE = 2,
  TRANSPORT_PIPE_THEN_HTTP = 3,
};

enum DispatchResult : int { DISPATCH_UNKNOWN_MODE = 0, DISPATCH_SENT = 1, DISPATCH_FAILED = 2 };

// The senders behind Dispatch; the defaults are SendHttp and SendPipe with
// the connection's settings. True when a status was received.
struct TransportPlatform {
  std::function<bool(AgentRequest& request, AgentResponse& response)> sendHttp;
  std::function<bool(AgentRequest& request, AgentResponse& response)> sendPipe;
};

// The server mode of a mode text (ignoring case): "beta" 3, "ptr" 4,
// "default" 1, anything else 2.
int ServerModeFromText(const std::string& text);

// The pipe name of the agent at `exePath`: "\\.\pipe" in place of the drive
// and its colon, then the rest of the path, ".<port>" when `withPort`, and
// ".pipe".
void BuildPipeName(std::string& out, const std::string& exePath, uint16_t port, bool withPort);

class AgentServer : public Korvath::Lock::RefCounted {
 public:
  AgentServer(const std::string& agentPath, const std::string& locale,
              const std::string& serverMode, int transportMode, const std::string& session);
  ~AgentServer() override;
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  // Handshakes (launching the agent when needed) unless connected. Throws
  // AgentLaunchException when the agent cannot be reached. Any thread.
  void Connect();
  // Connects, then fills host, port, headers, pipe names and transport mode
  // of a request that holds its method, path and body. Throws as Connect.
  void PrepareRequest(AgentRequest& request);
  // Sends by the request's transport mode; a DispatchResult. A request whose
  // path is not a plain agent path is not sent: it gets status 400.
  int Dispatch(AgentRequest& request, AgentResponse& response);
  // Pipe after HTTP mode, HTTP after pipe mode; logs the change.
  void ToggleTransport();
  // Ends a waiting handshake, then says goodbye to a connected agent.
  void Shutdown();
  // Ends a waiting handshake at once; any thread, without the lock.
  void RequestStop() { launcher_.RequestStop(); }
  // The next Connect handshakes again.
  void MarkDisconnected();

  bool IsConnected();
  std::string GetVersion();
  std::string GetSession();
  std::string GetUserId();
  uint16_t GetPort();
  int GetAgentPid();
  std::string GetAgentExePath();
  int GetTransportMode() const { return transportMode_; }

  // For tests and the fake agent: the launcher's platform calls, the
  // senders and their settings. Change them before the first Connect.
  AgentLauncher& launcher() { return launcher_; }
  TransportPlatform transports;
  HttpSettings httpSettings;
  DWORD pipeIoTimeoutMs = Korvath::NamedPipe::kDefaultIoTimeoutMs;
  // See PipeSettings::quitEvent; the manager's stop sets it.
  HANDLE pipeQuitEvent = nullptr;

 private:
  bool SendOverPipe(AgentRequest& request, AgentResponse& response);

  AgentLauncher launcher_;
  std::string token_;  // a secret: never logged
  std::string agentExePath_;
  std::string session_;
  uint16_t port_ = 0;
  int agentPid_ = -1;
  std::string userId_;
  bool connected_ = false;
  int transportMode_;
  Korvath::Lock::CriticalSection lock_;
};

}  // namespace Agent
