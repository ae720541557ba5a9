// Describing the setup program to the crash reporter.
#pragma once

#include <cstdint>
#include <string>

namespace Bootstrapper {

// The crash-report configuration this program gives the crash reporter.
struct CrashReportIdentity {
  uint32_t id = 0;  // 19150001
  uint32_t buildNumber = 0;
  uint32_t projectId = 0;   // 127
  std::string application;  // "Bootstrapper " + the file version
  std::string moduleName;   // "Aldrune Launcher"
  std::string projectName;  // "Aldrune Launcher"
  std::string branch;       // "None"
  std::string platform;     // "All PC"
};

// What SetCrashReportInfo asks of the crash reporter; the defaults are the
// core's crash handler ("KorvathError.exe", then "../KorvathError.exe" in
// the folder). The identity maps onto the report as: id and build, project
// id, application text as build text, module name, project name as the
// application section, branch as priority, platform.
struct CrashReportApi {
  void (*recordThreadStartAddresses)();
  // The reporter program in `folder`; empty when there is none.
  std::string (*findReporterProgram)(const std::string& folder);
  void (*installCrashHandler)(const CrashReportIdentity& identity, const std::string& reporter);
  void (*setReporterProgram)(const std::string& reporter);
};
CrashReportApi& GetCrashReportApi();

// Fills the configuration from the program's own file version and the
// build number and installs the crash handler with it, once; later calls
// only move the reporter program to the one found in `folder`. A program
// without a version gets nothing. Any thread, one at a time.
void SetCrashReportInfo(const std::string& folder, uint32_t buildNumber);

namespace detail {
// Forgets that the handler was installed (for tests).
void ResetCrashReportInfo();
}  // namespace detail

}  // namespace Bootstrapper
