// The program's own implementations of what the Bootstrap drives: the
// settings and embedded data of the program, the agent adapter and the agent
// update record.
#include <memory>
#include <utility>

#include "bootstrapper/agent_adapter/agent_manager.h"
#include "bootstrapper/bootstrap/bootstrap.h"
#include "bootstrapper/base/collaborators.h"
#include "bootstrapper/security/embedded_data.h"
#include "bootstrapper/locale/geoip.h"
#include "bootstrapper/install/relaunch_record.h"
#include "bootstrapper/settings/settings.h"

namespace Bootstrapper {

// The adapter gets two values picked from the program settings, not the whole settings object. The
// locator arrives by value and is moved on, so the shared ownership passes to the adapter's
// constructor.
std::unique_ptr<AgentAdapter> MakeProgramAgentAdapter(WorkerController* controller,
                                                      std::shared_ptr<Locator> locator,
                                                      const InstallerCommandLine& commandLine) {
  const SettingsData& data = Settings::GetInstance().GetData();
  AgentManagerSettings settings;
  settings.agentPublisher = data.agentPublisher;
  settings.isHalvaneTool = data.isHalvaneTool;
  return std::unique_ptr<AgentAdapter>(
      new AgentManager(controller, std::move(locator), commandLine, settings));
}
// Reads the same agentPublisher setting as MakeProgramAgentAdapter, so the record and the adapter
// are built for one publisher.
std::unique_ptr<AgentUpdateRecord> MakeRelaunchRecord(WorkerController* controller,
                                                      std::shared_ptr<Locator> locator,
                                                      const InstallerOptions& options) {
  return std::unique_ptr<AgentUpdateRecord>(new RelaunchRecord(
      controller, std::move(locator), options, Settings::GetInstance().GetData().agentPublisher));
}

// Builds the result field by field and returns it by value. A field added to BootstrapSettings
// needs its own line here, otherwise it keeps whatever the struct starts with.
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

// The result depends on the raw text alone: an empty session or client id still gives true. The
// block is written in either case, so it must not be null and its earlier contents are lost even
// when false is returned.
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
  // Both parts are needed; with one missing, the URL stays as GeoIpConfig starts it and the
  // configuration is still set. No slash is inserted, so the path must bring its own: "h" and
  // "geo" would run together as "hgeo".
  if (!data.redirectHost.empty() && !data.redirectGeoIpPath.empty())
    config.url = "http://" + data.redirectHost + data.redirectGeoIpPath;
  SetGeoIpConfig(config);
}

}  // namespace Bootstrapper
