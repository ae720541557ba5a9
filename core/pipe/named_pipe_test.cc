/*
 * Exercises RunClient against real named pipes served from a thread of the same process. A
 * TestPipeServer runs a handler for each connection, while a RecordingDispatcher feeds the client
 * its requests and keeps the replies, piece sizes and log lines for the checks. Handlers write to
 * locals of the test, so these are declared before the server and read after Join. The busy-pipe
 * tests also replace the wait call in the PipePlatform table, which spares them the real 20 second
 * wait.
 */
#include "core/pipe/named_pipe.h"

#include <stdarg.h>
#include <stdio.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/scoped_handle.h"
#include "core/util/scoped_override.h"

namespace Korvath {
namespace NamedPipe {
namespace {

// Bounds the server's waits in milliseconds and is also the dispatcher's default time-out, so a
// stuck test ends by itself.
constexpr DWORD kTestBoundMs = 10000;

// The process id keeps parallel runs apart and the test's name keeps tests apart. Repeated calls
// within one test give the same name. It needs a running test, since current_test_info is null
// outside one.
std::string UniquePipeName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return "\\\\.\\pipe\\voidmarch-test-" + std::to_string(GetCurrentProcessId()) + "-" +
         info->test_suite_name() + "-" + info->name();
}

// Widens byte by byte, which is right for ASCII names but does not decode UTF-8.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// One overlapped operation on a server handle, bounded so that a broken test
// fails instead of hanging.
bool Complete(HANDLE pipe, OVERLAPPED* overlapped, BOOL started, DWORD* transferred) {
  if (!started && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) {
    return false;
  }
  // The caller's OVERLAPPED and buffer live on its stack, so a cancelled operation is waited for
  // before they can go away.
  if (WaitForSingleObject(overlapped->hEvent, kTestBoundMs) != WAIT_OBJECT_0) {
    CancelIo(pipe);
    GetOverlappedResult(pipe, overlapped, transferred, TRUE);
    return false;
  }
  // A message longer than the buffer counts as success here; ReadMessage asks again to tell the
  // two cases apart.
  return GetOverlappedResult(pipe, overlapped, transferred, FALSE) ||
         GetLastError() == ERROR_MORE_DATA;
}

// Joins the pieces of one message, 4096 bytes at a time. When a read fails or times out it returns
// what has arrived so far, so a client that leaves without writing gives an empty string.
std::string ReadMessage(HANDLE pipe) {
  std::string message;
  char buffer[4096];
  Util::ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  for (;;) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event.Get();
    DWORD got = 0;
    BOOL ok = ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped);
    if (!Complete(pipe, &overlapped, ok, &got)) return message;
    // Complete has already seen the operation finish, so this second query does not wait. It
    // fetches the byte count and shows whether the message goes on.
    const bool more =
        !GetOverlappedResult(pipe, &overlapped, &got, FALSE) && GetLastError() == ERROR_MORE_DATA;
    message.append(buffer, got);
    if (!more) return message;
  }
}

bool WriteMessage(HANDLE pipe, const std::string& message) {
  Util::ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped = {};
  overlapped.hEvent = event.Get();
  DWORD put = 0;
  BOOL ok = WriteFile(pipe, message.data(), (DWORD)message.size(), nullptr, &overlapped);
  return Complete(pipe, &overlapped, ok, &put) && put == message.size();
}

// A message-mode pipe served from a thread of the test program. The handler
// runs once per connection.
class TestPipeServer {
 public:
  using Handler = std::function<void(HANDLE pipe)>;

