/*
 * Starts a separate program on a finished crash report. LaunchReporterHandler takes the program
 * and the file paths from the shared report state, LaunchReporter turns them into UTF-16,
 * QuoteCommandLine joins them, and the function pointer held by GetReporterPlatform creates the
 * process. Replacing that pointer redirects later launches. A step that fails ends the launch
 * before a process is created.
 */
#include "core/debug/reporter.h"

#include <string.h>
#include <wchar.h>

namespace Korvath {
namespace Debug {
namespace {

bool PlatformCreateProcess(const wchar_t* program, wchar_t* commandLine) {
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  memset(&info, 0, sizeof info);
  if (!CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info))
    return false;
  // Closing the handles does not end the new process; nothing here waits for it.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

bool ToWide(const char* text, wchar_t* out, size_t units) {
  // Length -1 converts the terminator too, so a positive result means a complete string. Invalid
  // UTF-8 or too small a buffer gives 0.
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, static_cast<int>(units));
  return n > 0;
}

}  // namespace

ReporterPlatform& GetReporterPlatform() {
  static ReporterPlatform platform = {PlatformCreateProcess};
  return platform;
}

bool QuoteCommandLine(const wchar_t* const* arguments, int count, wchar_t* out, size_t size) {
  size_t used = 0;
  auto put = [&](wchar_t c) {
    // Keeps one unit free for the terminator.
    if (used + 1 >= size) return false;
    out[used++] = c;
    return true;
  };
  for (int i = 0; i < count; ++i) {
    if (i > 0 && !put(L' ')) return false;
    const wchar_t* arg = arguments[i];
    // An empty argument needs quotes, or it would vanish from the command line.
    const bool quote = !*arg || wcspbrk(arg, L" \t\n\v\"") != nullptr;
    if (!quote) {
      for (const wchar_t* p = arg; *p; ++p)
        if (!put(*p)) return false;
      continue;
    }
    if (!put(L'"')) return false;
    for (const wchar_t* p = arg;; ++p) {
      size_t slashes = 0;
      while (*p == L'\\') {
        ++slashes;
        ++p;
      }
      if (!*p) {
        for (size_t k = 0; k < slashes * 2; ++k)
          if (!put(L'\\')) return false;
        break;
      }
      if (*p == L'"') {
        // One more backslash escapes the quote itself: a"b becomes "a\"b".
        for (size_t k = 0; k < slashes * 2 + 1; ++k)
          if (!put(L'\\')) return false;
      } else {
        for (size_t k = 0; k < slashes; ++k)
          if (!put(L'\\')) return false;
      }
      if (!put(*p)) return false;
    }
    if (!put(L'"')) return false;
  }
  out[used] = 0;
  return true;
}

bool LaunchReporter(const char* program, const char* reportPath, const char* minidumpPath) {
  // Static buffers are shared by all calls, so calls must not overlap.
  static wchar_t wideProgram[kReportPathBytes], wideReport[kReportPathBytes],
      wideDump[kReportPathBytes];
  static wchar_t commandLine[4 * kReportPathBytes + 64];
  if (!program || !*program || !ToWide(program, wideProgram, kReportPathBytes) ||
      !ToWide(reportPath, wideReport, kReportPathBytes))
    return false;
  const bool attach = minidumpPath && *minidumpPath;
  if (attach && !ToWide(minidumpPath, wideDump, kReportPathBytes)) return false;
  const wchar_t* arguments[4] = {wideProgram, wideReport, L"-attachment", wideDump};
  // Without a minidump only the first two arguments count, and `wideDump` is not read.
  if (!QuoteCommandLine(arguments, attach ? 4 : 2, commandLine,
                        sizeof commandLine / sizeof commandLine[0]))
    return false;
  return GetReporterPlatform().createProcess(wideProgram, commandLine);
}

void LaunchReporterHandler(ReportRecord* record) {
  const ReportFiles& files = GetReportFiles();
  const CrashReportConfig& config = GetCrashReportConfig();
  if (!files.reportPath[0] || !config.reporterProgram[0]) return;
  LaunchReporter(config.reporterProgram, files.reportPath, files.minidumpPath);
}

}  // namespace Debug
}  // namespace Korvath
