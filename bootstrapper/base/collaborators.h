// What the Bootstrap drives that lives elsewhere: the agent adapter, the
// agent update record, analytics, the embedded data block and the product's
// settings. Each is a thin interface here: the program's own implementation
// serves unless a test injects a double.
//
// All operations are called on the worker thread, except where a comment
// names the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bootstrapper/base/worker_controller.h"

namespace Bootstrapper {

class Bootstrap;

// The setup's adapter to the agent client. Failures are thrown as
// BootstrapperException (agent failures as AgentException).
class AgentAdapter {
 public:
  virtual ~AgentAdapter() = default;
  virtual void StartAgent(int32_t transport, const std::string& sessionHash) = 0;
  virtual void UpdateAgent(WorkerController& controller) = 0;
  virtual bool IsClientInstalled(WorkerController& controller) = 0;
  virtual bool IsClientUpToDate(WorkerController& controller) = 0;
  virtual void UpdateClient(WorkerController& controller) = 0;
  // Returns whether the user quit while it ran.
  virtual bool RepairClient(WorkerController& controller) = 0;
  virtual void RegisterInstall(WorkerController& controller) = 0;
  virtual void RegisterExistingInstall(WorkerController& controller, const std::string& folder) = 0;
  virtual void InstallClient(WorkerController& controller, const std::string& patchUrl,
                             const std::string& locale, const std::string& region,
                             bool localDataFolder, const std::string& tomePath) = 0;
  virtual void LaunchClient(bool install, const std::string& launchBinaryType) = 0;
  // Forgets the agent's last result.
  virtual void ResetAgentResult() = 0;
  // The SID text of the started agent's user; empty when unknown.
  virtual std::string GetAgentUserId() const = 0;

  // GUI thread: the install context of InstallClient, once there is one.
  // The setters do nothing while there is none.
  virtual bool HasInstallContext() const { return false; }
  // "all" shortcuts when true, "none" otherwise.
  virtual void SetShortcut(bool all) {}
  virtual void SetGameDir(const std::string& folder) {}
  // The user confirmed the install form: the waiting install goes on.
  virtual void FinalizeInstallForm() {}
};

// The agent update record: whether the remote agent is newer, and the agent's
// download and install.
class AgentUpdateRecord {
 public:
  virtual ~AgentUpdateRecord() = default;
  virtual bool IsAgentUpdateNeeded() = 0;
  virtual void CheckForAgentUpdate(const std::string& manifestUrl, int32_t latestVersion) = 0;
  // Returns whether the install succeeded.
  virtual bool InstallAgent(bool verify) = 0;
  virtual std::string GetManifestUrlOverride() const = 0;
  virtual int32_t GetLatestVersionOverride() const = 0;
};

// The setup's analytics events.
class BootstrapAnalytics {
 public:
  virtual ~BootstrapAnalytics() = default;
  virtual void ReportError(const std::string& error, const std::string& additional) = 0;
  virtual void SetClientId(const std::string& clientId) = 0;
  virtual void StartSession(const std::string& locale, bool generatedSession,
                            const std::string& region, const std::string& sessionHash,
                            bool localDataFolder, const std::string& productCode) = 0;
};

// The embedded data block of the program's own file.
struct EmbeddedDataBlock {
  std::string base64;    // the whole block's text; empty when there is none
  std::string session;   // "session"
  std::string clientId;  // "client_id"
};

// The settings the Bootstrap and the Locator read.
struct BootstrapSettings {
  bool isLauncher = false;
  bool superstrapper = false;  // the settings hold a "game_map"
  bool isHalvaneTool = false;
  bool hasLocaleSpecificUid = false;
  std::string productUid;
  std::string baseSetupName;
  std::string setupProductCode;
  std::string defaultLocale;
  std::string defaultRegion;
  // The patch-service host name after the region label.
  std::string patchHostSuffix;

  std::string GetExecutableName() const { return baseSetupName + ".exe"; }
};

// The product's settings, from the embedded settings store.
BootstrapSettings GetProductSettings();
// The program's own embedded data block; false when it has none.
bool ReadProgramEmbeddedData(EmbeddedDataBlock* block);
// Points the geo-IP lookup at the redirect service the settings name (no
// lookup when they name none). Call before the worker starts.
void ConfigureGeoIpFromSettings();
// The analytics manager of the settings' endpoints with the setup's events.
// One per process: a second manager ends the process.
std::shared_ptr<BootstrapAnalytics> MakeSetupAnalytics();
// Gives the analytics events the setup core's error codes, settings and
// state name. Call before the worker starts.
void InstallAnalyticsHooks();

}  // namespace Bootstrapper