  // The pipe is created before the thread starts, so a client can find it as soon as the
  // constructor returns. It allows one instance, which is why a second client finds it busy while
  // the first is connected.
  TestPipeServer(const std::string& name, Handler handler, int connections = 1)
      : name_(Wide(name)) {
    pipe_.Reset(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536,
                                 65536, 0, nullptr));
    thread_ = std::thread([this, handler, connections] {
      for (int i = 0; i < connections && pipe_.IsValid(); ++i) {
        // A connect that fails or exceeds the bound ends the thread, and the remaining connections
        // are not served.
        if (!Connect()) return;
        ++connected_;
        handler(pipe_.Get());
        // Disconnecting discards data the client has not read, so the flush first waits until the
        // client has taken it. The disconnect then frees the instance for the next round.
        FlushFileBuffers(pipe_.Get());
        DisconnectNamedPipe(pipe_.Get());
      }
    });
  }
  // Destroying a std::thread that is still joinable would terminate the program.
  ~TestPipeServer() { Join(); }

  // May be called more than once. After it returns the handler has finished, so a test can read
  // what the handler recorded.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool Valid() const { return pipe_.IsValid(); }
  int Connected() const { return connected_; }

 private:
  bool Connect() {
    Util::ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event.Get();
    if (ConnectNamedPipe(pipe_.Get(), &overlapped)) return true;
    // A client that came and went before the connect still counts.
    if (GetLastError() == ERROR_PIPE_CONNECTED || GetLastError() == ERROR_NO_DATA) return true;
    DWORD unused = 0;
    // FALSE stands for the ConnectNamedPipe call that has just failed. Complete reads that call's
    // last error, so no other system call may come in between.
    return Complete(pipe_.Get(), &overlapped, FALSE, &unused);
  }

  std::wstring name_;
  Util::ScopedHandle pipe_;
  std::thread thread_;
  volatile int connected_ = 0;
};

// Sends its queued requests in turn and records everything it is told.
class RecordingDispatcher : public Dispatcher {
 public:
  explicit RecordingDispatcher(std::string name) : name_(std::move(name)) {}

  void OnReplyData(const char* buffer, size_t size, bool complete) override {
    pieces.push_back(size);
    completes.push_back(complete);
    current.append(buffer, size);
    if (complete) {
      replies.push_back(current);
      current.clear();
      // Stops the client once every request has its reply, so NextRequest is not asked again. With
      // no requests this is not reached, and the client ends on the empty request instead.
      if (replies.size() == requests.size()) stop = true;
    }
  }
  void NextRequest(std::string& out) override {
    // Leaves `out` empty once the queue is used up. `next` counts the requests handed out, so 0
    // shows that the client asked for none.
    if (next < requests.size()) out = requests[next++];
  }
  bool KeepRunning() override { return !stop; }
  std::string PipeName() override { return name_; }
  void Log(const char* format, ...) override {
    char line[512];
    va_list args;
    va_start(args, format);
    // Cuts a line at 511 characters. The longest name used here, 309 characters, still fits with
    // the text around it.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    logs.push_back(line);
  }
  bool AcceptServer(unsigned long pid) override {
    serverPid = pid;
    return accept;
  }
  HANDLE QuitEvent() override { return quit; }
  DWORD IoTimeoutMs() override { return timeoutMs; }

  std::string AllLogs() const {
    std::string all;
    for (const std::string& line : logs) all += line;
    return all;
  }

  // The fields down to `timeoutMs`, apart from the counter `next`, are settings a test may change
  // before RunClient; `stop` is also set by the last reply. Those after it are results.
  std::vector<std::string> requests;
  size_t next = 0;
  bool stop = false;
  bool accept = true;
  HANDLE quit = nullptr;
  DWORD timeoutMs = kTestBoundMs;
  unsigned long serverPid = 0;
  std::vector<size_t> pieces;
  std::vector<bool> completes;
  std::vector<std::string> replies;
  std::string current;
  std::vector<std::string> logs;

 private:
  std::string name_;
};

