// Agent.exe, the test double of the maker's update agent: serves the agent's
// HTTP and named-pipe protocol from a scenario, records every request, and
// writes its port to Agent.dat beside itself.
//
// Exit codes: 0 after a normal end (stop file, DELETE /agent when the
// scenario asks, idle time-out) and when its port is taken; 2 for a bad
// command line or scenario; 3 when it cannot serve (or stays dead); 4 when
// it died on the scenario's "exit" reply.
#include <string>
#include <vector>

#include "core/security/user_sid.h"
#include "core/system/text.h"
#include "core/base/win32.h"
#include "core/util/scoped_handle.h"
#include "fake_agent_version.h"
#include "tests/doubles/fake_agent/agent_options.h"
#include "tests/doubles/fake_agent/dispatcher.h"
#include "tests/doubles/fake_agent/http_server.h"
#include "tests/doubles/fake_agent/identity_source.h"
#include "tests/doubles/fake_agent/pipe_frame.h"
#include "tests/doubles/fake_agent/pipe_server.h"

#include <shellapi.h>

namespace {

using namespace FakeAgent;

// Instances per pipe name; with the two names used below this makes six pipes.
constexpr int kPipeInstances = 3;
// The longest single wait of the main loop, so that the stop file and the idle time are looked at
// even when no event arrives.
constexpr DWORD kLoopWakeMs = 250;

// GetModuleFileNameW returns the full buffer size when the path was cut off, so a truncated path
// gives "" just as a failure does.
std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  path.resize(n < path.size() ? n : 0);
  return path;
}

// "C:/A/Agent.exe" gives "C:/A"; a bare file name gives ".", the current folder.
std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// The path with its extension replaced (after the last '.' of the file name).
std::wstring WithExtension(const std::wstring& path, const wchar_t* extension) {
  // A dot before the last slash belongs to a folder: "C:/v1.2/Agent" gets the extension appended,
  // while "C:/v1.2/Agent.exe" with ".dat" becomes "C:/v1.2/Agent.dat".
  size_t slash = path.find_last_of(L"\\/");
  size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
    return path + extension;
  return path.substr(0, dot) + extension;
}

// Unset, empty and too long all come back as "". For a value that does not fit, the call returns
// the size it needs, which the upper bound rejects.
std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD n = GetEnvironmentVariableW(name, buffer, sizeof buffer / sizeof buffer[0]);
  return n > 0 && n < sizeof buffer / sizeof buffer[0] ? std::wstring(buffer, n) : std::wstring();
}

bool FileExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A successful read of 0 bytes marks the end of the file. When a read fails midway, `out` keeps
// the part read so far, so callers must look at the result first.
bool ReadWholeFile(const std::wstring& path, std::string& out) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  out.clear();
  char chunk[16384];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != FALSE) && got > 0)
    out.append(chunk, got);
  CloseHandle(file);
  return ok;
}

