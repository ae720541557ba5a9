/*
 * Runs a private copy of Agent.exe for a test and talks to it over plain sockets and pipes. Start
 * copies the program and writes the scenario before launching, WaitForPort then learns the port
 * from a file the agent leaves in its folder, and the raw clients use that port. What the agent
 * saw is read back from its record file, one JSON object a line. The process handle ties the steps
 * together: waiting, restarting and the destructor all depend on it. Most helpers report failure
 * through their return value and leave the assertion to the test, while ParseJson records a test
 * failure itself.
 */
#include "tests/doubles/fake_agent/tests/agent_harness.h"

#include <gtest/gtest.h>

#include "contrib/cajun/json/getters.h"
#include "contrib/cajun/json/reader.h"
#include "core/process/launch.h"
#include "core/system/text.h"

#include <winsock2.h>

#include <iphlpapi.h>

#include <sddl.h>
#include <tlhelp32.h>

namespace FakeAgentTest {

// The static initialiser runs once, also with several threads. A failed start is not reported
// here; socket calls fail later instead.
void EnsureWinsock() {
  static bool started = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }();
  (void)started;
}

std::wstring TestProgramFolder() {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  std::wstring p(path, n);
  // Cuts at the last separator and drops it: "C:\t\x.exe" gives "C:\t", so callers add their own
  // backslash.
  return p.substr(0, p.find_last_of(L"\\/"));
}

std::string OwnUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  // TokenUser writes the structure and the SID it points to into this one buffer. A SID takes at
  // most 68 bytes, so 512 is ample.
  char buffer[512];
  DWORD size = 0;
  std::string out;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    char* text = nullptr;
    if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
      out = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return out;
}

// Both id and image name must match, because Windows reuses process ids. The name comparison
// ignores case.
bool ProcessListed(const wchar_t* image, DWORD pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok && !found;
       ok = Process32NextW(snapshot, &entry))
    found = entry.th32ProcessID == pid && _wcsicmp(entry.szExeFile, image) == 0;
  CloseHandle(snapshot);
  return found;
}

// Looks at IPv4 listeners only. `owner` is written only when a listener is found.
bool FindListener(int port, DWORD* owner) {
  ULONG size = 0;
  GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  // The first call only asks for the size. The extra 4096 bytes leave room for listeners that
  // appear before the second call.
  std::vector<char> buffer(size + 4096);
  size = static_cast<ULONG>(buffer.size());
  if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) !=
      NO_ERROR)
    return false;
  const MIB_TCPTABLE_OWNER_PID* table =
      reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    // The port is stored in network byte order: 80 appears as 0x5000, and ntohs turns it back into
    // 80.
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port) {
      *owner = row.dwOwningPid;
      return true;
    }
  }
  return false;
}

// The body runs before folder_ is destroyed. The process must be gone by then, since Windows does
// not delete a running program's file.
RunningAgent::~RunningAgent() {
  if (!process_) return;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
  }
  CloseHandle(process_);
}

bool RunningAgent::Start(const std::string& scenario, const std::vector<std::wstring>& args) {
  const std::wstring source = TestProgramFolder() + L"\\Agent.exe";
  // TRUE makes the copy fail if the file exists, so a second Start on the same object returns
  // false; Restart is the way to run again.
  if (!CopyFileW(source.c_str(), ExePath().c_str(), TRUE)) return false;
  if (!scenario.empty() && !WriteFileText(FileBeside(L"Agent.scenario.json"), scenario))
    return false;
  return Launch(args);
}

bool RunningAgent::Restart(const std::vector<std::wstring>& args) {
  if (process_) {
    // Refuses while the old process still runs, so one object never has two agents in the same
    // folder.
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(process_);
    // Cleared so that the destructor does not close the handle a second time if Launch fails.
    process_ = nullptr;
  }
  return Launch(args);
}

