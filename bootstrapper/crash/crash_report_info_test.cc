/*
 * Tests the crash reporter setup at two levels. The CrashInfo tests swap the function table for
 * one that records its calls, and check when SetCrashReportInfo installs the handler and when it
 * only moves the reporter. The RealCrashHandler tests call the table's own functions against real
 * files and the core's crash handler. Both fixtures clear global state before and after each test,
 * because the installed flag and the handler's configuration outlive a single test.
 */
#include "bootstrapper/crash/crash_report_info.h"

#include <gtest/gtest.h>

#include "bootstrapper/tests/bootstrap_fakes.h"
#include "core/debug/crash_report.h"
#include "core/util/scoped_override.h"

namespace Bootstrapper {
namespace {

using namespace BootstrapTest;

// The table holds plain function pointers, so the lambdas put into it cannot capture anything;
// they reach the running test's recorder through this static pointer. Current returns a reference
// so that the pointer itself can be replaced.
struct Recorder {
  static Recorder*& Current() {
    static Recorder* current = nullptr;
    return current;
  }
  int installs = 0, moves = 0, startAddresses = 0;
  CrashReportIdentity identity;
  std::string reporter;
};

class CrashInfo : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration: the folder before the platform that takes
  // it, and the recorder before current_, which is given its address. Moving the declarations
  // would break this.
  CrashInfo()
      : platform(folder),
        current_(Recorder::Current(), &recorder),
        api_(GetCrashReportApi(), RecordingApi()) {
    // Makes the first SetCrashReportInfo of the test take the install branch and record the thread
    // start addresses again.
    detail::ResetCrashReportInfo();
  }
  ~CrashInfo() override { detail::ResetCrashReportInfo(); }

  // The current table with the reporter's calls recorded.
  static CrashReportApi RecordingApi() {
    CrashReportApi api = GetCrashReportApi();
    api.recordThreadStartAddresses = [] { ++Recorder::Current()->startAddresses; };
    // Looks for no file and only appends the name, so the recorded path tells which folder was
    // passed last.
    api.findReporterProgram = [](const std::string& folder) {
      return folder + "\\KorvathError.exe";
    };
    api.installCrashHandler = [](const CrashReportIdentity& identity, const std::string& reporter) {
      ++Recorder::Current()->installs;
      Recorder::Current()->identity = identity;
      Recorder::Current()->reporter = reporter;
    };
    api.setReporterProgram = [](const std::string& reporter) {
      ++Recorder::Current()->moves;
      Recorder::Current()->reporter = reporter;
    };
    return api;
  }

  TestSupport::TempFolder folder;
  FakePlatform platform;
  Recorder recorder;

