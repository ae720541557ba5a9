// One dispatcher for both transports: a request (method, path, headers,
// body) becomes a reply (status, body and how to send it), chosen by the
// scenario and recorded. Thread-safe: every connection thread calls Handle.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "tests/doubles/fake_agent/record_log.h"
#include "tests/doubles/fake_agent/scenario.h"

namespace FakeAgent {

// The exit code of a fake that died on an "exit" reply.
constexpr int kDiedExitCode = 4;

// What the fake says about itself in the handshake.
struct Identity {
  uint32_t pid = 0;
  std::string userId;
  std::string authorization;
  std::string version;
  std::string session;  // empty: not reported
  int port = 0;
};

struct Request {
  const char* transport = "http";  // "http" or "pipe"
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  std::string frame;  // the raw pipe message; empty over HTTP
};

struct Response {
  int status = 200;
  std::string body;
  uint32_t delayMs = 0;
  bool drop = false;
  bool stall = false;
  bool exitAfter = false;  // the fake ends once this reply is sent
  bool die = false;        // the fake dies at once, unanswered
};

// The handshake document: compact, one blank after each colon, values
// without escapes, "state" 1004 so that an update poll on the same path ends.
std::string HandshakeBody(const Identity& identity);

// The first value of header `name`, compared without regard to case.
const std::string* FindHeader(const Request& request, const char* name);

class Dispatcher {
 public:
  Dispatcher(const Scenario& scenario, Identity identity, RecordLog* record);

  // The reply to `request`; the request and its status are recorded first.
  Response Handle(const Request& request);

  // Sets the port that the handshake and ${port} name. Call before any
  // server thread runs.
  void SetPort(int port) { identity_.port = port; }

  // Where a fake of a "stay_dead" scenario leaves its mark when it dies.
  void SetDeathMark(std::wstring path) { deathMark_ = std::move(path); }

  // GetTickCount64 of the last request (or of construction).
  uint64_t LastActivityMs() const { return lastActivity_.load(); }

 private:
  Response Choose(const Request& request);
  // Ends the process at once, as a crash would.
  void Die();

  Identity identity_;
  bool checkToken_;
  bool exitOnDelete_;
  bool stayDead_;
  std::wstring deathMark_;
  ReplyTable table_;
  RecordLog* record_;
  std::atomic<uint64_t> lastActivity_;
};

}  // namespace FakeAgent
