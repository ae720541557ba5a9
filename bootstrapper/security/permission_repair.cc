/*
 * Walks a file or folder tree, repairs access-control lists and read-only attributes, and reports
 * whether the entries it handled are usable. VisitEntry handles one entry and recurses through the
 * platform's enumeration, which calls back into VisitChild; all levels share one WalkState. System
 * calls of the walk go through the table from GetRepairPlatform. A separate function removes the
 * "Debugger" value from a registry key for Agent.exe.
 */
#include "bootstrapper/security/permission_repair.h"

#include <boost/algorithm/string/predicate.hpp>

#include "bootstrapper/base/main_log.h"
#include "core/file/file.h"
#include "core/security/elevation.h"
#include "core/security/file_access.h"
#include "core/string/path.h"
#include "core/util/scoped_handle.h"

namespace Bootstrapper {

namespace {

bool ForEachEntryReal(const char* directory, void* context, Korvath::File::EntryCallback callback) {
  return Korvath::File::ForEachEntry(directory, context, callback);
}

uint32_t GetFileTypeReal(const char* path) { return Korvath::File::GetFileType(path); }

// The streaming layer reports this once it exists.
bool StreamingNotInitialised() { return false; }

// Shared by the whole walk. `depth` is the number of folder levels still to enter, with -1 for no
// limit; `allUsable` starts true and, once false, stays false.
struct WalkState {
  int32_t depth;
  bool force;
  bool allUsable;
  EntryFilter filter;
};

// Lives on the stack of the VisitEntry call that lists the folder, so it is valid only during that
// enumeration.
struct WalkContext {
  WalkState* state;
  std::string parent;
};

// Returns "" when the paths cannot be joined, and VisitEntry passes over such an entry.
std::string JoinEntry(const std::string& parent, const std::string& name) {
  char buffer[1024];
  if (!Korvath::Path::Combine(buffer, sizeof buffer, parent.c_str(), name.c_str())) return "";
  Korvath::Path::RemoveTrailingSeparator(buffer);
  return buffer;
}

// Repairs the access-control list of one entry; true when it was changed.
bool RepairAccess(const std::string& path, bool folder, WalkState& state) {
  RepairPlatform& platform = GetRepairPlatform();
  // With `force` the list is repaired even where access already works.
  if (!state.force && platform.checkFileAccess(path.c_str())) return false;
  const char* kind = folder ? "folder" : "file";
  // A repair counts only when the check afterwards confirms it.
  if (platform.repairFileAccess(path.c_str()) && platform.checkFileAccess(path.c_str())) {
    ZORV_LOG(GetMainLog(), zorv::log::kInfo)
        << "Successfully repaired the " << kind << " permissions of '" << path << "'";
    // Only a repaired folder reports a change, because the result decides how deep the walk goes;
    // for files the caller ignores it.
    return folder;
  }
  ZORV_LOG(GetMainLog(), zorv::log::kError)
      << "Failed to fix the " << kind << " permissions of '" << path << "'";
  state.allUsable = false;
  return false;
}

void RepairAttributes(const std::string& path, WalkState& state) {
  RepairPlatform& platform = GetRepairPlatform();
  Korvath::File::FileInfo info = {};
  // An entry whose info cannot be read is logged but does not count against the result.
  if (!platform.getFileInfo(path.c_str(), &info)) {
    ZORV_LOG(GetMainLog(), zorv::log::kError) << "Failed to get the file info of '" << path << "'";
    return;
  }
  if (!(info.attributes & Korvath::File::ATTRIBUTE_READ_ONLY)) return;
  if (platform.resetAttributes(path.c_str())) {
    ZORV_LOG(GetMainLog(), zorv::log::kInfo)
        << "Successfully set the file attributes of '" << path << "'";
  } else {
    ZORV_LOG(GetMainLog(), zorv::log::kError)
        << "Failed to set the file attributes of '" << path << "'";
    state.allUsable = false;
  }
}

// Declared ahead because VisitChild and VisitEntry call each other.
bool VisitEntry(WalkState& state, const std::string& parent, const std::string& name, bool folder,
                bool reparsePoint);

bool VisitChild(const Korvath::File::EntryVisit& visit) {
  WalkContext& context = *static_cast<WalkContext*>(visit.context);
  VisitEntry(*context.state, context.parent, visit.name, visit.isDirectory != 0,
             visit.isReparsePoint != 0);
  return true;
}

bool VisitEntry(WalkState& state, const std::string& parent, const std::string& name, bool folder,
                bool reparsePoint) {
  RepairPlatform& platform = GetRepairPlatform();
  // The top entry comes with an empty name, its whole path being in `parent`.
  const std::string path = name.empty() ? JoinEntry(parent, "") : JoinEntry(parent, name);
  if (path.empty()) return true;
  if (!folder) {
    // The filter sees only the bare name and only for files; folders are not filtered.
    if (state.filter && state.filter(name)) return true;
    if (platform.getFileType(path.c_str()) != Korvath::File::FILE_TYPE_FILE) return true;
    RepairAccess(path, false, state);
    RepairAttributes(path, state);
    return true;
  }
  if (platform.getFileType(path.c_str()) != Korvath::File::FILE_TYPE_DIRECTORY) return true;
  // Must come before the enumeration, since a folder without access may not list its entries.
  const bool changed = RepairAccess(path, true, state);
  // A junction or symbolic link is repaired as the link; what it points at
  // is outside the tree and is never entered.
  if (reparsePoint) return true;
  const int32_t saved = state.depth;
  // With depth 1 the top folder's entries are visited at depth 0: a subfolder there is checked but
  // not entered, unless its own list had to be repaired.
  if (saved == 0 && !changed) return true;
  // A repaired folder lifts the limit for everything below it, as its contents are likely to need
  // the same repair.
  if (changed)
    state.depth = -1;
  else if (state.depth != -1)
    state.depth = state.depth - 1;
  WalkContext context = {&state, path};
  platform.forEachEntry(path.c_str(), &context, VisitChild);
  // Restored so that the next sibling starts from the same depth.
  state.depth = saved;
  return true;
}

}  // namespace

// Handed out by reference, so replacing a function in the table affects every later call.
RepairPlatform& GetRepairPlatform() {
  static RepairPlatform platform = {
      Korvath::Win32::CheckFileAccess,
      Korvath::Win32::RepairFileAccess,
      GetFileTypeReal,
      Korvath::File::GetFileInfo,
      Korvath::File::ResetAttributes,
      ForEachEntryReal,
      StreamingNotInitialised,
      Korvath::Win32::IsElevationNeeded,
      Korvath::Win32::IsElevationPossible,
  };
  return platform;
}

bool DefaultEntryFilter(const std::string& name) {
  // Takes the text after the last dot: ".DS_Store" gives "DS_Store", while a name without a dot is
  // never skipped.
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  const std::string extension = name.substr(dot + 1);
  if (boost::algorithm::iequals(extension, "DS_Store") ||
      boost::algorithm::iequals(extension, "log"))
    return true;
  // Lock files are skipped only while streaming is initialised; the default platform answers
  // false, so they are repaired like other files.
  return boost::algorithm::iequals(extension, "lock") &&
         GetRepairPlatform().isStreamingInitialised();
}

bool RepairPermissions(const std::string& path, int32_t depth, bool force,
                       const EntryFilter& filter) {
  WalkState state = {depth, force, true, filter ? filter : EntryFilter(DefaultEntryFilter)};
  RepairPlatform& platform = GetRepairPlatform();
  // A path that does not exist counts as a file here, is passed over by VisitEntry and gives true.
  const bool folder = platform.getFileType(path.c_str()) == Korvath::File::FILE_TYPE_DIRECTORY;
  // The top entry is what the caller named; a link there is still the
  // caller's choice, so only entries below it are checked for links.
  VisitEntry(state, path, std::string(), folder, false);
  return state.allUsable;
}

bool IsPathPermissionProblem(const std::string& path, int32_t depth, bool elevated) {
  // `elevated` is passed on as `force`, so an elevated run repairs entries that already pass the
  // check as well.
  if (RepairPermissions(path, depth, elevated)) return false;
  RepairPlatform& platform = GetRepairPlatform();
  // True only when running elevated could still help. A failed repair without that way out is
  // logged and gives false, the same as no problem.
  if (platform.isElevationNeeded() && platform.isElevationPossible() && !elevated) {
    ZORV_LOG(GetMainLog(), zorv::log::kWarning)
        << "Permissions problem detected for path and elevation is required. path=" << path;
    return true;
  }
  ZORV_LOG(GetMainLog(), zorv::log::kWarning)
      << "Failed to repair file/folder permissions: path=" << path;
  return false;
}

DebuggerOverrideKey& GetDebuggerOverrideKey() {
  static DebuggerOverrideKey key = {
      HKEY_LOCAL_MACHINE,
      L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution "
      L"Options\\Agent.exe"};
  return key;
}

bool RemoveAgentDebuggerOverride() {
  const DebuggerOverrideKey& key = GetDebuggerOverrideKey();
  // Looks with query access first, so that a run without rights to change the key still succeeds
  // when there is nothing to remove.
  bool present = false;
  {
    Korvath::Util::ScopedRegistryKey read;
    // A key that does not open counts as having no override.
    if (RegOpenKeyExW(key.root, key.path, 0, KEY_QUERY_VALUE, read.Receive()) != ERROR_SUCCESS)
      return true;
    present = RegQueryValueExW(read.Get(), L"Debugger", nullptr, nullptr, nullptr, nullptr) ==
              ERROR_SUCCESS;
  }
  if (!present) return true;
  Korvath::Util::ScopedRegistryKey write;
  if (RegOpenKeyExW(key.root, key.path, 0, KEY_SET_VALUE, write.Receive()) != ERROR_SUCCESS)
    return false;
  // Succeeds only when the value is really deleted; the key itself stays.
  return RegDeleteValueW(write.Get(), L"Debugger") == ERROR_SUCCESS;
}

}  // namespace Bootstrapper
