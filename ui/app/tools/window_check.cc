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

#include "ui/app/tools/program_run.h"

namespace {

constexpr DWORD kPollMs = 50;
constexpr DWORD kBoundMs = 30000;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 5;
  PROCESS_INFORMATION process = {};
  if (!ProgramRun::Start(argc - 1, argv + 1, &process)) return 5;

  HWND window = nullptr;
  for (DWORD waited = 0; !window && waited < kBoundMs; waited += kPollMs) {
    window = ProgramRun::FindShownWindow();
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
  const bool closed = ProgramRun::CloseWindows(3000, kBoundMs);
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