// The 40000-byte reply splits into 16384 + 16384 + 7232 and "short" adds a piece of 5, so four
// pieces arrive and the third and fourth are complete.
TEST(NamedPipeClient, LongReplyArrivesInReadBufferPiecesAndEachRequestGetsItsReply) {
  const std::string name = UniquePipeName();
  std::vector<std::string> seen;
  const std::string longReply(40000, 'r');
  TestPipeServer server(name, [&](HANDLE pipe) {
    seen.push_back(ReadMessage(pipe));
    WriteMessage(pipe, longReply);
    seen.push_back(ReadMessage(pipe));
    WriteMessage(pipe, "short");
  });
  ASSERT_TRUE(server.Valid());

  RecordingDispatcher dispatcher(name);
  // The explicit length of 14 keeps the embedded and trailing NULs, which shows that a request is
  // sent by its size and not up to a terminator.
  dispatcher.requests = {std::string("GET\0/agent\0\0\0\0", 14), "second"};
  EXPECT_EQ(0, RunClient(dispatcher));
  server.Join();

  EXPECT_EQ((std::vector<std::string>{dispatcher.requests[0], "second"}), seen);
  EXPECT_EQ((std::vector<size_t>{16384, 16384, 7232, 5}), dispatcher.pieces);
  EXPECT_EQ((std::vector<bool>{false, false, true, true}), dispatcher.completes);
  ASSERT_EQ(2u, dispatcher.replies.size());
  EXPECT_EQ(longReply, dispatcher.replies[0]);
  EXPECT_EQ("short", dispatcher.replies[1]);
  // The server is a thread of this program, so its process id is our own.
  EXPECT_EQ(GetCurrentProcessId(), dispatcher.serverPid);
  EXPECT_TRUE(dispatcher.logs.empty()) << dispatcher.AllLogs();
}

TEST(NamedPipeClient, ServerMayOnlyIdentifyTheClient) {
  const std::string name = UniquePipeName();
  bool impersonated = false;
  bool gotLevel = false;
  // Starts at a level the test does not expect, so a value that was never filled in cannot pass.
  SECURITY_IMPERSONATION_LEVEL level = SecurityDelegation;
  TestPipeServer server(name, [&](HANDLE pipe) {
    // Windows lets a server impersonate the client only after it has read from the pipe.
    ReadMessage(pipe);
    impersonated = ImpersonateNamedPipeClient(pipe) != FALSE;
    if (impersonated) {
      HANDLE token = nullptr;
      // TRUE opens the token with the process's own rights; a thread that impersonates at
      // identification level could not pass the access check itself.
      if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        DWORD size = 0;
        gotLevel = GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof level,
                                       &size) != FALSE;
        CloseHandle(token);
      }
      // The thread drops the client's identity before it goes on serving.
      RevertToSelf();
    }
    WriteMessage(pipe, "ok");
  });
  RecordingDispatcher dispatcher(name);
  dispatcher.requests = {"x"};
  EXPECT_EQ(0, RunClient(dispatcher)) << dispatcher.AllLogs();
  server.Join();
  ASSERT_TRUE(impersonated);
  ASSERT_TRUE(gotLevel);
  // Wine 8 ignores the quality-of-service flags of CreateFileW and always
  // grants impersonation.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
    GTEST_SKIP() << "Wine grants impersonation level " << level;
  }
  EXPECT_EQ(SecurityIdentification, level);
}

TEST(NamedPipeClient, NothingLeftToSendEndsTheClientWithoutWriting) {
  const std::string name = UniquePipeName();
  // The start value tells a handler that ran and read nothing, which leaves an empty string, from
  // one that did not run.
  std::string seen = "untouched";
  TestPipeServer server(name, [&](HANDLE pipe) { seen = ReadMessage(pipe); });
  RecordingDispatcher dispatcher(name);
  EXPECT_EQ(0, RunClient(dispatcher));
  server.Join();
  EXPECT_EQ("", seen);
  EXPECT_TRUE(dispatcher.pieces.empty());
}

// No server exists under this name, so CreateFileW fails with 2, ERROR_FILE_NOT_FOUND. That is not
// the busy error, so the client fails without waiting.
TEST(NamedPipeClient, MissingPipeFailsWithTheSystemError) {
  RecordingDispatcher dispatcher(UniquePipeName());
  dispatcher.requests = {"x"};
  EXPECT_EQ(-1, RunClient(dispatcher));
  EXPECT_EQ("Could not open pipe (" + UniquePipeName() + "). Last error: 2\n",
            dispatcher.AllLogs());
}

// With `stop` set, OpenPipe's loop does not run and PrepareConnection meets the missing handle. No
// server is needed because the pipe is not opened.
TEST(NamedPipeClient, StopBeforeOpeningIsReportedAsHandleStateFailure) {
  const std::string name = UniquePipeName();
  RecordingDispatcher dispatcher(name);
  dispatcher.stop = true;
  dispatcher.requests = {"x"};
  EXPECT_EQ(-1, RunClient(dispatcher));
  EXPECT_NE(std::string::npos,
            dispatcher.AllLogs().find("SetNamedPipeHandleState failed (" + name + ")"));
  EXPECT_EQ(0u, dispatcher.next);
}

