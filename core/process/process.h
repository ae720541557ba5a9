// The current process: its path and arguments, and walks over the running
// processes. Texts are UTF-8. Nothing here throws or touches the file error
// state; failure is the result.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "core/base/win32.h"

namespace Korvath {
namespace Process {

// The program's path. False for a null buffer, a size below 1, or a path that
// does not fit (never a cut path).
bool GetModuleFileName(char* buffer, size_t size);
// The program's folder, through its last separator; false as above.
bool GetModuleDirectory(char* buffer, size_t size);

// The process arguments, program name first, each whole.
std::vector<std::string> GetArguments();

// One step of a process walk.
struct ProcessEntry {
  uint32_t id;
  char imageName[260];
};

// Takes a snapshot of the processes and reads the first one. On success the
// caller owns `*snapshot` and closes it with CloseHandle when the walk ends;
// on failure it is INVALID_HANDLE_VALUE.
bool FirstProcess(HANDLE* snapshot, ProcessEntry* entry);
bool NextProcess(HANDLE snapshot, ProcessEntry* entry);

// Whether a process named "Agent.exe" runs (names compared ignoring case).
bool IsProcessRunning();

// Adds 1 to `counter` for each process named `imageName` (ignoring case)
// other than this one. False when the snapshot yields no process at all.
bool CountOtherInstances(const char* imageName, int* counter);

// The Windows version is above 5.1.
bool IsNewerThanXP();

// Where the version checks reach the system, replaceable in tests.
struct VersionPlatform {
  // Major and minor version and platform id; false when unknown.
  bool (*getVersion)(DWORD* major, DWORD* minor, DWORD* platformId);
};
VersionPlatform& GetVersionPlatform();

}  // namespace Process
}  // namespace Korvath
