// A program started as a user starts it, and the windows of the program's
// class that it or a copy it restarts shows: shared by the tools that run
// the built program.
#pragma once

#include <string>

#include "core/base/win32.h"

namespace ProgramRun {

constexpr wchar_t kClassName[] = L"Korvath Bootstrapper";

// Starts argv[0] with the other arguments (quoted); false when it could not
// start. The process handle is the caller's.
bool Start(int argc, wchar_t** argv, PROCESS_INFORMATION* process);

// A visible window of the class shown by the started process or one it
// started (other programs, such as tests beside this one, use the class
// too); null when there is none.
HWND FindShownWindow();

// Asks every window of the run to close, as Alt+F4 would, until none has
// been left for `quietMs`; false when windows were still there after
// `boundMs`.
bool CloseWindows(DWORD quietMs, DWORD boundMs);

}  // namespace ProgramRun
