// A small HTTP server on 127.0.0.1 inside the test program, on a port the
// system chooses. It records every raw request and answers each by a
// handler; a handler may also stall (keep the connection open, unanswered,
// until the server goes).
#pragma once

#include <winsock2.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/scoped_handle.h"

namespace AgentTest {

struct SocketTraits {
  using Handle = SOCKET;
  static Handle Null() { return INVALID_SOCKET; }
  static bool IsValid(Handle socket) { return socket != INVALID_SOCKET; }
  static bool Close(Handle socket) { return closesocket(socket) == 0; }
};
using ScopedSocket = Korvath::Util::UniqueHandle<SocketTraits>;

struct RawRequest {
  std::string head;  // request line and headers, up to the blank line
  std::string body;

  std::string RequestLine() const { return head.substr(0, head.find("\r\n")); }
  // The header lines in arrival order, "Name: value".
  std::vector<std::string> HeaderLines() const;
  // The value of the first header named `name` (ignoring case), or "".
  std::string Header(const std::string& name) const;
};

class LoopbackServer {
 public:
  // The whole raw reply, or kStall to leave the request unanswered.
  using Handler = std::function<std::string(const RawRequest& request)>;
  static const char kStall[];

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();

  int Port() const { return port_; }
  std::vector<RawRequest> Requests() const;

  // A reply with Content-Length and "Connection: close".
  static std::string Reply(int status, const std::string& body,
                           const std::string& extraHeaders = "");

 private:
  void Serve(SOCKET listener);
  void Handle(ScopedSocket client);

  Handler handler_;
  ScopedSocket listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::vector<ScopedSocket> stalled_;
  std::thread thread_;
};

// A port on 127.0.0.1 that refuses connections (bound, then closed).
int RefusedPort();

}  // namespace AgentTest
