// The fake agent's HTTP/1.1 side on 127.0.0.1: one thread per connection,
// one request per connection, answered through the dispatcher.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/base/win32.h"
#include "tests/doubles/fake_agent/dispatcher.h"

#include <winsock2.h>

namespace FakeAgent {

// Runs a reply's delay, stall or nothing: waits on `stop` for the reply's
// delay, or for `stallLimitMs` when it stalls. True when `stop` was set (the
// reply is then not sent).
bool HoldReply(const Response& response, HANDLE stop, uint32_t stallLimitMs);

class HttpServer {
 public:
  enum class ListenResult { kListening, kPortTaken, kFailed };

  // `stop` is set by the server itself after a reply that ends the fake, and
  // ends stalled and delayed replies early. Neither is owned.
  HttpServer(Dispatcher& dispatcher, HANDLE stop, uint32_t stallLimitMs)
      : dispatcher_(dispatcher), stop_(stop), stallLimitMs_(stallLimitMs) {}
  ~HttpServer() { Stop(); }

  // Binds 127.0.0.1:`port` exclusively (0: a port the system chooses).
  ListenResult Listen(uint16_t port);
  uint16_t Port() const { return port_; }

  // Starts accepting on its own thread. Call once, after Listen succeeded.
  void Start();
  // Stops accepting and waits up to 5 s for open connections to end. Call it
  // after `stop` is set (the accept thread runs until then).
  void Stop();

 private:
  void AcceptLoop();
  void Serve(SOCKET client);

  Dispatcher& dispatcher_;
  HANDLE stop_;
  uint32_t stallLimitMs_;
  SOCKET listener_ = INVALID_SOCKET;
  WSAEVENT acceptEvent_ = WSA_INVALID_EVENT;
  uint16_t port_ = 0;
  std::thread acceptThread_;
  std::mutex lock_;
  std::condition_variable idle_;
  int active_ = 0;
};

}  // namespace FakeAgent
