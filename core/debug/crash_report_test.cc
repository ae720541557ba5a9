/*
 * Checks the report code inside the test process, from single functions up to a whole report run.
 * The functions get hand-made records and temporary folders. For the whole run the platform table
 * is replaced, so that ProcessReport returns instead of ending the process; fakes and handlers
 * append to g_calls, and its order is what the test compares. The handler table is global state,
 * so tests that fill it reset it before and after. Print runs in a child, where its error stream
 * can be captured.
 */
#include "core/debug/crash_report.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/util/scoped_override.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Debug {
namespace {

// The last code is not in the table and must give the fallback text.
TEST(ExceptionNames, TableAndFallback) {
  const struct {
    uint32_t code;
    const char* name;
  } cases[] = {
      {0x80000001, "GUARD_PAGE"},          {0xC0000005, "ACCESS_VIOLATION"},
      {0xC000001D, "ILLEGAL_INSTRUCTION"}, {0xC0000094, "INT_DIVIDE_BY_ZERO"},
      {0xC00000FD, "STACK_OVERFLOW"},      {0xE0001234, "unknown exception"},
  };
  for (const auto& c : cases) {
    // GetExceptionName takes no size and expects room for 40 bytes.
    char name[40];
    GetExceptionName(c.code, name);
    EXPECT_STREQ(c.name, name) << std::hex << c.code;
  }
}

// For an access violation Windows passes two parameters: the kind of access (0 read, 1 write, 8
// execute) and the address that was touched. The instruction's own address is a separate field,
// fixed here so that the expected texts can name it.
EXCEPTION_RECORD AccessViolation(ULONG_PTR access, ULONG_PTR address) {
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionAddress = reinterpret_cast<void*>(0x0040100A);
  record.NumberParameters = 2;
  record.ExceptionInformation[0] = access;
  record.ExceptionInformation[1] = address;
  return record;
}

TEST(ExceptionTexts, TextAndAccessViolationDetail) {
  EXCEPTION_RECORD record = AccessViolation(0, 0);
  CONTEXT context = {};
  // Printed with four hex digits, so 0x1B becomes "001B". The rest of the context is zero, which
  // shows that the address in the text is taken from the exception record.
  context.SegCs = 0x1B;
  EXCEPTION_POINTERS pointers = {&record, &context};
  // Room for the longest text, 120 bytes, and the terminating zero.
  char text[121];
  FormatExceptionText(pointers, text, sizeof text);
  EXPECT_STREQ("0xc0000005 (ACCESS_VIOLATION) at 001B:0040100A", text);

  const struct {
    ULONG_PTR access;
    const char* word;
  } words[] = {{0, "read"}, {1, "written"}, {8, "executed"}};
  for (const auto& w : words) {
    record = AccessViolation(w.access, 0x1234);
    char detail[257];
    ASSERT_TRUE(FormatAccessViolationDetail(record, detail, sizeof detail));
    EXPECT_EQ(std::string("The instruction at \"0x0040100A\" referenced memory at \"0x00001234\".\n"
                          "The memory could not be ") +
                  w.word + ".",
              detail);
  }
  // With one parameter there is no touched address to report, so the function must refuse although
  // the code is still an access violation.
  record.NumberParameters = 1;
  // Starts non-empty to show that a refusal also empties the buffer.
  char detail[257] = "x";
  EXPECT_FALSE(FormatAccessViolationDetail(record, detail, sizeof detail));
  EXPECT_STREQ("", detail);
}

// Leaves an empty file, emptying one that exists. A failed assertion ends this helper but not the
// test that called it.
void Touch(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
}

TEST(ErrorsDirectory, CreatedBesideTheProgramOrFallsBack) {
  TestSupport::TempFolder folder;
  char out[260];
  ASSERT_TRUE(GetErrorsDirectory(folder.Utf8().c_str(), out, sizeof out));
  EXPECT_EQ(folder.Utf8() + "\\Errors", out);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder.Wide() + L"\\Errors").c_str()));
  // Existing: used as it is.
  ASSERT_TRUE(GetErrorsDirectory(folder.Utf8().c_str(), out, sizeof out));
  EXPECT_EQ(folder.Utf8() + "\\Errors", out);

  TestSupport::TempFolder other;
  // A plain file of that name makes it impossible to create the folder, so the program folder
  // itself must come back.
  Touch(other.Wide() + L"\\Errors");
  ASSERT_TRUE(GetErrorsDirectory(other.Utf8().c_str(), out, sizeof out));
  EXPECT_EQ(other.Utf8(), out);
}

