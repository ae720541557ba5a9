// The text report's pieces: its line writer, sections, blocks, register and
// memory dumps and frame lines. Nothing here allocates; texts are cut to
// their buffers and stay terminated.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/debug/crash_report.h"
#include "core/debug/registers.h"
#include "core/base/win32.h"

namespace Korvath {
namespace Debug {

class ILogWriter {
 public:
  virtual ~ILogWriter() = default;
  // One line from a printf-style format; the writer ends it.
  virtual void Write(const char* format, ...) __attribute__((format(gnu_printf, 2, 3))) = 0;
};

// Writes lines ending in CR LF into an open file. One line holds at most
// kLineCharacters characters (a module line is up to 1024).
class OstrelReport : public ILogWriter {
 public:
  static constexpr size_t kLineCharacters = 1100;

  explicit OstrelReport(HANDLE file) : file_(file) {}
  void Write(const char* format, ...) override __attribute__((format(gnu_printf, 2, 3)));
  // Bytes as they stand.
  void WriteRaw(const char* data, size_t size) { Emit(data, size); }

 protected:
  virtual void Emit(const char* data, size_t size);

 private:
  HANDLE file_;
  char line_[kLineCharacters + 3];
};

// "<key:>", the value, "<:key>" and an empty line.
void WriteTaggedSection(OstrelReport& report, const char* key, const char* value);
// An empty line, 40 '-', "    name", 40 '-', an empty line.
void WriteBlockHeader(OstrelReport& report, const char* name);
// A line of `count` copies of `c` (at most 80).
void WriteRule(OstrelReport& report, char c, int count);

// The banner from its first rule to its closing rule. A null or empty user
// or computer is written as "<unknown>"; the computer is cut to 15 bytes.
void WriteBanner(OstrelReport& report, const CrashReportConfig& config, const char* programPath,
                 const SYSTEMTIME& time, const char* user, const char* computer);
// The time of the banner: "Mon dd, yyyy hh:mm:ss.mmm AM".
void FormatBannerTime(const SYSTEMTIME& time, char* out, size_t size);

// A CR LF, the block with every bare LF turned into CR LF, and a CR LF
// unless the block ends with a line end.
void WriteMessageBlock(OstrelReport& report, const char* message);

// "ERROR #%u (0x%08x) %s" of the kind.
void FormatTitle(uint32_t kind, char* out, size_t size);
const char* KindTitle(uint32_t kind);
// The one-line summary, cut to 128 characters (buffer of 128).
void FormatSummary(const char* exceptionText, int32_t line, uint32_t kind, const char* title,
                   char* out, size_t size);
// The message block of a report (at most 2048 characters).
void FormatErrorMessage(const ReportRecord& record, char* out, size_t size);

// The block "x86 Registers" (header, lines of four, an empty line).
void WriteRegisterBlock(OstrelReport& report, const RegisterList& registers);

// Reads `size` bytes at `address`; false when any of them cannot be read.
using MemoryReader = bool (*)(uint32_t address, void* out, size_t size);
bool ReadOwnMemory(uint32_t address, void* out, size_t size);

// Dump lines of `size` bytes from `address`; an unreadable line ends the
// dump with "<can't read from this address>". Registered secrets are masked.
void WriteMemoryLines(OstrelReport& report, uint32_t address, uint32_t size, MemoryReader reader);
// The block "Memory Dump": 16 code bytes at EIP and 1024 stack bytes at ESP.
void WriteMemoryDumpBlock(OstrelReport& report, const RegisterList& registers, MemoryReader reader);

// What a report knows about one frame.
struct FrameDescription {
  char module[260];   // "<unknown module>" when none
  char symbol[1025];  // empty when unknown
  uint32_t displacement;
  char sourceFile[260];  // empty when unknown
  uint32_t line;
};

// "DBG-ADDR<%08X>(\"module\")".
void FormatAddressLine(uint32_t programCounter, const FrameDescription& frame, char* out,
                       size_t size);
// The frame's line: the source form when its file is known, else the address line.
void FormatFrameLine(uint32_t programCounter, const FrameDescription& frame, char* out,
                     size_t size);

}  // namespace Debug
}  // namespace Korvath
