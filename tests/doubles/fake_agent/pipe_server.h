// The fake agent's named-pipe side: message-mode pipes under each given
// name, a few instances listening at all times, one request per connection,
// answered through the dispatcher.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/win32.h"
#include "tests/doubles/fake_agent/dispatcher.h"

namespace FakeAgent {

class PipeServer {
 public:
  // `stop` ends every instance thread and is set after a reply that ends the
  // fake. Not owned.
  PipeServer(Dispatcher& dispatcher, HANDLE stop, uint32_t stallLimitMs)
      : dispatcher_(dispatcher), stop_(stop), stallLimitMs_(stallLimitMs) {}
  ~PipeServer() { Join(); }

  // Creates `instances` listening instances of each name. False (with no
  // thread started) when an instance cannot be created.
  bool Start(const std::vector<std::wstring>& names, int instances);
  // Waits up to 5 s for the instance threads, which end once `stop` is set
  // (a client that never reads its reply can hold one in FlushFileBuffers).
  void Join();

 private:
  void ServeInstance(HANDLE pipe);
  // Waits for an overlapped operation; false when it failed, timed out or
  // `stop` came. `more` (when given) tells that a message has more bytes.
  bool Complete(HANDLE pipe, OVERLAPPED& ov, BOOL started, DWORD* bytes, DWORD timeoutMs,
                bool* more = nullptr);

  Dispatcher& dispatcher_;
  HANDLE stop_;
  uint32_t stallLimitMs_;
  std::mutex lock_;
  std::condition_variable idle_;
  int active_ = 0;
};

}  // namespace FakeAgent
