// The launch of the external reporter program with the report files.
#pragma once

#include <stddef.h>

#include "core/debug/crash_report.h"

namespace Korvath {
namespace Debug {

// Report handler: when the text report was written and a reporter program
// is configured, starts it with the report and, when a dump file was
// created (even if writing it failed), the dump. The crashed process does
// not wait for the reporter.
void LaunchReporterHandler(ReportRecord* record);

// Starts `program` with the text report's path and, when `minidumpPath` is
// not empty, "-attachment" and that path. False when it did not start or a
// path does not fit.
bool LaunchReporter(const char* program, const char* reportPath, const char* minidumpPath);

// Joins UTF-16 arguments into `out` by the rules CommandLineToArgvW reads
// back; false when it does not fit. Allocates nothing.
bool QuoteCommandLine(const wchar_t* const* arguments, int count, wchar_t* out, size_t size);

// How the reporter is started, replaceable in tests. The default is a plain
// CreateProcessW: the shell's start-up is no place for a crashed process.
struct ReporterPlatform {
  // Starts `program` with `commandLine` (writable); true when it started.
  bool (*createProcess)(const wchar_t* program, wchar_t* commandLine);
};
ReporterPlatform& GetReporterPlatform();

}  // namespace Debug
}  // namespace Korvath
