// The controller's screens: the cache, making a screen active, the widget
// actions and their handlers, the install form hand-over and the Enter key.
#include <mutex>
#include <stdexcept>

#include "bootstrapper/base/main_log.h"
#include "core/hash/fnv.h"
#include "core/string/ascii.h"
#include "streaming/url/browser.h"
#include "ui/app/gui_controller.h"
#include "ui/screens/screen_builder.h"
#include "ui/strings/string_table.h"
#include "ui/widgets/button.h"
#include "ui/widgets/image_widget.h"
#include "ui/widgets/interface_face.h"
#include "ui/widgets/label.h"
#include "ui/widgets/selectable.h"

namespace Bootstrapper {

namespace {

// Guards the screen cache only.
std::mutex& ScreenCacheLock() {
  // A local static is built at first use, and the language makes that safe when several threads
  // arrive together.
  static std::mutex lock;
  return lock;
}

// Actions and screen names are compared by their 32-bit FNV-1a hashes.
uint32_t Hash(const std::string& text) { return Korvath::Hash::Fnv1a32(text.c_str()); }

std::string LowerCase(std::string text) {
  for (char& c : text) c = Korvath::Ascii::Lower(c);
  return text;
}

// A missing screen or checkbox counts as not checked.
bool IsChecked(ui::Screen* screen, const char* id) {
  auto* box = screen ? screen->Find<ui::Checkbox>(id) : nullptr;
  return box && box->selected;
}

// Shows a page of the redirect service; the address is logged, since it is
// all the user sees of a failed or blocked browser start.
void OpenPage(const std::string& url) {
  ZORV_LOG(GetMainLog(), zorv::log::kInfo) << "Opening page in the browser: url=" << url;
  if (!Korvath::URL::OpenInBrowser(url)) {
    ZORV_LOG(GetMainLog(), zorv::log::kWarning) << "The browser could not be started: url=" << url;
  }
}

}  // namespace

// Builds a screen at its first use and returns the cached one afterwards. The cache keeps
// ownership, and since it holds pointers, adding further screens does not move this one. A builder
// that returns null yields an empty screen, so callers get a valid pointer but must expect a
// lookup of a widget to fail.
ui::Screen* GuiController::GetScreen(const std::string& name) {
  // Held through building and binding, so two threads cannot build the same screen twice. Nothing
  // called from here may come back to GetScreen, since a std::mutex cannot be taken twice by one
  // thread. Other methods call GetScreen while holding lock_, so lock_ must not be taken under
  // this lock.
  std::lock_guard<std::mutex> hold(ScreenCacheLock());
  auto found = screens_.find(name);
  if (found != screens_.end()) return found->second.get();

  std::unique_ptr<ui::Screen> built =
      parts_.buildScreen ? parts_.buildScreen(name) : ui::BuildScreen(name);
  if (!built) built = std::make_unique<ui::Screen>();
  built->name = name;
  auto inserted = screens_.emplace(name, std::move(built));
  if (!inserted.second) throw std::runtime_error("missing screen: " + name);
  ui::Screen* screen = inserted.first->second.get();

  if (auto* panel = screen->Find<ui::RadioButtonPanel>("panel")) {
    if (name == "language") {
      panel->selector.selectionChanged = [this](ui::Selectable& item) { OnLanguageSelected(item); };
    } else if (name == "install") {
      // A change can also report an item that lost its selection; only the selected one may set
      // the launch text.
      auto store = [this](ui::Selectable& item) {
        if (item.selected) launchText_ = item.value;
      };
      panel->selector.selectionChanged = store;
      // The builder selected the default option before the callback existed.
      if (!panel->selector.selected.empty()) store(*panel->selector.selected.back());
    }
  }
  // Runs once per screen, when it is built; the handlers stay with the cached screen.
  BindActions(*screen);
  return screen;
}

// Adapts the cached screen to the current language and settings, then makes it active. Visibility
// is set both ways, on and off, because the same screen object may have been shown before under
// another language.
void GuiController::ShowScreen(const std::string& name) {
  ui::Screen* screen = GetScreen(name);
  const std::string language = StringTable::Instance().GetCurrentLanguage();

  if (name == "language") {
    // The items have language codes such as "koKR" as their ids, so the current language finds its
    // own item.
    if (auto* item = screen->Find<ui::Selectable>(language)) item->SetSelected(true);
  }
  if (name == "splash" || name == "install") {
    // The tool hides the logo and shows the header. Otherwise the logo is shown and the header
    // hidden, unless the screen has no logo, in which case the header takes its place.
    ui::Layer* logo = screen->FindWidget("install_logo");
    if (logo) logo->SetVisible(!settings_.isHalvaneTool);
    if (ui::Layer* header = screen->FindWidget("install_header"))
      header->SetVisible(settings_.isHalvaneTool || !logo);
  }
  if (name == "splash") {
    const bool korean = language == "koKR";
    for (const char* id : {"uninstall_instructions_header", "uninstall_instructions_border",
                           "uninstall_instructions_description"})
      if (ui::Layer* widget = screen->FindWidget(id)) widget->SetVisible(korean);
    if (korean)
      if (auto* text = screen->Find<ui::Label>("uninstall_instructions_description"))
        text->SetText(StringTable::Instance().Lookup("Uninstall_Description_Win"));
  }
  for (const char* id : {"mac_close_button", "mac_minimize_button"})
    if (ui::Layer* widget = screen->FindWidget(id)) widget->SetVisible(false);

  // OnLanguageSelected refreshes only the active screen, so a cached one may still hold texts of
  // the previous language.
  screen->RefreshText();
  screen->Invalidate();
  activeScreen_ = screen;
  activeScreenName_ = name;
  ZORV_LOG(GetMainLog(), zorv::log::kInfo) << "Active screen changed: " << name;
  if (name == "language" && analytics_) analytics_->SendPageView("/install/language-selection/");
  FitToScreen();
}

// The error screen is already active behind the message. UserQuit comes after FatalMessage, so the
// quit starts once the user has dismissed it; an error that is not fatal stays on screen until the
// user acts.
void GuiController::ShowErrorScreen() {
  ShowScreen("error");
  if (IsErrorFatal()) {
    FatalMessage();
    UserQuit();
  }
}

// Connects a widget's action name to a controller method. The casts give null for a widget of
// another type, so an action on the wrong kind of widget, or an unknown name, binds nothing. The
// callbacks keep a bare `this`, so they must not be run after the controller is gone.
void GuiController::BindActions(ui::Screen& screen) {
  for (const auto& widget : screen.Widgets()) {
    if (widget->action.empty()) continue;
    const uint32_t action = Hash(widget->action);
    ui::Layer* layer = widget.get();
    auto* button = dynamic_cast<ui::Button*>(layer);
    auto* link = dynamic_cast<ui::Link*>(layer);
    auto* selectable = dynamic_cast<ui::Selectable*>(layer);
    // The references are used only during this pass of the loop; the callback stored in the widget
    // holds its own copy of the handler.
    auto onClick = [&](std::function<void()> handler) {
      if (button) button->click = [handler](ui::Button&) { handler(); };
    };
    auto onLink = [&](std::function<void()> handler) {
      if (link) link->click = [handler](ui::Link&) { handler(); };
    };

    if (action == Hash("drag")) {
      if (auto* frame = dynamic_cast<ui::Frame*>(layer))
        frame->drag = [this](float x, float y) { DragBy(x, y); };
    } else if (action == Hash("exit")) {
      onClick([this] { UserQuit(); });
    } else if (action == Hash("minimize")) {
      onClick([this] { Minimize(); });
    } else if (action == Hash("install")) {
      onClick([this] { InstallAction(); });
    } else if (action == Hash("launch")) {
      // The launch text is read at the click, not when the handler is bound, so the option
      // selected last is the one sent.
      onClick([this] {
        if (bootstrap_) bootstrap_->SetLaunchRequested(launchText_);
      });
    } else if (action == Hash("repair")) {
      onClick([this] {
        if (bootstrap_) bootstrap_->SetUpdateRequested(true);
      });
    } else if (action == Hash("selected_language")) {
      // The switch comes before the worker may go on. In the other order it could overwrite a
      // screen that the worker asks for as soon as it continues.
      onClick([this] {
        SetState(UISTATE_RUNNING_BOOTSTRAP);
        if (bootstrap_)
          bootstrap_->ContinueWithLocale(StringTable::Instance().GetCurrentLanguage());
      });
    } else if (action == Hash("pass_interstitial")) {
      onClick([this] { PassInterstitial(); });
    } else if (action == Hash("change_zorv")) {
      onLink([this] { ChooseInstallFolder(); });
    } else if (action == Hash("click_eula_link")) {
      onLink([this] { OpenLicencePage(); });
    } else if (action == Hash("click_error_link")) {
      onLink([this] { OnErrorLink(); });
    } else if (action == Hash("open_app_page")) {
      onLink([this] { OpenAppPage(); });
    } else if (action == Hash("eula_selected_changed")) {
      if (auto* box = dynamic_cast<ui::Checkbox*>(layer))
        box->selectionChanged = [this](ui::Selectable&) { OnEulaChanged(); };
    } else if (action == Hash("pick_language")) {
      // A selectable has no click of its own; its selection change is the pick.
      if (selectable)
        selectable->selectionChanged = [this](ui::Selectable& item) { OnLanguageSelected(item); };
    }
  }
}

// The language is set before the face, title and texts, which are then renewed for it. Other
// cached screens catch up when ShowScreen refreshes them. No screen may be active yet, hence the
// check.
void GuiController::OnLanguageSelected(ui::Selectable& item) {
  if (!item.selected) return;
  ZORV_LOG(GetMainLog(), zorv::log::kDebug) << "Selected language: " << item.value;
  StringTable::Instance().SetLanguage(item.value);
  ui::ChooseInterfaceFace();
  SetTitle();
  if (activeScreen_) {
    activeScreen_->RefreshText();
    activeScreen_->Invalidate();
  }
}

// Serves both the install button and the Enter key. On the update screen the same button accepts
// the update, and the form, whose widgets PrepareUpdateScreen hid, is not read.
void GuiController::InstallAction() {
  if (currentState_ == UISTATE_RUNNING_UPDATE_INIT) {
    if (bootstrap_) bootstrap_->SetUpdateAccepted(true);
    return;
  }
  if (!bootstrap_) return;
  // The shortcut choice has to be stored before FinalizeInstallForm, which wakes the install
  // context that waits for the form.
  const bool shortcut = IsChecked(GetScreen("splash"), "zorv_shortcut_checkbox");
  if (bootstrap_->HasInstallContext()) bootstrap_->SetShortcut(shortcut ? "all" : "none");
  bootstrap_->FinalizeInstallForm();
}

// The dialog starts from copies of the shown path and folder name and writes the choice back into
// them. If the user cancels, nothing is sent on. The label itself is not changed here.
void GuiController::ChooseInstallFolder() {
  std::string path;
  std::string folderName;
  {
    Korvath::Lock::ScopedSection hold(lock_);
    if (auto* location = GetScreen("splash")->Find<ui::Label>("zorv_install_location"))
      path = location->text;
    folderName = installFolderName_;
  }
  // The dialog is modal: the lock is not held while it runs.
  if (!ChooseFolder(path, folderName)) return;
  if (bootstrap_ && bootstrap_->HasInstallContext()) bootstrap_->SetGameDir(path);
}

// A splash screen without the checkbox leaves the accepted flag alone; otherwise IsChecked would
// report false and withdraw it. The notice is then worked out again from the validation code last
// stored by ApplyInstallLocationInfo.
void GuiController::OnEulaChanged() {
  ui::Screen* splash = GetScreen("splash");
  if (bootstrap_ && splash->FindWidget("eula_shortcut_checkbox"))
    bootstrap_->SetEulaAccepted(IsChecked(splash, "eula_shortcut_checkbox"));
  Korvath::Lock::ScopedSection hold(lock_);
  UpdateInstallNotice(*splash, installValidationCode_);
}

void GuiController::OpenLicencePage() {
  if (!bootstrap_) return;
  OpenPage("https://" + settings_.redirectHost + "/" + LowerCase(bootstrap_->GetGameUid()) + "/" +
           GetPageLocale() + "/installer/eula");
}

void GuiController::OpenAppPage() {
  if (!bootstrap_) return;
  OpenPage("https://" + settings_.redirectHost + "/App/" + GetPageLocale() + "/setup/app");
}

// The click is reported even when no page opens, which needs both an error code and an address on
// the link.
void GuiController::OnErrorLink() {
  const std::string code = GetErrorCodeText();
  if (analytics_) analytics_->ReportError(1, code, "");
  auto* link = GetScreen("error")->Find<ui::Link>("error_link");
  if (!code.empty() && link && !link->url.empty()) OpenPage(link->url);
}

// The flag is set first, so location info that arrives later is applied directly. The closure is
// copied under the lock but run outside it; if no info has come yet, there is nothing to run.
void GuiController::PassInterstitial() {
  interstitialPassed_ = true;
  std::function<void()> pending;
  {
    Korvath::Lock::ScopedSection hold(lock_);
    pending = pendingInstallClosure_;
  }
  if (pending) pending();
}

// Holds the form back until the interstitial has been passed. Newer info replaces the stored
// closure, so only the latest is applied.
void GuiController::SetInstallLocationInfo(const InstallLocationInfo& info) {
  if (!settings_.hasInterstitialScreen || interstitialPassed_) {
    ApplyInstallLocationInfo(info);
    return;
  }
  Korvath::Lock::ScopedSection hold(lock_);
  // The info is captured by value, since the click that runs the closure comes after this call has
  // returned.
  pendingInstallClosure_ = [this, info] { ApplyInstallLocationInfo(info); };
  // Relies on the order of the UIState values: a screen at or past the interstitial is not sent
  // back to it.
  if (currentState_ < UISTATE_RUNNING_INTERSTITIAL) RequestState(UISTATE_RUNNING_INTERSTITIAL);
}

// Fills the form and keeps the folder name and validation code for ChooseInstallFolder and
// OnEulaChanged.
void GuiController::ApplyInstallLocationInfo(const InstallLocationInfo& info) {
  Korvath::Lock::ScopedSection hold(lock_);
  installFolderName_ = info.folderName;
  installValidationCode_ = info.validationCode;
  // The callback shares ownership of the Bootstrap instead of reaching it through the controller;
  // with none, it reports 0 free bytes.
  std::shared_ptr<GuiBootstrap> bootstrap = bootstrap_;
  UpdateInstallStatus(*GetScreen("splash"), info, [bootstrap](const std::string& path) {
    return bootstrap ? bootstrap->GetFreeSpaceForPath(path) : 0;
  });
  // Info without a folder name updates the widgets but does not bring up the form. The comparison
  // keeps repeated info from requesting the form again or pulling a later state back to it.
  if (!info.folderName.empty() && currentState_ < UISTATE_RUNNING_INSTALL_INIT)
    RequestState(UISTATE_RUNNING_INSTALL_INIT);
}

// Turns the splash screen into the update offer. On another thread it only queues itself and
// returns, so the caller must not expect the screen to be changed yet.
void GuiController::PrepareUpdateScreen() {
  if (GetCurrentThreadId() != guiThreadId_) {
    PostClosure([this] { PrepareUpdateScreen(); });
    return;
  }
  ui::Screen* splash = GetScreen("splash");
  {
    Korvath::Lock::ScopedSection hold(lock_);
    for (const char* id :
         {"zorv_change_install_location", "zorv_install_location", "zorv_install_space",
          "install_horizontal_line", "zorv_shortcut_checkbox"})
      if (ui::Layer* widget = splash->FindWidget(id)) widget->SetVisible(false);
    if (auto* header = splash->Find<ui::Label>("Options_Location_Header")) {
      // Without its key a later text refresh keeps this text.
      header->SetTextKey("");
      header->SetText(StringTable::Instance().Lookup("Update_Available"));
    }
    // While the button is disabled, OnEnterKey ignores Enter as well.
    if (auto* button = splash->Find<ui::Button>("install_button"))
      button->SetState(ui::Button::kDisabled);
    splash->Invalidate();
  }
  // Requested last, so the screen is not shown for the update while it still has its install form.
  RequestState(UISTATE_RUNNING_UPDATE_INIT);
}

// Enter leaves the error screen and confirms the splash form, but not past a disabled install
// button; on other screens it does nothing.
void GuiController::OnEnterKey() {
  if (!activeScreen_) return;
  const uint32_t name = Hash(activeScreenName_);
  if (name == Hash("error")) {
    UserQuit();
  } else if (name == Hash("splash")) {
    auto* button = activeScreen_->Find<ui::Button>("install_button");
    if (button && button->state == ui::Button::kDisabled) return;
    InstallAction();
  }
}

}  // namespace Bootstrapper