TEST(NamedPipeClient, NamesThatCannotBeConvertedThrow) {
  // The first name has 309 characters, more than the 259 that fit beside the terminator. The
  // second holds bytes that are not valid UTF-8.
  const std::string names[] = {
      "\\\\.\\pipe\\" + std::string(300, 'n'),
      "\\\\.\\pipe\\bad\xC0\xAF",
  };
  for (const std::string& name : names) {
    RecordingDispatcher dispatcher(name);
    try {
      RunClient(dispatcher);
      // Reached if RunClient returns normally. ADD_FAILURE is not fatal, so the next name is still
      // tried.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ("failed to convert char to wchar string", error.what());
    }
    EXPECT_EQ("Unable to convert pipename (" + name + ") to wide character string.\n",
              dispatcher.AllLogs());
  }
}

// The handler returns without writing and the server disconnects, which breaks the client's read.
// The check leaves the error number open.
TEST(NamedPipeClient, ServerClosingBeforeReplyIsAReadFailure) {
  const std::string name = UniquePipeName();
  TestPipeServer server(name, [&](HANDLE pipe) { ReadMessage(pipe); });
  RecordingDispatcher dispatcher(name);
  dispatcher.requests = {"x"};
  EXPECT_EQ(-1, RunClient(dispatcher));
  server.Join();
  EXPECT_NE(std::string::npos, dispatcher.AllLogs().find("Read from pipe (" + name + ") failed"));
}

TEST(NamedPipeClient, RefusedServerGetsNothing) {
  const std::string name = UniquePipeName();
  std::string seen = "untouched";
  TestPipeServer server(name, [&](HANDLE pipe) { seen = ReadMessage(pipe); });
  RecordingDispatcher dispatcher(name);
  dispatcher.requests = {"Authorization:secret"};
  // The refusal comes before the first NextRequest, so the request neither leaves the queue nor
  // reaches the server.
  dispatcher.accept = false;
  EXPECT_EQ(-1, RunClient(dispatcher));
  server.Join();
  EXPECT_EQ("", seen);
  EXPECT_EQ(0u, dispatcher.next);
}

// A server that reads the request and answers only when the test lets it go.
struct SilentServer {
  explicit SilentServer(const std::string& name)
      : release(CreateEventW(nullptr, TRUE, FALSE, nullptr)), server(name, [this](HANDLE pipe) {
          ReadMessage(pipe);
          WaitForSingleObject(release.Get(), kTestBoundMs);
        }) {}
  ~SilentServer() {
    // Set before the join, or the join would wait until the handler's own bound of 10000 ms runs
    // out.
    SetEvent(release.Get());
    server.Join();
  }
  // Declared before the server: the event exists before the thread can use it, and it is destroyed
  // after the thread has ended.
  Util::ScopedHandle release;
  TestPipeServer server;
};

TEST(NamedPipeClient, ServerThatNeverAnswersTimesOut) {
  const std::string name = UniquePipeName();
  SilentServer silent(name);
  RecordingDispatcher dispatcher(name);
  dispatcher.requests = {"x"};
  // A bound of 0 merely polls. The one-byte write fits the pipe's buffer and finishes at once, so
  // the read is what times out, with 1460, ERROR_TIMEOUT.
  dispatcher.timeoutMs = 0;
  EXPECT_EQ(-1, RunClient(dispatcher));
  EXPECT_EQ("Read from pipe (" + name + ") failed. Last error: 1460\n", dispatcher.AllLogs());
}

