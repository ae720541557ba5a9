/*
 * Turns an unhandled exception into a crash report and then ends the process. InstallCrashHandler
 * hooks the top-level filter and the terminate handler and registers the report handlers. A fault
 * enters UnhandledExceptionFilter, which claims the single static record through g_claim, has the
 * exception texts formatted, and passes the record through RunReport to ProcessReport; that runs
 * the handlers in order of registration and terminates. Uncaught C++ exceptions join the same path
 * with an exception record built by hand. The record, its texts and its files are statics, so one
 * report at a time can use them.
 */
#include "core/debug/crash_report.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <exception>

#include "core/debug/crash_lock.h"
#include "core/debug/debug_help.h"
#include "core/debug/minidump.h"
#include "core/debug/report_format.h"
#include "core/debug/reporter.h"
#include "core/debug/threads.h"
#include "core/file/file.h"
#include "core/file/file_types.h"
#include "core/util/module_registry.h"

namespace Korvath {
namespace Debug {
namespace {

// The code under which an uncaught C++ exception is reported.
constexpr uint32_t kUncaughtCppException = 0xE0435058;
// How long a second faulting thread waits for the running report to end the
// process before it ends it itself.
constexpr uint32_t kSecondFaultWaitMs = 300000;
// Five minutes, the time the overflowed thread stays parked while another thread writes its
// report.
constexpr DWORD kOverflowReportWaitMs = 300000;

// Set as a whole by the first install; later installs change only the reporter path.
CrashReportConfig g_config;
bool g_installed = false;
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;
std::terminate_handler g_previousTerminate = nullptr;
// Serializes install and reset. The crash path does not take it.
CrashLock g_installLock;

// A null condition means that the handler runs for every report.
struct HandlerEntry {
  ReportHandler handler;
  ReportCondition condition;
};
HandlerEntry g_handlers[kMaxReportHandlers];
std::atomic<int> g_handlerCount(0);

// The one report record and what it points at.
ReportRecord g_record;
ReportTexts g_texts;
CrashContext g_crashContext;
ReportFiles g_files;
SYSTEMTIME g_reportTime;
// 120 characters and a terminator; FormatExceptionText caps its output at the same 121 bytes, and
// FormatAccessViolationDetail does so for the 257 below.
char g_exceptionText[121];
char g_detailText[257];
// The thread that holds the report record; 0 when free.
std::atomic<uint32_t> g_claim(0);
// Lets RunReport start ProcessReport only when no other report is inside it.
std::atomic<int> g_reportsRunning(0);

// Cuts text that is too long, terminates the result when size is not 0, and treats null as "".
void CopyText(char* out, size_t size, const char* text) {
  snprintf(out, size, "%s", text ? text : "");
}

void PlatformLocalTime(SYSTEMTIME* time) { GetLocalTime(time); }

bool PlatformProgramPath(char* out, size_t size) {
  static wchar_t wide[MAX_PATH];
  // A result equal to the buffer size means that the path was cut, so it counts as a failure. The
  // length of -1 in the conversion below includes the terminator.
  const DWORD n = GetModuleFileNameW(nullptr, wide, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(size), nullptr, nullptr);
  return bytes > 0;
}

void PlatformDebugOutput(const char* text) { OutputDebugStringA(text); }

// Ends the process at once: no atexit functions or static destructors run, which could touch state
// that the crash has damaged.
void PlatformTerminate(uint32_t exitCode) { TerminateProcess(GetCurrentProcess(), exitCode); }

bool Exists(const char* path) { return File::GetFileType(path) != File::FILE_TYPE_MISSING; }

// Adds a backslash only where one is needed: "C:\App" and "Errors" give "C:\App\Errors", "C:\App\"
// gives the same, and an empty folder gives just the name. A result that does not fit is not left
// cut short: out becomes empty and the call returns false.
bool JoinPath(const char* folder, const char* name, char* out, size_t size) {
  const size_t length = strlen(folder);
  const bool separated = length > 0 && (folder[length - 1] == '\\' || folder[length - 1] == '/');
  const int n = snprintf(out, size, "%s%s%s", folder, separated || !length ? "" : "\\", name);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size) out[0] = 0;
    return false;
  }
  return true;
}

// False for malformed UTF-8 and for text that does not fit in units, terminator included.
bool Utf8ToWide(const char* text, wchar_t* out, size_t units) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out,
                             static_cast<int>(units)) > 0;
}

