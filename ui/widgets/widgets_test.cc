/*
 * Feeds widgets mouse calls and state changes directly, without a window, then checks their state,
 * callbacks, geometry and colours. Drawing tests render solid bitmaps into a Canvas and read
 * single pixels or covered areas back. Tests that replace process-wide state, the browser shell or
 * the text hook, do so through a ScopedOverride held for the length of the test. The bitmaps
 * belong to the tests, which delete them after the last Draw.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/scoped_override.h"
#include "streaming/url/browser.h"
#include "ui/tests/canvas.h"
#include "ui/widgets/button.h"
#include "ui/widgets/image_widget.h"
#include "ui/widgets/label.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/selectable.h"
#include "ui/widgets/widget_hooks.h"

namespace ui {
namespace {

using UiTest::Canvas;
using UiTest::SolidImage;

// Rects are x, y, width, height: this one spans x from 10 up to 40 and y from 20 up to 60, with 40
// and 60 themselves outside.
TEST(Layer, ContainsExcludesTheRightAndBottomEdges) {
  Layer layer;
  layer.bounds = {10, 20, 30, 40};
  EXPECT_TRUE(layer.Contains(10, 20));
  EXPECT_TRUE(layer.Contains(39.9f, 59.9f));
  EXPECT_FALSE(layer.Contains(40, 30));
  EXPECT_FALSE(layer.Contains(20, 60));
  EXPECT_FALSE(layer.Contains(9.9f, 30));
}

// The box is 81 high inside bounds of 108, so y = 81 misses although the bounds still cover it.
// The drag callback gets the pointer position itself, (7, 9), not the distance from the press at
// (5, 5).
TEST(Frame, ContainsNeedsTheBoxAndDragsOnlyWhilePressed) {
  Frame frame;
  frame.bounds = {0, 0, 408, 108};
  frame.box = {0, 0, 408, 81};
  EXPECT_TRUE(frame.Contains(200, 80));
  EXPECT_FALSE(frame.Contains(200, 81));
  std::vector<std::pair<float, float>> drags;
  frame.drag = [&](float x, float y) { drags.push_back({x, y}); };
  frame.OnMouseMove(5, 5);
  frame.OnMouseDown(5, 5);
  frame.OnMouseMove(7, 9);
  frame.OnMouseUp(7, 9);
  frame.OnMouseMove(8, 8);
  ASSERT_EQ(1u, drags.size());
  EXPECT_EQ(7, drags[0].first);
  EXPECT_EQ(9, drags[0].second);
}

class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    button_.bounds = {0, 0, 100, 40};
    button_.state = Button::kUp;
    // Counts activations, so a test can tell a completed click from a mere change of state.
    button_.click = [this](Button&) { ++clicks_; };
  }
  Button button_;
  int clicks_ = 0;
};

TEST_F(ButtonTest, ReleaseInsideActivatesAndShowsHover) {
  button_.OnMouseEnter(10, 10);
  EXPECT_EQ(Button::kHover, button_.state);
  button_.OnMouseDown(10, 10);
  EXPECT_EQ(Button::kDown, button_.state);
  button_.OnMouseUp(10, 10);
  EXPECT_EQ(1, clicks_);
  EXPECT_EQ(Button::kHover, button_.state);
}

// Leaving while pressed must not reset the button, because the release decides the outcome: at x =
// 150, beyond the width of 100, it gives no click and returns to kUp instead of kHover.
TEST_F(ButtonTest, PressInsideReleaseOutsideDoesNotActivate) {
  button_.OnMouseEnter(10, 10);
  button_.OnMouseDown(10, 10);
  button_.OnMouseLeave(150, 10);
  EXPECT_EQ(Button::kDown, button_.state);  // still pressed
  button_.OnMouseUp(150, 10);
  EXPECT_EQ(0, clicks_);
  EXPECT_EQ(Button::kUp, button_.state);
}

TEST_F(ButtonTest, DisabledButtonIgnoresTheMouseUntilEnabled) {
  button_.state = Button::kDisabled;
  button_.OnMouseEnter(10, 10);
  button_.OnMouseDown(10, 10);
  button_.OnMouseUp(10, 10);
  button_.OnMouseLeave(150, 10);
  EXPECT_EQ(0, clicks_);
  EXPECT_EQ(Button::kDisabled, button_.state);
  // A press swallowed while disabled must not linger, or a later release could count as a click
  // once the button is enabled.
  EXPECT_FALSE(button_.pressed);

  button_.SetState(Button::kUp);
  button_.OnMouseDown(10, 10);
  button_.OnMouseUp(10, 10);
  EXPECT_EQ(1, clicks_);
}

TEST_F(ButtonTest, DrawsTheImageOfItsState) {
  Canvas canvas(100, 40);
  // SolidImage takes blue, green, red, alpha, so 0, 0, 255, 255 is the opaque red that Red()
  // finds. All three draws share one canvas; each opaque image covers the one before.
  button_.imageUp = SolidImage(100, 40, 0, 0, 255, 255);
  button_.imageHover = SolidImage(100, 40, 0, 255, 0, 255);
  button_.imageDisabled = SolidImage(100, 40, 255, 0, 0, 255);
  button_.Draw(canvas.Dc());
  EXPECT_EQ(255, canvas.Red(50, 20));
  button_.SetState(Button::kHover);
  button_.Draw(canvas.Dc());
  EXPECT_EQ(255, canvas.Green(50, 20));
  button_.SetState(Button::kDisabled);
  button_.Draw(canvas.Dc());
  EXPECT_EQ(255, canvas.Blue(50, 20));
  for (HBITMAP b : {button_.imageUp, button_.imageHover, button_.imageDisabled}) DeleteObject(b);
}

// A press and release inside the bounds toggles the box, and the callback fires for unticking as
// well as ticking.
TEST(Checkbox, TickingTwiceUnticksAndFiresTwice) {
  Checkbox box;
  box.bounds = {0, 0, 20, 20};
  int calls = 0;
  box.selectionChanged = [&](Selectable&) { ++calls; };
  for (int i = 0; i < 2; ++i) {
    box.OnMouseDown(5, 5);
    box.OnMouseUp(5, 5);
  }
  EXPECT_FALSE(box.selected);
  EXPECT_EQ(2, calls);
}

TEST(RadioButtonPanel, SelectingAnotherDeselectsTheFirstThenSelectsIt) {
  RadioButtonPanel panel;
  RadioButton first, second;
  first.value = "deDE";
  second.value = "enUS";
  std::vector<std::string> events;
  panel.selector.selectionChanged = [&](Selectable& s) {
    // The flag has already changed when the callback runs, so "-" marks a deselection and "+" a
    // selection.
    events.push_back(s.value + (s.selected ? "+" : "-"));
  };
  first.SetSelector(&panel.selector);
  second.SetSelector(&panel.selector);
  // Drops anything reported while the buttons joined the selector, so the list holds just what the
  // activations cause.
  events.clear();

  first.Activate();
  second.Activate();
  second.Activate();  // already selected: nothing
  EXPECT_EQ((std::vector<std::string>{"deDE+", "deDE-", "enUS+"}), events);
  EXPECT_FALSE(first.selected);
  ASSERT_EQ(1u, panel.selector.selected.size());
  EXPECT_EQ(&second, panel.selector.selected[0]);
}

// With multiselect on, selecting b leaves a in place; deselecting a then removes its entry alone
// and b moves up to index 0.
TEST(Selector, MultiselectKeepsEverySelection) {
  Selector selector;
  selector.multiselect = true;
  Checkbox a, b;
  a.SetSelector(&selector);
  b.SetSelector(&selector);
  a.SetSelected(true);
  b.SetSelected(true);
  EXPECT_EQ(2u, selector.selected.size());
  a.SetSelected(false);
  ASSERT_EQ(1u, selector.selected.size());
  EXPECT_EQ(&b, selector.selected[0]);
}

TEST(ListItem, SelectionRecoloursItsLabel) {
  ListItem item;
  item.label = std::make_unique<Label>();
  item.normalColour = {1, 1, 1, 1};
  item.selectedColour = {1, 0, 0, 1};
  item.Activate();
  EXPECT_EQ((Colour{1, 0, 0, 1}), item.label->colour);
  item.SetSelected(false);
  EXPECT_EQ((Colour{1, 1, 1, 1}), item.label->colour);
}

// The bounds enclose both parts: width 22 + 100 = 122, height 20 from the label, since the image
// ends at 2 + 16 = 18. Moving twice shows that offsets don't add up: the image lands at 129 + 2 =
// 131 and the label at 154 + 22 = 176.
TEST(Selectable, GeometryCoversImageAndLabelAndSurvivesMoves) {
  RadioButton button;
  button.label = std::make_unique<Label>();
  button.SetRelativeImageBounds({0, 2, 16, 16});
  button.SetRelativeLabelBounds({22, 0, 100, 20});
  button.MoveTo(30, 96);
  button.MoveTo(154, 129);
  EXPECT_EQ((Rect{154, 129, 122, 20}), button.bounds);
  EXPECT_EQ((Rect{154, 131, 16, 16}), button.imageBounds);
  EXPECT_EQ((Rect{176, 129, 100, 20}), button.label->bounds);

  // The expected values follow height - y - own height: 200 - 129 - 20 = 51 for bounds and label,
  // 200 - 131 - 16 = 53 for the image.
  button.FlipVertical(200);
  EXPECT_EQ(51, button.bounds.y);
  EXPECT_EQ(53, button.imageBounds.y);
  EXPECT_EQ(51, button.label->bounds.y);
}

// Execute has to fit a plain function pointer and so can't capture a test's locals; the URLs go to
// a static list instead. That list outlives a test, which is why it is cleared before use.
struct BrowserRecorder {
  static std::vector<std::wstring>& Opened() {
    static std::vector<std::wstring> opened;
    return opened;
  }
  static BOOL Execute(SHELLEXECUTEINFOW* info) {
    Opened().push_back(info->lpFile);
    return TRUE;
  }
};

TEST(Link, WithoutCallbackOpensItsUrlInTheBrowser) {
  // Copying the current shell keeps its other entries; just the execute call is redirected to the
  // recorder.
  Korvath::URL::BrowserShell recording = Korvath::URL::GetBrowserShell();
  recording.ShellExecuteExW = &BrowserRecorder::Execute;
  const Korvath::Util::ScopedOverride<Korvath::URL::BrowserShell> shell(
      Korvath::URL::GetBrowserShell(), recording);
  BrowserRecorder::Opened().clear();

  Link link;
  link.bounds = {0, 0, 50, 20};
  link.url = "https://example.test/App/enUS/setup/app";
  link.OnMouseDown(5, 5);
  link.OnMouseUp(5, 5);
  int clicked = 0;
  // With a callback set, the second click goes to it instead of the browser, so the recorder still
  // holds one URL.
  link.click = [&](Link&) { ++clicked; };
  link.OnMouseDown(5, 5);
  link.OnMouseUp(5, 5);

  ASSERT_EQ(1u, BrowserRecorder::Opened().size());
  EXPECT_EQ(L"https://example.test/App/enUS/setup/app", BrowserRecorder::Opened()[0]);
  EXPECT_EQ(1, clicked);
}

TEST(Link, StateFollowsThePointerAndPicksTheColour) {
  Link link;
  link.bounds = {0, 0, 50, 20};
  link.colour = {1, 1, 1, 1};
  link.hilightColour = {1, 0, 0, 1};
  link.downColour = {0, 1, 0, 1};
  link.visitedColour = {0, 0, 1, 1};
  // Keeps the release below from taking the browser path.
  link.click = [](Link&) {};
  link.OnMouseEnter(5, 5);
  EXPECT_EQ(Link::kHovered, link.state);
  EXPECT_EQ(link.hilightColour, link.CurrentColour());
  link.OnMouseDown(5, 5);
  EXPECT_EQ(link.downColour, link.CurrentColour());
  link.OnMouseLeave(60, 5);
  EXPECT_EQ(Link::kPressed, link.state);  // pressed links keep their look
  link.OnMouseEnter(5, 5);
  link.OnMouseUp(5, 5);
  EXPECT_EQ(Link::kHovered, link.state);  // clicked under a resting pointer
  link.OnMouseLeave(60, 5);
  EXPECT_EQ(Link::kNormal, link.state);
  EXPECT_EQ(link.colour, link.CurrentColour());
  // Set by hand, as the click above didn't mark the link visited: its normal colour was still in
  // use.
  link.visited = true;
  EXPECT_EQ(link.visitedColour, link.CurrentColour());
}

// The image box is relative to the link, so it flips within the link's height of 20, not the 100
// passed in. The first box is centred and stays put (20 - 4 - 12 = 4); the second moves to 20 - 2
// - 10 = 8.
TEST(Link, FlipMirrorsTheImageBoxWithinItsHeight) {
  Link link;
  link.bounds = {0, 10, 50, 20};
  link.imageBox = {6, 4, 12, 12};
  link.FlipVertical(100);
  EXPECT_EQ(70, link.bounds.y);
  EXPECT_EQ(4, link.imageBox.y);
  link.imageBox = {0, 2, 10, 10};
  link.FlipVertical(100);
  EXPECT_EQ(8, link.imageBox.y);
}

TEST(Label, RefreshResolvesTheKeyButKeepsDirectTexts) {
  const Korvath::Util::ScopedOverride<TextHook> hook(GetTextHook(), [](const std::string& t) {
    return t == "{Btn_Close}" ? std::string("Close") : t;
  });
  Label keyed;
  keyed.textKey = "{Btn_Close}";
  keyed.RefreshText();
  EXPECT_EQ("Close", keyed.text);
  EXPECT_EQ("Korvath", keyed.face);
  Label direct;
  direct.SetText("C:\\Games\\Voidmarch");
  direct.RefreshText();
  EXPECT_EQ("C:\\Games\\Voidmarch", direct.text);
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar_.bounds = {0, 0, 100, 10};
    // The fill ends at c = 5 + 90 * percent, with percent running from 0 to 1. The lead box is
    // placed relative to c, so at 0.5 it starts at 50 - 8 = 42.
    bar_.barRange = {5, 2, 90, 6};
    bar_.leadBox = {-8, -2, 10, 10};
    bar_.emptyImage = SolidImage(100, 10, 0, 0, 255, 255);  // red
    bar_.fullImage = SolidImage(100, 10, 0, 255, 0, 255);   // green
    bar_.leadImage = SolidImage(10, 10, 255, 0, 0, 255);    // blue
  }
  void TearDown() override {
    for (HBITMAP b : {bar_.emptyImage, bar_.fullImage, bar_.leadImage}) DeleteObject(b);
  }
  // One letter per column of row 5: r, g or b.
  std::string Row(double percent) {
    Canvas canvas(100, 10);
    bar_.SetPercent(percent);
    bar_.Draw(canvas.Dc());
    std::string row;
    // The letter b is the fallback for a column with neither red nor green.
    for (int x = 0; x < 100; ++x) row += canvas.Red(x, 5) ? 'r' : canvas.Green(x, 5) ? 'g' : 'b';
    return row;
  }
  Progress bar_;
};

// The full image also paints the 5 columns left of the bar range once there is progress; at 0 even
// those stay red.
TEST_F(ProgressTest, ZeroDrawsOnlyTheEmptyBar) { EXPECT_EQ(std::string(100, 'r'), Row(0)); }

// The bar ends at 5 + 90 = 95, leaving 5 columns of the empty image.
TEST_F(ProgressTest, OneDrawsTheFullBarToTheBarsEndAndNoLead) {
  EXPECT_EQ(std::string(95, 'g') + std::string(5, 'r'), Row(1));
}

TEST_F(ProgressTest, LeadRidesOnTheEndOfTheFullBar) {
  // c = 50: the lead spans 42..51 and covers the full bar's end.
  EXPECT_EQ(std::string(42, 'g') + std::string(10, 'b') + std::string(48, 'r'), Row(0.5));
}

TEST_F(ProgressTest, LeadNeverReachesLeftOfTheBar) {
  // c = 5.9: the lead is cut to start at the bar's x.
  EXPECT_EQ(std::string(5, 'g') + std::string(2, 'b') + std::string(93, 'r'), Row(0.01));
}

TEST(Status, AlternateLookDrawsItsImageAndShiftsTheText) {
  Canvas canvas(200, 30);
  Status status;
  status.bounds = {10, 5, 180, 20};
  status.image = SolidImage(16, 16, 255, 0, 0, 255);
  status.imageBox = {99, 2, 16, 16};
  status.text = "Insufficient disk space";
  status.face = "Tahoma";
  // Zero alpha hides the text, so an untouched canvas also proves that the normal look skips the
  // image.
  status.colour = {1, 1, 1, 0};  // the normal look shows nothing
  status.alternateColour = {1, 0, 0, 1};
  status.layout = {true, false, true};
  status.Draw(canvas.Dc());
  EXPECT_EQ(0, canvas.Covered(0, 0, 200, 30));
  status.SetAlternate(true);
  status.Draw(canvas.Dc());
  // The image starts at the bounds' left edge, x = 10, and not at the box's 99, while y is 5 + 2 =
  // 7. Its last pixel is therefore (25, 22).
  EXPECT_EQ(255, canvas.Blue(10, 7));
  EXPECT_EQ(255, canvas.Blue(25, 22));
  EXPECT_EQ(0, canvas.Covered(26, 0, 30, 30));  // the 4-pixel gap
  // Glyph shapes depend on the installed fonts, so any coverage right of the gap will do.
  EXPECT_GT(canvas.Covered(30, 5, 190, 25), 0);
  DeleteObject(status.image);
}

}  // namespace
}  // namespace ui
