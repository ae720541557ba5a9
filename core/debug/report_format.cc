/*
 * Turns crash data into the text of a report: banner, tagged sections, message, registers, memory
 * and frame lines. The Format functions build text in a caller's buffer and cut what does not fit.
 * The Write functions send lines through OstrelReport::Write, which adds the line end, or raw
 * bytes through WriteRaw; both finish in Emit, which hands them to the file. Memory bytes are
 * masked before they become text, so the hex and the character columns both show the masked form.
 */
#include "core/debug/report_format.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "core/debug/crash_secrets.h"
#include "core/debug/modules.h"

namespace Korvath {
namespace Debug {
namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Appends printf output at `*used`, keeping the buffer terminated.
void Append(char* out, size_t size, size_t* used, const char* format, ...)
    __attribute__((format(gnu_printf, 4, 5)));
void Append(char* out, size_t size, size_t* used, const char* format, ...) {
  if (*used + 1 >= size) return;
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(out + *used, size - *used, format, args);
  va_end(args);
  if (n < 0) return;
  *used += static_cast<size_t>(n);
  // vsnprintf returns the length it wanted, not what fitted. With size 128, 120 used and 20 more
  // wanted, `*used` becomes 140 and is set back to 127, the terminator's place; the next call then
  // returns at its first check.
  if (*used >= size) *used = size - 1;
}

// Columns count from the start of the buffer; text already at or past `column` gets no spaces.
void PadTo(char* out, size_t size, size_t* used, size_t column) {
  while (*used < column && *used + 1 < size) out[(*used)++] = ' ';
  out[*used] = 0;
}

bool IsPrintable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

void OstrelReport::Write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line_, kLineCharacters + 1, format, args);
  va_end(args);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) > kLineCharacters) n = static_cast<int>(kLineCharacters);
  // CR takes the terminator's place, so the line is no longer a C string and Emit needs the
  // length. At the longest, CR lands at index 1100 and LF at 1101, inside the 1103 bytes of
  // `line_`.
  line_[n] = '\r';
  line_[n + 1] = '\n';
  Emit(line_, static_cast<size_t>(n) + 2);
}

void OstrelReport::Emit(const char* data, size_t size) {
  DWORD wrote = 0;
  WriteFile(file_, data, static_cast<DWORD>(size), &wrote, nullptr);
}

void WriteTaggedSection(OstrelReport& report, const char* key, const char* value) {
  report.Write("<%s:>", key);
  // The value is an argument and not the format, so a '%' in it is printed as it stands. Null
  // becomes an empty line.
  report.Write("%s", value ? value : "");
  report.Write("<:%s>", key);
  report.Write("%s", "");
}

void WriteRule(OstrelReport& report, char c, int count) {
  char line[81];
  if (count > 80) count = 80;
  memset(line, c, static_cast<size_t>(count));
  line[count] = 0;
  report.Write("%s", line);
}

void WriteBlockHeader(OstrelReport& report, const char* name) {
  report.Write("%s", "");
  WriteRule(report, '-', 40);
  report.Write("    %s", name);
  WriteRule(report, '-', 40);
  report.Write("%s", "");
}

void FormatBannerTime(const SYSTEMTIME& time, char* out, size_t size) {
  // A month outside 1 to 12 falls back to index 0, which keeps the lookup inside kMonths.
  const int month = time.wMonth >= 1 && time.wMonth <= 12 ? time.wMonth - 1 : 0;
  // Hours 0 and 12 both leave 0 and are shown as 12; 13 becomes 1. AM or PM is decided from the
  // 24-hour value.
  int hour = time.wHour % 12;
  if (hour == 0) hour = 12;
  snprintf(out, size, "%3s %2d, %4d %2d:%02d:%02d.%03d %cM", kMonths[month], time.wDay, time.wYear,
           hour, time.wMinute, time.wSecond, time.wMilliseconds, time.wHour < 12 ? 'A' : 'P');
}

void WriteBanner(OstrelReport& report, const CrashReportConfig& config, const char* programPath,
                 const SYSTEMTIME& time, const char* user, const char* computer) {
  WriteRule(report, '=', 78);
  report.Write("%s: %s (build %d)", config.titleName, config.titleDetail,
               static_cast<int>(config.build));
  report.Write("%s", "");
  // Labels are padded to ten columns so that the values below each other line up.
  report.Write("%-10s%s", "Exe:", programPath ? programPath : "");
  char when[64];
  FormatBannerTime(time, when, sizeof when);
  report.Write("%-10s%s", "Time:", when);
  report.Write("%-10s%s", "User:", user && *user ? user : "<unknown>");
  if (computer && *computer)
    report.Write("%-10s%.15s", "Computer:", computer);
  else
    report.Write("%-10s%s", "Computer:", "<unknown>");
  WriteRule(report, '-', 78);
}

