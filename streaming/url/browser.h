// Showing a web page in the user's default browser.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/win32.h"

#include <shellapi.h>

namespace Korvath {
namespace URL {

// The shell calls behind OpenInBrowser; tests swap them so that no real
// browser starts. Defaults are the Win32 functions.
struct BrowserShell {
  BOOL (*ShellExecuteExW)(SHELLEXECUTEINFOW* info);
  HINSTANCE (*FindExecutableW)(const wchar_t* file, const wchar_t* directory, wchar_t* result);
  DWORD (*GetTempPathW)(DWORD size, wchar_t* buffer);
  HWND (*GetActiveWindow)();
  uint64_t (*MonotonicMilliseconds)();
};
const BrowserShell& DefaultBrowserShell();
// The table OpenInBrowser uses; GUI thread only when changed.
BrowserShell& GetBrowserShell();

// Whether `address` may be handed to a browser: "http://" or "https://"
// (either case) followed by a non-empty host, and only printable ASCII
// without blanks, double quotes or backslashes.
bool IsBrowsableUrl(const std::string& address);

// Shows `address` (UTF-8) in the default browser: first the shell's own
// "open" of the URL, else the program registered for ".html" files started
// with the URL as its one quoted argument. True when the shell started
// something; false, with nothing started, for an address that is not
// browsable. Any thread; nothing is logged.
bool OpenInBrowser(const std::string& address);

}  // namespace URL
}  // namespace Korvath
