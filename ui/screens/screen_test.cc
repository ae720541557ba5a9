#include "ui/screens/screen.h"

#include <gtest/gtest.h>

#include <memory>

#include "ui/tests/canvas.h"
#include "ui/widgets/button.h"
#include "ui/widgets/image_widget.h"
#include "ui/widgets/label.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/selectable.h"

namespace ui {
namespace {

using UiTest::Canvas;
using UiTest::SolidImage;

TEST(ChangedArea, AScreensOwnWidgetsMarkWhereTheyDrawAndOthersTheWholeScreen) {
  Screen screen;
  auto* bar = static_cast<Progress*>(screen.Append(std::make_unique<Progress>()));
  bar->bounds = {20, 60, 300, 20};
  bar->barRange = {6, 6, 288, 8};
  bar->leadBox = {-40, -8, 50, 24};
  auto* label = static_cast<Label*>(screen.Append(std::make_unique<Label>()));
  label->bounds = {30, 40, 350, 100};
  auto checkbox = std::make_unique<Checkbox>();
  checkbox->label = std::make_unique<Label>();
  auto* box = static_cast<Checkbox*>(screen.Append(std::move(checkbox)));
  screen.Draw(nullptr);  // painted: nothing changed
  Rect area;
  ASSERT_TRUE(screen.ChangedArea(&area));
  EXPECT_FALSE(screen.NeedsRedraw());

  // A text change marks its lines only: the label's left, top and width at
  // most, far less than its 100 pixels of height.
  label->SetText("Updating...");
  ASSERT_TRUE(screen.ChangedArea(&area));
  EXPECT_EQ(area.x, 30);
  EXPECT_EQ(area.y, 40);
  EXPECT_GT(area.h, 0);
  EXPECT_LT(area.h, 40);
  EXPECT_LE(area.Right(), 380);
  // A second change adds the bar with its lead, which rides past the bar's
  // top and right end.
  bar->SetPercent(0.5);
  ASSERT_TRUE(screen.ChangedArea(&area));
  EXPECT_EQ(area.y, 40);
  EXPECT_EQ(area.Bottom(), 60 - 8 + 6 + 24);
  EXPECT_EQ(area.Right(), 20 + 300 + (-40 + 50));
  screen.DrawArea(nullptr, area);
  EXPECT_FALSE(screen.NeedsRedraw());

  // Moving a widget marks where it was and where it goes.
  bar->SetBounds({20, 10, 300, 20});
  ASSERT_TRUE(screen.ChangedArea(&area));
  EXPECT_LE(area.y, 10 - 8 + 6);
  EXPECT_GE(area.Bottom(), 80);
  screen.Draw(nullptr);

  // A widget that cannot say where it draws, and a widget inside another,
  // mark the whole screen.
  box->SetSelected(true);
  EXPECT_FALSE(screen.ChangedArea(&area));
  screen.Draw(nullptr);
  box->label->SetText("changed");
  EXPECT_FALSE(screen.ChangedArea(&area));
}

TEST(Screen, NeedsRedrawOnlyAfterAVisibleChange) {
  Screen screen;
  auto* button = static_cast<Button*>(screen.Append(std::make_unique<Button>()));
  button->bounds = {0, 0, 10, 10};
  button->state = Button::kUp;
  auto* label = static_cast<Label*>(screen.Append(std::make_unique<Label>()));
  label->text = "Initializing";
  Canvas canvas(10, 10);
  EXPECT_TRUE(screen.NeedsRedraw());
  screen.Draw(canvas.Dc());
  EXPECT_FALSE(screen.NeedsRedraw());

  label->SetText("Initializing");
  button->SetState(Button::kUp);
  button->SetVisible(true);
  button->OnMouseMove(1, 1);
  EXPECT_FALSE(screen.NeedsRedraw());

  button->OnMouseEnter(1, 1);
  EXPECT_TRUE(screen.NeedsRedraw());
  screen.Draw(canvas.Dc());
  label->SetText("Initializing.");
  EXPECT_TRUE(screen.NeedsRedraw());
}

TEST(Screen, LaterIdReplacesTheIndexEntryAndHiddenWidgetsDoNotDraw) {
  Screen screen;
  auto first = std::make_unique<Image>();
  first->id = "logo";
  auto second = std::make_unique<Image>();
  second->id = "logo";
  Layer* a = screen.Append(std::move(first));
  Layer* b = screen.Append(std::move(second));
  EXPECT_EQ(b, screen.FindWidget("logo"));
  EXPECT_EQ(nullptr, screen.Find<Label>("logo"));
  EXPECT_EQ(2u, screen.Widgets().size());

  HBITMAP red = SolidImage(4, 4, 0, 0, 255, 255);
  static_cast<Image*>(a)->image = red;
  a->bounds = {0, 0, 4, 4};
  a->SetVisible(false);
  Canvas canvas(4, 4);
  screen.Draw(canvas.Dc());
  EXPECT_EQ(0, canvas.Covered(0, 0, 4, 4));
  DeleteObject(red);
}

}  // namespace
}  // namespace ui
