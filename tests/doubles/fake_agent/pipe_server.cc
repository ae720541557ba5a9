/*
 * Serves requests on named pipes, with one detached thread per pipe instance. Each thread repeats
 * the same round: connect, read one message, hand it to the dispatcher, send the reply,
 * disconnect. Connects, reads and writes are overlapped and finish through Complete, which also
 * watches stop_, so setting that event ends a pending wait. The threads are counted in active_,
 * and Join waits for that count to reach zero, so stop_ has to be set first.
 */
#include "tests/doubles/fake_agent/pipe_server.h"

#include <thread>

#include "tests/doubles/fake_agent/http_server.h"
#include "tests/doubles/fake_agent/pipe_frame.h"

namespace FakeAgent {
namespace {

constexpr DWORD kBufferSize = 64 * 1024;
constexpr DWORD kIoTimeoutMs = 30000;
constexpr size_t kMaxMessage = 16 * 1024 * 1024;

}  // namespace

bool PipeServer::Start(const std::vector<std::wstring>& names, int instances) {
  std::vector<HANDLE> pipes;
  for (const auto& name : names) {
    for (int i = 0; i < instances; ++i) {
      HANDLE pipe =
          CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                           PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, nullptr);
      if (pipe == INVALID_HANDLE_VALUE) {
        // No thread has started yet, so closing the handles undoes everything.
        for (HANDLE p : pipes) CloseHandle(p);
        return false;
      }
      pipes.push_back(pipe);
    }
  }
  for (HANDLE pipe : pipes) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Counted before the thread exists, so that Join cannot see zero while a thread is about to
      // begin.
      ++active_;
    }
    std::thread([this, pipe] {
      ServeInstance(pipe);
      std::lock_guard<std::mutex> guard(lock_);
      if (--active_ == 0) idle_.notify_all();
    }).detach();
  }
  return true;
}

void PipeServer::Join() {
  std::unique_lock<std::mutex> guard(lock_);
  // Gives up after 5 s, even if a thread is still busy.
  idle_.wait_for(guard, std::chrono::seconds(5), [this] { return active_ == 0; });
}

// Must directly follow the overlapped call whose result it gets, because it reads that call's
// GetLastError. `more` reports that the message has further pieces.
bool PipeServer::Complete(HANDLE pipe, OVERLAPPED& ov, BOOL started, DWORD* bytes, DWORD timeoutMs,
                          bool* more) {
  if (more) *more = false;
  if (!started) {
    DWORD error = GetLastError();
    // The client connected before ConnectNamedPipe was called. Nothing is pending then, so there
    // is nothing to wait for.
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error == ERROR_MORE_DATA) {
      GetOverlappedResult(pipe, &ov, bytes, FALSE);
      if (more) *more = true;
      return true;
    }
    if (error != ERROR_IO_PENDING) return false;
    HANDLE waits[2] = {ov.hEvent, stop_};
    if (WaitForMultipleObjects(2, waits, FALSE, timeoutMs) != WAIT_OBJECT_0) {
      CancelIo(pipe);
      // Waits until the cancelled operation has really ended; until then the system may still
      // write to `ov` and the buffer, which belong to the caller.
      GetOverlappedResult(pipe, &ov, bytes, TRUE);
      return false;
    }
  }
  if (GetOverlappedResult(pipe, &ov, bytes, FALSE)) return true;
  if (GetLastError() != ERROR_MORE_DATA) return false;
  if (more) *more = true;
  return true;
}

void PipeServer::ServeInstance(HANDLE pipe) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<char> buffer(kBufferSize);
  while (WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
    OVERLAPPED ov = {};
    ov.hEvent = event;
    // One event serves all operations of this thread, so it is cleared before each.
    ResetEvent(event);
    DWORD bytes = 0;
    if (!Complete(pipe, ov, ConnectNamedPipe(pipe, &ov), &bytes, INFINITE)) {
      DisconnectNamedPipe(pipe);
      continue;
    }
    // One message, read in pieces while the system says there is more.
    std::string message;
    bool ok = true;
    for (;;) {
      ov = OVERLAPPED();
      ov.hEvent = event;
      ResetEvent(event);
      bytes = 0;
      BOOL started = ReadFile(pipe, buffer.data(), kBufferSize, &bytes, &ov);
      bool more = false;
      if (!Complete(pipe, ov, started, &bytes, kIoTimeoutMs, &more)) {
        ok = false;
        break;
      }
      // A message of 100000 bytes arrives as 65536 bytes with `more` set, then 34464 without.
      message.append(buffer.data(), bytes);
      if (message.size() > kMaxMessage) {
        ok = false;
        break;
      }
      if (!more) break;
    }
    if (!ok) {
      DisconnectNamedPipe(pipe);
      continue;
    }

    Request request;
    request.transport = "pipe";
    request.frame = message;
    PipeRequest parsed;
    Response response;
    if (ParsePipeRequest(message, parsed)) {
      request.method = std::move(parsed.method);
      request.path = std::move(parsed.path);
      request.headers = std::move(parsed.headers);
      request.body = std::move(parsed.body);
      response = dispatcher_.Handle(request);
    } else {
      // Still recorded, so that a test sees what arrived.
      response = dispatcher_.Handle(request);
      // Replaces the dispatcher's status and body, while its drop, delay, stall and exitAfter
      // still apply.
      response.status = 400;
      response.body = "{}";
    }
    // The order counts: a dropped reply skips the wait, and a stalled one is held first and then
    // ends without an answer.
    if (response.drop || HoldReply(response, stop_, stallLimitMs_) || response.stall) {
      DisconnectNamedPipe(pipe);
      continue;
    }
    const std::string reply =
        FormatPipeReply(static_cast<uint32_t>(response.status), response.body);
    ov = OVERLAPPED();
    ov.hEvent = event;
    ResetEvent(event);
    bytes = 0;
    BOOL started = WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &bytes, &ov);
    // Waits for the client to read the reply, since disconnecting discards unread data.
    if (Complete(pipe, ov, started, &bytes, kIoTimeoutMs)) FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
    // Set after the reply has gone out; it ends this loop as well as the wait in Run.
    if (response.exitAfter) SetEvent(stop_);
  }
  CloseHandle(pipe);
  CloseHandle(event);
}

}  // namespace FakeAgent