// Writes "exception-failed.txt" in the current folder.
void WriteHandlerDied() {
  // CREATE_ALWAYS replaces the note of an earlier run.
  HANDLE file = CreateFileW(L"exception-failed.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // The two texts may still be empty when the fault came before they were formatted.
  const char* parts[] = {"Exception handler died\r\n", "Original exception:\r\n", g_exceptionText,
                         "\r\n", g_detailText};
  for (const char* part : parts) {
    DWORD wrote = 0;
    WriteFile(file, part, static_cast<DWORD>(strlen(part)), &wrote, nullptr);
  }
  CloseHandle(file);
}

// A fault inside the report reaches this frame handler before anything
// outside the report: it leaves the failure note and ends the process.
EXCEPTION_DISPOSITION __cdecl ReportFaultHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
  // The system calls frame handlers a second time while unwinding; that pass is not a new fault
  // and must not end the process.
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
    return ExceptionContinueSearch;
  WriteHandlerDied();
  GetCrashPlatform().terminateProcess(1);
  // Reached only when the platform's terminateProcess returns, which a replaced entry may do.
  return ExceptionContinueSearch;
}

// One registration of the thread's exception-handler chain (fs:[0]).
struct HandlerRegistration {
  // Windows reads this record itself, so the link must come first and the handler second.
  HandlerRegistration* previous;
  void* handler;
};

// Runs `function` under ReportFaultHandler.
__attribute__((noinline)) void RunGuarded(void (*function)(void*), void* argument) {
  // Has to live on this thread's stack, where Windows expects handler records. The assembly below
  // sees just its address, so volatile keeps the two field stores from being dropped, and the
  // "memory" clobber has them done before fs:[0] points here.
  volatile HandlerRegistration registration;
  HandlerRegistration* previous;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(previous));
  registration.previous = previous;
  registration.handler = reinterpret_cast<void*>(ReportFaultHandler);
  __asm__ volatile("movl %0, %%fs:0" : : "r"(&registration) : "memory");
  function(argument);
  // Unlinks the record before this frame goes away; otherwise the chain would point into dead
  // stack.
  __asm__ volatile("movl %0, %%fs:0" : : "r"(previous) : "memory");
}

// Fills the static record and hands it to ProcessReport. threadId is the thread that faulted,
// which after a stack overflow is not the one running this. With null pointers the registers stay
// as ClearCrashContext left them, and the report files are named "Error" instead of "Crash".
void RunReport(EXCEPTION_POINTERS* pointers, uint32_t threadId) {
  memset(&g_texts, 0, sizeof g_texts);
  g_record.exceptionText = g_exceptionText;
  g_record.line = -1;
  g_record.kind = REPORT_FATAL_EXCEPTION;
  g_record.exitCode = 1;
  g_record.detailText = g_detailText[0] ? g_detailText : nullptr;
  g_record.texts = &g_texts;
  ClearCrashContext(&g_crashContext);
  if (pointers && pointers->ContextRecord)
    ContextToRegisters(*pointers->ContextRecord, &g_crashContext.registers);
  g_crashContext.threadId = threadId;
  g_crashContext.exceptionPointers = pointers;
  g_record.context = &g_crashContext;
  // ProcessReport normally ends the process, so the decrement below matters only when
  // terminateProcess returns.
  if (g_reportsRunning.fetch_add(1) == 0) ProcessReport(&g_record);
  g_reportsRunning.fetch_sub(1);
}

// The pointers refer to data of the faulting thread, which stays in place while that thread waits
// for the report.
struct OverflowRequest {
  EXCEPTION_POINTERS* pointers;
  uint32_t threadId;
};

void RunOverflowReport(void* parameter) {
  const OverflowRequest* request = static_cast<OverflowRequest*>(parameter);
  RunReport(request->pointers, request->threadId);
}

// The handler chain belongs to a thread, so the guard set by the faulting thread does not cover
// this one and is set again.
DWORD WINAPI OverflowReportThread(void* parameter) {
  RunGuarded(RunOverflowReport, parameter);
  return 0;
}