 private:
  Korvath::Util::ScopedOverride<Recorder*> current_;
  Korvath::Util::ScopedOverride<CrashReportApi> api_;
};

// The first call installs and the second only moves the reporter, to the second folder. The start
// addresses stay at 1 because of the once flag. The application text comes from the fake
// platform's file version, not from the build number argument.
TEST_F(CrashInfo, InstallsOnceThenMovesTheReporter) {
  platform.hasFileVersion = true;
  SetCrashReportInfo("C:\\A", 2810);
  SetCrashReportInfo("C:\\B", 2810);
  EXPECT_EQ(1, recorder.installs);
  EXPECT_EQ(1, recorder.moves);
  EXPECT_EQ(1, recorder.startAddresses);
  EXPECT_EQ("C:\\B\\KorvathError.exe", recorder.reporter);
  EXPECT_EQ(19150001u, recorder.identity.id);
  EXPECT_EQ(2810u, recorder.identity.buildNumber);
  EXPECT_EQ(127u, recorder.identity.projectId);
  EXPECT_EQ("Bootstrapper 1.0.0.2810", recorder.identity.application);
  EXPECT_EQ("Aldrune Launcher", recorder.identity.moduleName);
  EXPECT_EQ("None", recorder.identity.branch);
  EXPECT_EQ("All PC", recorder.identity.platform);
}

// Without a version, SetCrashReportInfo returns before it touches the table, so neither branch is
// reached.
TEST_F(CrashInfo, ProgramWithoutVersionGetsNothing) {
  platform.hasFileVersion = false;
  SetCrashReportInfo("C:\\A", 2810);
  EXPECT_EQ(0, recorder.installs);
  EXPECT_EQ(0, recorder.moves);
}

// Leaves an empty file at the path, cutting an existing one to zero length. A failed ASSERT
// returns from this helper only, and the calling test goes on.
void Touch(const std::string& path) {
  std::wstring wide = TestSupport::TempFolder::ToWide(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
}

// Works on the table's default functions, so it relies on CrashInfo not leaving its recording ones
// behind.
class RealCrashHandler : public ::testing::Test {
 protected:
  RealCrashHandler() { Korvath::Debug::detail::ResetCrashHandler(); }
  ~RealCrashHandler() override { Korvath::Debug::detail::ResetCrashHandler(); }
  TestSupport::TempFolder folder;
};

// A copy of one of the fake agent's builds (signed by the publisher,
// unsigned, or signed by another subject) under `path`.
void CopyProgram(const char* build, const std::string& path) {
  const std::wstring source =
      TestSupport::TempFolder::ToWide(std::string(VOIDMARCH_FAKE_AGENT_DIR) + build);
  // The final FALSE allows overwriting, which lets one test put several builds at the same path in
  // turn.
  ASSERT_TRUE(CopyFileW(source.c_str(), TestSupport::TempFolder::ToWide(path).c_str(), FALSE))
      << build;
}

// Adds files from the lowest priority up: no reporter at first, then one in the parent folder,
// then one in the agent folder, which wins although the other still exists. The expected parent
// path keeps its "../" because the name is joined to the folder as it stands.
TEST_F(RealCrashHandler, FindsTheSignedReporterInTheFolderThenAboveIt) {
  const CrashReportApi& api = GetCrashReportApi();
  const std::string agent = folder.Utf8() + "\\Agent";
  ASSERT_TRUE(CreateDirectoryW(TestSupport::TempFolder::ToWide(agent).c_str(), nullptr));
  EXPECT_EQ("", api.findReporterProgram(agent));
  CopyProgram("/Agent.exe", folder.Utf8() + "\\KorvathError.exe");
  EXPECT_EQ(agent + "\\../KorvathError.exe", api.findReporterProgram(agent));
  CopyProgram("/Agent.exe", agent + "\\KorvathError.exe");
  EXPECT_EQ(agent + "\\KorvathError.exe", api.findReporterProgram(agent));
}

TEST_F(RealCrashHandler, AReporterNotSignedByThePublisherIsNeverUsed) {
  const CrashReportApi& api = GetCrashReportApi();
  const std::string agent = folder.Utf8() + "\\Agent";
  ASSERT_TRUE(CreateDirectoryW(TestSupport::TempFolder::ToWide(agent).c_str(), nullptr));
  // Each build replaces the one before it at the same path, so the signature is all that changes
  // between the rounds.
  for (const char* build : {"/unsigned/Agent.exe", "/foreign/Agent.exe"}) {
    CopyProgram(build, agent + "\\KorvathError.exe");
    EXPECT_EQ("", api.findReporterProgram(agent)) << build;
  }
  // Last, an empty file: a matching name with no program in it is refused too.
  Touch(agent + "\\KorvathError.exe");
  EXPECT_EQ("", api.findReporterProgram(agent));
}

TEST_F(RealCrashHandler, InstallsTheIdentityAndMovesOnlyTheReporter) {
  const CrashReportApi& api = GetCrashReportApi();
  CrashReportIdentity identity;
  identity.id = 19150001;
  identity.buildNumber = 2810;
  identity.projectId = 127;
  identity.application = "Bootstrapper 1.0.0.2810";
  identity.moduleName = "Aldrune Launcher";
  identity.projectName = "Aldrune Launcher";
  identity.branch = "None";
  identity.platform = "All PC";
  api.installCrashHandler(identity, "C:\\A\\KorvathError.exe");
  // A reference to the live configuration, not a copy, so the checks after setReporterProgram see
  // the new path through it.
  const Korvath::Debug::CrashReportConfig& config = Korvath::Debug::GetCrashReportConfig();
  EXPECT_STREQ("Aldrune Launcher", config.titleName);
  EXPECT_STREQ("", config.titleDetail);
  EXPECT_EQ(19150001u, config.id);
  EXPECT_EQ(2810u, config.build);
  EXPECT_EQ(127u, config.projectId);
  EXPECT_STREQ("Bootstrapper 1.0.0.2810", config.buildText);
  EXPECT_STREQ("None", config.priority);
  EXPECT_STREQ("All PC", config.platform);
  EXPECT_STREQ("Aldrune Launcher", config.module);
  EXPECT_STREQ("Aldrune Launcher", config.application);
  EXPECT_STREQ("C:\\A\\KorvathError.exe", config.reporterProgram);

  api.setReporterProgram("C:\\B\\KorvathError.exe");
  EXPECT_STREQ("C:\\B\\KorvathError.exe", config.reporterProgram);
  // Changing the reporter installs a whole configuration again, so this checks that the other
  // fields were carried over.
  EXPECT_STREQ("Bootstrapper 1.0.0.2810", config.buildText);
  // A path that does not fit is dropped, not cut.
  api.setReporterProgram("C:\\" + std::string(800, 'x') + "\\KorvathError.exe");
  // The path has 3 + 800 + 17 = 820 characters. It is dropped only while the reporterProgram
  // buffer has at most 820 bytes; if that grows, the test needs a longer path.
  EXPECT_STREQ("", config.reporterProgram);
}

}  // namespace
}  // namespace Bootstrapper
