/*
 * Checks the report's text byte by byte, including line ends, padding and the places where text is
 * cut. StringReport collects what the writers emit in a string, while the Format functions are
 * tested on plain buffers. The register tests start from a CONTEXT and so also run
 * ContextToRegisters; the memory tests read real memory of the test process through ReadOwnMemory.
 */
#include "core/debug/report_format.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/debug/crash_secrets.h"

namespace Korvath {
namespace Debug {
namespace {

// Overrides Emit, the one step that uses the file, so the null handle given to the base is never
// written to. `text` grows with each write until a test clears it.
class StringReport : public OstrelReport {
 public:
  StringReport() : OstrelReport(nullptr) {}
  std::string text;

 protected:
  void Emit(const char* data, size_t size) override { text.append(data, size); }
};

TEST(ReportFormat, TaggedSectionAndBlockHeaderBytes) {
  StringReport report;
  WriteTaggedSection(report, "Application", "Aldrune Launcher");
  EXPECT_EQ("<Application:>\r\nAldrune Launcher\r\n<:Application>\r\n\r\n", report.text);
  report.text.clear();
  WriteBlockHeader(report, "x86 Registers");
  const std::string rule(40, '-');
  EXPECT_EQ("\r\n" + rule + "\r\n    x86 Registers\r\n" + rule + "\r\n\r\n", report.text);
}

TEST(ReportFormat, LongLinesKeepTheirEnd) {
  StringReport report;
  // The line is 11 + 1000 + 1 = 1012 characters, below the 1100 limit, so its closing '>' must
  // survive.
  const std::string line = "DBG-MODULE<" + std::string(1000, 'm') + ">";
  report.Write("%s", line.c_str());
  EXPECT_EQ(line + "\r\n", report.text);
}

struct ClockCase {
  WORD hour;
  const char* text;
};

class BannerClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(BannerClock, TwelveHourClock) {
  SYSTEMTIME t = {};
  t.wYear = 2017;
  t.wMonth = 7;
  t.wDay = 2;
  t.wHour = GetParam().hour;
  t.wMinute = 5;
  t.wSecond = 3;
  t.wMilliseconds = 7;
  char out[64];
  FormatBannerTime(t, out, sizeof out);
  EXPECT_STREQ(GetParam().text, out);
}

// Hours 0 and 12 are the two that must read 12, once AM and once PM. Hour 9 checks the space
// before a single digit, and 23 the subtraction.
INSTANTIATE_TEST_SUITE_P(Hours, BannerClock,
                         ::testing::Values(ClockCase{0, "Jul  2, 2017 12:05:03.007 AM"},
                                           ClockCase{9, "Jul  2, 2017  9:05:03.007 AM"},
                                           ClockCase{12, "Jul  2, 2017 12:05:03.007 PM"},
                                           ClockCase{23, "Jul  2, 2017 11:05:03.007 PM"}));

TEST(ReportFormat, BannerLines) {
  // The zeroed config leaves titleDetail empty, which is why two spaces stand before "(build
  // 2810)" in the expected text.
  CrashReportConfig config = {};
  strcpy(config.titleName, "Aldrune Launcher");
  config.build = 2810;
  SYSTEMTIME t = {};
  t.wYear = 2017;
  t.wMonth = 12;
  t.wDay = 22;
  t.wHour = 13;
  StringReport report;
  // The empty user must become "<unknown>", and the computer name of 19 letters must stop after
  // the fifteenth, O.
  WriteBanner(report, config, "C:\\Game\\Setup.exe", t, "", "ABCDEFGHIJKLMNOPQRS");
  const std::string expected = std::string(78, '=') +
                               "\r\nAldrune Launcher:  (build 2810)\r\n\r\n"
                               "Exe:      C:\\Game\\Setup.exe\r\n"
                               "Time:     Dec 22, 2017  1:00:00.000 PM\r\n"
                               "User:     <unknown>\r\n"
                               "Computer: ABCDEFGHIJKLMNO\r\n" +
                               std::string(78, '-') + "\r\n";
  EXPECT_EQ(expected, report.text);
}

TEST(ReportFormat, MessageBlockTurnsBareLineFeedsIntoLineEnds) {
  // The second case has a CR LF that must not be doubled and lacks a final line end, which is
  // added. The third keeps its empty line. An empty message still gives the leading and the
  // closing line end.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\nb\n", "\r\na\r\nb\r\n"},
      {"a\r\nb", "\r\na\r\nb\r\n"},
      {"a\n\nb", "\r\na\r\n\r\nb\r\n"},
      {"", "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    StringReport report;
    WriteMessageBlock(report, c.in);
    EXPECT_EQ(c.out, report.text) << c.in;
  }
}

TEST(ReportFormat, SummaryAndItsCut) {
  char title[128], summary[129];
  FormatTitle(REPORT_FATAL_EXCEPTION, title, sizeof title);
  EXPECT_STREQ("ERROR #1 (0x13370001) Fatal Exception", title);
  // Line -1 leaves out the parentheses. The kind appears twice, in decimal as 322371585 and in hex
  // within the title.
  FormatSummary("0xc0000005 (ACCESS_VIOLATION) at 001B:0040100A", -1, REPORT_FATAL_EXCEPTION, title,
                summary, 128);
  EXPECT_STREQ(
      "0xc0000005 (ACCESS_VIOLATION) at 001B:0040100A : error 322371585: ERROR #1 (0x13370001) "
      "Fatal Exception",
      summary);
  FormatSummary("x", 12, REPORT_FATAL_EXCEPTION, title, summary, 128);
  EXPECT_EQ(0, strncmp(summary, "x(12) : error", 13));
  const std::string longText(200, 'e');
  // The 200 characters fill all 127 places the buffer has before its terminator, so the error
  // number and the title find no room.
  FormatSummary(longText.c_str(), -1, REPORT_FATAL_EXCEPTION, title, summary, 128);
  EXPECT_EQ(std::string(127, 'e'), summary);
  // A kind without a title of its own still shows its number.
  FormatTitle(7, title, sizeof title);
  EXPECT_STREQ("ERROR #7 (0x00000007) Unknown Error", title);
}

TEST(ReportFormat, ErrorMessageBlock) {
  ReportTexts texts = {};
  strcpy(texts.title, "ERROR #1 (0x13370001) Fatal Exception");
  strcpy(texts.programPath, "C:\\P.exe");
  CrashContext context;
  ClearCrashContext(&context);
  context.threadId = 0x2A;
  // The kind is not an assertion, so "EXC" appears under "Exception:" and "DETAIL" stands between
  // empty lines.
  ReportRecord record = {"EXC", -1, REPORT_FATAL_EXCEPTION, 1, "DETAIL", &context, &texts};
  char message[2048];
  FormatErrorMessage(record, message, sizeof message);
  EXPECT_STREQ(
      "This application has encountered a critical error:\n\nERROR #1 (0x13370001) Fatal "
      "Exception\nProgram:\tC:\\P.exe\nException:\tEXC\n\nDETAIL\n\nCrashed Thread:\t0x0000002a\n",
      message);
}

TEST(ReportFormat, RegisterBlockFourPerLine) {
  CONTEXT c = {};
  // Control and integer give twelve registers, thus three full lines. DS, ES, FS and GS are
  // absent, so CS and SS close the third line.
  c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  c.Eax = 0xABCDEF01;
  c.SegCs = 0x1B;
  c.SegSs = 0x23;
  RegisterList list = {};
  ContextToRegisters(c, &list);
  StringReport report;
  WriteRegisterBlock(report, list);
  // Names are right-aligned in nine columns, hence six spaces before EAX.
  const size_t at = report.text.find("      EAX = abcdef01      EBX = 00000000");
  ASSERT_NE(std::string::npos, at) << report.text;
  EXPECT_NE(
      std::string::npos,
      report.text.find(
          "\r\n      EIP = 00000000      FLG = 00000000       CS = 001b       SS = 0023\r\n\r\n"))
      << report.text;
  EXPECT_EQ(std::string::npos, report.text.find("DS ="));
}

TEST(ReportFormat, MemoryDumpEndsAtAnUnreadablePage) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // Two pages are taken so that the one after the data belongs to the test and can be made
  // unreadable.
  char* pages = static_cast<char*>(
      VirtualAlloc(nullptr, 2 * info.dwPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(nullptr, pages);
  // Starts 24 bytes before the unreadable page. The first 16 bytes can be read; the next 16 have
  // only 8 readable ones, so that whole line must count as unreadable.
  char* last = pages + info.dwPageSize - 24;
  memcpy(last, "Hello, dump!\x01\x02\x03\x04zzzzzzzz", 24);
  DWORD old;
  ASSERT_TRUE(VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old));
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(last));
  StringReport report;
  WriteMemoryLines(report, address, 64, ReadOwnMemory);
  char expected[256];
  // The four control bytes show as dots in the text column, and the notice carries the address of
  // the second line.
  snprintf(expected, sizeof expected,
           "%08X: 48 65 6C 6C  6F 2C 20 64  75 6D 70 21  01 02 03 04  Hello, dump!....\r\n"
           "%08X: <can't read from this address>\r\n",
           address, address + 16);
  EXPECT_EQ(expected, report.text);
  VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(ReportFormat, MemoryDumpMasksSecrets) {
  // MaskCrashSecrets takes no list of its own, so registered secrets are shared state; clearing
  // before and after keeps this test apart from others.
  detail::ClearCrashSecrets();
  ASSERT_TRUE(RegisterCrashSecret("0123456789abcdefXY"));
  // The secret takes bytes 2 to 19 and so crosses the line break after byte 15.
  static char buffer[32] = "..0123456789abcdefXY..........";
  StringReport report;
  WriteMemoryLines(report, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)), 32,
                   ReadOwnMemory);
  detail::ClearCrashSecrets();
  EXPECT_EQ(std::string::npos, report.text.find("0123456789abcdef"));
  // The hex column must not give the secret away either: 30 31 32 is "012".
  EXPECT_EQ(std::string::npos, report.text.find("30 31 32"));
  // The first line holds the two dots and the first 14 characters of the secret, all masked.
  EXPECT_NE(std::string::npos, report.text.find("..**************"));
}

TEST(ReportFormat, FrameLines) {
  FrameDescription frame = {};
  char line[1400];
  FormatFrameLine(0x00401A2B, frame, line, sizeof line);
  EXPECT_STREQ("DBG-ADDR<00401A2B>(\"<unknown module>\")", line);
  strcpy(frame.module, "Setup.exe");
  FormatFrameLine(0x00401A2B, frame, line, sizeof line);
  EXPECT_STREQ("DBG-ADDR<00401A2B>(\"Setup.exe\")", line);
  strcpy(frame.sourceFile, "main.cc");
  frame.line = 12;
  FormatFrameLine(0x00401A2B, frame, line, sizeof line);
  // "00401A2B Setup.exe" is 18 characters; three spaces reach column 21 and one more precedes the
  // source part.
  EXPECT_STREQ("00401A2B Setup.exe    (main.cc,12)", line);
  strcpy(frame.symbol, "Run");
  frame.displacement = 17;
  FormatFrameLine(0x00401A2B, frame, line, sizeof line);
  // The symbol now takes that column and the source part follows after a single space.
  EXPECT_STREQ("00401A2B Setup.exe    Run+17 (main.cc,12)", line);
  FormatAddressLine(0x00401A2B, frame, line, sizeof line);
  EXPECT_STREQ("DBG-ADDR<00401A2B>(\"Setup.exe\")", line);
}

}  // namespace
}  // namespace Debug
}  // namespace Korvath
