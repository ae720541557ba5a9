/*
 * Starts one program, remembers its process id, and finds or closes the windows that belong to it
 * or its descendants. Start has to succeed first, because the window functions compare against the
 * id it stores. That id is a single global, so a second Start replaces the run being followed.
 */
#include "ui/app/tools/program_run.h"

#include <vector>

#include "core/process/launch.h"
#include "core/system/text.h"
#include <tlhelp32.h>

namespace ProgramRun {
namespace {

constexpr DWORD kPollMs = 50;

DWORD g_root = 0;

bool OwnedByRun(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return pid == g_root;
  // Climbs from the window's process through at most four parents. If 100 started 200 and 200
  // started 300, a window of 300 goes 300, 200, 100 and matches. An id not in the snapshot gives
  // parent 0, which ends the climb.
  for (int depth = 0; depth < 4 && pid != 0; ++depth) {
    if (pid == g_root) break;
    PROCESSENTRY32W entry = {sizeof entry};
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
      if (entry.th32ProcessID == pid) parent = entry.th32ParentProcessID;
    pid = parent;
  }
  CloseHandle(snapshot);
  return pid == g_root;
}

}  // namespace

bool Start(int argc, wchar_t** argv, PROCESS_INFORMATION* process) {
  if (argc < 1) return false;
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Korvath::System::ToUtf8(argv[i]));
  std::wstring commandLine;
  if (!Korvath::System::ToUtf16(Korvath::Process::QuoteArguments(arguments), &commandLine))
    return false;
  STARTUPINFOW startup = {sizeof startup};
  if (!CreateProcessW(argv[0], &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, process))
    return false;
  // Nothing here needs the thread handle; the process handle stays open for the caller.
  CloseHandle(process->hThread);
  process->hThread = nullptr;
  g_root = process->dwProcessId;
  return true;
}

HWND FindShownWindow() {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, kClassName, nullptr)) != nullptr)
    if (IsWindowVisible(window) && OwnedByRun(window)) return window;
  return nullptr;
}

bool CloseWindows(DWORD quietMs, DWORD boundMs) {
  DWORD quiet = 0;
  for (DWORD waited = 0; waited < boundMs; waited += kPollMs) {
    HWND open = nullptr;
    bool any = false;
    while ((open = FindWindowExW(nullptr, open, kClassName, nullptr)) != nullptr) {
      if (!OwnedByRun(open)) continue;
      any = true;
      PostMessageW(open, WM_CLOSE, 0, 0);
    }
    // Any window found starts the count again. With quietMs 2000 it takes 40 polls in a row
    // without a window, at 50 ms each.
    quiet = any ? 0 : quiet + kPollMs;
    if (quiet >= quietMs) return true;
    Sleep(kPollMs);
  }
  return false;
}

}  // namespace ProgramRun