// Runs as the terminate handler. It captures the current registers, wraps them in an exception
// record and calls the filter as Windows would for a real fault. The reported address is therefore
// that of the capture, not of the throw.
void ReportUncaughtCppException() {
  static CONTEXT context;
  static EXCEPTION_RECORD record;
  static EXCEPTION_POINTERS pointers;
  memset(&context, 0, sizeof context);
  context.ContextFlags = CONTEXT_FULL;
  RtlCaptureContext(&context);
  memset(&record, 0, sizeof record);
  record.ExceptionCode = kUncaughtCppException;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<void*>(uintptr_t(context.Eip));
  pointers.ExceptionRecord = &record;
  pointers.ContextRecord = &context;
  Debug::UnhandledExceptionFilter(&pointers);
  // A terminate handler must not return, so the process is ended here too in case the filter comes
  // back.
  GetCrashPlatform().terminateProcess(1);
}

void Shutdown() { ShutdownModule(); }
Using::ModuleDeclaration g_declaration("Korvath::Debug", Shutdown);

struct ExceptionName {
  uint32_t code;
  const char* name;
};

// Each name must fit the 40-byte buffer of GetExceptionName, terminator included.
const ExceptionName kExceptionNames[] = {
    {0x80000001, "GUARD_PAGE"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
};

}  // namespace

// Returns a changeable table. The report code gets the time, the program path, debug output and
// termination through it, so replacing an entry redirects that step everywhere.
CrashPlatform& GetCrashPlatform() {
  static CrashPlatform platform = {PlatformLocalTime, PlatformProgramPath, PlatformDebugOutput,
                                   PlatformTerminate};
  return platform;
}

ReportFiles& GetReportFiles() { return g_files; }

const CrashReportConfig& GetCrashReportConfig() { return g_config; }

// The first name that exists in the folder wins; with none the path stays empty. The local buffer
// has the size of the field, so the copy cannot cut a path that JoinPath accepted.
void FindReporterProgram(CrashReportConfig* config, const char* const names[2],
                         const char* folder) {
  config->reporterProgram[0] = 0;
  char path[sizeof config->reporterProgram];
  for (int i = 0; i < 2; ++i) {
    if (!names[i] || !JoinPath(folder ? folder : "", names[i], path, sizeof path)) continue;
    if (!Exists(path)) continue;
    CopyText(config->reporterProgram, sizeof config->reporterProgram, path);
    return;
  }
}

// Clears everything first, so each early return leaves the paths not yet found as empty strings.
void InitCrashReportConfig(CrashReportConfig* config, uint32_t id, uint32_t build) {
  memset(config, 0, sizeof *config);
  CopyText(config->titleName, sizeof config->titleName, "Aldrune Launcher");
  config->id = id;
  config->build = build;
  char path[kReportPathBytes];
  if (!GetCrashPlatform().getProgramPath(path, sizeof path)) return;
  char* cut = strrchr(path, '\\');
  char* slash = strrchr(path, '/');
  // Takes whichever separator comes last: "C:\App\bin/run.exe" is cut at the slash and gives
  // "C:\App\bin".
  if (slash && (!cut || slash > cut)) cut = slash;
  if (!cut) return;
  *cut = 0;
  // A folder that is too long is left empty, since a shortened path would name another folder.
  if (strlen(path) >= sizeof config->baseDirectory) return;
  CopyText(config->baseDirectory, sizeof config->baseDirectory, path);
  static const char* const kNames[2] = {"RxlError.exe", "RxlErrord.exe"};
  FindReporterProgram(config, kNames, config->baseDirectory);
}

// The entry is filled before the count is raised, so a report that reads the count meets complete
// entries only. Calls must not overlap, because the index is read and raised in separate steps.
// Returns false once the table is full.
bool AddReportHandler(ReportHandler handler, ReportCondition condition) {
  const int index = g_handlerCount.load();
  if (index >= kMaxReportHandlers) return false;
  g_handlers[index].handler = handler;
  g_handlers[index].condition = condition;
  g_handlerCount.store(index + 1);
  return true;
}

