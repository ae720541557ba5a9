// The text report of a crash: banner, message, tagged sections, the stacks
// of every thread, the modules and the machine state.
#include <stdio.h>
#include <string.h>

#include <new>

#include "core/debug/crash_report.h"
#include "core/debug/debug_help.h"
#include "core/debug/modules.h"
#include "core/debug/report_format.h"
#include "core/debug/threads.h"

namespace Korvath {
namespace Debug {
namespace {

// The length -1 converts the terminator too, so a success gives at least 1. A failed conversion,
// such as one that does not fit, may leave unterminated text, hence the reset to an empty string.
bool ToUtf8(const wchar_t* wide, char* out, size_t size) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(size), nullptr, nullptr);
  if (n <= 0) out[0] = 0;
  return n > 0;
}

// Invalid UTF-8 fails instead of being replaced, so a damaged path cannot name some other file.
bool ToWide(const char* text, wchar_t* out, size_t units) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out,
                             static_cast<int>(units)) > 0;
}

struct ModuleWriter {
  OstrelReport* report;
};

// The line goes through "%s" because a module path may itself contain a percent sign. The static
// buffer keeps it off the stack but allows only one caller at a time.
bool WriteModuleLine(const ModuleRecord& module, void* context) {
  static char line[1025];
  FormatModuleLine(module, line, sizeof line);
  static_cast<ModuleWriter*>(context)->report->Write("%s", line);
  return true;
}

// Resolves each program counter and writes one line for it, in source form or in address form. The
// static buffers are shared by all calls, so this must not run on two threads at once.
void WriteFrames(OstrelReport& report, const ThreadStackRecord& stack, bool sourceForm) {
  static FrameDescription frame;
  static char line[1400];
  for (uint32_t i = 0; i < stack.frameCount; ++i) {
    const uint32_t pc = stack.frames[i].programCounter;
    ResolveFrame(pc, &frame);
    if (sourceForm)
      FormatFrameLine(pc, frame, line, sizeof line);
    else
      FormatAddressLine(pc, frame, line, sizeof line);
    report.Write("%s", line);
  }
}

ThreadStackRecord g_crashedStack;
ThreadStackRecord g_threads[kMaxCapturedThreads];

}  // namespace

// Writes the sections in a fixed order to a newly created file. The path is stored in the shared
// ReportFiles only at the very end, so the early returns leave that field as it was.
void WriteReportHandler(ReportRecord* record) {
  char path[kReportPathBytes];
  if (!MakeReportFileName(*record, "txt", path, sizeof path)) return;
  static wchar_t widePath[kReportPathBytes];
  if (!ToWide(path, widePath, kReportPathBytes)) return;
  BeginDebugHelp();
  // An existing file of that name is emptied. Others may open the file for reading while it is
  // written, but not for writing.
  HANDLE file = CreateFileW(widePath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    EndDebugHelp();
    return;
  }
  static OstrelReport* report = nullptr;
  // The report object is built in static storage, so creating it needs no heap, which a crash may
  // have left locked or damaged.
  alignas(OstrelReport) static char reportRoom[sizeof(OstrelReport)];
  report = new (reportRoom) OstrelReport(file);
  const ReportTexts& texts = *record->texts;
  const CrashReportConfig& config = GetCrashReportConfig();

  wchar_t wideName[257];
  DWORD units = sizeof wideName / sizeof wideName[0];
  static char user[512], computer[512];
  user[0] = computer[0] = 0;
  if (GetUserNameW(wideName, &units)) ToUtf8(wideName, user, sizeof user);
  // Both calls take the buffer size here and overwrite it with a length, so it must be set again
  // before the second call.
  units = sizeof wideName / sizeof wideName[0];
  if (GetComputerNameW(wideName, &units)) ToUtf8(wideName, computer, sizeof computer);
  WriteBanner(*report, config, texts.programPath, detail::ReportTime(), user, computer);
  WriteMessageBlock(*report, texts.message);
  WriteTaggedSection(*report, "Application", config.application);
  report->Write("%s", "");
  char number[16];
  snprintf(number, sizeof number, "%d", static_cast<int>(config.projectId));
  WriteTaggedSection(*report, "Ostrel.ProjectId", number);
  WriteTaggedSection(*report, "Ostrel.BuildNumber", config.buildText);
  WriteTaggedSection(*report, "Ostrel.Module", config.module);
  WriteTaggedSection(*report, "Ostrel.Platform", config.platform);
  WriteTaggedSection(*report, "Ostrel.Priority", config.priority);
  WriteTaggedSection(*report, "Ostrel.Summary", texts.summary);

  // Without a context the record stays zeroed with a frame count of 0, and the two stack sections
  // below come out empty but still tagged.
  memset(&g_crashedStack, 0, sizeof g_crashedStack);
  if (record->context) CaptureCrashedThread(*record->context, &g_crashedStack);
  report->Write("<%s:>", "Ostrel.Assertion");
  WriteFrames(*report, g_crashedStack, true);
  report->Write("<:%s>", "Ostrel.Assertion");
  report->Write("%s", "");
  report->Write("<%s:>", "Ostrel.HashBlock");
  report->Write("%s", "DBG-OPTIONS<FunctionsOnly>");
  // Writes the same frames as the assertion section, this time in address form and between the two
  // option lines.
  WriteFrames(*report, g_crashedStack, false);
  report->Write("%s", "DBG-OPTIONS<>");
  report->Write("<:%s>", "Ostrel.HashBlock");
  report->Write("%s", "");

  const uint32_t count = CaptureAllThreads(g_threads, kMaxCapturedThreads);
  const uint32_t crashedId = record->context ? record->context->threadId : 0;
  report->Write("%s", "");
  report->Write("Showing %d threads...", static_cast<int>(count));
  WriteRule(*report, '=', 22);
  report->Write("%s", "");
  for (uint32_t i = 0; i < count; ++i) {
    // The capture made just now would show a crashed caller inside this handler, so its record is
    // replaced by the stack taken from the crash context. The thread id printed below still comes
    // from the captured record.
    const ThreadStackRecord& thread = g_threads[i].header.threadId == crashedId && record->context
                                          ? g_crashedStack
                                          : g_threads[i];
    report->Write("%s", "");
    report->Write("Thread %d/%d - Thread Id: %d", static_cast<int>(i + 1), static_cast<int>(count),
                  static_cast<int>(g_threads[i].header.threadId));
    WriteRule(*report, '=', 22);
    report->Write("%s", "");
    WriteFrames(*report, thread, true);
  }
  report->Write("%s", "");

  report->Write("<%s:>", "Ostrel.DebugModules");
  ModuleWriter writer = {report};
  ForEachModule(WriteModuleLine, &writer);
  report->Write("<:%s>", "Ostrel.DebugModules");
  report->Write("%s", "");
  report->Write("%s", "");

  WriteRule(*report, '-', 78);
  static RegisterList noRegisters;
  // With no context the register and memory blocks are still written, from a static list that
  // nothing here fills.
  const RegisterList& registers = record->context ? record->context->registers : noRegisters;
  WriteRegisterBlock(*report, registers);
  WriteMemoryDumpBlock(*report, registers, ReadOwnMemory);
  WriteRule(*report, '-', 78);
  CloseHandle(file);
  EndDebugHelp();
  ReportFiles& files = GetReportFiles();
  // Set after the file is closed, so whoever finds the path here finds a finished report.
  snprintf(files.reportPath, sizeof files.reportPath, "%s", path);
}

}  // namespace Debug
}  // namespace Korvath
