// The product's screen resources carry every widget the controller addresses,
// and the controller binds their actions.
#include <gtest/gtest.h>

#include "ui/app/tests/gui_fakes.h"
#include "ui/widgets/button.h"
#include "ui/widgets/image_widget.h"
#include "ui/widgets/label.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/selectable.h"

namespace Bootstrapper {
namespace {

using GuiTest::RecordingController;
using GuiTest::TestDependencies;

// Combines the fake bootstrap and analytics with the program's screens, so a renamed or dropped id
// fails here, whereas form code such as UpdateInstallNotice would silently skip the widget.
class ProductScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    StringTable::Instance().SetLanguage("enUS");
    // Make installs the test screens' builder, so it has to run before the builder is cleared.
    GuiDependencies guiParts = parts.Make();
    guiParts.buildScreen = nullptr;  // the program's own resources
    controller = std::make_unique<RecordingController>(std::move(guiParts));
  }
  // Dereferences the result, so the name must be one the controller knows.
  ui::Screen& Screen(const char* name) { return *controller->GetScreen(name); }

  TestDependencies parts;
  std::unique_ptr<RecordingController> controller;
};

TEST_F(ProductScreens, EveryAddressedWidgetIsThere) {
  struct Need {
    const char* screen;
    std::vector<const char*> ids;
  } needs[] = {
      {"bootstrap", {"bootstrap_text", "bootstrap_progress"}},
      {"error", {"error_text", "error_link"}},
      {"splash",
       {"Options_Location_Header", "install_horizontal_line", "zorv_install_location",
        "zorv_change_install_location", "zorv_install_space", "install_form_error",
        "zorv_shortcut_checkbox", "eula_shortcut_checkbox", "install_button"}},
      {"install",
       {"install_progress", "install_progress_text", "install_zone_text", "cancel_button",
        "launch_button", "repair_button"}},
      {"language", {"panel"}},
  };
  for (const Need& need : needs)
    for (const char* id : need.ids)
      EXPECT_NE(Screen(need.screen).FindWidget(id), nullptr) << need.screen << " " << id;
  // For these the type counts as well: Find looks for a widget of that type, and callers treat a
  // mismatch like an absent widget.
  EXPECT_NE(Screen("bootstrap").Find<ui::Progress>("bootstrap_progress"), nullptr);
  EXPECT_NE(Screen("error").Find<ui::Link>("error_link"), nullptr);
  EXPECT_NE(Screen("splash").Find<ui::Status>("zorv_install_space"), nullptr);
  EXPECT_NE(Screen("splash").Find<ui::Checkbox>("eula_shortcut_checkbox"), nullptr);
  // The language buttons follow the offered locales, so they are checked against the table and not
  // against a fixed list.
  for (const std::string& locale : StringTable::Instance().GetOfferedLocales())
    EXPECT_NE(Screen("language").Find<ui::RadioButton>(locale), nullptr) << locale;
}

TEST_F(ProductScreens, EveryActionOfTheResourcesIsBound) {
  for (const char* name : {"bootstrap", "language", "splash", "install", "error"}) {
    for (const auto& widget : Screen(name).Widgets()) {
      if (widget->action.empty()) continue;
      // Stays false for a widget type without a branch below, so an action on a new kind of widget
      // fails until its cast is added here.
      bool bound = false;
      // Each kind keeps its handler in a member of its own; the conversion to bool tells whether
      // one is set.
      if (auto* b = dynamic_cast<ui::Button*>(widget.get())) bound = static_cast<bool>(b->click);
      if (auto* l = dynamic_cast<ui::Link*>(widget.get())) bound = static_cast<bool>(l->click);
      if (auto* f = dynamic_cast<ui::Frame*>(widget.get())) bound = static_cast<bool>(f->drag);
      if (auto* s = dynamic_cast<ui::Selectable*>(widget.get()))
        bound = static_cast<bool>(s->selectionChanged);
      EXPECT_TRUE(bound) << name << " " << widget->id << " " << widget->action;
    }
  }
}

}  // namespace
}  // namespace Bootstrapper
