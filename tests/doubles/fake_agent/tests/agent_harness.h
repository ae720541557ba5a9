// Test-side tools for the fake agent: a running copy of Agent.exe in a
// folder of its own, and raw HTTP and named-pipe clients written here, apart
// from any client library.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "contrib/cajun/json/elements.h"
#include "core/base/win32.h"
#include "tests/support/temp_folder.h"

namespace FakeAgentTest {

// Starts Winsock once for the test program.
void EnsureWinsock();
// The folder of the running test program, where the build puts Agent.exe.
std::wstring TestProgramFolder();
// The SID text of this process's user, read from its token here.
std::string OwnUserSid();
// Whether a process with image name `image` and id `pid` exists (toolhelp).
bool ProcessListed(const wchar_t* image, DWORD pid);

// Whether the system lists a TCP listener on `port`, and the id of the
// process it names as the owner (Wine 8 names none: 0).
bool FindListener(int port, DWORD* owner);

class RunningAgent {
 public:
  RunningAgent() = default;
  ~RunningAgent();
  RunningAgent(const RunningAgent&) = delete;
  RunningAgent& operator=(const RunningAgent&) = delete;

  // Copies the signed Agent.exe into a fresh folder, writes `scenario` (when
  // not empty) beside it as Agent.scenario.json and starts it with `args`.
  bool Start(const std::string& scenario = "", const std::vector<std::wstring>& args = {});
  // Starts the same copy again, in the same folder, once the last run ended.
  bool Restart(const std::vector<std::wstring>& args = {});
  // Waits (at most 30 s) until Agent.dat names a port or the process ended.
  // The port, or 0.
  int WaitForPort();
  // The exit code once the process ended within `timeoutMs`, else -1.
  int WaitForExit(DWORD timeoutMs = 30000);

  DWORD Pid() const { return pid_; }
  const std::wstring& Folder() const { return folder_.Wide(); }
  std::wstring ExePath() const { return folder_.Wide() + L"\\Agent.exe"; }
  std::wstring FileBeside(const wchar_t* name) const { return folder_.Wide() + L"\\" + name; }
  // Every line of the record file, parsed; a line that is not JSON fails the test.
  std::vector<json::Object> Record() const;

 private:
  bool Launch(const std::vector<std::wstring>& args);

  TestSupport::TempFolder folder_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

struct HttpReply {
  int status = 0;  // 0 when the connection closed without a status line
  std::string head;
  std::string body;
};

// "METHOD path HTTP/1.1" with the headers in order, a Content-Length when a
// body is given, and the body.
std::string HttpRequestText(const std::string& method, const std::string& path,
                            const std::vector<std::string>& headers, const std::string& body = "");
// Sends the text to 127.0.0.1:`port` and reads until the server closes.
HttpReply RawHttp(int port, const std::string& text);
HttpReply RawHttpGet(int port, const std::string& path,
                     const std::vector<std::string>& headers = {});

// One message to the pipe and the one reply message, read in pieces of at
// most 16384 bytes, with identification-level impersonation only. False
// (with `error` the last Win32 error) when the pipe cannot be opened or the
// exchange fails. `serverPid` receives the server's process id as the system
// tells it.
bool RawPipe(const std::wstring& name, const std::string& message, std::string& reply,
             DWORD* error = nullptr, int* pieces = nullptr, DWORD* serverPid = nullptr);

// Text of a file; "" when it cannot be read.
std::string ReadFileText(const std::wstring& path);
bool WriteFileText(const std::wstring& path, const std::string& text);

// The object parsed from `text`; a parse failure fails the test.
json::Object ParseJson(const std::string& text);
std::string StringMember(const json::Object& object, const char* name);

}  // namespace FakeAgentTest