TEST(NamedPipeClient, QuitEventEndsAWaitingRead) {
  const std::string name = UniquePipeName();
  SilentServer silent(name);
  // Signalled from the start, so the test needs no second thread to set it while the client waits.
  Util::ScopedHandle quit(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  RecordingDispatcher dispatcher(name);
  dispatcher.requests = {"x"};
  dispatcher.quit = quit.Get();
  EXPECT_EQ(0, RunClient(dispatcher));
  EXPECT_TRUE(dispatcher.logs.empty()) << dispatcher.AllLogs();
}

// The table in use with another busy-wait call.
PipePlatform WithBusyWait(BOOL(WINAPI* wait)(LPCWSTR, DWORD)) {
  PipePlatform platform = GetPipePlatform();
  platform.waitNamedPipe = wait;
  return platform;
}

// Plain function pointers cannot carry captures, so the replacement waits share their state with
// the tests through globals.
HANDLE g_blocker = nullptr;
DWORD g_waitedMs = 0;

// Runs inside OpenPipe after it has found the pipe busy. Closing the blocker ends the server's
// first read, and the server then disconnects and connects again. The requested time is recorded,
// but the real wait uses the test's own bound.
BOOL WINAPI FreeBlockerThenWait(LPCWSTR name, DWORD timeoutMs) {
  g_waitedMs = timeoutMs;
  // The blocking client leaves; the one instance is served again.
  CloseHandle(g_blocker);
  g_blocker = nullptr;
  return WaitNamedPipeW(name, kTestBoundMs);
}

BOOL WINAPI TimedOutWait(LPCWSTR, DWORD timeoutMs) {
  g_waitedMs = timeoutMs;
  // OpenPipe reads the last error to tell a time-out from other failures, so the replacement has
  // to set it.
  SetLastError(ERROR_SEM_TIMEOUT);
  return FALSE;
}

// Takes the server's one instance so that the client under test finds the pipe busy. A wait that
// succeeds does not guarantee the open, hence the retries. Returns null, not INVALID_HANDLE_VALUE,
// when all of them fail.
HANDLE OpenBlocker(const std::string& name) {
  const std::wstring wide = Wide(name);
  for (int i = 0; i < 100; ++i) {
    if (WaitNamedPipeW(wide.c_str(), kTestBoundMs)) {
      HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
      if (handle != INVALID_HANDLE_VALUE) return handle;
    }
  }
  return nullptr;
}

TEST(NamedPipeClient, BusyPipeIsOpenedWhenItFreesUp) {
  const std::string name = UniquePipeName();
  std::vector<std::string> seen;
  TestPipeServer server(
      name,
      [&](HANDLE pipe) {
        const std::string request = ReadMessage(pipe);
        seen.push_back(request);
        // The blocker's connection gives an empty request and has no one left to answer.
        if (!request.empty()) WriteMessage(pipe, "reply");
      },
      2);
  g_blocker = OpenBlocker(name);
  ASSERT_NE(nullptr, g_blocker);
  Util::ScopedOverride<PipePlatform> swap(GetPipePlatform(), WithBusyWait(&FreeBlockerThenWait));

  RecordingDispatcher dispatcher(name);
  dispatcher.requests = {"x"};
  EXPECT_EQ(0, RunClient(dispatcher)) << dispatcher.AllLogs();
  server.Join();
  EXPECT_EQ(20000u, g_waitedMs);
  // Two connections were served: the blocker, which wrote nothing, and then the client.
  EXPECT_EQ((std::vector<std::string>{"", "x"}), seen);
  EXPECT_EQ(std::vector<std::string>{"reply"}, dispatcher.replies);
}

TEST(NamedPipeClient, BusyPipeThatStaysBusyTimesOut) {
  const std::string name = UniquePipeName();
  TestPipeServer server(name, [&](HANDLE pipe) { ReadMessage(pipe); });
  Util::ScopedHandle blocker(OpenBlocker(name));
  ASSERT_TRUE(blocker.IsValid());
  Util::ScopedOverride<PipePlatform> swap(GetPipePlatform(), WithBusyWait(&TimedOutWait));

  RecordingDispatcher dispatcher(name);
  dispatcher.requests = {"x"};
  EXPECT_EQ(-1, RunClient(dispatcher));
  EXPECT_EQ("Could not open pipe (" + name + "): 20 second wait timed out.\n",
            dispatcher.AllLogs());
  // Closed before the join, because the handler is still reading from the blocker and would
  // otherwise hold on until its bound.
  blocker.Reset();
  server.Join();
}

}  // namespace
}  // namespace NamedPipe
}  // namespace Korvath
