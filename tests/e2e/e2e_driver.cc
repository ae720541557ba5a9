// Drives one whole-program run as a user would: starts the setup, follows
// it and the copies it restarts, and works through a list of steps against
// its window, synchronised on the lines of its log.
//
//   e2e_driver.exe <log folder> <program> [arguments...] -- [steps...]
//
// Steps:
//   wait-log:<text>      until the log files in <log folder> hold one more
//                        <text> than the waits for it so far have taken
//   click:<x>,<y>        a left click at client coordinates of the window
//   click-until:<x>,<y>:<text>
//                        clicks there every 100 ms until the log holds one
//                        more <text> (a widget may be enabled a tick late)
//   key:enter            the Enter key
//   close                asks the window to close (Alt+F4)
//   folder:<path>        answers the folder picker with <path>
//   mark:<name>          writes <log folder>\..\<name>.mark with the window's
//                        screen rectangle ("x y width height"), then waits for
//                        <name>.done beside it (the host takes a screenshot)
//   pause:<ms>           lets the screen move on before a screenshot; never
//                        used to wait for a result
// Every wait is bounded (60 s). Afterwards it waits (bounded) until every
// setup process has ended and prints "exit <code> cpu <ms>" for each (user
// and kernel time), after "started <ms>", the UTC time of the first start in
// milliseconds since 1970.
//
// Exit code: 0 when every step was done and every setup process ended with
// 0; the first non-zero setup exit code otherwise; 90 + step index when a
// step could not be done, 80 when a setup process did not end.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/process/launch.h"
#include "core/system/text.h"
#include "core/base/win32.h"
#include <tlhelp32.h>

namespace {

constexpr wchar_t kClassName[] = L"Korvath Bootstrapper";
constexpr DWORD kPollMs = 50;
constexpr DWORD kStepBoundMs = 60000;
constexpr DWORD kEndBoundMs = 90000;
constexpr DWORD kClickEveryMs = 100;

uint64_t FileTimeMs(const FILETIME& time) {
  return ((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 10000;
}

std::wstring g_logFolder;

bool IsSetupImage(const wchar_t* name) {
  return _wcsicmp(name, L"Voidmarch-Setup.exe") == 0 ||
         _wcsicmp(name, L"Voidmarch Launcher.exe") == 0 ||
         _wcsicmp(name, L"Voidmarch Launcher Setup.exe") == 0;
}

// Every setup process seen, by id; the handle keeps its exit code.
std::map<DWORD, HANDLE> g_setups;

void TrackSetups() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry = {sizeof entry};
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (!IsSetupImage(entry.szExeFile) || g_setups.count(entry.th32ProcessID)) continue;
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID);
    if (process) g_setups[entry.th32ProcessID] = process;
  }
  CloseHandle(snapshot);
}

bool IsSetupWindow(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return g_setups.count(pid) != 0;
}

HWND FindSetupWindow() {
  TrackSetups();
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, kClassName, nullptr)) != nullptr)
    if (IsWindowVisible(window) && IsSetupWindow(window)) return window;
  return nullptr;
}

template <typename Probe>
bool WaitFor(Probe probe) {
  for (DWORD waited = 0; waited < kStepBoundMs; waited += kPollMs) {
    TrackSetups();
    if (probe()) return true;
    Sleep(kPollMs);
  }
  return false;
}

