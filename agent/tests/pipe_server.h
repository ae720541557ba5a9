// A message-mode named pipe served by threads of the test program, one
// instance and thread per expected connection: each connection's request
// message is recorded and answered with one reply.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/win32.h"
#include "core/util/scoped_handle.h"

namespace AgentTest {

class PipeServer {
 public:
  // The reply to a request message.
  using Handler = std::function<std::string(const std::string& request)>;

  // Serves `connections` connections on `name` (UTF-8 as the client gives it).
  PipeServer(const std::string& name, Handler handler, int connections = 1);
  ~PipeServer();

  bool IsListening() const { return listening_; }
  std::vector<std::string> Requests() const;

 private:
  void Serve(HANDLE pipe);

  std::wstring name_;
  Handler handler_;
  bool listening_ = true;
  std::vector<Korvath::Util::ScopedHandle> pipes_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  int served_ = 0;
  std::vector<std::thread> threads_;
};

// A pipe name of this test process not used before.
std::string UniquePipeName(const char* separator = "\\");

}  // namespace AgentTest
