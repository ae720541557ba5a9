/*
 * Writes a dump of the running process to a file and puts its path among the report's files. The
 * report handler builds a file name and a one-line comment for WriteMinidump, which checks that
 * the dump function exists, claims the single dump slot and copies its text arguments into static
 * storage. WriteDumpFile then loads the library, creates the file, has the dump written and masked
 * through one handle, and answers through two flags in the request.
 */
#include "core/debug/minidump.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "core/debug/crash_secrets.h"
#include "core/debug/debug_help.h"

namespace Korvath {
namespace Debug {
namespace {

// Zero while no dump is being written. fetch_add returns the old value, so the caller that sees 0
// owns the slot, and a caller that sees more takes back its own increment and leaves. Each return
// after the claim must subtract 1, or no later dump could start.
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

void WriteDumpFile(DumpRequest& request) {
  if (!DbgHelp::Load()) return;
  const DbgHelp::Table& t = DbgHelp::Get();
  MINIDUMP_USER_STREAM streams[kMaxDumpComments];
  uint32_t count = 0;
  // Null comments are passed over without a gap in the stream types: {a, null, b} becomes 0x1000
  // and 0x1001.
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
    // FALSE tells the library that the exception pointers are addresses in this process.
    MINIDUMP_EXCEPTION_INFORMATION exception = {request.threadId, request.pointers, FALSE};
    request.result = t.miniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                         MiniDumpWithIndirectlyReferencedMemory,
                                         request.pointers ? &exception : nullptr,
                                         count ? &user : nullptr, nullptr) != FALSE;
    // The dump holds raw memory; what must never leave the machine is masked.
    if (request.result && !MaskCrashSecretsInFile(file)) request.result = false;
    CloseHandle(file);
  }
  DbgHelp::Unload();
}

// The length -1 makes the conversion include the ending zero, so a path that does not fit together
// with it, or is not valid UTF-8, gives 0 and so false.
bool ToWide(const char* text, wchar_t* out, size_t units) {
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, static_cast<int>(units));
  return n > 0;
}

}  // namespace

bool WriteMinidump(const char* path, EXCEPTION_POINTERS* pointers, uint32_t threadId,
                   const char* const* comments, uint32_t commentCount, bool* created) {
  *created = false;
  bool available;
  BeginDebugHelp();
  available = DbgHelp::Get().miniDumpWriteDump != nullptr;
  EndDebugHelp();
  if (!available) return false;
  if (g_dumpsRunning.fetch_add(1) != 0) {
    g_dumpsRunning.fetch_sub(1);
    return false;
  }
  // These buffers are shared by all calls, so they may be touched only between the claim of
  // g_dumpsRunning and its release.
  static wchar_t widePath[kReportPathBytes];
  static char texts[kMaxDumpComments][256];
  static const char* textPointers[kMaxDumpComments];
  static DumpRequest request;
  if (!ToWide(path, widePath, kReportPathBytes)) {
    g_dumpsRunning.fetch_sub(1);
    return false;
  }
  uint32_t count = 0;
  for (uint32_t i = 0; i < commentCount && count < kMaxDumpComments; ++i) {
    if (!comments[i]) continue;
    snprintf(texts[count], sizeof texts[count], "%s", comments[i]);
    textPointers[count] = texts[count];
    ++count;
  }
  // The request is static and still holds the flags of the last dump, so both are set back to
  // false here.
  request = {widePath, pointers, threadId, count, textPointers, false, false};
  HMODULE psapi = LoadLibraryW(L"psapi.dll");
  // Written on the calling thread: the thread that raised the exception is
  // described by its exception context, and a helper thread would only add
  // its own stack, which Wine writes whole (a megabyte).
  WriteDumpFile(request);
  *created = request.created;
  if (psapi) FreeLibrary(psapi);
  g_dumpsRunning.fetch_sub(1);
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
  char path[kReportPathBytes];
  if (!MakeReportFileName(*record, "dmp", path, sizeof path)) return;
  const char* comments[1] = {comment};
  bool created = false;
  WriteMinidump(path, record->context->exceptionPointers, record->context->threadId, comments, 1,
                &created);
  // The path goes to the reporter even when writing the dump failed.
  if (created) snprintf(files.minidumpPath, sizeof files.minidumpPath, "%s", path);
}

}  // namespace Debug
}  // namespace Korvath
