/*
 * Gives the crash reporter this program's identity, taken from its own file version, and keeps
 * track of whether the handler is installed. The first successful call installs it; later ones
 * only pass on the reporter found in the given folder. The reporter is reached through a table of
 * functions that do nothing until someone replaces them by way of GetCrashReportApi.
 */
#include "bootstrapper/crash_report_info.h"

#include <cstdio>
#include <mutex>

#include "bootstrapper/bootstrap_platform.h"

namespace Bootstrapper {

namespace {

void NoThreadStartAddresses() {}
std::string NoReporterProgram(const std::string&) { return std::string(); }
void NoCrashHandler(const CrashReportIdentity&, const std::string&) {}
void NoReporterChange(const std::string&) {}

// A local static is built on first use, so the lock also works during the start-up of other static
// objects.
std::mutex& InfoLock() {
  static std::mutex lock;
  return lock;
}
bool g_installed = false;
// A once_flag cannot be reset or assigned, so it is held by pointer and a reset puts a new one in
// its place.
std::once_flag* g_startAddressesOnce = new std::once_flag;

}  // namespace

CrashReportApi& GetCrashReportApi() {
  static CrashReportApi api = {NoThreadStartAddresses, NoReporterProgram, NoCrashHandler,
                               NoReporterChange};
  return api;
}

void SetCrashReportInfo(const std::string& folder, uint32_t buildNumber) {
  char path[1024];
  // Starts at -1 so that a part the platform leaves unwritten fails the check below.
  int32_t version[4] = {-1, -1, -1, -1};
  const BootstrapPlatform& platform = GetBootstrapPlatform();
  if (!platform.getModuleFileName(path, sizeof path) || !platform.getFileVersion(path, version))
    return;
  for (int32_t part : version)
    if (part < 0) return;

  CrashReportIdentity identity;
  identity.id = 19150001;
  identity.buildNumber = buildNumber;
  identity.projectId = 127;
  char text[64];
  // Four parts of at most 10 digits and three dots take 43 characters, well within the 64.
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", version[0], version[1], version[2],
                version[3]);
  identity.application = std::string("Bootstrapper ") + text;
  identity.moduleName = "Aldrune Launcher";
  identity.projectName = "Aldrune Launcher";
  identity.branch = "None";
  identity.platform = "All PC";

  CrashReportApi& api = GetCrashReportApi();
  std::lock_guard<std::mutex> lock(InfoLock());
  // Starting the probe threads again on every call would only repeat work.
  std::call_once(*g_startAddressesOnce, [&api] { api.recordThreadStartAddresses(); });
  const std::string reporter = api.findReporterProgram(folder);
  if (!g_installed) {
    api.installCrashHandler(identity, reporter);
    g_installed = true;
  } else {
    api.setReporterProgram(reporter);
  }
}

namespace detail {
void ResetCrashReportInfo() {
  std::lock_guard<std::mutex> lock(InfoLock());
  g_installed = false;
  g_startAddressesOnce = new std::once_flag;  // the old one is left; tests only
}
}  // namespace detail

}  // namespace Bootstrapper