TEST(ReportFileNames, StampKindWordAndExtension) {
  ReportTexts texts = {};
  strcpy(texts.timestamp, "2017-07-22 09.05.03");
  strcpy(texts.reportFolder, "C:\\P\\Errors");
  CrashContext context;
  ClearCrashContext(&context);
  // ClearCrashContext leaves no exception pointers, which gives the word "Error". Setting them
  // below changes the word to "Crash" while the kind stays the same.
  ReportRecord record = {"", -1, REPORT_FATAL_EXCEPTION, 1, nullptr, &context, &texts};
  char path[260];
  ASSERT_TRUE(MakeReportFileName(record, "txt", path, sizeof path));
  EXPECT_STREQ("C:\\P\\Errors\\2017-07-22 09.05.03 Error.txt", path);
  EXCEPTION_POINTERS pointers = {};
  context.exceptionPointers = &pointers;
  ASSERT_TRUE(MakeReportFileName(record, "dmp", path, sizeof path));
  EXPECT_STREQ("C:\\P\\Errors\\2017-07-22 09.05.03 Crash.dmp", path);
  // A folder that leaves no room fails instead of cutting the name.
  memset(texts.reportFolder, 'f', 250);
  // 250 bytes of folder, a backslash, 29 bytes of name and the zero need 281 bytes, more than the
  // 260 available.
  texts.reportFolder[250] = 0;
  EXPECT_FALSE(MakeReportFileName(record, "txt", path, sizeof path));
}

TEST(ReporterProgram, TheFirstExistingNameWins) {
  TestSupport::TempFolder folder;
  CrashReportConfig config = {};
  // An old value must be gone after a search that finds nothing.
  strcpy(config.reporterProgram, "old");
  const char* const names[2] = {"RxlError.exe", "RxlErrord.exe"};
  FindReporterProgram(&config, names, folder.Utf8().c_str());
  EXPECT_STREQ("", config.reporterProgram);
  // The second name is created first: it is accepted while it stands alone and has to give way
  // once the first name exists too.
  Touch(folder.Wide() + L"\\RxlErrord.exe");
  FindReporterProgram(&config, names, folder.Utf8().c_str());
  EXPECT_EQ(folder.Utf8() + "\\RxlErrord.exe", config.reporterProgram);
  Touch(folder.Wide() + L"\\RxlError.exe");
  FindReporterProgram(&config, names, folder.Utf8().c_str());
  EXPECT_EQ(folder.Utf8() + "\\RxlError.exe", config.reporterProgram);
  // A path that does not fit is not used.
  FindReporterProgram(&config, names, ("C:\\" + std::string(255, 'd')).c_str());
  EXPECT_STREQ("", config.reporterProgram);
}

TEST(CrashConfig, InitFillsTitleIdsAndTheProgramFolder) {
  CrashReportConfig config;
  // Filled with a non-zero byte, so that a field InitCrashReportConfig fails to clear shows up in
  // the checks.
  memset(&config, 0x41, sizeof config);
  InitCrashReportConfig(&config, 19150001, 2810);
  EXPECT_STREQ("Aldrune Launcher", config.titleName);
  EXPECT_STREQ("", config.titleDetail);
  EXPECT_EQ(19150001u, config.id);
  EXPECT_EQ(2810u, config.build);
  EXPECT_EQ(0u, config.projectId);
  EXPECT_STREQ("", config.application);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string own = TestSupport::TempFolder::ToUtf8(self);
  // Cuts at the last backslash, which leaves the folder without a trailing one, the form
  // baseDirectory has.
  own.resize(own.find_last_of('\\'));
  EXPECT_EQ(own, config.baseDirectory);
  // Holds as long as neither reporter name lies beside the test program.
  EXPECT_STREQ("", config.reporterProgram);
}

// A report run with the clock, the program path and the ending replaced.
std::vector<std::string> g_calls;
// A global because the platform table holds plain function pointers, which cannot carry a test's
// state.
std::string g_programPath;
// Gives the stamp "2017-07-22 09.05.03"; the single-digit values show the padding with zeros.
void FixedTime(SYSTEMTIME* time) {
  memset(time, 0, sizeof *time);
  time->wYear = 2017;
  time->wMonth = 7;
  time->wDay = 22;
  time->wHour = 9;
  time->wMinute = 5;
  time->wSecond = 3;
}
bool FakeProgramPath(char* out, size_t size) {
  snprintf(out, size, "%s", g_programPath.c_str());
  return true;
}
void RecordDebugOutput(const char* text) { g_calls.push_back(std::string("debug:") + text); }
// Returns, unlike the real function, so that control comes back from ProcessReport to the test.
void RecordTerminate(uint32_t code) { g_calls.push_back("exit:" + std::to_string(code)); }
// Records a text from the report, which shows that it was filled in before the handlers ran.
void FirstHandler(ReportRecord* record) {
  g_calls.push_back(std::string("first:") + record->texts->summary);
}
void SecondHandler(ReportRecord* record) {
  g_calls.push_back(std::string("second:") + record->texts->reportFolder);
}
bool Disagree(const ReportRecord*) { return false; }