void InstallCrashHandler(const CrashReportConfig& config) {
  CrashLockHold hold(g_installLock);
  // A repeated install just updates the reporter path. Hooking again would save our own filter and
  // terminate handler as the previous ones, and reset could no longer restore the real ones.
  if (g_installed) {
    memcpy(g_config.reporterProgram, config.reporterProgram, sizeof g_config.reporterProgram);
    return;
  }
  g_config = config;
  g_installed = true;
  InstallStackWalkServices();
  g_previousFilter = ::SetUnhandledExceptionFilter(Debug::UnhandledExceptionFilter);
  g_previousTerminate = std::set_terminate(ReportUncaughtCppException);
  // This is also the order of running, so LaunchReporterHandler gets its turn after the other two.
  AddReportHandler(WriteReportHandler);
  AddReportHandler(WriteMinidumpHandler);
  AddReportHandler(LaunchReporterHandler);
}

// out must have room for 40 bytes. Codes outside the table are looked up in the message table of
// ntdll, and the text is cut to 39 characters.
void GetExceptionName(uint32_t code, char* out) {
  for (const ExceptionName& entry : kExceptionNames) {
    if (entry.code == code) {
      CopyText(out, 40, entry.name);
      return;
    }
  }
  static char message[512];
  // The inserts are ignored because no arguments are passed for placeholders such as %1.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, GetModuleHandleW(L"ntdll.dll"),
      code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), message, sizeof message, nullptr);
  if (n == 0) {
    CopyText(out, 40, "unknown exception");
    return;
  }
  size_t length = strlen(message);
  // System messages end in a line break, which would split the one-line exception text.
  while (length > 0 && (message[length - 1] == '\r' || message[length - 1] == '\n'))
    message[--length] = 0;
  CopyText(out, 40, message);
}

// An access violation at 0x00401234 with code segment 0x23 gives "0xc0000005 (ACCESS_VIOLATION) at
// 0023:00401234". A missing record counts as code 0 at address 0, and a missing context as segment
// 0.
void FormatExceptionText(const EXCEPTION_POINTERS& pointers, char* out, size_t size) {
  if (size > 121) size = 121;
  const EXCEPTION_RECORD* record = pointers.ExceptionRecord;
  char name[40];
  GetExceptionName(record ? record->ExceptionCode : 0, name);
  const uint32_t segment = pointers.ContextRecord ? pointers.ContextRecord->SegCs & 0xFFFF : 0;
  snprintf(
      out, size, "0x%x (%s) at %04X:%08X",
      record ? static_cast<uint32_t>(record->ExceptionCode) : 0u, name, segment,
      record ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->ExceptionAddress)) : 0u);
}

// For an access violation the first parameter tells the kind of access, 0 for a read and 8 for an
// execute, with the rest worded as a write; the second is the address touched. For other
// exceptions out is left empty and the result is false. size must be at least 1.
bool FormatAccessViolationDetail(const EXCEPTION_RECORD& record, char* out, size_t size) {
  if (size > 257) size = 257;
  out[0] = 0;
  if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters != 2)
    return false;
  const ULONG_PTR access = record.ExceptionInformation[0];
  snprintf(out, size,
           "The instruction at \"0x%08X\" referenced memory at \"0x%08X\".\nThe memory could not "
           "be %s.",
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record.ExceptionAddress)),
           static_cast<uint32_t>(record.ExceptionInformation[1]),
           access == 0   ? "read"
           : access == 8 ? "executed"
                         : "written");
  return true;
}