// Goes through WriteRaw because the message holds several lines and may be longer than one line of
// Write allows.
void WriteMessageBlock(OstrelReport& report, const char* message) {
  report.WriteRaw("\r\n", 2);
  const char* text = message ? message : "";
  const size_t length = strlen(text);
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    // Only a bare LF ends a run; an LF after CR stays inside it and is copied unchanged. For
    // "a\nb\n" the runs are "a" and "b", each followed by CR LF, and the rest is empty.
    if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) continue;
    report.WriteRaw(text + start, i - start);
    report.WriteRaw("\r\n", 2);
    start = i + 1;
  }
  report.WriteRaw(text + start, length - start);
  // A final LF has already produced its line end above. The length test comes first, since an
  // empty text has no last character to look at.
  if (length == 0 || text[length - 1] != '\n') report.WriteRaw("\r\n", 2);
}

const char* KindTitle(uint32_t kind) {
  switch (kind) {
    case REPORT_FATAL_EXCEPTION:
      return "Fatal Exception";
    case REPORT_ASSERTION_FAILURE:
      return "Assertion Failure";
    default:
      return "Unknown Error";
  }
}

void FormatTitle(uint32_t kind, char* out, size_t size) {
  // The number is the low 16 bits of the kind, so 0x13370001 is shown as #1.
  snprintf(out, size, "ERROR #%u (0x%08x) %s", kind & 0xFFFF, kind, KindTitle(kind));
}

void FormatSummary(const char* exceptionText, int32_t line, uint32_t kind, const char* title,
                   char* out, size_t size) {
  if (size > 129) size = 129;  // 128 characters and the terminator
  size_t used = 0;
  out[0] = 0;
  Append(out, size, &used, "%.128s", exceptionText ? exceptionText : "");
  // Zero or a negative line means there is none, and the parentheses are left out.
  if (line > 0) Append(out, size, &used, "(%u)", static_cast<uint32_t>(line));
  Append(out, size, &used, " : error %u: ", kind);
  // The title comes last, so it is the first thing lost when a long exception text fills the
  // buffer.
  Append(out, size, &used, "%s", title ? title : "");
}

void FormatErrorMessage(const ReportRecord& record, char* out, size_t size) {
  size_t used = 0;
  out[0] = 0;
  // `record.texts` must not be null. `record.context` may be, and the thread is then shown as
  // 0x00000000.
  const ReportTexts& texts = *record.texts;
  Append(out, size, &used, "This application has encountered a critical error:\n\n%s\n",
         texts.title);
  Append(out, size, &used, "Program:\t%s\n", texts.programPath);
  // An assertion record uses the same two fields differently: exceptionText is shown as the file
  // and detailText as the expression.
  if (record.kind == REPORT_ASSERTION_FAILURE) {
    Append(out, size, &used, "File:\t%s\nLine:\t%d\n",
           record.exceptionText ? record.exceptionText : "", record.line);
    Append(out, size, &used, "Expression:\t%s\n", record.detailText ? record.detailText : "");
  } else {
    Append(out, size, &used, "Exception:\t%s\n", record.exceptionText ? record.exceptionText : "");
    Append(out, size, &used, "\n%s\n\n", record.detailText ? record.detailText : "");
  }
  Append(out, size, &used, "Crashed Thread:\t0x%08x\n",
         record.context ? record.context->threadId : 0u);
}

void WriteRegisterBlock(OstrelReport& report, const RegisterList& registers) {
  WriteBlockHeader(report, "x86 Registers");
  static const char* const kOrder[] = {"EAX", "EBX", "ECX", "EDX", "ESI", "EDI", "EBP", "ESP",
                                       "EIP", "FLG", "CS",  "DS",  "ES",  "FS",  "GS",  "SS"};
  char line[160];
  size_t used = 0;
  int inLine = 0;
  line[0] = 0;
  for (const char* name : kOrder) {
    const RegisterEntry* entry = FindRegister(registers, name);
    // A missing register leaves no gap; the next one moves up. Without DS, ES, FS and GS, the
    // third line holds EIP, FLG, CS and SS.
    if (!entry) continue;
    if (entry->width == 16)
      Append(line, sizeof line, &used, "%9s = %04x", name, RegisterValue(*entry));
    else
      Append(line, sizeof line, &used, "%9s = %08x", name, RegisterValue(*entry));
    // A 32-bit cell takes 9 + 3 + 8 = 20 characters, so four take 80 and fit well within `line`.
    if (++inLine == 4) {
      report.Write("%s", line);
      used = 0;
      line[0] = 0;
      inLine = 0;
    }
  }
  // Writes the last line when the registers found are not a multiple of four.
  if (inLine) report.Write("%s", line);
  report.Write("%s", "");
}

