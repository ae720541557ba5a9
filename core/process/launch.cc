/*
 * Starts another program in one of two ways: through the shell's ShellExecuteExW, or with a token
 * copied from the desktop shell's process. Launch resolves and checks the path, then picks the way
 * from the wanted elevation, the Windows version and whether the process already has administrator
 * rights. Both ways build their argument text with QuoteArguments and reach the system through the
 * function table of GetLaunchPlatform, the one piece of shared state. Paths and arguments come in
 * as UTF-8 and are converted to UTF-16 before a system call; a failed conversion ends the launch
 * with false.
 */
#include "core/process/launch.h"

#include <shellapi.h>

#include "core/file/file.h"
#include "core/security/elevation.h"
#include "core/process/process.h"
#include "core/system/text.h"
#include "core/util/scoped_handle.h"

namespace Korvath {
namespace Process {
namespace {

bool IsUserAnAdmin() { return !Win32::IsElevationNeeded(); }

// True from 5.1 upward: 5.0 fails on the minor number, 6.0 passes on the major alone. An unknown
// version counts as too old.
bool RealIsXPOrLater() {
  DWORD major, minor, platformId;
  if (!GetVersionPlatform().getVersion(&major, &minor, &platformId)) return false;
  return major > 5 || (major == 5 && minor >= 1);
}

// Borrows the identity of the process that owns the shell window: window, process id, process
// handle, token, then a primary copy of that token to start the program with. Without a shell
// window, for instance when no desktop shell runs, there is no token to borrow and the result is
// false.
bool RealCreateProcessWithShellToken(const wchar_t* application, wchar_t* commandLine,
                                     const wchar_t* directory, bool hide) {
  HWND shell = GetShellWindow();
  if (!shell) return false;
  DWORD shellPid = 0;
  GetWindowThreadProcessId(shell, &shellPid);
  if (!shellPid) return false;
  Util::ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shellPid));
  if (!process.IsValid()) return false;
  HANDLE token = nullptr;
  if (!OpenProcessToken(process.Get(), TOKEN_DUPLICATE, &token)) return false;
  Util::ScopedHandle shellToken(token);
  HANDLE duplicate = nullptr;
  const DWORD rights = TOKEN_ADJUST_SESSIONID | TOKEN_ADJUST_DEFAULT | TOKEN_QUERY |
                       TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY;
  // The shell's own token was opened with TOKEN_DUPLICATE alone, which is enough to copy it but
  // not to start a process. The copy gets the wider rights and is made a primary token, the kind a
  // new process needs.
  if (!DuplicateTokenEx(shellToken.Get(), rights, nullptr, SecurityImpersonation, TokenPrimary,
                        &duplicate))
    return false;
  Util::ScopedHandle primary(duplicate);

  using CreateFn = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                 LPSTARTUPINFOW, LPPROCESS_INFORMATION);
  HMODULE advapi = LoadLibraryW(L"Advapi32.dll");
  if (!advapi) return false;
  static const CreateFn create = reinterpret_cast<CreateFn>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "CreateProcessWithTokenW")));
  bool ok = false;
  if (create) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // The interactive desktop is named outright, so the program's windows appear where the user
    // sees them.
    si.lpDesktop = const_cast<wchar_t*>(L"winsta0\\default");
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = hide ? SW_HIDE : SW_SHOW;
    PROCESS_INFORMATION pi = {};
    ok = create(primary.Get(), 0, application, commandLine, 0, nullptr, directory, &si, &pi) != 0;
    if (ok) {
      // Closing both handles only gives up this process's references; the started program runs on.
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
  FreeLibrary(advapi);
  return ok;
}

// Writes one line, quoted when it holds a blank, a tab or a quote (or is
// empty), doubling the backslashes that stand before a quote or the closing
// quote.
void AppendQuotedLine(const std::string& line, std::string& out) {
  if (line.find_first_of(" \t\"") == std::string::npos) {
    out += line;
    return;
  }
  out += '"';
  size_t backslashes = 0;
  // Backslashes are counted and held back until the next character shows what they mean. For x\"y
  // z the one backslash meets a quote, so 1 * 2 + 1 = 3 backslashes go out before it: two read
  // back as one, the third escapes the quote. Before another character they go out unchanged.
  for (char c : line) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}

// Fails on a null or empty path, so callers must test an optional path for null before they call.
bool AbsolutePath(const char* path, std::wstring* out) {
  if (!path || !*path) return false;
  const std::string absolute = File::GetAbsolutePath(path);
  return !absolute.empty() && System::ToUtf16(absolute, out);
}

}  // namespace

LaunchPlatform& GetLaunchPlatform() {
  // Built on the first call and handed out by reference, so a replaced entry affects each later
  // launch in the process.
  static LaunchPlatform platform = {IsUserAnAdmin, RealIsXPOrLater, ShellExecuteExW,
                                    EnableIncreaseQuotaPrivilege, RealCreateProcessWithShellToken};
  return platform;
}

