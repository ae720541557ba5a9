/*
 * Opens an http or https address in the user's browser. OpenInBrowser checks the address, converts
 * it to UTF-16 and asks the Windows shell to open it. If that fails, it looks up the program for
 * .html files and starts it with the address as its argument. The shell calls go through the table
 * from GetBrowserShell, whose entries can be replaced.
 */
#include "streaming/url/browser.h"

#include <cstdio>

#include "core/system/text.h"

namespace Korvath {
namespace URL {
namespace {

BOOL CallShellExecuteEx(SHELLEXECUTEINFOW* info) { return ::ShellExecuteExW(info); }
HINSTANCE CallFindExecutable(const wchar_t* file, const wchar_t* directory, wchar_t* result) {
  return ::FindExecutableW(file, directory, result);
}
DWORD CallGetTempPath(DWORD size, wchar_t* buffer) { return ::GetTempPathW(size, buffer); }
HWND CallGetActiveWindow() { return ::GetActiveWindow(); }
uint64_t CallMonotonic() { return ::GetTickCount64(); }

// Only `text` is folded, so `prefix` must be lower case and at least `length` characters long. The
// folding is plain ASCII and does not depend on the locale.
bool StartsWithNoCase(const std::string& text, const char* prefix, size_t length) {
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool Open(const BrowserShell& shell, const wchar_t* file, const wchar_t* parameters, HWND owner) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  // Keeps Windows from showing its own error box, so a failed first try can go on quietly to the
  // fallback.
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.hwnd = owner;
  info.lpVerb = L"open";
  info.lpFile = file;
  info.lpParameters = parameters;
  info.nShow = SW_SHOWNORMAL;
  return shell.ShellExecuteExW(&info) != FALSE;
}

// The program that opens ".html" files, found through an empty file of that
// kind in the temporary folder. The file is made new (never an existing
// one) and is gone again when this returns.
bool FindHtmlHandler(const BrowserShell& shell, std::wstring* program) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = shell.GetTempPathW(MAX_PATH + 1, folder);
  // A result above MAX_PATH is the size that would have been needed, not a path. The folder ends
  // in a backslash, so the file name can follow directly.
  if (length == 0 || length > MAX_PATH) return false;
  const uint64_t stamp = shell.MonotonicMilliseconds();
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    wchar_t path[MAX_PATH + 64];
    swprintf(path, sizeof(path) / sizeof(path[0]), L"%lsTempHTMLFile%llx.html", folder,
             static_cast<unsigned long long>(stamp + attempt));
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      // Only a name already taken moves on to the next stamp; other errors would likely repeat.
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    CloseHandle(file);
    wchar_t found[MAX_PATH] = {};
    const INT_PTR result = reinterpret_cast<INT_PTR>(shell.FindExecutableW(path, nullptr, found));
    // Deleted before the result is looked at, so the failure return below leaves no file behind.
    // FindExecutable reports success with values above 32.
    DeleteFileW(path);
    if (result <= 32 || found[0] == 0) return false;
    *program = found;
    return true;
  }
  return false;
}

}  // namespace

const BrowserShell& DefaultBrowserShell() {
  static const BrowserShell shell = {&CallShellExecuteEx, &CallFindExecutable, &CallGetTempPath,
                                     &CallGetActiveWindow, &CallMonotonic};
  return shell;
}

// A changeable copy, filled from the defaults on first use. Changes stay until someone puts the
// defaults back.
BrowserShell& GetBrowserShell() {
  static BrowserShell shell = DefaultBrowserShell();
  return shell;
}

bool IsBrowsableUrl(const std::string& address) {
  size_t hostStart = 0;
  if (StartsWithNoCase(address, "http://", 7)) {
    hostStart = 7;
  } else if (StartsWithNoCase(address, "https://", 8)) {
    hostStart = 8;
  } else {
    return false;
  }
  if (address.size() == hostStart || address[hostStart] == '/') return false;
  for (char c : address) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

bool OpenInBrowser(const std::string& address) {
  if (!IsBrowsableUrl(address)) return false;
  std::wstring url;
  if (!Korvath::System::ToUtf16(address, &url)) return false;
  const BrowserShell& shell = GetBrowserShell();
  if (Open(shell, url.c_str(), nullptr, nullptr)) return true;
  std::wstring program;
  if (!FindHtmlHandler(shell, &program)) return false;
  // The URL holds no blank, quote or backslash, so quoting it whole makes it
  // exactly one argument by the command-line rules.
  const std::wstring argument = L"\"" + url + L"\"";
  return Open(shell, program.c_str(), argument.c_str(), shell.GetActiveWindow());
}

}  // namespace URL
}  // namespace Korvath
