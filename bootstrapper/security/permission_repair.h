// The start-up repair of the service folders' permissions, and the removal
// of a debugger registration that would hijack the agent's start.
//
// Worker thread. Nothing here throws: failures are logged and reported by
// the result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/file/file_types.h"
#include "core/base/win32.h"

namespace Bootstrapper {

// Returns true for an entry name the walk skips.
using EntryFilter = std::function<bool(const std::string& name)>;

// Where the repair reaches the system; tests replace entries.
struct RepairPlatform {
  bool (*checkFileAccess)(const char* path);
  bool (*repairFileAccess)(const char* path);
  uint32_t (*getFileType)(const char* path);
  bool (*getFileInfo)(const char* path, Korvath::File::FileInfo* info);
  bool (*resetAttributes)(const char* path);
  bool (*forEachEntry)(const char* directory, void* context, Korvath::File::EntryCallback callback);
  // Whether the streaming layer is initialised (".lock" files are its own).
  bool (*isStreamingInitialised)();
  bool (*isElevationNeeded)();
  bool (*isElevationPossible)();
};
RepairPlatform& GetRepairPlatform();

// Skips files whose extension (after the last '.') is "DS_Store" or "log",
// or "lock" while streaming is initialised; case is ignored.
bool DefaultEntryFilter(const std::string& name);

// Walks the tree below `path` to `depth` (-1: no limit; a folder whose
// access had to be repaired is walked whole) and repairs every entry: its
// access-control list when the user lacks full access (every entry with
// `force`), and a read-only attribute of a file. Junctions and symbolic
// links are repaired as links and never entered. Folders are never
// filtered. Returns whether every entry is usable.
bool RepairPermissions(const std::string& path, int32_t depth, bool force,
                       const EntryFilter& filter = EntryFilter());

// Repairs the tree (forced in an elevated run); true when it stays broken
// and an elevated restart can fix it.
bool IsPathPermissionProblem(const std::string& path, int32_t depth, bool elevated);

// The registry key of the agent's Image File Execution Options.
struct DebuggerOverrideKey {
  HKEY root;
  const wchar_t* path;
};
// HKEY_LOCAL_MACHINE "Software\Microsoft\Windows NT\CurrentVersion\Image File
// Execution Options\Agent.exe"; tests point it elsewhere.
DebuggerOverrideKey& GetDebuggerOverrideKey();

// Deletes the value "Debugger" of the key; true when there was none (or no
// key), else whether the deletion succeeded.
bool RemoveAgentDebuggerOverride();

}  // namespace Bootstrapper
