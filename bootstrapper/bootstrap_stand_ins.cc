// Stand-ins for the parts of the Bootstrap that are not wired in yet. The
// agent stand-ins end the run with a clear error rather than pretend that an
// agent was installed or started; analytics records nothing.
#include <stdexcept>

#include "bootstrapper/bootstrap.h"
#include "bootstrapper/bootstrap_parts.h"

namespace Bootstrapper {

namespace {

// Throws rather than returning an error value, so a caller cannot mistake a missing part for a
// failed attempt. The first operand is made a std::string because two C strings cannot be joined
// with +.
[[noreturn]] void Unavailable(const char* what) {
  throw std::runtime_error(std::string(what) + " is not available in this build");
}

// Questions such as IsClientInstalled throw as well: a plain false would read as a real answer
// about the client. The reset does nothing because no result is kept, and the user id is always
// empty.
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

// IsAgentUpdateNeeded answers false, so a caller that asks it first has no reason to go on to
// CheckForAgentUpdate or InstallAgent, which both throw. The two override getters return fixed
// values, an empty string and 0.
class MissingAgentUpdateRecord : public AgentUpdateRecord {
 public:
  bool IsAgentUpdateNeeded() override { return false; }
  void CheckForAgentUpdate(const std::string&, int32_t) override {
    Unavailable("The agent download");
  }
  bool InstallAgent(bool) override { Unavailable("The agent download"); }
  std::string GetManifestUrlOverride() const override { return std::string(); }
  int32_t GetLatestVersionOverride() const override { return 0; }
};

// Accepts each call and drops its arguments, so code that reports analytics can run unchanged with
// this object in place.
class SilentAnalytics : public BootstrapAnalytics {
 public:
  void ReportError(const std::string&, const std::string&) override {}
  void SetClientId(const std::string&) override {}
  void StartSession(const std::string&, bool, const std::string&, const std::string&, bool,
                    const std::string&) override {}
};

}  // namespace

std::unique_ptr<AgentAdapter> MakeMissingAgentAdapter() {
  return std::unique_ptr<AgentAdapter>(new MissingAgentAdapter);
}
// Each call makes a new record that the caller owns; the record has no state, so separate ones
// behave alike.
std::unique_ptr<AgentUpdateRecord> MakeMissingAgentUpdateRecord() {
  return std::unique_ptr<AgentUpdateRecord>(new MissingAgentUpdateRecord);
}
std::shared_ptr<BootstrapAnalytics> MakeSilentAnalytics() {
  return std::make_shared<SilentAnalytics>();
}

BootstrapSettings GetProductSettings() {
  // The product's SETTINGS.JSON values, until the settings store is wired in.
  BootstrapSettings settings;
  // Only these five members are set. The others, among them superstrapper, defaultLocale and
  // defaultRegion, keep the defaults of BootstrapSettings. Nothing is read from the settings
  // store, so this works before that is loaded.
  settings.isLauncher = true;
  settings.productUid = "u4";
  settings.baseSetupName = "Voidmarch Launcher";
  settings.setupProductCode = "KXTR";
  settings.patchHostSuffix = ".patch.gamvora.net";
  return settings;
}

}  // namespace Bootstrapper
