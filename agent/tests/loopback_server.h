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

namespace AgentTest {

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
  void Serve();
  void Handle(SOCKET client);

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::vector<SOCKET> stalled_;
  std::thread thread_;
};

// A port on 127.0.0.1 that refuses connections (bound, then closed).
int RefusedPort();

}  // namespace AgentTest
