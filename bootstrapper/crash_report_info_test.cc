/*
 * Checks that SetCrashReportInfo installs the handler once, moves the reporter afterwards, and
 * does nothing for a program without a version. The fixture overwrites the entries of the shared
 * function table with recording lambdas and puts the saved table back at the end.
 */
#include "bootstrapper/crash_report_info.h"

#include <gtest/gtest.h>

#include "bootstrapper/tests/bootstrap_fakes.h"

namespace BootstrapTest {
namespace {

// Lambdas stored as function pointers cannot capture, so they find the counters through this
// static pointer, which the fixture sets for each test.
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
  // The table is copied to saved before the body replaces its entries; that copy is what the
  // destructor restores.
  CrashInfo() : platform(folder), saved(GetCrashReportApi()) {
    Recorder::Current() = &recorder;
    detail::ResetCrashReportInfo();
    CrashReportApi& api = GetCrashReportApi();
    api.recordThreadStartAddresses = [] { ++Recorder::Current()->startAddresses; };
    api.findReporterProgram = [](const std::string& folder) { return folder + "\\KorvathError.exe"; };
    api.installCrashHandler = [](const CrashReportIdentity& identity, const std::string& reporter) {
      ++Recorder::Current()->installs;
      Recorder::Current()->identity = identity;
      Recorder::Current()->reporter = reporter;
    };
    api.setReporterProgram = [](const std::string& reporter) {
      ++Recorder::Current()->moves;
      Recorder::Current()->reporter = reporter;
    };
  }
  ~CrashInfo() override {
    // Without this, code that runs later would still call the lambdas, which write to a recorder
    // that no longer exists.
    GetCrashReportApi() = saved;
    detail::ResetCrashReportInfo();
  }
  TestSupport::TempFolder folder;
  FakePlatform platform;
  CrashReportApi saved;
  Recorder recorder;
};

// Two calls with different folders tell the branches apart: one install, one move, and the second
// folder's path recorded last.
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

// The version check comes before the first use of the table, so both counters stay at 0.
TEST_F(CrashInfo, ProgramWithoutVersionGetsNothing) {
  platform.hasFileVersion = false;
  SetCrashReportInfo("C:\\A", 2810);
  EXPECT_EQ(0, recorder.installs);
  EXPECT_EQ(0, recorder.moves);
}

}  // namespace
}  // namespace BootstrapTest
