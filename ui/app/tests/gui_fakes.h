// Doubles for the controller's tests: a Bootstrap that records what the GUI
// sets, an analytics recorder, a window whose operations record their calls,
// and small screens built from JSON texts (no images).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/app/gui_controller.h"
#include "ui/screens/screen_builder.h"
#include "ui/strings/string_table.h"

namespace GuiTest {

using namespace Bootstrapper;

// Setters store their values in public members that a test reads afterwards; queries answer from
// members a test may set beforehand, or with fixed values. It starts no thread, so what a worker
// would do has to be acted out by the test.
class FakeBootstrap : public GuiBootstrap {
 public:
  bool IsSetupMode() const override { return setupMode; }
  // Leaves workerRunning alone; a test that wants a running worker sets that flag itself.
  bool StartWorkerThread() override { return startSucceeds; }
  bool IsWorkerRunning() const override { return workerRunning; }
  void RequestExit() override { ++exitRequests; }
  void ContinueWithLocale(const std::string& locale) override { continuedWith = locale; }
  void SetEulaAccepted(bool value) override { eulaAccepted = value; }
  void SetUpdateAccepted(bool value) override { updateAccepted = value; }
  void SetUpdateRequested(bool value) override { updateRequested = value; }
  void SetLaunchRequested(const std::string& text) override {
    // A flag besides the text, since a request with an empty text would otherwise look like none.
    launchRequested = true;
    launchText = text;
  }
  std::string GetLocale() override { return locale; }
  std::string GetGameUid() override { return "U4"; }
  // Only kind 1 has a version, so an answer of 0 shows that another kind was asked for.
  int32_t GetInstalledAgentVersion(int32_t kind) override { return kind == 1 ? 7001 : 0; }
  bool HasInstallContext() override { return hasInstallContext; }
  void SetShortcut(const std::string& value) override { shortcut = value; }
  void SetGameDir(const std::string& path) override { gameDir = path; }
  void FinalizeInstallForm() override { ++finalized; }
  uint64_t GetFreeSpaceForPath(const std::string& path) override {
    // Kept so that a test can check which path the free space was asked for.
    freeSpacePath = path;
    return freeBytes;
  }

