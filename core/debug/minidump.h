// The minidump of a report, written by the debug-help library.
#pragma once

#include <stdint.h>

#include "core/debug/crash_report.h"
#include "core/base/win32.h"

namespace Korvath {
namespace Debug {

constexpr uint32_t kMaxDumpComments = 16;
constexpr uint32_t kDumpCommentStreamBase = 0x1000;

// Writes a dump of this process to `path` (created, replacing an old file)
// with the exception of `pointers` (may be null) raised on `threadId`, and
// the comments as user streams; registered secrets are masked in the file.
// Returns false without writing when another dump is being written, when
// the library or its dump function is missing, or when writing failed;
// `*created` tells whether the file was created. Written on the calling
// thread, which must have room on its stack for the library's work.
// Comments are cut to 255 bytes. Any thread.
bool WriteMinidump(const char* path, EXCEPTION_POINTERS* pointers, uint32_t threadId,
                   const char* const* comments, uint32_t commentCount, bool* created);

// Report handler: the dump of the crash beside the text report.
void WriteMinidumpHandler(ReportRecord* record);

}  // namespace Debug
}  // namespace Korvath