bool ReadOwnMemory(uint32_t address, void* out, size_t size) {
  return ReadProcessBytes(address, out, size);
}

void WriteMemoryLines(OstrelReport& report, uint32_t address, uint32_t size, MemoryReader reader) {
  // The whole range is read first so that a secret across two lines is
  // still masked; unreadable lines end it.
  uint8_t bytes[1024];
  // Reads and lines go in steps of 16, so a size of 24 gives two full lines. The buffer is itself
  // a multiple of 16, so the last step still fits.
  if (size > sizeof bytes) size = sizeof bytes;
  uint32_t readable = 0;
  while (readable < size && reader(address + readable, bytes + readable, 16)) readable += 16;
  // Only the bytes actually read are passed on; the rest of the buffer was never filled.
  MaskCrashSecrets(reinterpret_cast<char*>(bytes), readable);
  char line[128];
  for (uint32_t offset = 0; offset < size; offset += 16) {
    const uint32_t at = address + offset;
    // Reading stopped at the first 16 bytes that failed, so this line gets the notice and nothing
    // after it is printed.
    if (offset >= readable) {
      report.Write("%08X: <can't read from this address>", at);
      return;
    }
    const uint8_t* b = bytes + offset;
    size_t used = 0;
    line[0] = 0;
    // A full line is 10 characters of address, 4 groups of 13 and 16 characters of text: 78 in
    // all.
    Append(line, sizeof line, &used, "%08X: ", at);
    for (int group = 0; group < 4; ++group)
      Append(line, sizeof line, &used, "%02X %02X %02X %02X  ", b[group * 4], b[group * 4 + 1],
             b[group * 4 + 2], b[group * 4 + 3]);
    for (int i = 0; i < 16; ++i)
      Append(line, sizeof line, &used, "%c", IsPrintable(b[i]) ? static_cast<char>(b[i]) : '.');
    report.Write("%s", line);
  }
}

void WriteMemoryDumpBlock(OstrelReport& report, const RegisterList& registers,
                          MemoryReader reader) {
  WriteBlockHeader(report, "Memory Dump");
  // Both addresses come from the list's pointer fields, not its entries, so the dump does not need
  // EIP or ESP among them.
  report.Write("Code: %d bytes starting at (EIP = %08X)", 16, registers.instructionPointer);
  report.Write("%s", "");
  WriteMemoryLines(report, registers.instructionPointer, 16, reader);
  report.Write("%s", "");
  report.Write("%s", "");
  report.Write("Stack: %d bytes starting at (ESP = %08X)", 1024, registers.stackPointer);
  report.Write("%s", "");
  WriteMemoryLines(report, registers.stackPointer, 1024, reader);
  report.Write("%s", "");
  report.Write("%s", "");
}

void FormatAddressLine(uint32_t programCounter, const FrameDescription& frame, char* out,
                       size_t size) {
  snprintf(out, size, "DBG-ADDR<%08X>(\"%s\")", programCounter,
           frame.module[0] ? frame.module : "<unknown module>");
}

void FormatFrameLine(uint32_t programCounter, const FrameDescription& frame, char* out,
                     size_t size) {
  // The source file alone decides the form: a frame with a symbol but no file gets the address
  // line, without the symbol.
  if (!frame.sourceFile[0]) {
    FormatAddressLine(programCounter, frame, out, size);
    return;
  }
  size_t used = 0;
  out[0] = 0;
  Append(out, size, &used, "%08X %s", programCounter,
         frame.module[0] ? frame.module : "<unknown module>");
  if (frame.symbol[0]) {
    PadTo(out, size, &used, 21);
    Append(out, size, &used, " %s+%u", frame.symbol, frame.displacement);
  }
  // After a symbol the text is already past column 21 and this adds nothing. Without one it puts
  // the source part where the symbol would have begun.
  PadTo(out, size, &used, 21);
  Append(out, size, &used, " (%s,%u)", frame.sourceFile, frame.line);
}

}  // namespace Debug
}  // namespace Korvath
