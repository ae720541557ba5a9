// The Bootstrap's default parts: the settings and embedded data of the
// program, the agent update record, and a stand-in for the agent adapter,
// which ends the run with a clear error rather than pretend that an agent
// was started.
#include <stdexcept>
#include <utility>

#include "bootstrapper/bootstrap.h"
#include "bootstrapper/bootstrap_parts.h"
#include "bootstrapper/embedded_data.h"
#include "bootstrapper/geoip.h"
#include "bootstrapper/relaunch_record.h"
#include "bootstrapper/settings.h"

namespace Bootstrapper {

namespace {

// Being noreturn, it lets the overrides below that return bool end without a return statement.
// Unavailable("The agent client") throws with the text "The agent client is not available in this
// build".
[[noreturn]] void Unavailable(const char* what) {
  throw std::runtime_error(std::string(what) + " is not available in this build");
}

// Work asked of the agent throws. Only ResetAgentResult and GetAgentUserId return normally, so a
// caller may clear the result or ask for the user id without ending the run.
class MissingAgentAdapter : public AgentAdapter {
 public:
  void StartAgent(int32_t, const std::string&) override { Unavailable("The agent client"); }
  void UpdateAgent(WorkerController&) override { Unavailable("The agent client"); }
  bool IsClientInstalled(WorkerController&) override { Unavailable("The agent client"); }
  bool IsClientUpToDate(WorkerController&) override { Unavailable("The agent client"); }
  void UpdateClient(WorkerController&) override { Unavailable("The agent client"); }
  bool RepairClient(WorkerController&) override { Unavailable("The agent client"); }
  void RegisterInstall(WorkerController&) override { Unavailable("The agent client"); }
  void RegisterExistingInstall(WorkerController&, const std::string&) override {
    Unavailable("The agent client");
  }
  void InstallClient(WorkerController&, const std::string&, const std::string&,
                     const std::string&, bool, const std::string&) override {
    Unavailable("The agent client");
  }
  void LaunchClient(bool, const std::string&) override { Unavailable("The agent client"); }
  void ResetAgentResult() override {}
  std::string GetAgentUserId() const override { return std::string(); }
};

}  // namespace

std::unique_ptr<AgentAdapter> MakeMissingAgentAdapter() {
  return std::unique_ptr<AgentAdapter>(new MissingAgentAdapter);
}
// The publisher is read from the settings at the time of the call, so they must be loaded first.
// The controller goes on as a raw pointer without a null check, while this function's share of the
// locator is moved into the record.
std::unique_ptr<AgentUpdateRecord> MakeRelaunchRecord(WorkerController* controller,
                                                      std::shared_ptr<Locator> locator,
                                                      const InstallerOptions& options) {
  return std::unique_ptr<AgentUpdateRecord>(
      new RelaunchRecord(controller, std::move(locator), options,
                         Settings::GetInstance().GetData().agentPublisher));
}

// Copies field by field: a member of BootstrapSettings that is not named here keeps its default,
// so a new setting needs its own line. The flag isSuperstrapper arrives under the name
// superstrapper.
BootstrapSettings GetProductSettings() {
  const SettingsData& data = Settings::GetInstance().GetData();
  BootstrapSettings settings;
  settings.isLauncher = data.isLauncher;
  settings.superstrapper = data.isSuperstrapper;
  settings.isHalvaneTool = data.isHalvaneTool;
  settings.hasLocaleSpecificUid = data.hasLocaleSpecificUid;
  settings.productUid = data.productUid;
  settings.baseSetupName = data.baseSetupName;
  settings.setupProductCode = data.setupProductCode;
  settings.defaultLocale = data.defaultLocale;
  settings.defaultRegion = data.defaultRegion;
  settings.patchHostSuffix = data.patchHostSuffix;
  return settings;
}

// Fills the block in either case, and the result depends on the raw text alone: true does not
// promise a session or a client id. The block pointer is used unchecked and must not be null.
bool ReadProgramEmbeddedData(EmbeddedDataBlock* block) {
  const EmbeddedData data;
  block->base64 = data.GetRawText();
  block->session = data.GetString("session");
  block->clientId = data.GetString("client_id");
  return !block->base64.empty();
}

void ConfigureGeoIpFromSettings() {
  const SettingsData& data = Settings::GetInstance().GetData();
  GeoIpConfig config;
  // Both parts are needed; with either one empty the URL keeps its default. They are joined with
  // nothing between them, so the path has to bring its own leading slash.
  if (!data.redirectHost.empty() && !data.redirectGeoIpPath.empty())
    config.url = "http://" + data.redirectHost + data.redirectGeoIpPath;
  // Called even when no URL was built, so the defaults then replace a configuration set earlier.
  SetGeoIpConfig(config);
}

}  // namespace Bootstrapper
