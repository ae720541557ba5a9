// Starting other programs: plainly, elevated through the shell's "runas", or
// de-elevated with the desktop shell's token.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "core/base/win32.h"

#include <shellapi.h>

namespace Korvath {
namespace Process {

enum ElevationMode : int32_t { LAUNCH_NORMAL = 0, LAUNCH_DEELEVATED = 1, LAUNCH_ELEVATED = 2 };
enum LaunchFlags : uint32_t { LAUNCH_FOREGROUND_OWNER = 0x2 };

struct LaunchOptions {
  std::vector<std::string> arguments;  // UTF-8
  const char* workingDirectory = nullptr;
  int32_t elevationMode = LAUNCH_NORMAL;
  bool hideWindow = false;
  uint32_t flags = 0;
};

// Joins the arguments into one command line, each quoted by the rules the
// started program's runtime reads back, so that no value can add or change an
// argument. Newlines split an argument into lines that become separate
// blank-separated arguments (runs of newlines count once); an empty argument
// adds nothing but its separating blank. Always true.
bool QuoteArguments(const LaunchOptions& options, std::string& output);
// The same over a plain list.
std::string QuoteArguments(const std::vector<std::string>& arguments);

// Enables "SeIncreaseQuotaPrivilege" in the process token; true only when the
// privilege was really assigned.
bool EnableIncreaseQuotaPrivilege();

// Starts `programPath` (which must name an existing file) as `options` say.
// True when a process was started. Any thread.
bool Launch(const char* programPath, const LaunchOptions& options);

// Starts the program with the desktop shell's token; true when it started.
bool LaunchDeElevated(const char* programPath, const LaunchOptions& options);

// Where launching reaches the system, replaceable in tests.
struct LaunchPlatform {
  bool (*isUserAnAdmin)();
  bool (*isXPOrLater)();
  BOOL(WINAPI* shellExecuteEx)(SHELLEXECUTEINFOW* info);
  bool (*enableIncreaseQuotaPrivilege)();
  // Starts `application` with `commandLine` under the desktop shell's token.
  bool (*createProcessWithShellToken)(const wchar_t* application, wchar_t* commandLine,
                                      const wchar_t* directory, bool hide);
};
LaunchPlatform& GetLaunchPlatform();

}  // namespace Process
}  // namespace Korvath
