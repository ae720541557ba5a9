#include "bootstrapper/crash/crash_report_info.h"

#include <cstdio>
#include <mutex>

#include "bootstrapper/platform/bootstrap_platform.h"
#include "bootstrapper/base/main_log.h"
#include "bootstrapper/settings/settings.h"
#include "core/debug/crash_report.h"
#include "core/debug/threads.h"
#include "core/security/signature.h"

namespace Bootstrapper {

namespace {

void CopyField(char* field, size_t size, const std::string& text) {
  std::snprintf(field, size, "%s", text.c_str());
}

std::string FindReporter(const std::string& folder) {
  static const char* const kNames[2] = {"KorvathError.exe", "../KorvathError.exe"};
  Korvath::Debug::CrashReportConfig config = {};
  Korvath::Debug::FindReporterProgram(&config, kNames, folder.c_str());
  const std::string found = config.reporterProgram;
  if (found.empty()) return found;
  // The reporter comes from the agent's folder: it is started only when it
  // is signed by the agent's publisher. A crashed process cannot run the
  // check, so it is made here, before the reporter is handed to the handler.
  const Korvath::Win32::SignatureCheck check =
      Korvath::Win32::CheckFileSignature(found, Settings::GetInstance().GetData().agentPublisher);
  if (!check.Trusted()) {
    ZORV_LOG(GetMainLog(), zorv::log::kError)
        << "Crash reporter not used: " << found << " is refused because " << check.reason;
    return std::string();
  }
  return found;
}

// A reporter path that does not fit is dropped, never cut.
void SetReporterField(Korvath::Debug::CrashReportConfig* config, const std::string& reporter) {
  config->reporterProgram[0] = 0;
  if (reporter.size() < sizeof config->reporterProgram)
    CopyField(config->reporterProgram, sizeof config->reporterProgram, reporter);
}

void InstallHandler(const CrashReportIdentity& identity, const std::string& reporter) {
  Korvath::Debug::CrashReportConfig config;
  Korvath::Debug::InitCrashReportConfig(&config, identity.id, identity.buildNumber);
  config.projectId = identity.projectId;
  CopyField(config.buildText, sizeof config.buildText, identity.application);
  CopyField(config.module, sizeof config.module, identity.moduleName);
  CopyField(config.application, sizeof config.application, identity.projectName);
  CopyField(config.priority, sizeof config.priority, identity.branch);
  CopyField(config.platform, sizeof config.platform, identity.platform);
  // The search in the agent folder decides over the one beside the program.
  SetReporterField(&config, reporter);
  Korvath::Debug::InstallCrashHandler(config);
}

void ChangeReporter(const std::string& reporter) {
  Korvath::Debug::CrashReportConfig config = Korvath::Debug::GetCrashReportConfig();
  SetReporterField(&config, reporter);
  Korvath::Debug::InstallCrashHandler(config);
}

std::mutex& InfoLock() {
  static std::mutex lock;
  return lock;
}
bool g_installed = false;
std::once_flag* g_startAddressesOnce = new std::once_flag;

}  // namespace

CrashReportApi& GetCrashReportApi() {
  static CrashReportApi api = {Korvath::Debug::RecordThreadStartAddresses, FindReporter,
                               InstallHandler, ChangeReporter};
  return api;
}

void SetCrashReportInfo(const std::string& folder, uint32_t buildNumber) {
  char path[1024];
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
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", version[0], version[1], version[2], version[3]);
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