// Written beside and moved into place, so that a reader never sees half a port.
bool WritePortFile(const std::wstring& path, int port) {
  // In the same folder as the target, so the move is a rename within one volume.
  const std::wstring temporary = path + L".tmp";
  const std::string text = std::to_string(port) + "\n";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // Closed before the move, because the handle was opened without sharing and would block the
  // rename.
  CloseHandle(file);
  if (!ok || written != text.size()) return false;
  return MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

// Appends the closing record and passes `code` through, so that callers can write `return
// Exit(...)`. It does not end the process itself.
int Exit(RecordLog& record, const char* reason, int code, const std::string& detail = "") {
  JsonLine line;
  line.String("event", "exit").String("time", UtcTimeText()).String("reason", reason);
  if (!detail.empty()) line.String("detail", detail);
  line.Integer("code", code);
  record.Append(line);
  return code;
}

// Runs the fake from start to end and returns the exit code. The order matters: the record opens
// first so that later failures can be logged, the port is bound before the pipe names are built
// from it, and the port file comes after both servers are up.
int Run() {
  const std::wstring self = OwnPath();
  const std::wstring folder = FolderOf(self);

  std::vector<std::wstring> args;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // Skips argv[0], the program's own name.
  for (int i = 1; argv && i < argc; ++i) args.push_back(argv[i]);
  std::vector<std::string> argsUtf8;
  for (const auto& a : args) argsUtf8.push_back(Korvath::System::ToUtf8(a));
  if (argv) LocalFree(argv);

  Options options;
  std::string error;
  // A parse failure is held back until the record is open, so that a bad command line is logged
  // too.
  bool optionsOk = ParseOptions(args, options, error);

  std::wstring recordPath = options.recordPath;
  // The option wins over the environment variable, and that over the default beside the
  // executable.
  if (recordPath.empty()) recordPath = Environment(L"VOIDMARCH_FAKE_AGENT_RECORD");
  if (recordPath.empty()) recordPath = WithExtension(self, L".record.jsonl");
  RecordLog record(recordPath);
  record.Append(JsonLine()
                    .String("event", "start")
                    .String("time", UtcTimeText())
                    .Integer("pid", GetCurrentProcessId())
                    .String("command_line", Korvath::System::ToUtf8(GetCommandLineW()))
                    .Strings("args", argsUtf8));
  if (!optionsOk) return Exit(record, "bad command line", 2, error);

  std::wstring scenarioPath = options.scenarioPath;
  if (scenarioPath.empty()) scenarioPath = Environment(L"VOIDMARCH_FAKE_AGENT_SCENARIO");
  // The default scenario is used if it exists, and its absence is no error. A path named by option
  // or environment must be readable, or the run ends with code 2.
  if (scenarioPath.empty() && FileExists(WithExtension(self, L".scenario.json")))
    scenarioPath = WithExtension(self, L".scenario.json");
  std::string scenarioText;
  if (!scenarioPath.empty() && !ReadWholeFile(scenarioPath, scenarioText))
    return Exit(record, "bad scenario", 2, "cannot read " + Korvath::System::ToUtf8(scenarioPath));
  Scenario scenario;
  if (!ParseScenario(scenarioText, scenario, error)) return Exit(record, "bad scenario", 2, error);
  // An agent that died for good: it never serves again.
  const std::wstring deathMark = WithExtension(self, L".dead");
  if (scenario.stayDead && FileExists(deathMark)) return Exit(record, "stays dead", 3);

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Exit(record, "no sockets", 3);
  // Manual-reset and initially unset: once set it stays set, so it releases every thread that
  // waits on it, now or later.
  Korvath::Util::ScopedHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));

  Identity identity;
  identity.pid = GetCurrentProcessId();
  identity.userId = scenario.userId ? *scenario.userId : Korvath::Win32::GetCurrentUserSid();
  identity.authorization =
      scenario.authorization ? *scenario.authorization : NewAuthorizationToken();
  identity.version = scenario.version ? *scenario.version : FAKE_AGENT_VERSION;
  identity.session = options.session;

  // The command line overrides the scenario; with neither, port 0 lets the system choose and
  // http.Port() supplies the number used from then on.
  const int port = options.port ? *options.port : scenario.port ? *scenario.port : 0;
  Dispatcher dispatcher(scenario, identity, &record);
  dispatcher.SetDeathMark(deathMark);
  HttpServer http(dispatcher, stop.Get(), scenario.stallLimitMs);
  PipeServer pipes(dispatcher, stop.Get(), scenario.stallLimitMs);
  // Whatever ends the run below, the servers' threads end first.
  struct StopFirst {
    HANDLE stop;
    // Locals are destroyed in reverse order, so this runs before the HttpServer destructor, whose
    // Stop needs the event set for the accept thread to finish.
    ~StopFirst() { SetEvent(stop); }
  } stopFirst{stop.Get()};

  switch (http.Listen(static_cast<uint16_t>(port))) {
    case HttpServer::ListenResult::kListening:
      break;
    case HttpServer::ListenResult::kPortTaken:
      return Exit(record, "port taken", 0, std::to_string(port));
    case HttpServer::ListenResult::kFailed:
      return Exit(record, "cannot listen", 3, std::to_string(WSAGetLastError()));
  }
  identity.port = http.Port();
  // The dispatcher was built before the port was known; it learns it here, before either server
  // starts a thread.
  dispatcher.SetPort(identity.port);

  // An option can base the pipe names on another path than that of this executable.
  const std::wstring pipeBase = options.pipePath.empty() ? self : options.pipePath;
  const std::vector<std::wstring> pipeNames = {PipeName(pipeBase, identity.port),
                                               PortlessPipeName(pipeBase)};
  if (!pipes.Start(pipeNames, kPipeInstances)) {
    SetEvent(stop.Get());
    return Exit(record, "cannot create pipes", 3, std::to_string(GetLastError()));
  }
  // Started after the pipes exist, so a failure to create them ends the run before an HTTP
  // connection is accepted.
  http.Start();

  // A stop file left by an earlier run must not end this one.
  const std::wstring stopFile = WithExtension(self, L".stop");
  // Deleted before the port file is written: a test that waits for the port and then creates a
  // stop file cannot lose it here.
  DeleteFileW(stopFile.c_str());

  const std::wstring portFile = WithExtension(self, L".dat");
  if (!WritePortFile(portFile, identity.port)) {
    SetEvent(stop.Get());
    http.Stop();
    pipes.Join();
    return Exit(record, "cannot write the port file", 3);
  }
  std::vector<std::string> pipeNamesUtf8;
  for (const auto& n : pipeNames) pipeNamesUtf8.push_back(Korvath::System::ToUtf8(n));
  record.Append(JsonLine()
                    .String("event", "listening")
                    .String("time", UtcTimeText())
                    .Integer("port", identity.port)
                    .Strings("pipes", pipeNamesUtf8)
                    .String("user_id", identity.userId)
                    .String("version", identity.version));

  // Watches this folder without its subfolders, for files being created, deleted or renamed.
  Korvath::Util::ScopedHandle change(
      FindFirstChangeNotificationW(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME));
  const char* reason = "stopped";
  for (;;) {
    HANDLE waits[2] = {stop.Get(), change.Get()};
    // Without a valid notification handle the loop still works, polling every kLoopWakeMs.
    DWORD count = change.IsValid() ? 2 : 1;
    DWORD woke = WaitForMultipleObjects(count, waits, FALSE, kLoopWakeMs);
    // When both handles are signalled the lower index is reported, so a set stop event wins over a
    // folder change.
    if (woke == WAIT_OBJECT_0) {
      reason = "DELETE /agent";
      break;
    }
    // Re-armed before the stop file is looked for, so that a file created just after the check
    // wakes the next wait.
    if (woke == WAIT_OBJECT_0 + 1) FindNextChangeNotification(change.Get());
    if (FileExists(stopFile)) {
      reason = "stop file";
      break;
    }
    // 0 turns the limit off. A limit of 5000 ms is noticed at the first wake after it passes,
    // normally within 250 ms.
    if (scenario.idleTimeoutMs != 0 &&
        GetTickCount64() - dispatcher.LastActivityMs() >= scenario.idleTimeoutMs) {
      reason = "idle time-out";
      break;
    }
  }
  // Must come before Stop and Join, which wait for threads that run until this event is set. The
  // exit record is written after both waits.
  SetEvent(stop.Get());
  http.Stop();
  pipes.Join();
  return Exit(record, reason, 0);
}

}  // namespace

// The parameters are ignored; Run reads the command line itself.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) { return Run(); }
