// The GUI parts of the program: the real Bootstrap behind the controller's
// seam, and the embedded settings.
#include <memory>

#include "analytics/events.h"
#include "bootstrapper/bootstrap/bootstrap.h"
#include "bootstrapper/settings/settings.h"
#include "core/string/ascii.h"
#include "ui/app/free_space.h"
#include "ui/app/gui_dependencies.h"
#include "ui/screens/screen_builder.h"

namespace Bootstrapper {

namespace {

// Owns the Bootstrap and forwards the GUI's requests to it, so the controller depends on
// GuiBootstrap alone and tests can pass a fake. Calls that need the Locator have an answer for the
// time before there is one: an empty locale or version 0.
class ProgramBootstrap : public GuiBootstrap {
 public:
  explicit ProgramBootstrap(WorkerController& controller) : bootstrap_(&controller) {}

  bool IsSetupMode() const override { return bootstrap_.IsSetupMode(); }
  bool StartWorkerThread() override { return bootstrap_.StartWorkerThread(); }
  bool IsWorkerRunning() const override { return bootstrap_.IsWorkerRunning(); }
  // Asks for the exit as the bootstrap's next state and does not stop the worker directly.
  void RequestExit() override { bootstrap_.SetNextState(STATE_EXITING); }
  void ContinueWithLocale(const std::string& locale) override {
    // Set before the state, so the environment check already finds the chosen locale.
    bootstrap_.SetLocale(locale);
    bootstrap_.SetNextState(STATE_CHECK_ENVIRONMENT);
  }
  void SetEulaAccepted(bool value) override { bootstrap_.SetEulaAccepted(value); }
  void SetUpdateAccepted(bool value) override { bootstrap_.SetUpdateAccepted(value); }
  void SetUpdateRequested(bool value) override { bootstrap_.SetUpdateRequested(value); }
  void SetLaunchRequested(const std::string& text) override { bootstrap_.SetLaunchRequested(text); }
  std::string GetLocale() override { return Locator() ? Locator()->GetLocale() : std::string(); }
  // Made afresh, as the Locator makes it: its cached copy is filled by the
  // worker and must not be read here.
  std::string GetGameUid() override {
    const SettingsData& data = Settings::GetInstance().GetData();
    std::string uid = data.productUid;
    // A uid "Ab" with the locale "enUS" becomes "Ab_enUS" and, after the loop, "ab_enus".
    if (data.hasLocaleSpecificUid) uid += "_" + GetLocale();
    for (char& c : uid) c = Korvath::Ascii::Lower(c);
    return uid;
  }
  int32_t GetInstalledAgentVersion(int32_t kind) override {
    return Locator() ? Locator()->GetInstalledAgentVersion(kind) : 0;
  }
  // The agent adapter's install context, once InstallClient made it.
  bool HasInstallContext() override { return bootstrap_.GetAgentManager().HasInstallContext(); }
  void SetShortcut(const std::string& value) override {
    // Only "all" turns the shortcut on; another text, such as "none", turns it off.
    bootstrap_.GetAgentManager().SetShortcut(value == "all");
  }
  void SetGameDir(const std::string& path) override {
    bootstrap_.GetAgentManager().SetGameDir(path);
  }
  void FinalizeInstallForm() override { bootstrap_.GetAgentManager().FinalizeInstallForm(); }
  uint64_t GetFreeSpaceForPath(const std::string& path) override {
    // The qualified name selects the free function; without it the call would find this member
    // again and never end.
    return Bootstrapper::GetFreeSpaceForPath(path);
  }

 private:
  // The type needs its namespace because this method's name hides it inside the class. The pointer
  // may be empty, so callers test it before use.
  const std::shared_ptr<Bootstrapper::Locator>& Locator() const { return bootstrap_.GetLocator(); }

  Bootstrap bootstrap_;
};

// The setup's own events; sent on the "Analytics" thread.
class ProgramAnalytics : public GuiAnalytics {
 public:
  void ReportInstallStep(const std::string& pagePath, const std::string& step, int32_t release,
                         int32_t beta) override {
    Analytics::ReportInstallStep(pagePath, step, release, beta);
  }
  void ReportError(int32_t kind, const std::string& codeText,
                   const std::string& additional) override {
    Analytics::ReportError(kind, codeText, additional);
  }
  void StopSession() override { Analytics::StopSession(); }
  // The only page the GUI reports is the language screen's.
  void SendPageView(const std::string&) override { Analytics::SendLanguagePageView(); }
};

}  // namespace

// Most plain settings are copied here once, so they must be loaded before this call. The bootstrap
// is made later, when the controller calls the factory with its WorkerController.
GuiDependencies MakeProgramGuiDependencies() {
  GuiDependencies parts;
  parts.makeBootstrap = [](WorkerController& controller) {
    return std::make_shared<ProgramBootstrap>(controller);
  };
  parts.analytics = std::make_shared<ProgramAnalytics>();
  const SettingsData& data = Settings::GetInstance().GetData();
  // Looks into the settings at each call and captures nothing. False means that the key has no
  // mapping, and *mapped is then left as it was.
  parts.settings.resourceMap = [](const std::string& key, std::string* mapped) {
    const auto& map = Settings::GetInstance().GetData().resourceMap;
    auto found = map.find(key);
    if (found == map.end()) return false;
    *mapped = found->second;
    return true;
  };
  parts.settings.hasInterstitialScreen = data.hasInterstitialScreen;
  parts.settings.isHalvaneTool = data.isHalvaneTool;
  parts.settings.hasGameMap = data.isSuperstrapper;
  parts.settings.redirectHost = data.redirectHost;
  parts.settings.redirectHelpPath = data.redirectHelpPath;
  // This source lives outside the returned parts, so the call has an effect beyond its result. The
  // options are read when they are asked for.
  ui::GetLaunchOptionsSource() = [] { return Settings::GetInstance().GetData().launchOptions; };
  return parts;
}

}  // namespace Bootstrapper