std::string ReadFileText(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

size_t CountInLogs(const std::string& needle) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((g_logFolder + L"\\*.log").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  size_t count = 0;
  do {
    const std::string text = ReadFileText(g_logFolder + L"\\" + found.cFileName);
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      ++count;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

// Occurrences of each text that earlier waits have taken.
std::map<std::string, size_t> g_taken;

// True once the logs hold an occurrence of `needle` not yet taken; takes it.
bool TakeFromLog(const std::string& needle) {
  if (CountInLogs(needle) <= g_taken[needle]) return false;
  ++g_taken[needle];
  return true;
}

bool Click(int x, int y) {
  HWND window = nullptr;
  if (!WaitFor([&] { return (window = FindSetupWindow()) != nullptr; })) return false;
  // Posted, not sent: a click may open a modal dialog, which a sent
  // message would wait for.
  const LPARAM point = MAKELPARAM(x, y);
  PostMessageW(window, WM_MOUSEMOVE, 0, point);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, point);
  PostMessageW(window, WM_LBUTTONUP, 0, point);
  return true;
}

// The folder picker of the setup: Wine's item dialog or the shell's
// folder browser, both dialogs of the setup's process.
HWND FindDialog() {
  HWND dialog = nullptr;
  while ((dialog = FindWindowExW(nullptr, dialog, L"#32770", nullptr)) != nullptr)
    if (IsWindowVisible(dialog) && IsSetupWindow(dialog)) return dialog;
  return nullptr;
}

BOOL CALLBACK FindEdit(HWND child, LPARAM result) {
  wchar_t name[32] = {};
  GetClassNameW(child, name, 32);
  if (_wcsicmp(name, L"Edit") == 0 && IsWindowVisible(child)) {
    *reinterpret_cast<HWND*>(result) = child;
    return FALSE;
  }
  return TRUE;
}

bool ChooseFolder(const std::string& path) {
  HWND dialog = nullptr;
  if (!WaitFor([&] { return (dialog = FindDialog()) != nullptr; })) return false;
  HWND edit = nullptr;
  if (!WaitFor([&] {
        EnumChildWindows(dialog, FindEdit, reinterpret_cast<LPARAM>(&edit));
        return edit != nullptr;
      }))
    return false;
  std::wstring wide;
  Korvath::System::ToUtf16(path, &wide);
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  return WaitFor([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); });
}

bool Mark(const std::string& name) {
  HWND window = nullptr;
  if (!WaitFor([&] { return (window = FindSetupWindow()) != nullptr; })) return false;
  RECT rect = {};
  GetWindowRect(window, &rect);
  char text[64];
  const int length = snprintf(text, sizeof text, "%ld %ld %ld %ld", rect.left, rect.top,
                              rect.right - rect.left, rect.bottom - rect.top);
  std::wstring wide;
  Korvath::System::ToUtf16(name, &wide);
  const std::wstring base = g_logFolder + L"\\..\\" + wide;
  const std::wstring temporary = base + L".tmp";
  HANDLE file =
      CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
  if (!MoveFileW(temporary.c_str(), (base + L".mark").c_str())) return false;
  return WaitFor(
      [&] { return GetFileAttributesW((base + L".done").c_str()) != INVALID_FILE_ATTRIBUTES; });
}

bool RunStep(const std::string& step) {
  const size_t colon = step.find(':');
  const std::string verb = step.substr(0, colon);
  const std::string value = colon == std::string::npos ? std::string() : step.substr(colon + 1);
  if (verb == "wait-log") return WaitFor([&] { return TakeFromLog(value); });
  if (verb == "click") {
    int x = 0, y = 0;
    if (sscanf(value.c_str(), "%d,%d", &x, &y) != 2) return false;
    return Click(x, y);
  }
  if (verb == "click-until") {
    int x = 0, y = 0, used = 0;
    if (sscanf(value.c_str(), "%d,%d:%n", &x, &y, &used) != 2 || used == 0) return false;
    const std::string text = value.substr(used);
    DWORD sinceClick = kClickEveryMs;
    return WaitFor([&] {
      if (TakeFromLog(text)) return true;
      if ((sinceClick += kPollMs) >= kClickEveryMs) {
        sinceClick = 0;
        Click(x, y);
      }
      return false;
    });
  }
  if (verb == "key" && value == "enter") {
    HWND window = nullptr;
    if (!WaitFor([&] { return (window = FindSetupWindow()) != nullptr; })) return false;
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
    return true;
  }
  if (verb == "close") {
    HWND window = nullptr;
    if (!WaitFor([&] { return (window = FindSetupWindow()) != nullptr; })) return false;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return true;
  }
  if (verb == "folder") return ChooseFolder(value);
  if (verb == "mark") return Mark(value);
  if (verb == "pause") {
    Sleep(static_cast<DWORD>(atoi(value.c_str())));
    return true;
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 5;
  g_logFolder = argv[1];
  std::vector<std::string> arguments;
  std::vector<std::string> steps;
  bool inSteps = false;
  for (int i = 2; i < argc; ++i) {
    const std::string text = Korvath::System::ToUtf8(argv[i]);
    if (!inSteps && text == "--") {
      inSteps = true;
      continue;
    }
    (inSteps ? steps : arguments).push_back(text);
  }
  std::wstring commandLine;
  if (!Korvath::System::ToUtf16(Korvath::Process::QuoteArguments(arguments), &commandLine))
    return 5;
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process = {};
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // 1601 to 1970 in milliseconds.
  const uint64_t startedMs = FileTimeMs(now) - 11644473600000ull;
  if (!CreateProcessW(argv[2], &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return 5;
  CloseHandle(process.hThread);
  g_setups[process.dwProcessId] = process.hProcess;

  int result = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    fprintf(stderr, "step %u: %s\n", static_cast<unsigned>(i), steps[i].c_str());
    if (!RunStep(steps[i])) {
      fprintf(stderr, "step %u failed: %s\n", static_cast<unsigned>(i), steps[i].c_str());
      result = 90 + static_cast<int>(i);
      break;
    }
  }

  // Every setup process, including copies started late, must end.
  bool ended = false;
  for (DWORD waited = 0; !ended && waited < kEndBoundMs; waited += kPollMs) {
    TrackSetups();
    ended = true;
    for (const auto& setup : g_setups)
      if (WaitForSingleObject(setup.second, 0) != WAIT_OBJECT_0) ended = false;
    if (!ended) Sleep(kPollMs);
  }
  if (!ended) {
    fprintf(stderr, "a setup process did not end\n");
    for (const auto& setup : g_setups) TerminateProcess(setup.second, 1);
    return 80;
  }
  fprintf(stdout, "started %llu\n", static_cast<unsigned long long>(startedMs));
  for (const auto& setup : g_setups) {
    DWORD code = 1;
    GetExitCodeProcess(setup.second, &code);
    FILETIME created, exited, kernel, user;
    uint64_t cpuMs = 0;
    if (GetProcessTimes(setup.second, &created, &exited, &kernel, &user))
      cpuMs = FileTimeMs(kernel) + FileTimeMs(user);
    fprintf(stdout, "exit %lu cpu %llu\n", static_cast<unsigned long>(code),
            static_cast<unsigned long long>(cpuMs));
    if (result == 0 && code != 0) result = static_cast<int>(code);
  }
  fflush(stdout);
  return result;
}
