// The setup's analytics as the Bootstrap sees it: the analytics manager built
// from the settings' endpoints, and the setup's events.
#include <memory>

#include "analytics/events.h"
#include "analytics/manager.h"
#include "bootstrapper/base/collaborators.h"
#include "bootstrapper/bootstrap/bootstrap_state.h"
#include "bootstrapper/errors/error_codes.h"
#include "bootstrapper/settings/settings.h"

namespace Bootstrapper {

namespace {

// Its three methods forward to the static functions of Analytics and hold no session state of
// their own; what an object adds is the manager built in its constructor.
class SetupAnalytics : public BootstrapAnalytics {
 public:
  SetupAnalytics() {
    // The endpoints are read once, at construction, so the settings must be filled in before
    // MakeSetupAnalytics is called.
    const SettingsData& data = Settings::GetInstance().GetData();
    qeb::analytics::AnalyticsConfig config;
    config.biEndpoint = data.analyticsBiHost;
    config.collectUrl = data.analyticsCollectHost;
    config.trackingId = data.analyticsTrackingId;
    config.documentHost = data.analyticsDocumentHost;
    manager_.reset(new qeb::analytics::AnalyticsManager(config));
  }
  void ReportError(const std::string& error, const std::string& additional) override {
    // The interface has no severity argument, so each error reported through it goes out as
    // ERROR_INVISIBLE.
    Analytics::ReportError(Analytics::ERROR_INVISIBLE, error, additional);
  }
  void SetClientId(const std::string& clientId) override { Analytics::SetClientId(clientId); }
  void StartSession(const std::string& locale, bool generated, const std::string& region,
                    const std::string& sessionHash, bool localDataFolder,
                    const std::string& productCode) override {
    Analytics::StartSession(locale, generated, region, sessionHash, localDataFolder, productCode);
  }

 private:
  // No method here calls it; it is held so that the manager lives exactly as long as this object.
  std::unique_ptr<qeb::analytics::AnalyticsManager> manager_;
};

// Looks the flag up on each call, so the hook answers from the settings as they are then, not as
// they were at installation.
bool HasGameMap() { return Settings::GetInstance().GetData().isSuperstrapper; }

}  // namespace

std::shared_ptr<BootstrapAnalytics> MakeSetupAnalytics() {
  return std::make_shared<SetupAnalytics>();
}

void InstallAnalyticsHooks() {
  // The empty braces keep a hook that is not assigned below from holding an indeterminate value.
  Analytics::SetupHooks hooks = {};
  hooks.formatErrorCode = FormatBootstrapperErrorCode;
  hooks.hasGameMap = HasGameMap;
  hooks.currentStateName = GetCurrentStateNameUnlocked;
  Analytics::SetSetupHooks(hooks);
}

}  // namespace Bootstrapper
