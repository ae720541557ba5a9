/*
 * Formats each failure message into a thread-local record, then hands the same text to the core's
 * thread error chain, so one thread never overwrites another's record.
 */
#include "archive/base/error.h"

#include <cstdarg>
#include <cstdio>

#include "core/debug/crash_report.h"
#include "core/file/thread_error_state.h"

namespace Korvath {
namespace Tavrak {
namespace {

thread_local ErrorRecord t_lastError;

}  // namespace

void RecordError(uint32_t code, const char* format, ...) {
  t_lastError.code = code;
  t_lastError.source = kErrorSourceArchive;
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 characters plus the terminator. Arguments must not point into
  // LastError().message, which this call overwrites.
  vsnprintf(t_lastError.message, sizeof t_lastError.message, format, args);
  va_end(args);
  File::PushErrorRecord(code, t_lastError.message, kErrorSourceArchive);
}

const ErrorRecord& LastError() { return t_lastError; }

void ClearLastError() { t_lastError = ErrorRecord(); }

void DebugPrint(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A GUI process may have no standard error stream; nothing is written then.
  Debug::Print(text);
}

}  // namespace Tavrak
}  // namespace Korvath
