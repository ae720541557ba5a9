/*
 * Keeps the state of the connection to the local agent and carries requests to it over HTTP or a
 * named pipe. Connect lets the launcher do the handshake and copies its results under lock_.
 * PrepareRequest connects first and then writes those results into the request, and Dispatch picks
 * the sender by the mode stored there, so a request goes through them in that order. Shutdown
 * holds lock_ while it calls methods that take it again, so the lock must be re-entrant.
 */
#include "agent/connection/agent_server.h"

#include <stdio.h>

#include "agent/agent_log.h"
#include "core/string/string.h"

namespace Agent {
using Korvath::Lock::ScopedSection;

int ServerModeFromText(const std::string& text) {
  if (Korvath::String::EqualNoCase(text.c_str(), "beta")) return kServerModeBeta;
  if (Korvath::String::EqualNoCase(text.c_str(), "ptr")) return kServerModePtr;
  if (Korvath::String::EqualNoCase(text.c_str(), "default")) return kServerModeDefault;
  return kServerModeRetail;
}

// With port 4321, "C:\A\Agent.exe" becomes "\\.\pipe\A\Agent.exe.4321.pipe", and without the port
// "\\.\pipe\A\Agent.exe.pipe".
void BuildPipeName(std::string& out, const std::string& exePath, uint16_t port, bool withPort) {
  out = exePath;
  if (withPort) out += "." + std::to_string(port);
  out.replace(0, out.size() < 2 ? out.size() : 2, "\\\\.\\pipe");
  out += ".pipe";
}

AgentServer::AgentServer(const std::string& agentPath, const std::string& locale,
                         const std::string& serverMode, int transportMode,
                         const std::string& session)
    : launcher_(agentPath, locale, ServerModeFromText(serverMode), session),
      transportMode_(transportMode) {
  // Both senders read the settings at the time of the call, so changes made after construction
  // count. They hold this, which works because the class cannot be copied.
  transports.sendHttp = [this](AgentRequest& request, AgentResponse& response) {
    return SendHttp(request, response, httpSettings);
  };
  transports.sendPipe = [this](AgentRequest& request, AgentResponse& response) {
    return SendOverPipe(request, response);
  };
}

AgentServer::~AgentServer() = default;

// Holds the lock for the whole handshake, so a second caller waits and then finds the connection
// made. The getters wait as well.
void AgentServer::Connect() {
  ScopedSection lock(lock_);
  if (connected_) return;
  if (!launcher_.EnsureRunning()) {
    // A port of 0 tells Shutdown that there is no agent to say goodbye to.
    port_ = 0;
    token_ = kPlaceholderToken;
    std::string path;
    launcher_.Locate(&path);
    throw AgentLaunchException(path);
  }
  port_ = launcher_.port;
  token_ =
      launcher_.authorization.empty() ? std::string(kPlaceholderToken) : launcher_.authorization;
  agentPid_ = launcher_.agentPid;
  userId_ = launcher_.userId;
  session_ = launcher_.session;
  launcher_.Locate(&agentExePath_);
  // Set last, so that a throw on the way leaves the next call to handshake again.
  connected_ = true;
}

// Port and token stay as they are, so Shutdown still tries to reach the agent afterwards.
void AgentServer::MarkDisconnected() {
  ScopedSection lock(lock_);
  connected_ = false;
}

void AgentServer::PrepareRequest(AgentRequest& request) {
  Connect();
  ScopedSection lock(lock_);
  request.host = "127.0.0.1";
  request.port = port_;
  // The record is reused, and the HTTP sender builds the URL only when it is empty; a leftover
  // would send this request to the previous address.
  request.url.clear();
  request.headers["Authorization"] = token_;
  char pid[16];
  snprintf(pid, sizeof pid, "%d", static_cast<int>(GetCurrentProcessId()));
  request.headers["pid"] = pid;
  BuildPipeName(request.pipeName, agentExePath_, port_, true);
  BuildPipeName(request.pipeNamePortless, agentExePath_, port_, false);
  request.transportMode = transportMode_;
}

bool AgentServer::SendOverPipe(AgentRequest& request, AgentResponse& response) {
  PipeSettings settings;
  {
    // The lock taken here covers the copy of the path and is released before the pipe is used.
    ScopedSection lock(lock_);
    settings.agentExePath = agentExePath_;
  }
  settings.identity = &launcher_.platform.identity;
  settings.ioTimeoutMs = pipeIoTimeoutMs;
  settings.quitEvent = pipeQuitEvent;
  return SendPipe(request, response, settings);
}

int AgentServer::Dispatch(AgentRequest& request, AgentResponse& response) {
  response.Clear();
  if (request.transportMode < TRANSPORT_HTTP || request.transportMode > TRANSPORT_PIPE_THEN_HTTP) {
    return DISPATCH_UNKNOWN_MODE;
  }
  // Without a host the path is an absolute URL, to which the check for agent paths does not apply.
  if (request.host && !IsSafeAgentPath(request.path)) {
    ZORV_LOG(GetAgentLog(), zorv::log::kError)
        << "Agent request refused: unsafe path " << (request.path ? request.path : "(null)");
    // Reported as sent, so the caller handles the refusal like an answer from the agent and no
    // other transport is tried.
    response.status = 400;
    return DISPATCH_SENT;
  }
  bool sent = false;
  switch (request.transportMode) {
    case TRANSPORT_HTTP:
      sent = transports.sendHttp(request, response);
      break;
    case TRANSPORT_PIPE:
      sent = transports.sendPipe(request, response);
      break;
    case TRANSPORT_HTTP_THEN_PIPE:
      // The second transport is used only when the first received no status; an error status
      // counts as an answer and ends the attempt.
      sent = transports.sendHttp(request, response) || transports.sendPipe(request, response);
      break;
    case TRANSPORT_PIPE_THEN_HTTP:
      sent = transports.sendPipe(request, response) || transports.sendHttp(request, response);
      break;
  }
  return sent ? DISPATCH_SENT : DISPATCH_FAILED;
}

// Both combined modes also change to the plain pipe, and from then on the calls alternate between
// pipe and HTTP. A request already prepared keeps the mode it was given.
void AgentServer::ToggleTransport() {
  if (transportMode_ == TRANSPORT_PIPE) {
    transportMode_ = TRANSPORT_HTTP;
    ZORV_LOG(GetAgentLog(), zorv::log::kWarning) << "Transport changed to CURL";
  } else {
    transportMode_ = TRANSPORT_PIPE;
    ZORV_LOG(GetAgentLog(), zorv::log::kWarning) << "Transport changed to NAMEDPIPE";
  }
}

void AgentServer::Shutdown() {
  // Must come before the lock: a handshake in progress holds it, and only the stop makes that
  // handshake give up early.
  launcher_.RequestStop();
  ScopedSection lock(lock_);
  if (port_ == 0) return;
  AgentRequest request;
  request.method = "DELETE";
  request.path = "/agent";
  AgentResponse response;
  try {
    PrepareRequest(request);
    Dispatch(request, response);
  } catch (const AgentLaunchException&) {
  }
}

bool AgentServer::IsConnected() {
  ScopedSection lock(lock_);
  return connected_;
}

std::string AgentServer::GetVersion() {
  ScopedSection lock(lock_);
  return launcher_.version;
}

std::string AgentServer::GetSession() {
  ScopedSection lock(lock_);
  return session_;
}

std::string AgentServer::GetUserId() {
  ScopedSection lock(lock_);
  return userId_;
}

uint16_t AgentServer::GetPort() {
  ScopedSection lock(lock_);
  return port_;
}

int AgentServer::GetAgentPid() {
  ScopedSection lock(lock_);
  return agentPid_;
}

std::string AgentServer::GetAgentExePath() {
  ScopedSection lock(lock_);
  return agentExePath_;
}

}  // namespace Agent
