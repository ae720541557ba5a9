// A small synchronous client for a message-mode named pipe. A dispatcher
// supplies the pipe name and the requests and receives the replies; the
// client runs on the caller's thread until the dispatcher stops it or an
// error ends it.
//
// The pipe is opened with identification-level impersonation only, so the
// server can learn who the client is but never act as it. Before the first
// request the dispatcher is shown the server's process id and may refuse it.
// Every read and write has a bound and also ends on the dispatcher's quit
// event.
#pragma once

#include <stddef.h>

#include <string>

#include "core/base/win32.h"

namespace Korvath {
namespace NamedPipe {

constexpr size_t kReadBufferSize = 16384;
constexpr size_t kMaxNameUnits = 260;         // terminator included
constexpr DWORD kBusyWaitMs = 20000;          // WaitNamedPipeW on a busy pipe
constexpr DWORD kDefaultIoTimeoutMs = 30000;  // one write or one read piece

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // A piece of the reply; `complete` is true for the piece that ends the
  // message. Called on the RunClient thread.
  virtual void OnReplyData(const char* buffer, size_t size, bool complete) = 0;
  // Fills the next request. Leaving `out` empty means nothing is left to
  // send: the client then closes the pipe and returns 0.
  virtual void NextRequest(std::string& out) = 0;
  // False ends the client.
  virtual bool KeepRunning() = 0;
  // The pipe's name in UTF-8.
  virtual std::string PipeName() = 0;
  // A printf-style log line of the client.
  virtual void Log(const char* format, ...) = 0;

  // Called once after the pipe is opened, before anything is written, with
  // the server's process id (0 when the system cannot tell). False refuses
  // the server: the client closes the pipe and returns -1.
  virtual bool AcceptServer(unsigned long serverProcessId) { return true; }
  // A manual-reset event that ends any wait of the client when signalled
  // (the client then returns 0), or null for none. Owned by the dispatcher.
  virtual HANDLE QuitEvent() { return nullptr; }
  // The bound of one write or one read piece, in milliseconds.
  virtual DWORD IoTimeoutMs() { return kDefaultIoTimeoutMs; }
};

// Runs the exchanges. Returns 0 when the dispatcher stopped it (KeepRunning
// false, nothing left to send, or the quit event), -1 on an error (logged
// through the dispatcher). Throws std::runtime_error("failed to convert char
// to wchar string") only when the name is not valid UTF-8 or does not fit.
int RunClient(Dispatcher& dispatcher);

// Platform calls that tests swap with Util::ScopedOverride; they default to
// the Win32 functions.
struct PipePlatform {
  BOOL(WINAPI* waitNamedPipe)(LPCWSTR name, DWORD timeoutMs);
  BOOL(WINAPI* getServerProcessId)(HANDLE pipe, PULONG processId);
};
PipePlatform& GetPipePlatform();

}  // namespace NamedPipe
}  // namespace Korvath
