#include "core/debug/minidump.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "core/debug/crash_secrets.h"
#include "core/debug/debug_help.h"

namespace Korvath {
namespace Debug {
namespace {

std::atomic<int32_t> g_dumpsRunning(0);

struct DumpRequest {
  const wchar_t* path;
  EXCEPTION_POINTERS* pointers;
  uint32_t threadId;
  uint32_t commentCount;
  const char* const* comments;
  bool created;
  bool result;
};

DWORD WINAPI DumpThread(void* parameter) {
  DumpRequest& request = *static_cast<DumpRequest*>(parameter);
  if (!DbgHelp::Load()) return 0;
  const DbgHelp::Table& t = DbgHelp::Get();
  MINIDUMP_USER_STREAM streams[kMaxDumpComments];
  uint32_t count = 0;
  for (uint32_t i = 0; i < request.commentCount && count < kMaxDumpComments; ++i) {
    if (!request.comments[i]) continue;
    streams[count].Type = kDumpCommentStreamBase + count;
    streams[count].BufferSize = static_cast<ULONG>(strlen(request.comments[i]) + 1);
    streams[count].Buffer = const_cast<char*>(request.comments[i]);
    ++count;
  }
  MINIDUMP_USER_STREAM_INFORMATION user = {count, streams};
  HANDLE file = CreateFileW(request.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    request.created = true;
    MINIDUMP_EXCEPTION_INFORMATION exception = {request.threadId, request.pointers, FALSE};
    request.result =
        t.miniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                            MiniDumpWithIndirectlyReferencedMemory,
                            request.pointers ? &exception : nullptr, count ? &user : nullptr,
                            nullptr) != FALSE;
    // The dump holds raw memory; what must never leave the machine is masked.
    if (request.result && !MaskCrashSecretsInFile(file)) request.result = false;
    CloseHandle(file);
  }
  DbgHelp::Unload();
  return 0;
}

bool PlatformCreateProcess(const wchar_t* program, wchar_t* commandLine) {
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  memset(&info, 0, sizeof info);
  if (!CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return false;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

bool ToWide(const char* text, wchar_t* out, size_t units) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out,
                                    static_cast<int>(units));
  return n > 0;
}

}  // namespace

ReporterPlatform& GetReporterPlatform() {
  static ReporterPlatform platform = {PlatformCreateProcess};
  return platform;
}

bool WriteMinidump(const char* path, EXCEPTION_POINTERS* pointers, uint32_t threadId,
                   const char* const* comments, uint32_t commentCount, bool* created) {
  *created = false;
  static wchar_t widePath[MAX_PATH];
  if (!ToWide(path, widePath, MAX_PATH)) return false;
  bool available;
  BeginDebugHelp();
  available = DbgHelp::Get().miniDumpWriteDump != nullptr;
  EndDebugHelp();
  if (!available) return false;
  if (g_dumpsRunning.fetch_add(1) != 0) {
    g_dumpsRunning.fetch_sub(1);
    return false;
  }
  HMODULE psapi = LoadLibraryW(L"psapi.dll");
  DumpRequest request = {widePath, pointers, threadId, commentCount, comments, false, false};
  HANDLE thread = ::CreateThread(nullptr, 0, DumpThread, &request, 0, nullptr);
  bool finished = false;
  if (thread) {
    finished = WaitForSingleObject(thread, kMinidumpWaitMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
  }
  if (psapi) FreeLibrary(psapi);
  // A helper still running keeps the counter, so no second dump starts.
  if (!finished) {
    *created = request.created;
    return false;
  }
  g_dumpsRunning.fetch_sub(1);
  *created = request.created;
  return request.result;
}

void WriteMinidumpHandler(ReportRecord* record) {
  if (!record->context || !record->context->exceptionPointers) return;
  static char comment[129];
  static bool commentKept = false;
  if (!commentKept) {
    const CrashReportConfig& config = GetCrashReportConfig();
    snprintf(comment, sizeof comment, "%s: %s (build %d)", config.titleName, config.titleDetail,
             static_cast<int>(config.build));
    commentKept = true;
  }
  ReportFiles& files = GetReportFiles();
  char path[MAX_PATH];
  if (!MakeReportFileName(*record, "dmp", path, sizeof path)) return;
  const char* comments[1] = {comment};
  bool created = false;
  WriteMinidump(path, record->context->exceptionPointers, record->context->threadId, comments, 1,
                &created);
  // The path goes to the reporter even when writing the dump failed.
  if (created) snprintf(files.minidumpPath, sizeof files.minidumpPath, "%s", path);
}

bool QuoteCommandLine(const wchar_t* const* arguments, int count, wchar_t* out, size_t size) {
  size_t used = 0;
  auto put = [&](wchar_t c) {
    if (used + 1 >= size) return false;
    out[used++] = c;
    return true;
  };
  for (int i = 0; i < count; ++i) {
    if (i > 0 && !put(L' ')) return false;
    const wchar_t* arg = arguments[i];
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
  static wchar_t wideProgram[MAX_PATH], wideReport[MAX_PATH], wideDump[MAX_PATH];
  static wchar_t commandLine[4 * MAX_PATH + 64];
  if (!program || !*program || !ToWide(program, wideProgram, MAX_PATH) ||
      !ToWide(reportPath, wideReport, MAX_PATH))
    return false;
  const bool attach = minidumpPath && *minidumpPath;
  if (attach && !ToWide(minidumpPath, wideDump, MAX_PATH)) return false;
  const wchar_t* arguments[4] = {wideProgram, wideReport, L"-attachment", wideDump};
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