namespace {

// Steps of the filter once the report record is claimed: the texts, then
// the report (on a fresh thread after a stack overflow).
void RunClaimedReport(void* argument) {
  EXCEPTION_POINTERS* pointers = static_cast<EXCEPTION_POINTERS*>(argument);
  const uint32_t self = GetCurrentThreadId();
  // Cleared before any formatting, because a fault during that makes WriteHandlerDied print both
  // texts.
  g_exceptionText[0] = 0;
  g_detailText[0] = 0;
  if (pointers) {
    FormatExceptionText(*pointers, g_exceptionText, sizeof g_exceptionText);
    if (pointers->ExceptionRecord)
      FormatAccessViolationDetail(*pointers->ExceptionRecord, g_detailText, sizeof g_detailText);
    // This code is not an access violation, so the call above has left the detail empty and
    // nothing is overwritten.
    if (pointers->ExceptionRecord &&
        pointers->ExceptionRecord->ExceptionCode == kUncaughtCppException)
      CopyText(g_detailText, sizeof g_detailText, "An uncaught C++ exception ended the program.");
  }
  const bool overflow = pointers && pointers->ExceptionRecord &&
                        pointers->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW;
  if (overflow) {
    // The faulting stack has no room left: the report runs on a fresh one.
    static OverflowRequest request;
    request.pointers = pointers;
    request.threadId = self;
    HANDLE thread =
        ::CreateThread(nullptr, 1024 * 1024, OverflowReportThread, &request, 0, nullptr);
    if (thread) {
      // Keeps this thread, and with it the exception data, in place while the other one works. The
      // report normally ends the process before the wait is over.
      WaitForSingleObject(thread, kOverflowReportWaitMs);
      CloseHandle(thread);
    }
  } else {
    RunReport(pointers, self);
  }
}

}  // namespace

// Three cases: the record is free and this thread claims it and reports; this thread already holds
// it, so the report itself has faulted; or another thread is reporting and this one waits.
LONG WINAPI UnhandledExceptionFilter(EXCEPTION_POINTERS* pointers) {
  const uint32_t self = GetCurrentThreadId();
  uint32_t expected = 0;
  // The strong form is needed: a spurious failure would leave expected at 0 and look like a claim
  // by another thread.
  if (!g_claim.compare_exchange_strong(expected, self)) {
    if (expected == self) {
      // A fault inside the report itself: only the failure note is left.
      WriteHandlerDied();
      GetCrashPlatform().terminateProcess(1);
      return EXCEPTION_CONTINUE_SEARCH;
    }
    // Another thread's report ends the process; it must not be cut short.
    for (uint32_t waited = 0; waited < kSecondFaultWaitMs; waited += 10) Sleep(10);
    GetCrashPlatform().terminateProcess(1);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  RunGuarded(RunClaimedReport, pointers);
  // Reached when the report came back without ending the process; the record is freed for the next
  // fault and Windows goes on with its own handling.
  g_claim.store(0);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Gives the "Errors" folder below the program folder, creating it if needed, and falls back to the
// program folder itself when that cannot be had. False only when the fallback does not fit in out
// either.
bool GetErrorsDirectory(const char* programFolder, char* out, size_t size) {
  char path[kReportPathBytes];
  static wchar_t wide[kReportPathBytes];
  if (JoinPath(programFolder, "Errors", path, sizeof path) &&
      Utf8ToWide(path, wide, kReportPathBytes)) {
    const bool made = CreateDirectoryW(wide, nullptr) != FALSE;
    const DWORD attributes = GetFileAttributesW(wide);
    // Creation also fails when the folder already exists, so the attributes decide then; a plain
    // file named "Errors" does not count.
    if (made ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))) {
      if (strlen(path) < size) {
        CopyText(out, size, path);
        return true;
      }
    }
  }
  if (strlen(programFolder) >= size) {
    if (size) out[0] = 0;
    return false;
  }
  CopyText(out, size, programFolder);
  return true;
}

// Usable only once PrepareAndRunReport has set the timestamp and the folder. The name is the
// timestamp, a space, "Crash" or "Error", and the extension; files of one report therefore share
// their stem. False when there is no report folder or the path does not fit.
bool MakeReportFileName(const ReportRecord& record, const char* extension, char* out, size_t size) {
  char name[128];
  snprintf(name, sizeof name, "%s %s.%s", record.texts->timestamp,
           record.context && record.context->exceptionPointers ? "Crash" : "Error", extension);
  return record.texts->reportFolder[0] && JoinPath(record.texts->reportFolder, name, out, size);
}