bool RunningAgent::Launch(const std::vector<std::wstring>& args) {
  std::vector<std::string> all = {Korvath::System::ToUtf8(ExePath())};
  for (const auto& a : args) all.push_back(Korvath::System::ToUtf8(a));
  std::wstring command;
  if (!Korvath::System::ToUtf16(Korvath::Process::QuoteArguments(all), &command)) return false;
  // CreateProcessW may write into its command line, so it gets a mutable, zero-terminated copy.
  std::vector<wchar_t> buffer(command.begin(), command.end());
  buffer.push_back(0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(ExePath().c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      Folder().c_str(), &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  // Keeping the handle open allows the exit code to be read after the end, and stops the system
  // from reusing the id meanwhile.
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  return true;
}

int RunningAgent::WaitForPort() {
  const std::wstring portFile = FileBeside(L"Agent.dat");
  // Registered before the first read, so a file created between the read and the wait still wakes
  // the loop.
  HANDLE change =
      FindFirstChangeNotificationW(Folder().c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  const ULONGLONG deadline = GetTickCount64() + 30000;
  int port = 0;
  for (;;) {
    std::string text = ReadFileText(portFile);
    // The newline marks a complete number: with "49152\n" half written as "49", the loop keeps
    // waiting instead of returning 49.
    if (!text.empty() && text.back() == '\n') {
      port = atoi(text.c_str());
      break;
    }
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    // The process comes first because the lowest signalled index is reported: its end wins over a
    // folder change. Without a change handle, only the process is waited on and the timeout drives
    // the reading.
    HANDLE waits[2] = {process_, change};
    DWORD count = change != INVALID_HANDLE_VALUE ? 2 : 1;
    // The wake-up bounds a missed change notification, it times nothing.
    DWORD woke = WaitForMultipleObjects(count, waits, FALSE, 100);
    if (woke == WAIT_OBJECT_0) break;
    // Re-arms the notification; otherwise the handle would not report the next change.
    if (woke == WAIT_OBJECT_0 + 1) FindNextChangeNotification(change);
  }
  if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
  return port;
}

int RunningAgent::WaitForExit(DWORD timeoutMs) {
  // -1 covers both a process that was never started and one still running at the timeout.
  if (!process_ || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

std::vector<json::Object> RunningAgent::Record() const {
  std::vector<json::Object> lines;
  const std::string text = ReadFileText(FileBeside(L"Agent.record.jsonl"));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Accepts a last line without a newline. For "a\n\nb" the loop yields "a", skips the empty
    // line and yields "b".
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(ParseJson(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// Adds no headers besides Content-Length. Callers must pass others, such as Host or Connection,
// themselves.
std::string HttpRequestText(const std::string& method, const std::string& path,
                            const std::vector<std::string>& headers, const std::string& body) {
  std::string text = method + " " + path + " HTTP/1.1\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  return text;
}

HttpReply RawHttp(int port, const std::string& text) {
  EnsureWinsock();
  HttpReply reply;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return reply;
  // Limits each recv, not the whole exchange, so a silent server cannot hang the test.
  DWORD timeout = 30000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  std::string data;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(s, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size())) {
    char chunk[8192];
    int n;
    while ((n = recv(s, chunk, sizeof chunk, 0)) > 0) data.append(chunk, static_cast<size_t>(n));
  }
  closesocket(s);
  size_t headEnd = data.find("\r\n\r\n");
  // The prefix is nine characters long, so the status digits start at offset 9: "HTTP/1.1 404 Not
  // Found" gives 404. Anything else returns the default reply with status 0.
  if (data.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) return reply;
  reply.status = atoi(data.c_str() + 9);
  reply.head = data.substr(0, headEnd);
  // Skips the four bytes of the blank line. The body is kept as received, with no decoding of
  // chunked transfers.
  reply.body = data.substr(headEnd + 4);
  return reply;
}

HttpReply RawHttpGet(int port, const std::string& path, const std::vector<std::string>& headers) {
  return RawHttp(port, HttpRequestText("GET", path, headers));
}

bool RawPipe(const std::wstring& name, const std::string& message, std::string& reply, DWORD* error,
             int* pieces, DWORD* serverPid) {
  reply.clear();
  if (pieces) *pieces = 0;
  HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  // When all pipe instances are busy, waits up to 20 s for one and tries to open it just once
  // more.
  if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY &&
      WaitNamedPipeW(name.c_str(), 20000))
    pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return false;
  }
  if (serverPid && !GetNamedPipeServerProcessId(pipe, serverPid)) *serverPid = 0;
  // In message mode a read succeeds only when the message is complete. A 40000-byte reply takes
  // three reads, of 16384, 16384 and 7232 bytes, the first two ending in ERROR_MORE_DATA.
  DWORD mode = PIPE_READMODE_MESSAGE;
  bool ok = SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) != FALSE;
  DWORD written = 0;
  ok = ok &&
       WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) &&
       written == message.size();
  while (ok) {
    char chunk[16384];
    DWORD got = 0;
    BOOL done = ReadFile(pipe, chunk, sizeof chunk, &got, nullptr);
    // Fetched right after the read, before another call can replace the thread's last error.
    DWORD last = done ? 0 : GetLastError();
    reply.append(chunk, got);
    if (pieces) ++*pieces;
    if (done) break;
    if (last != ERROR_MORE_DATA) ok = false;
  }
  if (!ok && error) *error = GetLastError();
  CloseHandle(pipe);
  return ok;
}

std::string ReadFileText(const std::wstring& path) {
  // Full sharing lets the file be read while the agent still has it open for writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string out;
  char chunk[16384];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) out.append(chunk, got);
  CloseHandle(file);
  return out;
}

// Replaces existing content, and counts a partial write as failure.
bool WriteFileText(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

json::Object ParseJson(const std::string& text) {
  json::Object object;
  try {
    json::Reader::Read(text, object);
  } catch (const json::Exception& e) {
    // Records a failure without leaving the function, as ASSERT macros cannot be used where a
    // value is returned. The object is then cleared so that no half-parsed members reach the
    // caller.
    ADD_FAILURE() << "not JSON (" << e.what() << "): " << text;
    object.Clear();
  }
  return object;
}

// Does not report whether the member was found; callers compare the value itself.
std::string StringMember(const json::Object& object, const char* name) {
  std::string value;
  json::TryGetString(object, name, value);
  return value;
}

}  // namespace FakeAgentTest
