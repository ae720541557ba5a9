// The minidump of a report, written on a helper thread by the debug-help
// library, and the launch of the external reporter with the report files.
#pragma once

#include <stdint.h>

#include "core/debug/crash_report.h"
#include "core/system/win32.h"

namespace Korvath {
namespace Debug {

constexpr uint32_t kMaxDumpComments = 16;
constexpr uint32_t kDumpCommentStreamBase = 0x1000;
// How long a report waits for the dump helper thread.
constexpr DWORD kMinidumpWaitMs = 60000;

// Writes a dump of this process to `path` (created, replacing an old file)
// with the exception of `pointers` (may be null) raised on `threadId`, and
// the comments as user streams; registered secrets are masked in the file.
// Returns false without writing when another dump is being written, when
// the library or its dump function is missing, or when writing failed;
// `*created` tells whether the file was created.
bool WriteMinidump(const char* path, EXCEPTION_POINTERS* pointers, uint32_t threadId,
                   const char* const* comments, uint32_t commentCount, bool* created);

// Report handler: the dump of the crash beside the text report.
void WriteMinidumpHandler(ReportRecord* record);

// Report handler: starts the reporter program with the report files.
void LaunchReporterHandler(ReportRecord* record);

// Starts `program` with the text report's path and, when `minidumpPath` is
// not empty, "-attachment" and that path. False when it did not start or a
// path does not fit.
bool LaunchReporter(const char* program, const char* reportPath, const char* minidumpPath);

// Joins UTF-16 arguments into `out` by the rules CommandLineToArgvW reads
// back; false when it does not fit. Allocates nothing.
bool QuoteCommandLine(const wchar_t* const* arguments, int count, wchar_t* out, size_t size);

// How the reporter is started, replaceable in tests.
struct ReporterPlatform {
  // Starts `program` with `commandLine` (writable); true when it started.
  bool (*createProcess)(const wchar_t* program, wchar_t* commandLine);
};
ReporterPlatform& GetReporterPlatform();

}  // namespace Debug
}  // namespace Korvath
