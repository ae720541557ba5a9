/*
 * Creates the pipe's instances up front, then gives each a thread that plays one exchange: wait
 * for a client, read its message, record it, send back the handler's answer. The mutex guards the
 * request list and the count of finished threads. The destructor watches that count and connects
 * to the pipe itself until all threads are done, then joins them.
 */
#include "agent/tests/pipe_server.h"

#include <atomic>

#include "core/system/text.h"

namespace AgentTest {

PipeServer::PipeServer(const std::string& name, Handler handler, int connections)
    : handler_(std::move(handler)) {
  Korvath::System::ToUtf16(name, &name_);
  for (int i = 0; i < connections; ++i) {
    HANDLE pipe = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      listening_ = false;
      break;
    }
    pipes_.emplace_back(pipe);
  }
  for (const Korvath::Util::ScopedHandle& pipe : pipes_) {
    threads_.emplace_back([this, handle = pipe.Get()] { Serve(handle); });
  }
}

PipeServer::~PipeServer() {
  // Instances still waiting for a client are released by one.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (served_ == static_cast<int>(threads_.size())) break;
    }
    // The lock is released by now, since a woken thread needs it to finish. A failed open is
    // simply tried again.
    HANDLE client = CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    Sleep(1);
  }
  for (std::thread& thread : threads_) thread.join();
}

std::vector<std::string> PipeServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void PipeServer::Serve(HANDLE pipe) {
  // A client may connect before this call, which then fails with ERROR_PIPE_CONNECTED although the
  // pipe is ready for use.
  if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
    std::string request;
    char buffer[4096];
    for (;;) {
      DWORD got = 0;
      const BOOL ok = ReadFile(pipe, buffer, sizeof buffer, &got, nullptr);
      request.append(buffer, got);
      // A message longer than the buffer comes in parts: 10000 bytes take reads of 4096, 4096 and
      // 1808, the first two ending in ERROR_MORE_DATA.
      if (ok || GetLastError() != ERROR_MORE_DATA) break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    const std::string reply = handler_(request);
    DWORD put = 0;
    WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &put, nullptr);
    // Waits until the client has read the reply, because disconnecting discards unread data.
    FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
  }
  // Counted even when no client was served, or the destructor would never stop waiting.
  std::lock_guard<std::mutex> lock(mutex_);
  ++served_;
}

std::string UniquePipeName(const char* separator) {
  static std::atomic<int> counter(0);
  return std::string("\\\\.\\pipe") + separator + "vm-agent-test-" +
         std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

}  // namespace AgentTest
