/*
 * Drives a controller whose window operations are only recorded and checks what its screens show,
 * what they pass to the bootstrap and which addresses they open. A test builds the controller from
 * the fixture's fakes, gives it form data or a state, activates widgets found by id and then reads
 * the widgets, the fakes or the recorded calls. A requested state shows its screen at the next
 * Tick, whereas SetState shows it at once, so the order of request, Tick and check matters. The
 * string table and the list of opened addresses outlive a test and are reset before the next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time/manual_time.h"
#include "core/util/scoped_override.h"
#include "streaming/url/browser.h"
#include "tests/support/log_capture.h"
#include "ui/app/gui_controller.h"
#include "ui/app/tests/gui_fakes.h"
#include "ui/widgets/button.h"
#include "ui/widgets/label.h"
#include "ui/widgets/selectable.h"

namespace Bootstrapper {
namespace {

using GuiTest::RecordingController;
using GuiTest::TestDependencies;

// Records the URLs handed to the shell instead of starting a browser.
std::vector<std::string>& OpenedUrls() {
  // A function-local static, because the shell replacement is a plain function and can carry no
  // state of its own.
  static std::vector<std::string> urls;
  return urls;
}

// Reports success without starting anything. The cast keeps one byte per wide character, which is
// exact for the ASCII addresses used here; a null lpFile is recorded as an empty string.
BOOL RecordShellExecute(SHELLEXECUTEINFOW* info) {
  std::string url;
  for (const wchar_t* p = info->lpFile; p && *p; ++p) url.push_back(static_cast<char>(*p));
  OpenedUrls().push_back(url);
  return TRUE;
}

// Starts from the current shell and replaces a single entry, so the rest of it stays as it was.
Korvath::URL::BrowserShell RecordingShell() {
  Korvath::URL::BrowserShell shell = Korvath::URL::GetBrowserShell();
  shell.ShellExecuteExW = RecordShellExecute;
  return shell;
}

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests compare English texts, and the table keeps the language of whichever test ran
    // before.
    StringTable::Instance().SetLanguage("enUS");
    OpenedUrls().clear();
  }

  // The settings are copied at this call, so a test that needs other ones must change
  // parts.settings first. The bootstrap and the analytics are shared and may still be changed or
  // read afterwards.
  std::unique_ptr<RecordingController> Make() {
    auto c = std::make_unique<RecordingController>(parts.Make());
    return c;
  }
  static InstallLocationInfo Info(int32_t code, const std::string& folder = "Voidmarch") {
    InstallLocationInfo info;
    info.installPath = "C:\\Games\\Voidmarch";
    info.displayPath = "C:\\Games\\Voidmarch";
    info.folderName = folder;
    // Shown as "1.54 GB", since sizes are counted in powers of ten: 1536000000 / 1000000000 =
    // 1.536.
    info.requiredBytes = 1536000000ull;
    info.validationCode = code;
    return info;
  }
  // The screen need not be the active one, but its name must be known, as the result of GetScreen
  // is dereferenced. T may be a base type: the "zorv_install_location" status is also read as a
  // Label.
  template <typename T>
  static T* On(RecordingController& c, const char* screen, const char* id) {
    return c.GetScreen(screen)->Find<T>(id);
  }

  Korvath::Time::ManualTime time;
  TestDependencies parts;
  // As a member, the override is in place before a test body can activate a link.
  Korvath::Util::ScopedOverride<Korvath::URL::BrowserShell> shell_{Korvath::URL::GetBrowserShell(),
                                                                   RecordingShell()};
};

// The fakes map Install_Header to "{Install_Header_QV}", which is resolved in turn through the
// table. An empty key, an unclosed brace and an unknown key come back unchanged.
TEST_F(ScreensTest, TextsInBracesResolveThroughTheMapThenTheTable) {
  auto c = Make();
  EXPECT_EQ(c->ResolveText("{}"), "{}");
  EXPECT_EQ(c->ResolveText("{x"), "{x");
  EXPECT_EQ(c->ResolveText("plain"), "plain");
  EXPECT_EQ(c->ResolveText("{Install_Header}"), "Voidmarch: Ashen Tide");
  EXPECT_EQ(c->ResolveText("{No_Such_Key}"), "{No_Such_Key}");
  EXPECT_EQ(c->GetWindowTitle(), "Voidmarch: Ashen Tide Downloader");
}

// Sends several codes to one form, so each step also checks that the marks and the notice of the
// step before were taken back.
TEST_F(ScreensTest, ValidationCodesShowTheirNoticeAndGateTheInstallButton) {
  auto c = Make();
  auto* button = On<ui::Button>(*c, "splash", "install_button");
  auto* notice = On<ui::Label>(*c, "splash", "install_form_error");
  auto* space = On<ui::Status>(*c, "splash", "zorv_install_space");
  auto* location = On<ui::Status>(*c, "splash", "zorv_install_location");
  auto* eula = On<ui::Checkbox>(*c, "splash", "eula_shortcut_checkbox");

  c->ApplyInstallLocationInfo(Info(801));
  EXPECT_TRUE(notice->visible);
  EXPECT_EQ(notice->text, "Insufficient disk space");
  EXPECT_TRUE(space->alternate);
  EXPECT_FALSE(location->alternate);
  EXPECT_EQ(button->state, ui::Button::kDisabled);

  // Code 0 is not enough by itself: the unticked box turns the class into kOther, which disables
  // the button but shows no notice.
  c->ApplyInstallLocationInfo(Info(0));  // licence not yet accepted
  EXPECT_FALSE(notice->visible);
  EXPECT_EQ(button->state, ui::Button::kDisabled);

  // No new form data arrives before the checks, so the click itself must pass on the choice and
  // work out the button's state again.
  eula->Activate();  // ticks the box
  EXPECT_TRUE(parts.bootstrap->eulaAccepted);
  EXPECT_EQ(button->state, ui::Button::kUp);

  c->ApplyInstallLocationInfo(Info(808));
  EXPECT_TRUE(location->alternate);
  EXPECT_FALSE(space->alternate);
  EXPECT_EQ(notice->text, "Invalid folder name");
  EXPECT_EQ(button->state, ui::Button::kDisabled);

  // The licence box is still ticked here, so the code alone keeps the button disabled.
  c->ApplyInstallLocationInfo(Info(12345));  // unknown: no notice, disabled
  EXPECT_FALSE(notice->visible);
  EXPECT_EQ(button->state, ui::Button::kDisabled);

  eula->Activate();  // unticked again
  c->ApplyInstallLocationInfo(Info(0));
  EXPECT_EQ(button->state, ui::Button::kDisabled);
  EXPECT_FALSE(parts.bootstrap->eulaAccepted);
}

TEST_F(ScreensTest, FormDataFillsTheTextsAndShowsTheFormOnlyWithAFolderName) {
  auto c = Make();
  c->Tick();
  // An empty folder name still fills the labels, but the program is asked to stay invisible.
  c->SetInstallLocationInfo(Info(0, ""));
  EXPECT_EQ(c->GetRequestedState(), UISTATE_RUNNING_INVISIBLE);
  EXPECT_EQ(On<ui::Label>(*c, "splash", "zorv_install_location")->text, "C:\\Games\\Voidmarch");
  EXPECT_EQ(On<ui::Label>(*c, "splash", "zorv_install_space")->text,
            "1.54 GB Required, 5.00 GB Available");
  EXPECT_EQ(parts.bootstrap->freeSpacePath, "C:\\Games\\Voidmarch");

  c->SetInstallLocationInfo(Info(0));
  EXPECT_EQ(c->GetRequestedState(), UISTATE_RUNNING_INSTALL_INIT);
  c->Tick();
  EXPECT_EQ(c->GetActiveScreenName(), "splash");
}

// Form data that arrives before the interstitial is passed is held back, and a later set replaces
// an earlier one; hence "D:" and not "C:" at the end.
TEST_F(ScreensTest, TheInterstitialHoldsTheNewestFormDataUntilPassed) {
  parts.settings.hasInterstitialScreen = true;
  auto c = Make();
  InstallLocationInfo first = Info(0), second = Info(0);
  second.displayPath = "D:\\Voidmarch";
  c->SetInstallLocationInfo(first);
  c->SetInstallLocationInfo(second);
  EXPECT_EQ(c->GetRequestedState(), UISTATE_RUNNING_INTERSTITIAL);
  c->Tick();
  EXPECT_EQ(c->GetActiveScreenName(), "interstitial");
  // The splash screen can be read before it is shown, which proves that nothing was applied yet.
  EXPECT_EQ(On<ui::Label>(*c, "splash", "zorv_install_location")->text, "");

  // Passing applies the held data at once, while the change of screen waits for the next Tick.
  On<ui::Button>(*c, "interstitial", "next_button")->Activate();
  EXPECT_EQ(On<ui::Label>(*c, "splash", "zorv_install_location")->text, "D:\\Voidmarch");
  c->Tick();
  EXPECT_EQ(c->GetActiveScreenName(), "splash");
  // Once passed, new data applies at once.
  InstallLocationInfo third = Info(0);
  third.displayPath = "E:\\Voidmarch";
  c->SetInstallLocationInfo(third);
  EXPECT_EQ(On<ui::Label>(*c, "splash", "zorv_install_location")->text, "E:\\Voidmarch");
}

// Both ways of confirming must store the shortcut choice and finalize the form once each, so the
// count goes from 1 to 2.
TEST_F(ScreensTest, TheInstallButtonAndEnterConfirmTheForm) {
  auto c = Make();
  c->ApplyInstallLocationInfo(Info(0));
  On<ui::Checkbox>(*c, "splash", "eula_shortcut_checkbox")->Activate();
  c->Tick();
  ASSERT_EQ(c->GetActiveScreenName(), "splash");
  c->OnEnterKey();
  EXPECT_EQ(parts.bootstrap->shortcut, "all");
  EXPECT_EQ(parts.bootstrap->finalized, 1);

  // The box starts checked in the test screen, hence "all" at the first confirmation and "none" at
  // the second.
  On<ui::Checkbox>(*c, "splash", "zorv_shortcut_checkbox")->Activate();  // unticks
  On<ui::Button>(*c, "splash", "install_button")->Activate();
  EXPECT_EQ(parts.bootstrap->shortcut, "none");
  EXPECT_EQ(parts.bootstrap->finalized, 2);
}

// The update reuses the splash screen with other texts and without the location. Confirming it
// sets the update flag and does not finalize the install form, so that count stays 0.
TEST_F(ScreensTest, TheUpdateVariantWaitsForTheLicenceThenAcceptsTheUpdate) {
  auto c = Make();
  c->PrepareUpdateScreen();
  EXPECT_EQ(c->GetRequestedState(), UISTATE_RUNNING_UPDATE_INIT);
  c->Tick();
  ASSERT_EQ(c->GetActiveScreenName(), "splash");
  auto* header = On<ui::Label>(*c, "splash", "Options_Location_Header");
  EXPECT_EQ(header->text, "Update Available");
  EXPECT_FALSE(On<ui::Label>(*c, "splash", "zorv_install_location")->visible);
  c->OnEnterKey();
  EXPECT_FALSE(parts.bootstrap->updateAccepted);

  On<ui::Checkbox>(*c, "splash", "eula_shortcut_checkbox")->Activate();
  c->OnEnterKey();
  EXPECT_TRUE(parts.bootstrap->updateAccepted);
  EXPECT_EQ(parts.bootstrap->finalized, 0);
  // The resource text of this label is "{Options_Location_Header}"; the update header must survive
  // the texts being resolved again.
  c->GetActiveScreen()->RefreshText();  // a refresh keeps the update text
  EXPECT_EQ(header->text, "Update Available");
}

TEST_F(ScreensTest, EnterOnTheErrorScreenQuitsAndElsewhereDoesNothing) {
  auto c = Make();
  c->RequestState(UISTATE_RUNNING_BOOTSTRAP);
  c->Tick();
  c->OnEnterKey();
  EXPECT_FALSE(c->IsQuitRequested());
  // The posted error needs the Tick below to bring up the screen on which Enter quits.
  c->PostError("KWQGMVBTS00000002", "Failed", false);
  c->Tick();
  ASSERT_EQ(c->GetActiveScreenName(), "error");
  c->OnEnterKey();
  EXPECT_TRUE(c->IsQuitRequested());
}

// Launch and repair leave requests with the bootstrap, repair as an update request, whereas cancel
// goes to the window's UserQuit, recorded as "quit".
TEST_F(ScreensTest, ButtonsOfTheProgressScreenSetTheBootstrapsFlags) {
  auto c = Make();
  c->RequestState(UISTATE_RUNNING_INSTALL_PROGRESS);
  c->Tick();
  On<ui::Button>(*c, "install", "launch_button")->Activate();
  EXPECT_TRUE(parts.bootstrap->launchRequested);
  On<ui::Button>(*c, "install", "repair_button")->Activate();
  EXPECT_TRUE(parts.bootstrap->updateRequested);
  On<ui::Button>(*c, "install", "cancel_button")->Activate();
  EXPECT_TRUE(c->Called("quit"));
}

TEST_F(ScreensTest, TheLanguageScreenSelectsSwitchesAndContinues) {
  auto c = Make();
  c->RequestState(UISTATE_RUNNING_LANGUAGE_SELECTION);
  c->Tick();
  ASSERT_EQ(c->GetActiveScreenName(), "language");
  // The test screen declares only a panel with a template; the buttons made from it carry the
  // locale as their id.
  auto* enUS = c->GetActiveScreen()->Find<ui::RadioButton>("enUS");
  auto* deDE = c->GetActiveScreen()->Find<ui::RadioButton>("deDE");
  ASSERT_TRUE(enUS && deDE);
  EXPECT_TRUE(enUS->selected);
  auto* cont = c->GetActiveScreen()->Find<ui::Button>("continue_button");
  // A copy, because the language switch overwrites the button's own text.
  const std::string english = cont->text;

  deDE->Activate();
  EXPECT_EQ(StringTable::Instance().GetCurrentLanguage(), "deDE");
  EXPECT_FALSE(enUS->selected);
  EXPECT_NE(cont->text, english);  // texts re-resolved in German
  EXPECT_TRUE(c->Called("title " + c->GetWindowTitle()));

  cont->Activate();
  // Continuing changes the state directly, so no Tick is needed.
  EXPECT_EQ(c->GetCurrentState(), UISTATE_RUNNING_BOOTSTRAP);
  EXPECT_EQ(parts.bootstrap->continuedWith, "deDE");
  // Puts the shared table back for tests outside this fixture, whose SetUp would not do it for
  // them.
  StringTable::Instance().SetLanguage("enUS");
}

TEST_F(ScreensTest, SelectingTheCurrentLanguageAgainReappliesIt) {
  auto c = Make();
  c->SetState(UISTATE_RUNNING_LANGUAGE_SELECTION);
  auto* enUS = c->GetActiveScreen()->Find<ui::RadioButton>("enUS");
  ASSERT_TRUE(enUS && enUS->selected);
  auto* cont = c->GetActiveScreen()->Find<ui::Button>("continue_button");
  // Matches "title " only at the start of an entry; the comparison adds 0 or 1.
  auto titles = [&] {
    int n = 0;
    for (const auto& call : c->calls) n += call.rfind("title ", 0) == 0;
    return n;
  };
  const int before = titles();
  // A text that no lookup gives here, so "Continue" below proves that the texts were resolved
  // again although the language stayed the same.
  cont->SetText("stale");
  c->OnLanguageSelected(*enUS);
  EXPECT_EQ(cont->text, "Continue");
  EXPECT_EQ(titles(), before + 1);
  enUS->selected = false;  // a deselection changes nothing
  c->OnLanguageSelected(*enUS);
  EXPECT_EQ(titles(), before + 1);
}

TEST_F(ScreensTest, TheLanguagePageViewIsSentOnEveryShowOfThatScreenOnly) {
  auto c = Make();
  c->SetState(UISTATE_RUNNING_LANGUAGE_SELECTION);
  // Leaving for another screen makes the next line a second show, hence two views.
  c->SetState(UISTATE_RUNNING_BOOTSTRAP);
  c->SetState(UISTATE_RUNNING_LANGUAGE_SELECTION);
  int views = 0;
  for (const auto& e : parts.analytics->events) {
    // Other events may be in the list too, so only page entries are judged.
    if (e.rfind("page ", 0) == 0) {
      EXPECT_EQ(e, "page /install/language-selection/");
      ++views;
    }
  }
  EXPECT_EQ(views, 2);
}

TEST_F(ScreensTest, LinksOpenTheirPagesInTheBrowser) {
  parts.settings.hasInterstitialScreen = true;
  auto c = Make();
  // Neither screen is shown: the links work through their bound handlers alone, without a state
  // change or a Tick.
  On<ui::Link>(*c, "splash", "eula_link")->Activate();
  On<ui::Link>(*c, "interstitial", "app_link")->Activate();
  EXPECT_EQ(OpenedUrls(), (std::vector<std::string>{"https://redirect.test/u4/enUS/installer/eula",
                                                    "https://redirect.test/App/enUS/setup/app"}));
}

TEST_F(ScreensTest, TheErrorLinkReportsAndOpensOnlyWithACodeAndAUrl) {
  TestSupport::LogCapture log;
  auto c = Make();
  auto* link = On<ui::Link>(*c, "error", "error_link");
  // There is neither an error code nor an address yet, so the click must open nothing.
  link->Activate();
  EXPECT_TRUE(OpenedUrls().empty());
  c->PostError("KWQGMVBTS00000002", "Failed", false);
  // ShowError only counts in the recorder, so the test gives the link its address itself.
  link->SetUrl("https://redirect.test/App/enUS/setup/error/KWQGMVBTS00000002");
  link->Activate();
  EXPECT_EQ(
      OpenedUrls(),
      (std::vector<std::string>{"https://redirect.test/App/enUS/setup/error/KWQGMVBTS00000002"}));
  // The blank at the end belongs to the entry: the recorder writes one before the additional text,
  // which is empty here.
  EXPECT_EQ(parts.analytics->events.back(), "error 1 KWQGMVBTS00000002 ");
  bool logged = false;
  for (const auto& line : log.Lines())
    logged |= line.find(
                  "Opening page in the browser: url=https://redirect.test/App/enUS/setup/"
                  "error/KWQGMVBTS00000002") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(ScreensTest, SettingsWithoutAHelpPageLeaveTheErrorLinkWithoutAnAddress) {
  parts.settings.redirectHelpPath = "/App/%s/setup/error/";  // one value short
  auto c = Make();
  // The pattern has one place for two values, and the answer is an empty address instead of half a
  // one.
  EXPECT_EQ(c->GetErrorPageUrl("KWQGMVBTS00000002"), "");
  // Without a locale from the bootstrap, the page locale falls back to the string table's
  // language.
  parts.bootstrap->locale = "";
  StringTable::Instance().SetLanguage("frFR");
  EXPECT_EQ(c->GetPageLocale(), "frFR");
}

TEST_F(ScreensTest, ChangingTheFolderHandsTheChoiceToTheInstallContext) {
  auto c = Make();
  c->ApplyInstallLocationInfo(Info(0));
  auto* change = On<ui::Link>(*c, "splash", "zorv_change_install_location");
  change->Activate();  // cancelled
  // The dialog is offered the current install path and folder name, and cancelling it must leave
  // the install context untouched.
  EXPECT_TRUE(c->Called("choose C:\\Games\\Voidmarch | Voidmarch"));
  EXPECT_TRUE(parts.bootstrap->gameDir.empty());
  c->chosenFolder = "D:\\Games";
  change->Activate();
  EXPECT_EQ(parts.bootstrap->gameDir, "D:\\Games\\Voidmarch");
}

TEST_F(ScreensTest, ShownScreensHideTheMacButtonsAndPickTheHeader) {
  auto c = Make();
  c->SetState(UISTATE_RUNNING_INSTALL_INIT);
  ui::Screen* s = c->GetActiveScreen();
  // The resource leaves this button visible, so it is the showing of the screen that hides it.
  EXPECT_FALSE(s->FindWidget("mac_close_button")->visible);
  EXPECT_TRUE(s->FindWidget("install_header")->visible);  // no logo on this screen
  EXPECT_FALSE(s->FindWidget("uninstall_instructions_description")->visible);
  EXPECT_EQ(s->Find<ui::Label>("install_header")->text, "Voidmarch: Ashen Tide");
}

}  // namespace
}  // namespace Bootstrapper