std::string QuoteArguments(const std::vector<std::string>& arguments) {
  std::string out;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) out += ' ';
    const std::string& arg = arguments[i];
    bool firstLine = true;
    size_t start = 0;
    // The bound is <= so that an empty argument or a trailing newline still ends the loop
    // normally: end becomes the size and start passes it. Empty lines are skipped, and firstLine
    // keeps a leading newline from adding a blank: "a\n\n\nb" gives a b.
    while (start <= arg.size()) {
      size_t end = arg.find('\n', start);
      if (end == std::string::npos) end = arg.size();
      if (end > start) {
        if (!firstLine) out += ' ';
        AppendQuotedLine(arg.substr(start, end - start), out);
        firstLine = false;
      }
      start = end + 1;
    }
  }
  return out;
}

bool QuoteArguments(const LaunchOptions& options, std::string& output) {
  output = QuoteArguments(options.arguments);
  return true;
}

bool EnableIncreaseQuotaPrivilege() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return false;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // AdjustTokenPrivileges reports success even when it assigned nothing, so the last error
  // decides. It has to be read before CloseHandle or another call can change it.
  bool ok =
      LookupPrivilegeValueW(nullptr, L"SeIncreaseQuotaPrivilege", &privileges.Privileges[0].Luid) &&
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
      GetLastError() == ERROR_SUCCESS;  // not ERROR_NOT_ALL_ASSIGNED
  CloseHandle(token);
  return ok;
}

// Puts the absolute program path in front of the arguments, since the started program expects its
// own name as argument zero. The path, the quoting and the privilege are settled before the
// folder, and a failure at any step returns false without starting anything.
bool LaunchDeElevated(const char* programPath, const LaunchOptions& options) {
  LaunchPlatform& platform = GetLaunchPlatform();
  std::wstring application;
  if (!AbsolutePath(programPath, &application)) return false;
  std::vector<std::string> all;
  all.push_back(System::ToUtf8(application));
  all.insert(all.end(), options.arguments.begin(), options.arguments.end());
  std::wstring commandLine;
  if (!System::ToUtf16(QuoteArguments(all), &commandLine)) return false;
  if (!platform.enableIncreaseQuotaPrivilege()) return false;
  std::wstring directory;
  const bool hasDirectory =
      options.workingDirectory && AbsolutePath(options.workingDirectory, &directory);
  if (options.workingDirectory && !hasDirectory) return false;
  // The system may write into the command line it is given, so it gets a writable, zero-terminated
  // copy instead of the string's own buffer.
  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(0);
  return platform.createProcessWithShellToken(application.c_str(), mutableLine.data(),
                                              hasDirectory ? directory.c_str() : nullptr,
                                              options.hideWindow);
}

bool Launch(const char* programPath, const LaunchOptions& options) {
  LaunchPlatform& platform = GetLaunchPlatform();
  std::wstring path;
  if (!AbsolutePath(programPath, &path) ||
      File::GetFileType(System::ToUtf8(path).c_str()) != File::FILE_TYPE_FILE)
    return false;
  const bool admin = platform.isUserAnAdmin();
  // The result is returned as it is: a failed de-elevation never falls back to the plain open
  // below, which would start the program with administrator rights. Without those rights, or up to
  // version 5.1, the plain open is used from the start.
  if (options.elevationMode == LAUNCH_DEELEVATED && IsNewerThanXP() && admin)
    return LaunchDeElevated(programPath, options);

  std::wstring parameters, directory;
  if (!options.arguments.empty() &&
      !System::ToUtf16(QuoteArguments(options.arguments), &parameters))
    return false;
  if (options.workingDirectory && !AbsolutePath(options.workingDirectory, &directory)) return false;

  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // The first flag makes the shell hand back a process handle, which the success check below
  // needs; the second keeps it from showing its own error boxes.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  // Elevation is asked for only when it is wanted, possible and not yet held. A non-administrator
  // on 5.1 or later gets "runas"; an administrator gets "open", as the new process inherits the
  // rights.
  info.lpVerb = options.elevationMode == LAUNCH_ELEVATED && platform.isXPOrLater() && !admin
                    ? L"runas"
                    : L"open";
  info.lpFile = path.c_str();
  // These pointers refer to the local strings, which must stay unchanged until the shell call
  // returns.
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
  info.nShow = options.hideWindow ? SW_HIDE : SW_SHOW;
  if (options.flags & LAUNCH_FOREGROUND_OWNER) info.hwnd = GetForegroundWindow();
  // A call that succeeds but yields no process handle counts as a failure.
  if (!platform.shellExecuteEx(&info) || !info.hProcess) return false;
  CloseHandle(info.hProcess);
  return true;
}

}  // namespace Process
}  // namespace Korvath