  bool setupMode = false;
  std::string locale = "enUS";  // empty: no language chosen yet
  bool startSucceeds = true;
  // Atomic, so a test may change it from a thread other than the one that reads it.
  std::atomic<bool> workerRunning{false};
  int exitRequests = 0;
  std::string continuedWith;
  bool eulaAccepted = false;
  bool updateAccepted = false;
  bool updateRequested = false;
  bool launchRequested = false;
  std::string launchText;
  // True from the start, so tests of the shortcut, the folder and the confirmation need no
  // preparation.
  bool hasInstallContext = true;
  std::string shortcut;
  std::string gameDir;
  // A count and not a flag, because one test may confirm the form more than once.
  int finalized = 0;
  std::string freeSpacePath;
  // Appears as "5.00 GB" in the space text.
  uint64_t freeBytes = 5000000000ull;
};

// Flattens the events into one list of texts in the order they arrive. Each starts with its kind,
// "step", "error", "stop" or "page", so a test can filter by prefix or look at the last entry.
class RecordingAnalytics : public GuiAnalytics {
 public:
  void ReportInstallStep(const std::string& pagePath, const std::string& step, int32_t release,
                         int32_t beta) override {
    // A page "/p" with step "s", release 1 and beta 0 is recorded as "step /p s 1 0".
    events.push_back("step " + pagePath + " " + step + " " + std::to_string(release) + " " +
                     std::to_string(beta));
  }
  void ReportError(int32_t kind, const std::string& code, const std::string& extra) override {
    // The blank before the extra text is written even when that text is empty, so such an entry
    // ends in a blank.
    events.push_back("error " + std::to_string(kind) + " " + code + " " + extra);
  }
  void StopSession() override { events.push_back("stop"); }
  void SendPageView(const std::string& page) override { events.push_back("page " + page); }
  std::vector<std::string> events;
};

// Screens of the ids the controller addresses, without images.
inline std::map<std::string, std::string> TestScreens() {
  // The ids and actions must match those the controller looks up and binds. Texts in braces are
  // string keys that are resolved for the current language.
  std::map<std::string, std::string> s;
  s["bootstrap"] = R"({"screen": [
    {"frame": {"action": "drag", "bounds": [0, 0, 408, 108], "box": [0, 0, 408, 81]}},
    {"progress": {"id": "bootstrap_progress", "bounds": [23, 58, 362, 22], "bar_range": [6, 6, 350, 10]}},
    {"label": {"id": "bootstrap_text", "bounds": [29, 40, 350, 100], "color": [1, 1, 1, 1], "size": 13}}]})";
  // The locales are not listed: the panel holds only the template from which the language buttons
  // are made.
  s["language"] = R"({"screen": [
    {"frame": {"action": "drag", "bounds": [0, 0, 428, 343], "box": [0, 0, 428, 60]}},
    {"radiobuttonpanel": {"id": "panel", "bounds": [30, 80, 378, 160], "padding": [2, 13],
      "radiobutton": {"bounds": [0, 0, 122, 20], "image_bounds": [0, 2, 16, 16],
                      "label": {"bounds": [22, 0, 100, 20], "color": [1, 1, 1, 1], "size": 13}}}},
    {"button": {"id": "continue_button", "action": "selected_language", "bounds": [250, 280, 160, 40], "text": "{Btn_Continue}", "state": 2}}]})";
  // The tests rely on the starting values: the shortcut is checked, the licence is not, and the
  // notice is hidden. The two status widgets have no text, so a filled one proves that form data
  // was applied. "mac_close_button" is visible here so that its hiding can be observed.
  s["splash"] = R"({"screen": [
    {"frame": {"action": "drag", "bounds": [0, 0, 738, 468], "box": [0, 0, 738, 64]}},
    {"button": {"id": "exit_button", "action": "exit", "bounds": [704, 10, 21, 19], "state": 2}},
    {"label": {"id": "install_header", "text": "{Install_Header}", "bounds": [40, 84, 420, 40], "color": [1, 1, 1, 1], "size": 20}},
    {"label": {"id": "Options_Location_Header", "text": "{Options_Location_Header}", "bounds": [40, 150, 400, 20], "color": [1, 1, 1, 1], "size": 13}},
    {"image": {"id": "install_horizontal_line", "bounds": [40, 175, 640, 2]}},
    {"status": {"id": "zorv_install_location", "bounds": [40, 180, 500, 22], "color": [1, 1, 1, 1], "size": 13}},
    {"link": {"id": "zorv_change_install_location", "action": "change_zorv", "text": "{Options_Link_Change}", "bounds": [560, 180, 100, 22], "color": [1, 1, 1, 1], "size": 13, "state": 1}},
    {"status": {"id": "zorv_install_space", "bounds": [40, 210, 500, 22], "color": [1, 1, 1, 1], "size": 13}},
    {"label": {"id": "install_form_error", "bounds": [40, 280, 640, 22], "visible": false, "color": [1, 1, 1, 1], "size": 13}},
    {"checkbox": {"id": "zorv_shortcut_checkbox", "bounds": [40, 312, 20, 20], "image_bounds": [0, 2, 16, 16], "checked": true}},
    {"checkbox": {"id": "eula_shortcut_checkbox", "action": "eula_selected_changed", "bounds": [40, 340, 20, 20], "image_bounds": [0, 2, 16, 16], "checked": false}},
    {"link": {"id": "eula_link", "action": "click_eula_link", "text": "{Options_Eula_Link}", "bounds": [66, 340, 600, 20], "color": [1, 1, 1, 1], "size": 13, "state": 1}},
    {"label": {"id": "uninstall_instructions_description", "bounds": [40, 380, 600, 20], "visible": false, "color": [1, 1, 1, 1], "size": 13}},
    {"button": {"id": "install_button", "action": "install", "bounds": [530, 404, 160, 40], "text": "{Btn_Install}", "state": 1}},
    {"button": {"id": "mac_close_button", "action": "exit", "bounds": [0, 0, 10, 10], "state": 2}}]})";
  // The cancel button has the same "exit" action as the splash screen's exit button; launch and
  // repair have actions of their own.
  s["install"] = R"({"screen": [
    {"frame": {"action": "drag", "bounds": [0, 0, 738, 468], "box": [0, 0, 738, 64]}},
    {"progress": {"id": "install_progress", "bounds": [40, 300, 658, 22], "bar_range": [6, 6, 646, 10]}},
    {"label": {"id": "install_zone_text", "bounds": [40, 260, 600, 20], "color": [1, 1, 1, 1], "size": 13}},
    {"label": {"id": "install_progress_text", "bounds": [40, 330, 600, 20], "color": [1, 1, 1, 1], "size": 13}},
    {"button": {"id": "cancel_button", "action": "exit", "bounds": [370, 404, 160, 40], "text": "{Btn_Cancel}", "state": 2}},
    {"button": {"id": "launch_button", "action": "launch", "bounds": [530, 404, 160, 40], "text": "{Btn_Launch}", "state": 2}},
    {"button": {"id": "repair_button", "action": "repair", "bounds": [200, 404, 160, 40], "text": "{Btn_Repair}", "state": 2}}]})";
  // The link carries no address, so a test can also check a click made before one is set.
  s["error"] = R"({"screen": [
    {"frame": {"action": "drag", "bounds": [0, 0, 738, 468], "box": [0, 0, 738, 64]}},
    {"label": {"id": "error_text", "bounds": [74, 196, 616, 120], "color": [1, 1, 1, 1], "size": 14}},
    {"link": {"id": "error_link", "action": "click_error_link", "bounds": [74, 324, 616, 20], "color": [1, 1, 1, 1], "size": 13, "state": 1}},
    {"button": {"id": "close_button", "action": "exit", "bounds": [530, 404, 160, 40], "text": "{Btn_Close}", "state": 2}}]})";
  // Shown only with hasInterstitialScreen set. Its button is what releases the held form data to
  // the splash screen.
  s["interstitial"] = R"({"screen": [
    {"frame": {"bounds": [0, 0, 738, 468]}},
    {"button": {"id": "next_button", "action": "pass_interstitial", "bounds": [530, 404, 160, 40], "state": 2}},
    {"link": {"id": "app_link", "action": "open_app_page", "bounds": [40, 404, 160, 20], "color": [1, 1, 1, 1], "size": 13, "state": 1}}]})";
  return s;
}

