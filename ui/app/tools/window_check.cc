// Runs the program as a user would meet it: starts it with the given
// arguments, waits (bounded) until a window of the program's class is shown
// by it or by the copy it restarts, asks every such window to close as
// Alt+F4 would, and waits (bounded) until none has been left for 3 s.
//
//   window_check.exe <program> [arguments...]
//
// Exit code 0 when a window was shown and closed and the started process
// ended with 0; 2 when no window appeared, 3 when it did not close, 4 for a
// non-zero exit of the started process, 5 when it could not be started.
#include <cstdio>
#include <string>
#include <vector>

#include "core/system/launch.h"
#include "core/system/text.h"
#include "core/system/win32.h"
#include <tlhelp32.h>

namespace {

constexpr wchar_t kClassName[] = L"Korvath Bootstrapper";
constexpr DWORD kPollMs = 50;
constexpr DWORD kBoundMs = 30000;

DWORD g_root = 0;

// Whether the window belongs to the started process or one it started
// (other programs, such as tests running beside this one, use the class too).
bool OwnedByRun(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return pid == g_root;
  for (int depth = 0; depth < 4 && pid != 0; ++depth) {
    if (pid == g_root) break;
    PROCESSENTRY32W entry = {sizeof entry};
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
      if (entry.th32ProcessID == pid) parent = entry.th32ParentProcessID;
    pid = parent;
  }
  CloseHandle(snapshot);
  return pid == g_root;
}

HWND FindShownWindow() {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, kClassName, nullptr)) != nullptr)
    if (IsWindowVisible(window) && OwnedByRun(window)) return window;
  return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 5;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(Korvath::System::ToUtf8(argv[i]));
  std::wstring commandLine;
  if (!Korvath::System::ToUtf16(Korvath::Process::QuoteArguments(arguments), &commandLine)) return 5;
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[1], &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return 5;
  CloseHandle(process.hThread);
  g_root = process.dwProcessId;

  HWND window = nullptr;
  for (DWORD waited = 0; !window && waited < kBoundMs; waited += kPollMs) {
    window = FindShownWindow();
    if (!window) Sleep(kPollMs);
  }
  if (!window) {
    fprintf(stderr, "no window was shown\n");
    TerminateProcess(process.hProcess, 1);
    return 2;
  }
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  fwprintf(stderr, L"window shown: %ls\n", title);
  // The program may restart itself: the window of each copy is asked to
  // close until none has been left for a while.
  constexpr DWORD kQuietMs = 3000;
  bool closed = false;
  DWORD quiet = 0;
  for (DWORD waited = 0; !closed && waited < kBoundMs; waited += kPollMs) {
    HWND open = nullptr;
    bool any = false;
    while ((open = FindWindowExW(nullptr, open, kClassName, nullptr)) != nullptr) {
      if (!OwnedByRun(open)) continue;
      any = true;
      PostMessageW(open, WM_CLOSE, 0, 0);
    }
    quiet = any ? 0 : quiet + kPollMs;
    closed = quiet >= kQuietMs;
    if (!closed) Sleep(kPollMs);
  }
  DWORD exitCode = 1;
  if (WaitForSingleObject(process.hProcess, kBoundMs) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  if (!closed) {
    fprintf(stderr, "the window did not close\n");
    return 3;
  }
  return exitCode == 0 ? 0 : 4;
}