// Fills the texts in the order in which they depend on each other, then runs the handlers: program
// path, folder and name, time, report folder, title, and the summary and message last.
// record->texts must not be null.
void PrepareAndRunReport(ReportRecord* record) {
  CrashPlatform& platform = GetCrashPlatform();
  ReportTexts& texts = *record->texts;
  memset(&g_files, 0, sizeof g_files);
  if (platform.getProgramPath(texts.programPath, sizeof texts.programPath)) {
    CopyText(texts.programFolder, sizeof texts.programFolder, texts.programPath);
    char* cut = strrchr(texts.programFolder, '\\');
    char* slash = strrchr(texts.programFolder, '/');
    if (slash && (!cut || slash > cut)) cut = slash;
    // For "C:\App\Run.exe" this points at "Run.exe" inside the folder buffer, behind the cut, so
    // the terminator written next leaves it whole. The folder becomes "C:\App" and the name "Run".
    const char* file = cut ? cut + 1 : texts.programPath;
    if (cut) *cut = 0;
    CopyText(texts.programName, sizeof texts.programName, file);
    char* dot = strrchr(texts.programName, '.');
    if (dot) *dot = 0;
  }
  // Read once and kept, so the timestamp and detail::ReportTime agree within a report.
  platform.getLocalTime(&g_reportTime);
  // Dots separate the time parts because the text goes into file names, where Windows allows no
  // colon.
  snprintf(texts.timestamp, sizeof texts.timestamp, "%04d-%02d-%02d %02d.%02d.%02d",
           g_reportTime.wYear, g_reportTime.wMonth, g_reportTime.wDay, g_reportTime.wHour,
           g_reportTime.wMinute, g_reportTime.wSecond);
  if (!GetErrorsDirectory(texts.programFolder, texts.reportFolder, sizeof texts.reportFolder))
    texts.reportFolder[0] = 0;
  // A title the caller has already set is kept; the summary below is built from it, so it must be
  // settled first.
  if (!texts.title[0]) FormatTitle(record->kind, texts.title, sizeof texts.title);
  FormatSummary(record->exceptionText, record->line, record->kind, texts.title, texts.summary,
                sizeof texts.summary);
  FormatErrorMessage(*record, texts.message, sizeof texts.message);
  char line[sizeof texts.summary + 2];
  snprintf(line, sizeof line, "%s\n", texts.summary);
  platform.outputDebugString(line);
  // Read once: a handler added while the report runs is not called for it.
  const int count = g_handlerCount.load();
  // One symbol set-up serves every handler: under Wine each set-up walks
  // the loaded modules again, and a dump writer that finds none reads the
  // symbols of every module afresh.
  BeginDebugHelp();
  for (int i = 0; i < count; ++i) {
    const HandlerEntry& entry = g_handlers[i];
    if (entry.handler && (!entry.condition || entry.condition(record))) entry.handler(record);
  }
  EndDebugHelp();
}

// Does not return unless the platform's terminateProcess does.
void ProcessReport(ReportRecord* record) {
  PrepareAndRunReport(record);
  GetCrashPlatform().terminateProcess(record->exitCode);
}

// Looks at every link, not just the first, so an open failure wrapped in later errors is still
// found. A null chain gives false.
bool ErrorChainHasOpenFailure(const ErrorRecord* chain) {
  for (const ErrorRecord* r = chain; r; r = r->next)
    if (r->source == File::ERROR_SOURCE_FILE && r->code == File::FILE_ERROR_OPEN) return true;
  return false;
}

void Print(const char* text) {
  if (!text) return;
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  // A program without a console may have no error handle; the text is then dropped.
  if (!error || error == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  WriteFile(error, text, static_cast<DWORD>(strlen(text)), &wrote, nullptr);
}

namespace detail {
const SYSTEMTIME& ReportTime() { return g_reportTime; }

// Undoes InstallCrashHandler so that a later install starts from nothing. The saved filter and
// terminate handler are put back only if they were really saved; the handler entries are dropped
// by setting their count to 0.
void ResetCrashHandler() {
  CrashLockHold hold(g_installLock);
  if (g_installed) {
    ::SetUnhandledExceptionFilter(g_previousFilter);
    std::set_terminate(g_previousTerminate);
  }
  g_installed = false;
  g_handlerCount.store(0);
  memset(&g_config, 0, sizeof g_config);
  g_claim.store(0);
}
}  // namespace detail

}  // namespace Debug
}  // namespace Korvath