// Holds the fakes together with the test. The controller receives the same bootstrap and analytics
// objects, so their members can be read here after it has acted.
struct TestDependencies {
  std::shared_ptr<FakeBootstrap> bootstrap = std::make_shared<FakeBootstrap>();
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
  GuiSettings settings;

  // Fills in only the settings that are still empty and then copies them, so values a test set
  // before the call survive and later changes do not reach the controller.
  GuiDependencies Make() {
    GuiDependencies parts;
    // A local copy for the lambda to capture: the factory then shares ownership of the fake and
    // does not depend on this struct.
    auto b = bootstrap;
    parts.makeBootstrap = [b](WorkerController&) { return b; };
    parts.analytics = analytics;
    if (settings.redirectHost.empty()) settings.redirectHost = "redirect.test";
    // The places take the locale and the error code: "enUS" and "X1" give
    // "/App/enUS/setup/error/X1".
    if (settings.redirectHelpPath.empty()) settings.redirectHelpPath = "/App/%s/setup/error/%s";
    if (!settings.resourceMap) {
      // The mapped values keep their braces because they are keys again and are looked up in a
      // second step. Other keys answer false and leave *mapped untouched.
      settings.resourceMap = [](const std::string& key, std::string* mapped) {
        static const std::map<std::string, std::string> map = {
            {"Install_Header", "{Install_Header_QV}"},
            {"WindowTitle_Launcher", "{WindowTitle_QV}"},
            {"WindowTitle_Setup", "{WindowTitle_QV}"}};
        auto it = map.find(key);
        if (it == map.end()) return false;
        *mapped = it->second;
        return true;
      };
    }
    parts.settings = settings;
    parts.buildScreen = [](const std::string& name) {
      auto screens = TestScreens();
      auto it = screens.find(name);
      // An unlisted name is built from an empty JSON object, so asking for it does not end the
      // test here.
      return ui::BuildScreenFromText(name, it == screens.end() ? "{}" : it->second);
    };
    return parts;
  }
};

// A window whose operations record their calls.
class RecordingController : public GuiController {
 public:
  explicit RecordingController(GuiDependencies parts) : GuiController(std::move(parts)) {}

  // The screen's name is part of the entry, so a test can tell which screen was fitted.
  void FitToScreen() override { calls.push_back("fit " + GetActiveScreenName()); }
  bool ChooseFolder(std::string& path, const std::string& folderName) override {
    // Recorded before path is overwritten, so the entry shows what the dialog was offered.
    calls.push_back("choose " + path + " | " + folderName);
    // An empty chosenFolder plays a cancelled dialog and leaves path as it was. Otherwise
    // "D:\Games" and the folder name "Voidmarch" give "D:\Games\Voidmarch".
    if (chosenFolder.empty()) return false;
    path = chosenFolder + "\\" + folderName;
    return true;
  }
  // This refresh and the two after it are counted, which keeps them out of the ordered call list.
  void ShowBootstrapProgress() override { ++bootstrapRefreshes; }
  void ShowError() override { ++errorRefreshes; }
  void Invalidate() override { ++invalidates; }
  void FatalMessage() override { calls.push_back("fatal " + GetErrorMessage()); }
  void Close() override { calls.push_back("close"); }
  void SetTitle() override { calls.push_back("title " + GetWindowTitle()); }
  // Records the call and also carries it out, so a test can check IsQuitRequested as well as the
  // entry.
  void UserQuit() override {
    calls.push_back("quit");
    RequestQuit();
  }
  // The distances are dropped; a test can see only that a drag took place.
  void DragBy(float, float) override { calls.push_back("drag"); }
  void Minimize() override { calls.push_back("minimize"); }

  // Compares whole entries, so the arguments must be spelled out, as in "title " followed by the
  // full title.
  bool Called(const std::string& call) const {
    for (const auto& c : calls)
      if (c == call) return true;
    return false;
  }

  // In the order of the calls, with repeated ones kept, so a test can count entries.
  std::vector<std::string> calls;
  std::string chosenFolder;
  int bootstrapRefreshes = 0;
  int errorRefreshes = 0;
  int invalidates = 0;
};

}  // namespace GuiTest
