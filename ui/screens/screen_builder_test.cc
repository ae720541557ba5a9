/*
 * Checks the screen builder in two ways: the embedded screens are built by name, and small JSON
 * texts written in the tests show how single rules apply. The tests share a fixture that sets the
 * text, asset and launch option hooks and the language first, because names and labels are
 * resolved through them. They then fetch widgets by id or position and compare their fields; the
 * last test also paints the bootstrap screen and reads pixels back. Images are compared by bitmap
 * handle, which needs LoadImage to return the same handle for the same name.
 */
#include "ui/screens/screen_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "contrib/cajun/json/elements.h"
#include "contrib/cajun/json/getters.h"
#include "contrib/cajun/json/reader.h"
#include "core/util/scoped_override.h"
#include "tests/support/log_capture.h"
#include "ui/drawing/image_cache.h"
#include "ui/screens/screen_resources.h"
#include "ui/strings/string_table.h"
#include "ui/strings/text_resolver.h"
#include "ui/tests/canvas.h"
#include "ui/widgets/button.h"
#include "ui/widgets/image_widget.h"
#include "ui/widgets/label.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/widget_hooks.h"

namespace ui {
namespace {

using Korvath::Util::ScopedOverride;

// The hooks as the controller sets them: the product's resource map, then
// the string table.
std::string Resolve(const std::string& text) {
  // Two of the values are in braces themselves: Install_Header becomes {Install_Header_QV}, which
  // the string table has yet to resolve, while WINDOW_BACKGROUND gives a file name at once.
  static const std::map<std::string, std::string> map = {
      {"WINDOW_BACKGROUND", "qv_background.png"},
      {"Install_Header", "{Install_Header_QV}"},
      {"Options_Shortcut_Header", "{Options_Shortcut_Header_QV}"},
  };
  return Bootstrapper::ResolveText(
      text,
      [](const std::string& key, std::string* mapped) {
        // The map is static, so the lambda uses it without a capture. For a key it lacks, it
        // returns false and leaves *mapped untouched.
        auto found = map.find(key);
        if (found == map.end()) return false;
        *mapped = found->second;
        return true;
      },
      Bootstrapper::StringTable::Instance());
}

// gtest makes a new fixture for each test, so the overrides are in place before SetUp runs and end
// with the test that used them.
class BuilderTest : public ::testing::Test {
 protected:
  // The string table is one shared instance, so the language is set again for each test; expected
  // texts such as "Close" are English.
  void SetUp() override { Bootstrapper::StringTable::Instance().SetLanguage("enUS"); }
  ScopedOverride<TextHook> textHook_{GetTextHook(), &Resolve};
  ScopedOverride<TextHook> assetHook_{GetAssetHook(), &Resolve};
  // A null source counts as unset: no launch options, until a test overrides it again.
  ScopedOverride<LaunchOptionsSource> launchOptions_{GetLaunchOptionsSource(), nullptr};
  // Wraps the elements in the outer object and its "screen" array, so that a test spells out just
  // the widgets it is about.
  static std::unique_ptr<Screen> Build(const std::string& elements) {
    return BuildScreenFromText("test", "{\"screen\": [" + elements + "]}");
  }
};

// The frame and the exit button are fetched by position, so their order in the resource matters;
// the progress bar and the text are found by id.
TEST_F(BuilderTest, BootstrapScreenHasItsFiveWidgets) {
  auto screen = BuildScreen("bootstrap");
  ASSERT_EQ(5u, screen->Widgets().size());
  auto* frame = dynamic_cast<Frame*>(screen->Widgets()[0].get());
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ("drag", frame->action);
  EXPECT_EQ((Rect{0, 0, 408, 108}), frame->bounds);
  // The image fills the box, which is the top 81 of the widget's 108 rows.
  EXPECT_EQ((Rect{0, 0, 408, 81}), frame->box);
  EXPECT_EQ(LoadImage("bg_small_window.png"), frame->image);
  auto* exit = dynamic_cast<Button*>(screen->Widgets()[1].get());
  ASSERT_NE(nullptr, exit);
  EXPECT_EQ("exit", exit->action);
  EXPECT_EQ(Button::kUp, exit->state);
  // Two null handles would be equal too, hence the separate null check of imageUp below.
  EXPECT_EQ(exit->imageUp, exit->imageDisabled);
  EXPECT_EQ(exit->imageDown, exit->imageHover);
  EXPECT_NE(nullptr, exit->imageUp);
  auto* progress = screen->Find<Progress>("bootstrap_progress");
  ASSERT_NE(nullptr, progress);
  EXPECT_EQ((Rect{6, 6, 350, 10}), progress->barRange);
  // The offsets are negative because the lead hangs on the end of the filled part: it starts 51
  // pixels before that end and, being 60 wide, reaches 9 pixels past it.
  EXPECT_EQ((Rect{-51, -9, 60, 28}), progress->leadBox);
  EXPECT_NE(nullptr, progress->leadImage);
  auto* text = screen->Find<Label>("bootstrap_text");
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(13, text->size);
  EXPECT_EQ((Colour{1, 1, 1, 1}), text->colour);
}

// Every widget the controller addresses exists, of its class.
TEST_F(BuilderTest, ProductScreensHoldTheWidgetsTheControllerAddresses) {
  enum Kind { kLabel, kStatus, kLink, kImage, kButton, kProgress, kCheckbox, kPanel };
  // The install screen's panel is expected even though the fixture offers no launch options: it is
  // then hidden, not left out.
  const std::map<std::string, std::vector<std::pair<std::string, Kind>>> expected = {
      {"splash",
       {{"install_logo", kImage},
        {"install_header", kLabel},
        {"Options_Location_Header", kLabel},
        {"install_horizontal_line", kImage},
        {"zorv_install_location", kStatus},
        {"zorv_change_install_location", kLink},
        {"zorv_install_space", kStatus},
        {"install_form_error", kLabel},
        {"zorv_shortcut_checkbox", kCheckbox},
        {"eula_shortcut_checkbox", kCheckbox},
        {"uninstall_instructions_header", kLabel},
        {"uninstall_instructions_border", kImage},
        {"uninstall_instructions_description", kLabel},
        {"install_button", kButton},
        {"mac_close_button", kButton},
        {"mac_minimize_button", kButton}}},
      {"install",
       {{"install_logo", kImage},
        {"install_header", kLabel},
        {"install_progress", kProgress},
        {"install_progress_text", kLabel},
        {"install_zone_text", kLabel},
        {"cancel_button", kButton},
        {"launch_button", kButton},
        {"repair_button", kButton},
        {"panel", kPanel}}},
      {"language", {{"panel", kPanel}}},
      {"error", {{"error_text", kLabel}, {"error_link", kLink}}},
      {"bootstrap", {{"bootstrap_text", kLabel}, {"bootstrap_progress", kProgress}}},
  };
  for (const auto& screenIds : expected) {
    auto screen = BuildScreen(screenIds.first);
    for (const auto& idKind : screenIds.second) {
      Layer* w = screen->FindWidget(idKind.first);
      // A missing id ends the test, since the casts below need a widget; a wrong class is reported
      // further down and the loop goes on.
      ASSERT_NE(nullptr, w) << screenIds.first << " " << idKind.first;
      bool ok = false;
      switch (idKind.second) {
        case kLabel:
          // A cast to Label also accepts classes derived from it, so Link and Status are ruled out
          // to tell a plain label from them.
          ok = dynamic_cast<Label*>(w) && !dynamic_cast<Link*>(w) && !dynamic_cast<Status*>(w);
          break;
        case kStatus:
          ok = dynamic_cast<Status*>(w) != nullptr;
          break;
        case kLink:
          ok = dynamic_cast<Link*>(w) != nullptr;
          break;
        case kImage:
          ok = dynamic_cast<Image*>(w) != nullptr;
          break;
        case kButton:
          ok = dynamic_cast<Button*>(w) != nullptr;
          break;
        case kProgress:
          ok = dynamic_cast<Progress*>(w) != nullptr;
          break;
        case kCheckbox:
          ok = dynamic_cast<Checkbox*>(w) != nullptr;
          break;
        case kPanel:
          ok = dynamic_cast<RadioButtonPanel*>(w) != nullptr;
          break;
      }
      EXPECT_TRUE(ok) << screenIds.first << " " << idKind.first;
    }
    // The first widget is the background frame, which sizes the window.
    ASSERT_FALSE(screen->Widgets().empty());
    EXPECT_NE(nullptr, dynamic_cast<Frame*>(screen->Widgets()[0].get())) << screenIds.first;
  }
}

TEST_F(BuilderTest, ProductScreensHaveTheirWindowSizesAndActions) {
  const std::map<std::string, Rect> sizes = {{"bootstrap", {0, 0, 408, 108}},
                                             {"language", {0, 0, 428, 343}},
                                             {"splash", {0, 0, 738, 468}},
                                             {"install", {0, 0, 738, 468}},
                                             {"error", {0, 0, 738, 468}}};
  // Each temporary screen lives until its comparison is done, so the reference to the frame's
  // bounds stays valid. The same holds for the chained lookups below.
  for (const auto& s : sizes)
    EXPECT_EQ(s.second, BuildScreen(s.first)->Widgets()[0]->bounds) << s.first;
  EXPECT_EQ("change_zorv",
            BuildScreen("splash")->FindWidget("zorv_change_install_location")->action);
  EXPECT_EQ("eula_selected_changed",
            BuildScreen("splash")->FindWidget("eula_shortcut_checkbox")->action);
  EXPECT_EQ("install", BuildScreen("splash")->FindWidget("install_button")->action);
  EXPECT_EQ("click_error_link", BuildScreen("error")->FindWidget("error_link")->action);
  auto language = BuildScreen("language");
  bool continueFound = false;
  // The button is searched for by its action, over all widgets, so this check does not depend on
  // its id.
  for (const auto& w : language->Widgets()) continueFound |= w->action == "selected_language";
  EXPECT_TRUE(continueFound);
}

// Every image a screen names exists, decodes to 32 bits and covers the
// part of the widget it is drawn into (images are never scaled).
TEST_F(BuilderTest, EveryNamedImageExistsAndCoversItsWidget) {
  for (const char* name : {"bootstrap", "language", "splash", "install", "error"}) {
    json::Object root;
    // The JSON is read directly instead of building the screen, because a built widget holds
    // bitmap handles and no longer shows which member named which image.
    json::Reader::Read(LoadScreenJson(std::string("screen.") + name), root);
    std::vector<const json::Object*> objects;
    for (const auto& e : root.Find("screen")->element.CastToArray()) {
      // An element is an object whose first member is the widget: its name is the kind and its
      // value holds the properties. For {"label": {"id": "b"}} props is the inner object.
      const json::Object& props = e.CastToObject().Begin()->element.CastToObject();
      objects.push_back(&props);
      // A nested label or radiobutton has its own images and bounds, so it is checked as an object
      // of its own.
      for (const char* nested : {"label", "radiobutton"}) {
        auto n = props.Find(nested);
        if (n != props.End()) objects.push_back(&n->element.CastToObject());
      }
    }
    for (const json::Object* o : objects) {
      // The zeros are the required size when an object does not give the array.
      std::vector<float> bounds{0, 0, 0, 0}, box{0, 0, 0, 0}, imageBounds{0, 0, 0, 0};
      json::TryGetFloatArray(*o, "bounds", bounds);
      json::TryGetFloatArray(*o, "image_box", box);
      json::TryGetFloatArray(*o, "image_bounds", imageBounds);
      for (const auto& member : *o) {
        if (!member.element.IsString()) continue;
        const std::string key = member.name;
        // Picks the rectangle the image has to cover: bounds for "asset" and names starting with
        // "image_", image_box for plain "image", image_bounds for the two selectable images. For
        // example, "image_progress_lead" matches the prefix and "image_bg" is excluded from it.
        const bool widgetSized =
            key == "asset" || (key.rfind("image_", 0) == 0 && key != "image_bg" &&
                               key != "image_selected" && key != "image_bounds");
        const bool boxSized = key == "image";
        const bool selectable = key == "image_bg" || key == "image_selected";
        if (!widgetSized && !boxSized && !selectable) continue;
        // Names go through the asset hook first, so "{WINDOW_BACKGROUND}" is looked up as
        // qv_background.png.
        const std::string image = ResolveAssetName(member.element.CastToString());
        HBITMAP bitmap = LoadImage(image);
        ASSERT_NE(nullptr, bitmap) << name << ": " << image;
        BITMAP d = {};
        GetObjectW(bitmap, sizeof(d), &d);
        EXPECT_EQ(32, d.bmBitsPixel) << image;
        const std::vector<float>& need = widgetSized ? bounds : boxSized ? box : imageBounds;
        float w = need[2], h = need[3];
        // The lead is drawn into lead_box, not into the bar's bounds. For the bootstrap bar that
        // means exactly 60 pixels wide and at least 28 high.
        if (key == "image_progress_lead") {
          std::vector<float> lead;
          json::TryGetFloatArray(*o, "lead_box", lead);
          w = lead[2];
          h = lead[3];
          EXPECT_EQ(w, d.bmWidth) << "the lead is cut from its right: " << image;
        }
        EXPECT_GE(d.bmWidth, w) << name << ": " << image;
        EXPECT_GE(d.bmHeight, h) << name << ": " << image;
      }
    }
  }
}

TEST_F(BuilderTest, MalformedScreensHaveNoWidgets) {
  // The cases are an empty text, an array cut off in the middle, "screen" as an object instead of
  // an array, no "screen" at all, and a name without a resource. Each still gives a screen that
  // can be dereferenced.
  EXPECT_TRUE(BuildScreenFromText("x", "")->Widgets().empty());
  EXPECT_TRUE(BuildScreenFromText("x", "{\"screen\": [")->Widgets().empty());
  EXPECT_TRUE(BuildScreenFromText("x", "{\"screen\": {\"label\": {}}}")->Widgets().empty());
  EXPECT_TRUE(BuildScreenFromText("x", "{\"other\": []}")->Widgets().empty());
  EXPECT_TRUE(BuildScreen("nothing")->Widgets().empty());
}

TEST_F(BuilderTest, UnknownKindsAndNonObjectElementsAreSkipped) {
  // Five elements: an unknown kind, a number, a string, a known kind whose value is not an object,
  // and one good label. The bad ones must not stop the good one behind them.
  auto screen = Build(
      "{\"wobble\": {\"id\": \"a\"}}, 7, \"label\", {\"label\": 3}, {\"label\": {\"id\": \"b\"}}");
  ASSERT_EQ(1u, screen->Widgets().size());
  EXPECT_NE(nullptr, screen->Find<Label>("b"));
  EXPECT_EQ(nullptr, screen->FindWidget("a"));
}

TEST_F(BuilderTest, DuplicateIdsIndexTheLaterWidgetAndKeepBoth) {
  auto screen = Build(
      "{\"label\": {\"id\": \"t\", \"text\": \"one\"}}, {\"label\": {\"id\": \"t\", \"text\": "
      "\"two\"}}");
  // Replacing the index entry does not remove the first widget, which stays in the list.
  EXPECT_EQ(2u, screen->Widgets().size());
  EXPECT_EQ("two", screen->Find<Label>("t")->textKey);
}

// Button "a" stands before the selector it names, so references can be settled only once all
// elements have been read.
TEST_F(BuilderTest, SelectorsAttachWhereverTheyStandAndUnknownOnesAreLogged) {
  // The capture has to exist before Build, which is when the undefined selector is logged.
  TestSupport::LogCapture log;
  auto screen = Build(
      "{\"radiobutton\": {\"id\": \"a\", \"selector\": \"group\", \"selected\": true}},"
      "{\"selector\": {\"id\": \"group\"}},"
      "{\"radiobutton\": {\"id\": \"b\", \"selector\": \"group\"}},"
      "{\"checkbox\": {\"id\": \"c\", \"selector\": \"missing\"}}");
  auto* group = screen->Find<Selector>("group");
  ASSERT_NE(nullptr, group);
  EXPECT_EQ(2u, group->members.size());
  ASSERT_EQ(1u, group->selected.size());
  // The initial "selected" of "a" must reach the selector's own list too, not just the button's
  // flag.
  EXPECT_EQ(screen->FindWidget("a"), group->selected[0]);
  // Activating "b" must clear "a", which shows that both are tied to the same group.
  screen->Find<RadioButton>("b")->Activate();
  EXPECT_FALSE(screen->Find<RadioButton>("a")->selected);
  EXPECT_EQ(nullptr, screen->Find<Checkbox>("c")->selector);
  EXPECT_TRUE(log.Contains("E [Main] Reference to undefined selector id: missing"));
}

// A checkbox takes its state from "checked" and ignores "selected", the member that radio buttons
// use.
TEST_F(BuilderTest, CheckboxStateIsItsCheckedValue) {
  auto screen = Build(
      "{\"checkbox\": {\"id\": \"a\", \"selected\": true}}, {\"checkbox\": {\"id\": \"b\", "
      "\"checked\": true}}");
  EXPECT_FALSE(screen->Find<Checkbox>("a")->selected);
  EXPECT_TRUE(screen->Find<Checkbox>("b")->selected);
}

// Two rules meet here. A colour or box with fewer than four numbers is dropped whole and the
// default stays, while bounds take what is there: [3, 4] gives {3, 4, 0, 0}, and the fifth number
// of the frame's bounds is ignored.
TEST_F(BuilderTest, ShortArraysLeaveColoursAndBoxesAndFillBoundsPartly) {
  auto screen = Build(
      "{\"label\": {\"id\": \"l\", \"color\": [0.5, 0.5], \"bounds\": [3, 4]}},"
      "{\"frame\": {\"id\": \"f\", \"box\": [1, 2, 3], \"bounds\": [1, 2, 3, 4, 5]}}");
  auto* label = screen->Find<Label>("l");
  EXPECT_EQ((Colour{1, 1, 1, 1}), label->colour);
  EXPECT_EQ((Rect{3, 4, 0, 0}), label->bounds);
  auto* frame = screen->Find<Frame>("f");
  EXPECT_EQ((Rect{0, 0, 0, 0}), frame->box);
  EXPECT_EQ((Rect{1, 2, 3, 4}), frame->bounds);
}

TEST_F(BuilderTest, ImageNamesResolveThroughTheMapThenTheTable) {
  auto screen = Build(
      "{\"image\": {\"id\": \"mapped\", \"asset\": \"{WINDOW_BACKGROUND}\"}},"
      "{\"image\": {\"id\": \"unknown\", \"asset\": \"{No_Such_Asset}\"}},"
      "{\"image\": {\"id\": \"plain\", \"asset\": \"radio_bg.png\"}}");
  EXPECT_EQ(LoadImage("qv_background.png"), screen->Find<Image>("mapped")->image);
  EXPECT_NE(nullptr, screen->Find<Image>("mapped")->image);
  // A name that neither the map nor the table knows leaves the widget in place with a null image.
  EXPECT_EQ(nullptr, screen->Find<Image>("unknown")->image);
  EXPECT_NE(nullptr, screen->Find<Image>("plain")->image);
}

// A button spans its label and image: 22 + 100 = 122 wide, and 20 high, as the image ends at 2 +
// 16 = 18. With the padding the steps are 124 and 33. Three buttons take 3 * 122 + 2 * 2 = 370 of
// the 378 pixels; a fourth would not fit and starts the second row.
TEST_F(BuilderTest, PanelOfFiveValuesMakesRowsOfThreeAndTwo) {
  auto screen = Build(
      "{\"radiobuttonpanel\": {\"id\": \"panel\", \"bounds\": [30, 96, 378, 140], \"padding\": [2, "
      "13],"
      " \"radiobutton\": {\"image_bounds\": [0, 2, 16, 16],"
      "   \"label\": {\"bounds\": [22, 0, 100, 20], \"size\": 13}}}}");
  auto* panel = screen->Find<RadioButtonPanel>("panel");
  ASSERT_NE(nullptr, panel);
  std::vector<std::string> events;
  // Set before the panel is filled, so a selection made while filling would show up in events.
  // Deselections are left out.
  panel->selector.selectionChanged = [&](Selectable& s) {
    if (s.selected) events.push_back(s.value);
  };
  FillRadioButtonPanel(*panel, *screen, {"a", "b", "c", "d", "e"},
                       {{"a", "Alpha"}, {"e", "{Btn_Close}"}});
  const float xs[] = {30, 154, 278, 30, 154};
  const float ys[] = {96, 96, 96, 129, 129};
  const char* values[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) {
    auto* button = screen->Find<RadioButton>(values[i]);
    ASSERT_NE(nullptr, button) << values[i];
    EXPECT_EQ((Rect{xs[i], ys[i], 122, 20}), button->bounds) << values[i];
    // The template's offsets are relative to the button and become screen positions: the first
    // label starts at 30 + 22 = 52, its image at 96 + 2 = 98.
    EXPECT_EQ(xs[i] + 22, button->label->bounds.x);
    EXPECT_EQ(ys[i] + 2, button->imageBounds.y);
  }
  EXPECT_EQ("Alpha", screen->Find<RadioButton>("a")->label->textKey);
  // Without an entry in texts the value itself is the label.
  EXPECT_EQ("b", screen->Find<RadioButton>("b")->label->textKey);
  // textKey still holds "{Btn_Close}"; the shown text is resolved here, through the text hook.
  screen->RefreshText();
  EXPECT_EQ("Close", screen->Find<RadioButton>("e")->label->text);
  screen->Find<RadioButton>("d")->Activate();
  EXPECT_EQ(std::vector<std::string>{"d"}, events);
}

TEST_F(BuilderTest, LanguageScreenOffersOneButtonPerLocaleInThreeColumns) {
  auto screen = BuildScreen("language");
  const Bootstrapper::StringTable& table = Bootstrapper::StringTable::Instance();
  const std::vector<std::string>& offered = table.GetOfferedLocales();
  ASSERT_EQ(5u, offered.size());
  auto* panel = screen->Find<RadioButtonPanel>("panel");
  ASSERT_NE(nullptr, panel);
  for (size_t i = 0; i < offered.size(); ++i) {
    auto* button = screen->Find<RadioButton>(offered[i]);
    ASSERT_NE(nullptr, button) << offered[i];
    // For the fifth locale, i = 4, the column is 1 and the row is 1: x is 30 + 124 = 154 and y is
    // 33 below the panel's top.
    EXPECT_EQ(30 + 124 * static_cast<float>(i % 3), button->bounds.x);
    // Divided as integers before the conversion to float; a float division would give fractions of
    // a row.
    const int row = static_cast<int>(i / 3);
    EXPECT_EQ(panel->bounds.y + 33 * static_cast<float>(row), button->bounds.y);
    EXPECT_EQ(table.GetNativeName(offered[i]), button->label->textKey);
    EXPECT_EQ("Korvath", button->label->faceKey);
    // The buttons point at the selector inside the panel, so the panel has to live as long as they
    // are used.
    EXPECT_EQ(&panel->selector, button->selector);
  }
}

TEST_F(BuilderTest, InstallScreenHidesThePanelWithoutSeveralLaunchOptions) {
  EXPECT_FALSE(BuildScreen("install")->FindWidget("panel")->visible);
  {
    // This override ends with the block, before the next one is set. A single option leaves
    // nothing to choose, so the panel stays hidden.
    const ScopedOverride<LaunchOptionsSource> oneOption(GetLaunchOptionsSource(), [] {
      return std::map<std::string, std::string>{{"game", "GAME_LAUNCH_QV"}};
    });
    EXPECT_FALSE(BuildScreen("install")->FindWidget("panel")->visible);
  }

  const ScopedOverride<LaunchOptionsSource> twoOptions(GetLaunchOptionsSource(), [] {
    // Listed in reverse on purpose of the check below: std::map sorts its keys, so "live" comes
    // before "ptr".
    return std::map<std::string, std::string>{{"ptr", "Btn_Repair"}, {"live", "GAME_LAUNCH_QV"}};
  });
  auto screen = BuildScreen("install");
  EXPECT_TRUE(screen->FindWidget("panel")->visible);
  auto* live = screen->Find<RadioButton>("live");
  ASSERT_NE(nullptr, live);
  EXPECT_TRUE(live->selected);  // the first key in key order
  EXPECT_FALSE(screen->Find<RadioButton>("ptr")->selected);
  // textKey already holds the finished text, so the option's key GAME_LAUNCH_QV was resolved while
  // the screen was built.
  EXPECT_EQ("Launch Voidmarch: Ashen Tide", live->label->textKey);
}

// The bootstrap screen painted into a frame bitmap as the window paints it.
TEST_F(BuilderTest, BootstrapScreenPaintsShapedAndPremultiplied) {
  auto screen = BuildScreen("bootstrap");
  // RefreshText sets the labels from their keys, so the text given by hand has to come after it.
  screen->RefreshText();
  screen->Find<Label>("bootstrap_text")->SetText("Initializing");
  // Half of the 350 pixel range is 175, so the filled part ends 6 + 175 = 181 from the bar's left.
  // The samples at 60 and 300 lie on either side of it, clear of the lead, which spans 130 to 190.
  screen->Find<Progress>("bootstrap_progress")->SetPercent(0.5);
  UiTest::Canvas canvas(408, 108);
  screen->Draw(canvas.Dc());
  EXPECT_FALSE(screen->NeedsRedraw());
  EXPECT_EQ(0, canvas.Alpha(0, 0));       // rounded corner
  EXPECT_EQ(255, canvas.Alpha(200, 30));  // panel
  // Inside the full part of the bar: the ember colour, red above blue.
  EXPECT_GT(canvas.Red(23 + 60, 58 + 11), canvas.Blue(23 + 60, 58 + 11) + 60);
  // Past the bar's end: the empty track, dark.
  EXPECT_LT(canvas.Red(23 + 300, 58 + 11), 60);
  // Some text pixels in the label's area, brighter than the panel.
  int bright = 0;
  // Adds one for each bright pixel out of 121 * 16 = 1936; the low limit of 10 leaves room for
  // differences in how the font is drawn.
  for (int x = 29; x < 150; ++x)
    for (int y = 40; y < 56; ++y) bright += canvas.Red(x, y) > 150;
  EXPECT_GT(bright, 10);
  for (int y = 0; y < 108; ++y)
    for (int x = 0; x < 408; x += 7) {
      // In premultiplied pixels no colour exceeds its alpha, so a fully transparent pixel must be
      // black as well.
      ASSERT_LE(canvas.Red(x, y), canvas.Alpha(x, y));
      ASSERT_LE(canvas.Blue(x, y), canvas.Alpha(x, y));
    }
}

}  // namespace
}  // namespace ui
