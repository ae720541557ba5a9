// Crash reports: the configuration, the installed unhandled-exception filter,
// the one report record and the handlers that run for a report.
//
// Everything that runs for a report (the filter, ProcessReport and the
// handlers) works in static buffers and calls the system directly, so that a
// damaged heap or a lock held by the crashed thread does not stop it; only
// the symbol queries of the debug-help library allocate.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/debug/registers.h"
#include "core/file/thread_error_state.h"
#include "core/base/win32.h"

namespace Korvath {
namespace Debug {

// Room for a path of up to MAX_PATH UTF-16 units in UTF-8 (3 bytes each):
// a folder of fewer than 260 characters can take more than 260 bytes.
constexpr size_t kReportPathBytes = 3 * MAX_PATH + 1;

struct CrashReportConfig {
  char reporterProgram[kReportPathBytes];  // full path; empty when none was found
  char baseDirectory[kReportPathBytes];    // the program's folder; the symbol search path
  char titleName[64];
  char titleDetail[64];
  uint32_t id;
  uint32_t build;
  uint32_t projectId;
  char buildText[64];
  char priority[16];
  char platform[32];
  char module[32];
  char application[32];
};

enum ReportKind : uint32_t {
  REPORT_FATAL_EXCEPTION = 0x13370001,
  REPORT_ASSERTION_FAILURE = 0x13370002,
};

// The texts of the report being written; one zero-filled block.
struct ReportTexts {
  char summary[128];
  char title[128];
  char message[2048];
  char programPath[kReportPathBytes];
  char programFolder[kReportPathBytes];
  char programName[64];
  char timestamp[64];
  char reportFolder[kReportPathBytes];
};

struct ReportRecord {
  const char* exceptionText;
  int32_t line;
  uint32_t kind;
  uint32_t exitCode;
  const char* detailText;  // may be null
  CrashContext* context;
  ReportTexts* texts;
};

using ReportHandler = void (*)(ReportRecord* record);
using ReportCondition = bool (*)(const ReportRecord* record);
constexpr int kMaxReportHandlers = 15;

// What the handlers of one report left for the ones after them.
struct ReportFiles {
  char reportPath[kReportPathBytes];    // the text report; empty when it was not written
  char minidumpPath[kReportPathBytes];  // empty when no dump file was created
};
ReportFiles& GetReportFiles();

// Zero-fills `config`, sets the title name, id and build, the program's
// folder as base directory and the first of "RxlError.exe" and
// "RxlErrord.exe" found there as reporter program. A folder that does not
// fit leaves the base directory and the reporter empty.
void InitCrashReportConfig(CrashReportConfig* config, uint32_t id, uint32_t build);

// Empties the reporter program, then stores `folder` joined with the first
// of `names` whose path exists. A path that does not fit is not used.
void FindReporterProgram(CrashReportConfig* config, const char* const names[2], const char* folder);

// The first call copies `config`, installs the filter (and a terminate
// handler that reports uncaught C++ exceptions the same way) and registers
// the text report, minidump and reporter handlers; later calls copy only the
// reporter program. Any thread, one at a time.
void InstallCrashHandler(const CrashReportConfig& config);
// The installed configuration.
const CrashReportConfig& GetCrashReportConfig();

// Appends a handler; false when the table is full. A null condition agrees.
bool AddReportHandler(ReportHandler handler, ReportCondition condition = nullptr);

// The filter installed for unhandled exceptions. Writes the report and ends
// the process with exit code 1. A second thread that faults while a report
// runs waits for that report (which ends the process).
LONG WINAPI UnhandledExceptionFilter(EXCEPTION_POINTERS* pointers);

// The name of an exception code into `out` (40 bytes).
void GetExceptionName(uint32_t code, char* out);

// "0x%x (%s) at %04X:%08X" of the exception, into `out` of `size` (120 at most).
void FormatExceptionText(const EXCEPTION_POINTERS& pointers, char* out, size_t size);
// The access-violation detail into `out` (256 at most); false and "" for any
// other exception.
bool FormatAccessViolationDetail(const EXCEPTION_RECORD& record, char* out, size_t size);

// Fills the texts, writes nothing on disk and runs the handlers; then ends
// the process with the record's exit code.
void ProcessReport(ReportRecord* record);
// Everything ProcessReport does before it ends the process.
void PrepareAndRunReport(ReportRecord* record);

// The report folder: the program folder joined with "Errors", created when
// missing; the program folder itself when that cannot be had. False when the
// path does not fit.
bool GetErrorsDirectory(const char* programFolder, char* out, size_t size);
// "<report folder>\<timestamp> <kind word>.<extension>"; false when it does
// not fit.
bool MakeReportFileName(const ReportRecord& record, const char* extension, char* out, size_t size);

// Report handler: the text report "<timestamp> Crash.txt" in the report
// folder; nothing when the file cannot be created.
void WriteReportHandler(ReportRecord* record);

// Whether `chain` holds an open failure of the file API (source 1, code 4).
bool ErrorChainHasOpenFailure(const ErrorRecord* chain);

// Writes `text` to the standard error stream; null writes nothing.
void Print(const char* text);

// Where the reports reach the system, replaceable in tests.
struct CrashPlatform {
  void (*getLocalTime)(SYSTEMTIME* time);
  // The program's own path as UTF-8; false when it does not fit.
  bool (*getProgramPath)(char* out, size_t size);
  void (*outputDebugString)(const char* text);
  // Ends the process at once; no DLL detach runs.
  void (*terminateProcess)(uint32_t exitCode);
};
CrashPlatform& GetCrashPlatform();

namespace detail {
// The local time of the report being written.
const SYSTEMTIME& ReportTime();
// Uninstalls the handler and forgets the handler table (for tests).
void ResetCrashHandler();
}  // namespace detail

}  // namespace Debug
}  // namespace Korvath