class ReportRun : public ::testing::Test {
 protected:
  ReportRun() {
    detail::ResetCrashHandler();
    g_calls.clear();
    // The members are built before this body runs, so platform_ has already saved the original
    // table, and folder_ exists for the program path below.
    CrashPlatform& platform = GetCrashPlatform();
    platform.getLocalTime = FixedTime;
    platform.getProgramPath = FakeProgramPath;
    platform.outputDebugString = RecordDebugOutput;
    platform.terminateProcess = RecordTerminate;
    // The two dots show that only the last extension is cut: the program name becomes
    // "Setup.Tool".
    g_programPath = folder_.Utf8() + "\\Setup.Tool.exe";
  }
  ~ReportRun() override { detail::ResetCrashHandler(); }
  // The test's changes to the table end with it.
  Util::ScopedOverride<CrashPlatform> platform_{GetCrashPlatform(), GetCrashPlatform()};
  TestSupport::TempFolder folder_;
};

TEST_F(ReportRun, FillsTheTextsAndRunsTheHandlersInOrderThenEnds) {
  ASSERT_TRUE(AddReportHandler(FirstHandler));
  // The same handler is registered twice. This entry's condition refuses, so "second:" must appear
  // once, from the entry below.
  ASSERT_TRUE(AddReportHandler(SecondHandler, Disagree));
  ASSERT_TRUE(AddReportHandler(SecondHandler));
  ReportTexts texts = {};
  CrashContext context;
  ClearCrashContext(&context);
  context.threadId = 0x10;
  ReportRecord record = {"0xc0000094 (INT_DIVIDE_BY_ZERO) at 001B:00401000",
                         -1,
                         REPORT_FATAL_EXCEPTION,
                         1,
                         nullptr,
                         &context,
                         &texts};
  ProcessReport(&record);
  // The exception text, then the kind in decimal (322371585) and again in hex (0x13370001). The
  // debug output gets this line with a "\n" and comes before the first handler.
  const std::string summary =
      "0xc0000094 (INT_DIVIDE_BY_ZERO) at 001B:00401000 : error 322371585: ERROR #1 (0x13370001) "
      "Fatal Exception";
  EXPECT_EQ((std::vector<std::string>{"debug:" + summary + "\n", "first:" + summary,
                                      "second:" + folder_.Utf8() + "\\Errors", "exit:1"}),
            g_calls);
  EXPECT_STREQ("2017-07-22 09.05.03", texts.timestamp);
  EXPECT_STREQ("Setup.Tool", texts.programName);
  EXPECT_EQ(folder_.Utf8(), texts.programFolder);
  EXPECT_EQ(0u, std::string(texts.message)
                    .find("This application has encountered a critical error:\n\n"
                          "ERROR #1 (0x13370001) Fatal Exception\nProgram:\t"));
  EXPECT_NE(std::string::npos,
            std::string(texts.message).find("\n\n\n\nCrashed Thread:\t0x00000010\n"));
}

// The same handler may fill several places; the sixteenth is refused. The closing reset keeps
// these entries out of later reports.
TEST(ReportHandlers, TheTableHoldsFifteen) {
  detail::ResetCrashHandler();
  for (int i = 0; i < kMaxReportHandlers; ++i) EXPECT_TRUE(AddReportHandler(FirstHandler));
  EXPECT_FALSE(AddReportHandler(FirstHandler));
  detail::ResetCrashHandler();
}

TEST(ErrorChain, FindsAnOpenFailureOfTheFileApi) {
  // Code 4 alone is not enough: this record has source 2. The next one has source 1 and matches,
  // and a third is put in front of it so that the search must go past the head.
  ErrorRecord* chain = PrependErrorRecord(nullptr, 4, "open", 2);
  EXPECT_FALSE(ErrorChainHasOpenFailure(chain));
  chain = PrependErrorRecord(chain, 4, "open", 1);
  chain = PrependErrorRecord(chain, 7, "read", 1);
  EXPECT_TRUE(ErrorChainHasOpenFailure(chain));
  EXPECT_FALSE(ErrorChainHasOpenFailure(nullptr));
  // Each prepend returns the new head, so freeing the last one covers the three records.
  FreeErrorRecords(chain);
}

TEST_CHILD(PrintTexts) {
  Print("first ");
  Print(nullptr);
  Print("second");
  return 0;
}

TEST(DebugPrint, WritesToTheErrorStreamAndSkipsNull) {
  std::string output;
  // The exact comparison shows that Print adds no line break and that the null call in between
  // leaves no trace.
  ASSERT_EQ(0, TestSupport::RunChild("PrintTexts", {}, &output));
  EXPECT_EQ("first second", output);
}

}  // namespace
}  // namespace Debug
}  // namespace Korvath
