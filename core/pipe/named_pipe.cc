/*
 * Runs a client's request and reply exchanges over one message-mode named pipe, on the caller's
 * thread. RunClient converts the name, opens the pipe and has the server checked, then alternates
 * between asking the dispatcher for a request and sending it, with the reply handed back piece by
 * piece through OnReplyData. The exchanges share one pipe handle, one event and one read buffer,
 * which works because Finish leaves no operation pending when it returns.
 */
#include "core/pipe/named_pipe.h"

#include <memory>
#include <stdexcept>

#include "core/string/utf.h"
#include "core/util/scoped_handle.h"

namespace Korvath {
namespace NamedPipe {
namespace {

BOOL WINAPI RealWaitNamedPipe(LPCWSTR name, DWORD timeoutMs) {
  return WaitNamedPipeW(name, timeoutMs);
}

BOOL WINAPI RealGetServerProcessId(HANDLE pipe, PULONG processId) {
  return GetNamedPipeServerProcessId(pipe, processId);
}

bool IsTimeout(DWORD error) {
  return error == ERROR_SEM_TIMEOUT || error == ERROR_TIMEOUT || error == WAIT_TIMEOUT;
}

enum IoResult { IO_DONE, IO_MORE_DATA, IO_FAILED, IO_QUIT };

// Waits for one overlapped operation, bounded by the dispatcher's time-out
// and its quit event. A cancelled operation is waited for before returning,
// so that `overlapped` and the buffer are no longer in use.
IoResult Finish(Dispatcher& dispatcher, HANDLE pipe, OVERLAPPED* overlapped, BOOL started,
                DWORD* transferred, DWORD* error) {
  *error = 0;
  if (!started) {
    const DWORD startError = GetLastError();
    // A read that fills the buffer before the message ends can fail at once with this code
    // although it has finished, so there is nothing to wait for. GetOverlappedResult is called for
    // the byte count; its FALSE is expected.
    if (startError == ERROR_MORE_DATA) {
      GetOverlappedResult(pipe, overlapped, transferred, FALSE);
      return IO_MORE_DATA;
    }
    if (startError != ERROR_IO_PENDING) {
      *error = startError;
      return IO_FAILED;
    }
    // The operation's event comes first because the wait reports the lowest signalled index: an
    // operation that has finished wins over a quit event that is set as well.
    HANDLE handles[2] = {overlapped->hEvent, dispatcher.QuitEvent()};
    // A null handle would make the wait fail, so it is left out of the count.
    const DWORD count = handles[1] ? 2 : 1;
    const DWORD waited = WaitForMultipleObjects(count, handles, FALSE, dispatcher.IoTimeoutMs());
    if (waited != WAIT_OBJECT_0) {
      // An operation that completes between the wait and the cancel is still reported as a quit or
      // a failure, and its bytes are dropped.
      CancelIo(pipe);
      GetOverlappedResult(pipe, overlapped, transferred, TRUE);
      if (waited == WAIT_OBJECT_0 + 1) return IO_QUIT;
      *error = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
      return IO_FAILED;
    }
  }
  if (GetOverlappedResult(pipe, overlapped, transferred, FALSE)) return IO_DONE;
  const DWORD resultError = GetLastError();
  if (resultError == ERROR_MORE_DATA) return IO_MORE_DATA;
  *error = resultError;
  return IO_FAILED;
}

}  // namespace

PipePlatform& GetPipePlatform() {
  static PipePlatform platform = {&RealWaitNamedPipe, &RealGetServerProcessId};
  return platform;
}

namespace {

// Opens the server's end, waiting (bounded) while all its instances are busy.
// False, logged, when it cannot be had; true with no handle when the
// dispatcher stopped first.
bool OpenPipe(Dispatcher& dispatcher, const wchar_t* wideName, const char* nameText,
              Util::ScopedHandle* pipe) {
  // A successful wait reserves nothing: another client may take the free instance first. So the
  // loop goes back to CreateFileW, may find the pipe busy again, and then waits for up to another
  // kBusyWaitMs.
  while (dispatcher.KeepRunning()) {
    // Identification only: the server may ask who we are, never act as us.
    HANDLE handle = CreateFileW(
        wideName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      pipe->Reset(handle);
      return true;
    }
    DWORD error = GetLastError();
    if (error != ERROR_PIPE_BUSY) {
      dispatcher.Log("Could not open pipe (%s). Last error: %d\n", nameText, (int)error);
      return false;
    }
    if (!GetPipePlatform().waitNamedPipe(wideName, kBusyWaitMs)) {
      error = GetLastError();
      if (IsTimeout(error)) {
        // The text spells out 20 seconds, so it has to change together with kBusyWaitMs.
        dispatcher.Log("Could not open pipe (%s): 20 second wait timed out.\n", nameText);
      } else {
        dispatcher.Log("Could not open pipe (%s). Last error: %d\n", nameText, (int)error);
      }
      return false;
    }
  }
  return true;
}

// Switches the pipe to messages and lets the dispatcher check the server's
// process. False, logged, when either fails.
bool PrepareConnection(Dispatcher& dispatcher, const Util::ScopedHandle& pipe,
                       const char* nameText) {
  // A client's handle starts in byte mode. Message mode is what makes a partial read report
  // ERROR_MORE_DATA, on which SendRequest relies to find the end of a reply.
  DWORD mode = PIPE_READMODE_MESSAGE;
  // OpenPipe also returns true without a handle when the dispatcher stopped first; that case ends
  // here, as a logged failure.
  if (!pipe.IsValid()) {
    dispatcher.Log("SetNamedPipeHandleState failed (%s). Last error: %d\n", nameText,
                   (int)ERROR_INVALID_HANDLE);
    return false;
  }
  if (!SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr)) {
    dispatcher.Log("SetNamedPipeHandleState failed (%s). Last error: %d\n", nameText,
                   (int)GetLastError());
    return false;
  }
  ULONG serverPid = 0;
  // A failed query does not end the connection by itself: the id goes on as 0 and the dispatcher
  // decides.
  if (!GetPipePlatform().getServerProcessId(pipe.Get(), &serverPid)) serverPid = 0;
  if (!dispatcher.AcceptServer(serverPid)) {
    dispatcher.Log("Pipe server (%s) refused. Process id: %d\n", nameText, (int)serverPid);
    return false;
  }
  return true;
}

// Tells RunClient how to go on after an exchange: ask for the next request, return 0, or return
// -1.
enum class Exchange { kNext, kQuit, kFailed };

// Writes one request and hands every piece of its reply to the dispatcher.
Exchange SendRequest(Dispatcher& dispatcher, HANDLE pipe, HANDLE event, char* buffer,
                     const std::string& request, const char* nameText) {
  OVERLAPPED overlapped = {};
  overlapped.hEvent = event;
  ResetEvent(event);
  DWORD transferred = 0;
  DWORD error = 0;
  BOOL started = WriteFile(pipe, request.data(), (DWORD)request.size(), nullptr, &overlapped);
  IoResult result = Finish(dispatcher, pipe, &overlapped, started, &transferred, &error);
  if (result == IO_QUIT) return Exchange::kQuit;
  if (result != IO_DONE || transferred != request.size()) {
    // Finish leaves the error at 0 for a completed operation, so a short write needs a code of its
    // own for the log.
    if (result == IO_DONE) error = ERROR_WRITE_FAULT;
    dispatcher.Log("Write to pipe (%s) failed. Last error: %d\n", nameText, (int)error);
    return Exchange::kFailed;
  }

  // Each round reads at most kReadBufferSize bytes: a 40000-byte reply arrives as 16384, 16384 and
  // 7232, and just the last piece is complete. The time-out bounds each piece, not the whole
  // reply.
  for (;;) {
    overlapped = OVERLAPPED();
    overlapped.hEvent = event;
    ResetEvent(event);
    transferred = 0;
    started = ReadFile(pipe, buffer, (DWORD)kReadBufferSize, nullptr, &overlapped);
    result = Finish(dispatcher, pipe, &overlapped, started, &transferred, &error);
    if (result == IO_QUIT) return Exchange::kQuit;
    if (result == IO_FAILED) {
      dispatcher.Log("Read from pipe (%s) failed. Last error: %d\n", nameText, (int)error);
      return Exchange::kFailed;
    }
    const bool complete = result == IO_DONE;
    // The next read overwrites the buffer, so the dispatcher has to copy whatever it wants to
    // keep.
    dispatcher.OnReplyData(buffer, transferred, complete);
    if (complete) return Exchange::kNext;
  }
}

}  // namespace

int RunClient(Dispatcher& dispatcher) {
  const std::string name = dispatcher.PipeName();
  const char* nameText = name.c_str();
  wchar_t wideName[kMaxNameUnits];
  // The conversion gets a pointer without a length, so an embedded NUL would cut the name short
  // and could open a different pipe.
  if (name.find('\0') != std::string::npos ||
      String::Utf8ToUtf16(wideName, kMaxNameUnits, nameText) != String::UTF_DONE) {
    dispatcher.Log("Unable to convert pipename (%s) to wide character string.\n", nameText);
    throw std::runtime_error("failed to convert char to wchar string");
  }

  Util::ScopedHandle pipe;
  if (!OpenPipe(dispatcher, wideName, nameText, &pipe)) return -1;
  if (!PrepareConnection(dispatcher, pipe, nameText)) return -1;

  Util::ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.IsValid()) {
    dispatcher.Log("Write to pipe (%s) failed. Last error: %d\n", nameText, (int)GetLastError());
    return -1;
  }
  std::unique_ptr<char[]> buffer(new char[kReadBufferSize]);

  std::string request;
  // KeepRunning is asked between exchanges, so a stop during a reply takes effect after its last
  // piece. The quit event can end a wait earlier.
  while (dispatcher.KeepRunning()) {
    // Cleared so that a dispatcher that leaves the string untouched ends the client instead of
    // repeating the last request.
    request.clear();
    dispatcher.NextRequest(request);
    if (request.empty()) return 0;
    switch (SendRequest(dispatcher, pipe.Get(), event.Get(), buffer.get(), request, nameText)) {
      case Exchange::kNext:
        break;
      case Exchange::kQuit:
        return 0;
      case Exchange::kFailed:
        return -1;
    }
  }
  return 0;
}

}  // namespace NamedPipe
}  // namespace Korvath
