/*
 * Answers questions about the current process and the running ones: its path, folder and
 * arguments, whether a program of a given name runs, and how the Windows version compares with
 * 5.1. The process walks go through FirstProcess and NextProcess, which share Step and its choice
 * between the wide and the ANSI system calls, so the callers see only UTF-8 names. The version
 * checks read a replaceable function table, which the launching code uses as well.
 */
#include "core/process/process.h"

#include <tlhelp32.h>
// The ANSI walk, for systems without the wide one.
#undef Process32First
#undef Process32Next
#undef PROCESSENTRY32

#include <cstdlib>
#include <vector>

#include "core/string/string.h"
#include "core/string/utf.h"
#include "core/system/text.h"
#include "core/system/windows_version.h"

#include <shellapi.h>

namespace Korvath {
namespace Process {
namespace {

using Process32W = BOOL(WINAPI*)(HANDLE, LPPROCESSENTRY32W);

// The two pointers are used only as a pair; if either is null, Step takes the ANSI calls for the
// whole walk.
struct WideWalk {
  Process32W first;
  Process32W next;
};

// Looked up once: kernel32 of every supported system has them, older ones may not.
const WideWalk& GetWideWalk() {
  static const WideWalk walk = [] {
    // kernel32 is loaded in every Windows process, so its handle is only looked up; no reference
    // is taken and none has to be released.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    WideWalk w = {nullptr, nullptr};
    if (kernel) {
      w.first = reinterpret_cast<Process32W>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "Process32FirstW")));
      w.next = reinterpret_cast<Process32W>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "Process32NextW")));
    }
    return w;
  }();
  return walk;
}

// Reads one entry, the first or the next. The choice of calls is fixed for the life of the
// process, so one snapshot is never read by a mix of both.
bool Step(HANDLE snapshot, ProcessEntry* entry, bool first) {
  const WideWalk& walk = GetWideWalk();
  if (walk.first && walk.next) {
    PROCESSENTRY32W pe = {};
    // The system checks this size and refuses the call when it is not set.
    pe.dwSize = sizeof pe;
    if (!(first ? walk.first : walk.next)(snapshot, &pe)) return false;
    entry->id = pe.th32ProcessID;
    String::WideToUtf8(entry->imageName, sizeof entry->imageName, pe.szExeFile);
    return true;
  }
  PROCESSENTRY32 pe = {};
  pe.dwSize = sizeof pe;
  if (!(first ? Process32First(snapshot, &pe) : Process32Next(snapshot, &pe))) return false;
  entry->id = pe.th32ProcessID;
  char name[String::kAnsiToUtf8Size];
  String::AnsiToUtf8(name, pe.szExeFile);
  String::Copy(entry->imageName, name, sizeof entry->imageName);
  return true;
}

// Returns a pointer into `path`, not a copy: "C:\bin\Agent.exe" gives "Agent.exe", and a name
// without separators comes back whole.
const char* FileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

}  // namespace

VersionPlatform& GetVersionPlatform() {
  static VersionPlatform platform = {System::ReadWindowsVersion};
  return platform;
}

bool GetModuleFileName(char* buffer, size_t size) {
  if (!buffer || size < 1) return false;
  std::vector<wchar_t> path(MAX_PATH);
  // A result equal to the buffer size means the path was cut, so the buffer grows fourfold and the
  // call is repeated: 260, 1040, 4160, 16640, 66560. Once a buffer of at least 32768 is still too
  // small, the loop gives up.
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      buffer[0] = 0;
      return false;
    }
    if (n < path.size()) break;
    if (path.size() >= 32768) {
      buffer[0] = 0;
      return false;
    }
    path.resize(path.size() * 4);
  }
  // Anything but a complete conversion empties the buffer, so the caller never sees part of a
  // path.
  if (String::WideToUtf8(buffer, size, path.data()) != String::UTF_DONE) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

bool GetModuleDirectory(char* buffer, size_t size) {
  if (!GetModuleFileName(buffer, size)) return false;
  char* last = nullptr;
  for (char* p = buffer; *p; ++p)
    if (*p == '\\' || *p == '/') last = p;
  // The cut comes after the separator, so "C:\bin\a.exe" becomes "C:\bin\" and a file name can be
  // appended directly.
  if (last) last[1] = 0;
  return true;
}

std::vector<std::string> GetArguments() {
  std::vector<std::string> out;
  // The runtime's wide list exists in a wide-entry program; otherwise the
  // same rules applied to the wide command line. Never the ANSI list, which
  // cannot hold every name.
  if (__wargv) {
    for (int i = 0; i < __argc; ++i) out.push_back(System::ToUtf8(__wargv[i]));
    return out;
  }
  int argc = 0;
  // The list and its texts are one block from the system, freed once with LocalFree after the
  // copies are made. On failure the result is an empty list, without even the program name.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return out;
  for (int i = 0; i < argc; ++i) out.push_back(System::ToUtf8(argv[i]));
  LocalFree(argv);
  return out;
}

bool FirstProcess(HANDLE* snapshot, ProcessEntry* entry) {
  *snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (*snapshot == INVALID_HANDLE_VALUE) return false;
  // If this first read fails, the snapshot is still open. Both callers below therefore compare the
  // handle with INVALID_HANDLE_VALUE and close it even after a false result.
  return Step(*snapshot, entry, true);
}

bool NextProcess(HANDLE snapshot, ProcessEntry* entry) { return Step(snapshot, entry, false); }

// Stops at the first match. The calling process is not left out, so a program of that name finds
// itself.
bool IsProcessRunning() {
  static const char kImage[] = "Agent.exe";
  const char* dot = String::FindLastChar(kImage, '.');
  if (!dot || !(String::EqualNoCase(dot + 1, "exe") || String::EqualNoCase(dot + 1, "com")))
    return false;
  HANDLE snapshot;
  ProcessEntry entry;
  bool found = false;
  if (FirstProcess(&snapshot, &entry)) {
    do {
      if (String::EqualNoCase(FileNamePart(entry.imageName), kImage)) found = true;
    } while (!found && NextProcess(snapshot, &entry));
  }
  if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
  if (found) return true;
  DWORD major, minor, platformId;
  // Reached only when the walk found nothing. NT-based Windows reports platform id 2, so there the
  // walk alone decides.
  if (GetVersionPlatform().getVersion(&major, &minor, &platformId) && platformId < 2)
    return !MoveFileW(L"Agent.exe", L"Agent.exe");  // a file in use cannot be moved on 9x
  return false;
}

// Adds to the caller's counter without clearing it, so the caller must set it first. True means
// the walk worked, not that a match was found.
bool CountOtherInstances(const char* imageName, int* counter) {
  HANDLE snapshot;
  ProcessEntry entry;
  if (!FirstProcess(&snapshot, &entry)) {
    if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
    return false;
  }
  const DWORD self = GetCurrentProcessId();
  do {
    if (entry.id != self && String::EqualNoCase(entry.imageName, imageName)) ++*counter;
  } while (NextProcess(snapshot, &entry));
  CloseHandle(snapshot);
  return true;
}

bool IsNewerThanXP() {
  DWORD major, minor, platformId;
  if (!GetVersionPlatform().getVersion(&major, &minor, &platformId)) return false;
  // 5.1 itself is not newer, while 5.2 and 6.0 are. An unknown version gives false, which makes
  // Launch use the plain open instead of the shell's token.
  return major > 5 || (major == 5 && minor > 1);
}

}  // namespace Process
}  // namespace Korvath
