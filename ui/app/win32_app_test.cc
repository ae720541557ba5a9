/*
 * Drives a real Win32App window from the test's own thread, with the message box, the screen
 * metrics and the folder dialog swapped for functions that return at once. The fixtures own a
 * manual clock, the fake parts and the app; a test sets a state or posts an error, calls Tick or
 * sends a window message, then reads back the widgets, the frame's pixels or the paint counters.
 * Because the clock moves only when a test advances it, the dots, the text throttle and the timer
 * delays can be checked to the millisecond. The window geometry and path helpers are tested on
 * plain values, and the folder picker on a thread of its own.
 */
#include "ui/app/win32_app.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "core/time/manual_time.h"
#include "core/time/time.h"
#include "core/util/scoped_override.h"
#include "ui/app/folder_picker.h"
#include "ui/app/tests/gui_fakes.h"
#include "ui/app/window_geometry.h"
#include "ui/widgets/button.h"
#include "ui/widgets/label.h"
#include "ui/widgets/progress.h"

namespace Bootstrapper {
namespace {

using GuiTest::TestDependencies;

// Across, the spare width is halved: (1024 - 496) / 2 = 264. Down, the spare height is divided by
// three: (768 - 176) / 3 = 197, rounded down. A window larger than the screen would give negative
// positions, here -48 and -25, and each is replaced by 50.
TEST(WindowGeometry, TheFirstPositionIsCentredAtAThirdOr50) {
  int x = 0, y = 0;
  InitialWindowPosition(1024, 768, 496, 176, &x, &y);
  EXPECT_EQ(x, 264);
  EXPECT_EQ(y, 197);
  InitialWindowPosition(400, 100, 496, 176, &x, &y);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 50);
}

// An axis that grows moves back by half its growth: x = 300 - (738 - 408) / 2 = 135. A result
// above the screen becomes 0, as 20 - 180 = -160 does in the second case. An odd growth is rounded
// down: 300 + 54 - 171.5 = 182.5 gives 182. The last field, `move`, is true as soon as one axis
// grows, even though the other keeps its position.
TEST(WindowGeometry, AGrowingAxisIsRecentredAndAShrinkingOneKept) {
  struct Case {
    int left, top, width, height, newWidth, newHeight;
    WindowPlacement expected;
  } cases[] = {
      // Both grow: centred around the old rectangle.
      {300, 300, 408, 108, 738, 468, {135, 120, 738, 468, true}},
      // Both grow near the top: the top stays on the screen.
      {300, 20, 408, 108, 738, 468, {135, 0, 738, 468, true}},
      // Both shrink: the position is kept.
      {135, 120, 738, 468, 408, 108, {135, 120, 408, 108, false}},
      // Only the height grows: x stays, y is re-centred.
      {300, 300, 428, 108, 428, 343, {300, 182, 428, 343, true}},
      // Only the width grows: y stays.
      {300, 300, 408, 343, 738, 343, {135, 300, 738, 343, true}},
  };
  for (const Case& c : cases) {
    const WindowPlacement p = FitWindow(c.left, c.top, c.width, c.height, c.newWidth, c.newHeight);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
    EXPECT_EQ(p.move, c.expected.move);
  }
}

// The list outlives a single test, so whoever counts boxes has to clear it first.
std::vector<std::wstring>& Boxes() {
  static std::vector<std::wstring> boxes;
  return boxes;
}

// Copies the text, so the list does not depend on the caller's buffer, and answers OK at once
// where a real box would block the test.
int RecordBox(HWND, const wchar_t* text, const wchar_t*, UINT) {
  Boxes().push_back(text);
  return IDOK;
}

// Makes the screen 1024 x 768 whatever the machine has, so window positions can be compared with
// fixed numbers. Any index but SM_CXSCREEN yields the height.
int Metrics(int index) { return index == SM_CXSCREEN ? 1024 : 768; }

bool NoPick(HWND, std::string&, const std::string&, const std::string&, const std::string&) {
  return false;
}

// Win32App keeps a reference to its platform, not a copy, so this must outlive every app built on
// it; a temporary would not do. The initialisers follow the order of Platform's fields.
const Win32App::Platform kTestPlatform = {RecordBox, Metrics, NoPick};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StringTable::Instance().SetLanguage("enUS");
    Boxes().clear();
    app = std::make_unique<Win32App>(parts.Make(), kTestPlatform);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the window
    // without checking it again.
    ASSERT_TRUE(app->CreateMainWindow());
  }
  void TearDown() override { app.reset(); }

  ui::Screen* ShowTheErrorScreen() {
    app->SetState(UISTATE_RUNNING_ERROR);
    return app->GetActiveScreen();
  }

  // SendMessageW to a window of the same thread calls its procedure directly and returns when it
  // is done, so a test can check the outcome on the next line. The point is packed with x in the
  // low word and y in the high word, as mouse messages carry it.
  LRESULT Send(UINT message, WPARAM w, int x, int y) {
    return SendMessageW(app->Window(), message, w, MAKELPARAM(x, y));
  }

  // The order of these members matters: the app comes last and so is destroyed first, while the
  // clock and the parts it was built on still exist.
  Korvath::Time::ManualTime time;
  TestDependencies parts;
  std::unique_ptr<Win32App> app;
};

TEST_F(WindowTest, TheWindowIsALayeredPopupHiddenUntilTheFirstScreen) {
  HWND w = app->Window();
  wchar_t name[64];
  GetClassNameW(w, name, 64);
  EXPECT_STREQ(name, L"Korvath Bootstrapper");
  EXPECT_EQ(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_LAYERED, WS_EX_LAYERED);
  const LONG style = GetWindowLongW(w, GWL_STYLE);
  EXPECT_EQ(style & (WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX),
            WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX);
  wchar_t title[128];
  GetWindowTextW(w, title, 128);
  EXPECT_STREQ(title, L"Voidmarch: Ashen Tide Downloader");
  EXPECT_FALSE(IsWindowVisible(w));
  RECT r;
  GetWindowRect(w, &r);
  // Follows from the fake metrics: (1024 - 496) / 2.
  EXPECT_EQ(r.left, 264);
  EXPECT_EQ(r.right - r.left, 496);

  app->SetState(UISTATE_RUNNING_BOOTSTRAP);
  EXPECT_TRUE(IsWindowVisible(w));
  GetWindowRect(w, &r);
  // Entering a state fits the window to that state's screen, here from 496 x 176 down to 408 x
  // 108, and shows it without waiting for a tick.
  EXPECT_EQ(r.right - r.left, 408);
  EXPECT_EQ(r.bottom - r.top, 108);
}

TEST_F(WindowTest, PaintingFillsTheFrameOnlyWhenTheScreenChanged) {
  app->SetState(UISTATE_RUNNING_BOOTSTRAP);
  app->Tick();
  const ui::Bitmap* frame = app->Frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Width(), 408);
  EXPECT_EQ(frame->Height(), 108);
  EXPECT_EQ(frame->PixelAt(2, 2), 0u);  // no background image: transparent
  bool textDrawn = false;
  // Looks for one pixel that is not transparent in the text's area only; the exact glyphs depend
  // on the machine's fonts.
  for (int y = 40; y < 108 && !textDrawn; ++y)
    for (int x = 29; x < 379 && !textDrawn; ++x) textDrawn = frame->PixelAt(x, y) != 0;
  EXPECT_TRUE(textDrawn);

  // Idle ticks within the text's refresh interval draw nothing.
  const int painted = app->PaintCount();
  for (int i = 0; i < 20; ++i) app->Tick();
  EXPECT_EQ(app->PaintCount(), painted);
  // The dots move after 500 ms: one more frame, in the same bitmap.
  time.AdvanceMilliseconds(500);
  app->Tick();
  EXPECT_EQ(app->PaintCount(), painted + 1);
  // A repaint at the same size reuses the bitmap, so a pointer taken from Frame stays good across
  // such paints.
  EXPECT_EQ(app->Frame(), frame);
}

// A window on the program's own screen resources.
class ProductWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { StringTable::Instance().SetLanguage("enUS"); }
  // `adjust` changes the parts before the window is made.
  void OpenWindow(const std::function<void(GuiDependencies&)>& adjust = nullptr) {
    GuiDependencies guiParts = parts.Make();
    guiParts.buildScreen = nullptr;  // the program's own screen resources
    if (adjust) adjust(guiParts);
    app = std::make_unique<Win32App>(std::move(guiParts), kTestPlatform);
    ASSERT_TRUE(app->CreateMainWindow());
  }

  // No TearDown resets the app here, so this order alone ensures that it goes before the parts and
  // the clock.
  Korvath::Time::ManualTime time;
  TestDependencies parts;
  std::unique_ptr<Win32App> app;
};

TEST_F(ProductWindowTest, TheProductsScreensPaintTheirArt) {
  // An ASSERT inside OpenWindow only returns from OpenWindow; the wrapper is what stops the test
  // before it uses a missing window.
  ASSERT_NO_FATAL_FAILURE(OpenWindow([](GuiDependencies& guiParts) {
    guiParts.settings.resourceMap = [](const std::string& key, std::string* mapped) {
      if (key != "WINDOW_BACKGROUND") return false;
      *mapped = "qv_background.png";
      return true;
    };
  }));
  struct Case {
    UIState state;
    int width, height;
  } cases[] = {{UISTATE_RUNNING_BOOTSTRAP, 408, 108},
               {UISTATE_RUNNING_LANGUAGE_SELECTION, 428, 343},
               {UISTATE_RUNNING_INSTALL_INIT, 738, 468}};
  for (const Case& c : cases) {
    app->SetState(c.state);
    app->Paint();
    const ui::Bitmap* frame = app->Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Width(), c.width);
    EXPECT_EQ(frame->Height(), c.height);
    // The background is opaque inside the window's shape.
    EXPECT_EQ(frame->PixelAt(c.width / 2, c.height / 2) >> 24, 0xFFu) << c.state;
  }
}

// Takes a copy, because the next paint draws into the same bitmap and would change both sides of a
// comparison.
std::vector<uint32_t> Pixels(const ui::Bitmap& frame) {
  std::vector<uint32_t> pixels;
  for (int y = 0; y < frame.Height(); ++y)
    for (int x = 0; x < frame.Width(); ++x) pixels.push_back(frame.PixelAt(x, y));
  return pixels;
}

// The product's bootstrap screen, with its art, after its first paint.
class ProductBootstrapTest : public ProductWindowTest {
 protected:
  void SetUp() override {
    ProductWindowTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    // The dots' step starts now.
    time.AdvanceMilliseconds(500 - Korvath::Time::MonotonicMilliseconds() % 500);
    app->SetProgress(0.5f, ZONE_INSTALLAGENT);
    app->SetState(UISTATE_RUNNING_BOOTSTRAP);
    app->Tick();
    ASSERT_NE(app->Frame(), nullptr);
  }
};

TEST_F(ProductBootstrapTest, AMovingDotRepaintsOnlyTheTextAndGivesTheWholeFrame) {
  const int partial = app->PartialPaintCount();
  // Four steps take the dots once through their cycle of none to three, so text that gets shorter,
  // where old dots must be erased, is covered too. The whole paint at the end of each step does
  // not raise the partial count, hence exactly one more per step.
  for (int step = 0; step < 4; ++step) {
    time.AdvanceMilliseconds(500);
    app->Tick();
    EXPECT_EQ(app->PartialPaintCount(), partial + step + 1);
    // What the partial paint left in the frame is what a whole paint draws.
    const std::vector<uint32_t> painted = Pixels(*app->Frame());
    app->Paint();
    EXPECT_EQ(painted, Pixels(*app->Frame())) << "step " << step;
  }
  // The progress bar's change is painted in part too, and whole the same.
  app->SetProgress(0.9f, ZONE_INSTALLAGENT);
  // The clock has not moved since the last step, so the dots stay and the bar is the only change:
  // four partial paints for the dots and one for the bar make five.
  app->Tick();
  EXPECT_EQ(app->PartialPaintCount(), partial + 5);
  const std::vector<uint32_t> painted = Pixels(*app->Frame());
  app->Paint();
  EXPECT_EQ(painted, Pixels(*app->Frame()));
}

TEST_F(ProductBootstrapTest, APartialPaintLeavesTheRestOfTheFrameAlone) {
  // A mark in a corner far from the text survives the dots' next step.
  ui::Bitmap* frame = const_cast<ui::Bitmap*>(app->Frame());
  // The bitmap's first bytes are its bottom row, so the mark is read back at y = Height() - 1. A
  // whole paint would overwrite it, which makes its survival proof that only part was drawn.
  std::memset(frame->Pixels(), 0x5A, 4);  // bottom-left pixel
  time.AdvanceMilliseconds(500);
  app->Tick();
  EXPECT_EQ(frame->PixelAt(0, frame->Height() - 1), 0x5A5A5A5Au);
  // Guards the check above: had the frame been replaced, the mark would have been read from an old
  // bitmap.
  EXPECT_EQ(app->Frame(), frame);
}

TEST_F(ProductBootstrapTest, TheTimerWaitsForTheDotsAndOtherThreadsWakeTheWindow) {
  // Just after a step the next tick is due at the following one.
  time.AdvanceMilliseconds(500);
  app->Tick();
  // The delay is the time left to the next multiple of 500 ms: 500 right after a step, and 500 -
  // 120 = 380 a little later.
  EXPECT_EQ(app->NextTickDelay(), 500u);
  time.AdvanceMilliseconds(120);
  EXPECT_EQ(app->NextTickDelay(), 380u);
  // A new status text is shown once its 100 ms throttle has passed.
  time.AdvanceMilliseconds(380);
  app->Tick();
  app->SetWaitingForAgent(true);
  time.AdvanceMilliseconds(30);
  app->Tick();
  // The last refresh was at the step 30 ms ago, so the new text may appear in 100 - 30 = 70 ms,
  // sooner than the dots' next change in 470. The earlier of the two sets the delay.
  EXPECT_EQ(app->NextTickDelay(), 70u);

  // The worker's hand-over posts one tick message, however often it comes.
  MSG message;
  // Clears ticks left over from the setup, which would spoil the count below. They are dispatched
  // and not just dropped, so that the window handles them and no longer counts a tick as on its
  // way.
  while (PeekMessageW(&message, app->Window(), WM_APP + 1, WM_APP + 1, PM_REMOVE))
    DispatchMessageW(&message);
  bool ran = false;
  std::thread worker([&] {
    app->PostClosure([&ran] { ran = true; });
    app->SetProgress(0.7f, ZONE_INSTALLAGENT);
  });
  // Joining before looking at the queue means both calls of the worker have made their request, so
  // the count cannot depend on timing.
  worker.join();
  int posted = 0;
  while (PeekMessageW(&message, app->Window(), WM_APP + 1, WM_APP + 1, PM_REMOVE)) {
    ++posted;
    DispatchMessageW(&message);
  }
  EXPECT_EQ(posted, 1);
  // The closure ran here, on the window's thread, inside DispatchMessageW; the worker only queued
  // it.
  EXPECT_TRUE(ran);
}

TEST_F(WindowTest, AWaitingScreenSetsTheTimerToTheIdleInterval) {
  app->PostError("KWQGMVBTS0000000C", "The disk is full.", false);
  // Sends the timer's message instead of calling Tick, because the window sets its timer again
  // after a tick that a message started.
  SendMessageW(app->Window(), WM_TIMER, 0, 0);
  ASSERT_EQ(app->GetActiveScreenName(), "error");
  EXPECT_EQ(app->TimerInterval(), GuiController::kIdleTickMs);
}

TEST_F(WindowTest, TheBootstrapTextCyclesItsDotsAtMostEvery100Ms) {
  app->SetState(UISTATE_RUNNING_BOOTSTRAP);
  auto* text = app->GetActiveScreen()->Find<ui::Label>("bootstrap_text");
  // The number of dots comes from the clock, not from a counter: at 1250 ms it is 1250 / 500 = 2,
  // and after three dots it starts again at none.
  auto dots = [] {
    return std::string(static_cast<size_t>((Korvath::Time::MonotonicMilliseconds() / 500) % 4),
                       '.');
  };
  app->Tick();
  const std::string base = app->GetStatusText();
  EXPECT_EQ(text->text, base + dots());
  std::set<std::string> seen;
  // Eight steps of 250 ms make 2000 ms, one full cycle of four phases, so the set ends with four
  // different texts wherever in a phase the loop began.
  for (int i = 0; i < 8; ++i) {
    time.AdvanceMilliseconds(250);
    app->Tick();
    EXPECT_EQ(text->text, base + dots());
    seen.insert(text->text);
  }
  EXPECT_EQ(seen.size(), 4u);
  // Just before a change of the dots, then just after it but within 100 ms
  // of the last refresh: the text waits.
  time.AdvanceMilliseconds(450 - Korvath::Time::MonotonicMilliseconds() % 500);
  app->Tick();
  const std::string before = text->text;
  time.AdvanceMilliseconds(60);
  app->Tick();
  EXPECT_EQ(text->text, before);
  time.AdvanceMilliseconds(40);
  app->Tick();
  EXPECT_EQ(text->text, base + dots());
  EXPECT_NE(text->text, before);
  // The bar follows every tick.
  app->SetProgress(0.5f, ZONE_INSTALLAGENT);
  app->Tick();
  // The value passed is progress within its zone, while the bar shows the whole: 0.5 of this zone
  // puts the bar at 0.35.
  EXPECT_NEAR(app->GetActiveScreen()->Find<ui::Progress>("bootstrap_progress")->percent, 0.35,
              1e-6);
}

TEST_F(WindowTest, TheErrorScreenShowsCodeMessageAndHelpLink) {
  app->PostError("KWQGMVBTS0000000C", "The disk is full.", false);
  app->Tick();
  ASSERT_EQ(app->GetActiveScreenName(), "error");
  ui::Screen* s = app->GetActiveScreen();
  EXPECT_EQ(s->Find<ui::Label>("error_text")->text, "The disk is full.");
  auto* link = s->Find<ui::Link>("error_link");
  EXPECT_EQ(link->text, "More help: KWQGMVBTS0000000C");
  EXPECT_EQ(link->url, "http://redirect.test/App/enUS/setup/error/KWQGMVBTS0000000C");
  // The texts are written again only for another code.
  s->Find<ui::Label>("error_text")->SetText("changed");
  app->Tick();
  EXPECT_EQ(s->Find<ui::Label>("error_text")->text, "changed");
  app->PostError("KWQGMVBTS00000001", "Other.", false);
  app->Tick();
  EXPECT_EQ(s->Find<ui::Label>("error_text")->text, "Other.");
}

TEST_F(WindowTest, TheHelpLinkComesFromTheSettingsWithALocaleBeforeTheLanguageIsChosen) {
  // The language screen was never passed: the window shows the table's language.
  parts.bootstrap->locale = "";
  StringTable::Instance().SetLanguage("deDE");
  parts.settings.redirectHost = "127.0.0.1:18080";
  parts.settings.redirectHelpPath = "/help?l=%s&c=%s";
  // The app from SetUp was built with the old settings, so a new one is needed. The new object is
  // constructed before the old one is destroyed, but its window is made only after that, in
  // CreateMainWindow.
  app = std::make_unique<Win32App>(parts.Make(), kTestPlatform);
  ASSERT_TRUE(app->CreateMainWindow());
  app->PostError("KWQGMVBTS0000000C", "Voll.", false);
  app->Tick();
  ASSERT_EQ(app->GetActiveScreenName(), "error");
  // With an empty locale the language comes from the string table. The path takes the language
  // first and the error code second.
  EXPECT_EQ(app->GetActiveScreen()->Find<ui::Link>("error_link")->url,
            "http://127.0.0.1:18080/help?l=deDE&c=KWQGMVBTS0000000C");
}

TEST_F(WindowTest, AFatalErrorHidesTheWindowAndShowsAMessageBox) {
  app->PostError("KWQGMVBTS00000001", "Cannot continue.", true);
  app->Tick();
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], L"Cannot continue.");
  EXPECT_FALSE(IsWindowVisible(app->Window()));
  EXPECT_TRUE(app->IsQuitRequested());
}

TEST_F(WindowTest, APressThatEndsOutsideDoesNotActivate) {
  app->SetState(UISTATE_RUNNING_INSTALL_PROGRESS);
  auto* launch = app->GetActiveScreen()->Find<ui::Button>("launch_button");
  // The point lies on the launch button. The press only marks the button; the click counts when
  // the release also falls on it, so letting go at (10, 200) clears the mark and requests nothing,
  // while (601, 421) is still inside.
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 600, 420);
  EXPECT_EQ(app->GetActiveScreen()->pressed, launch);
  Send(WM_LBUTTONUP, 0, 10, 200);
  EXPECT_FALSE(parts.bootstrap->launchRequested);
  EXPECT_EQ(app->GetActiveScreen()->pressed, nullptr);
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 600, 420);
  Send(WM_LBUTTONUP, 0, 601, 421);
  EXPECT_TRUE(parts.bootstrap->launchRequested);
}

TEST_F(WindowTest, TheTopmostVisibleWidgetTakesThePress) {
  ui::Screen* s = ShowTheErrorScreen();
  auto* close = s->Find<ui::Button>("close_button");
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 600, 420);
  EXPECT_EQ(s->pressed, close);  // above the frame
  // Losing the mouse capture ends a press without a click, as no release may ever arrive.
  Send(WM_CAPTURECHANGED, 0, 0, 0);
  EXPECT_EQ(s->pressed, nullptr);
  close->SetVisible(false);
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 600, 420);
  EXPECT_EQ(s->pressed, nullptr);  // the frame drags only from its box
  Send(WM_LBUTTONUP, 0, 600, 420);
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 600, 20);
  // The frame is the first widget in the list and lies beneath the others, so it gets a press only
  // where no visible widget covers it and the point is inside its drag box.
  EXPECT_EQ(s->pressed, s->Widgets().front().get());
  Send(WM_LBUTTONUP, 0, 600, 20);
}

TEST_F(WindowTest, HoverFollowsTheMouseAndEndsWhenItLeaves) {
  ui::Screen* s = ShowTheErrorScreen();
  auto* close = s->Find<ui::Button>("close_button");
  Send(WM_MOUSEMOVE, 0, 600, 420);
  EXPECT_EQ(s->hovered, close);
  EXPECT_EQ(close->state, ui::Button::kHover);
  Send(WM_MOUSEMOVE, 0, 100, 420);
  EXPECT_EQ(s->hovered, nullptr);
  EXPECT_EQ(close->state, ui::Button::kUp);
  Send(WM_MOUSEMOVE, 0, 600, 420);
  Send(WM_MOUSELEAVE, 0, 0, 0);
  EXPECT_EQ(s->hovered, nullptr);
  EXPECT_EQ(close->state, ui::Button::kUp);
}

TEST_F(WindowTest, DraggingTheFrameMovesTheWindowWithTheCursor) {
  app->SetState(UISTATE_RUNNING_ERROR);
  Send(WM_LBUTTONDOWN, MK_LBUTTON, 100, 20);
  // A drag follows the real cursor, not the point in the message, which is relative to a window
  // that is itself moving. Pressed at (100, 20) with the cursor then at (400, 300), the window
  // lands at 400 - 100 = 300 and 300 - 20 = 280. Without access to the desktop's cursor the call
  // fails and the test stops here.
  ASSERT_TRUE(SetCursorPos(400, 300));
  Send(WM_MOUSEMOVE, MK_LBUTTON, 120, 30);
  Send(WM_LBUTTONUP, 0, 120, 30);
  RECT r;
  GetWindowRect(app->Window(), &r);
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.top, 280);
}

TEST_F(WindowTest, EnterAndCloseGoToTheController) {
  app->SetState(UISTATE_RUNNING_BOOTSTRAP);
  Send(WM_KEYDOWN, VK_RETURN, 0, 0);
  EXPECT_FALSE(app->IsQuitRequested());
  app->SetState(UISTATE_RUNNING_ERROR);
  Send(WM_KEYDOWN, VK_SPACE, 0, 0);
  EXPECT_FALSE(app->IsQuitRequested());
  Send(WM_CLOSE, 0, 0, 0);
  EXPECT_TRUE(app->IsQuitRequested());
  EXPECT_TRUE(IsWindow(app->Window()));  // only a request
}

TEST_F(WindowTest, ShutdownClosesTheWindowAndEndsTheLoopWithZero) {
  app->MarkWorkerFinished();
  // Shutdown takes two ticks: the first enters the state, the second destroys the window. WM_QUIT
  // then waits in the thread's queue, which lets RunMessageLoop return; without it the loop would
  // block forever.
  app->Tick();
  EXPECT_EQ(app->GetCurrentState(), UISTATE_SHUTDOWN);
  app->Tick();
  EXPECT_FALSE(IsWindow(app->Window()));
  EXPECT_EQ(app->RunMessageLoop(), 0);
}

TEST(WindowRun, AWorkerThatCannotStartEndsTheRunWithCode1) {
  Boxes().clear();
  TestDependencies parts;
  parts.bootstrap->startSucceeds = false;
  Win32App app(parts.Make(), kTestPlatform);
  // Run has already made the window when the start of the worker fails, so it must return without
  // entering the message loop, after exactly one box.
  EXPECT_EQ(app.Run(), 1);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], L"Worker thread creation failed");
}

HRESULT CancelDialog(IFileOpenDialog* dialog, HWND) {
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Returns what a file dialog reports when the user cancels, but only if it was set up to pick
  // folders. `options` starts at 0, so a failing GetOptions also ends in E_FAIL.
  return (options & FOS_PICKFOLDERS) ? HRESULT_FROM_WIN32(ERROR_CANCELLED) : E_FAIL;
}

PIDLIST_ABSOLUTE NoBrowse(BROWSEINFOW*) {
  // ADD_FAILURE records the failure and goes on; an ASSERT would not compile in a function that
  // returns a value.
  ADD_FAILURE() << "the fallback ran: the item dialog could not be created";
  return nullptr;
}

// A thread of its own has never initialised COM: the picker must do it.
TEST(FolderPicker, TheItemDialogIsCreatedOnAThreadWithoutCom) {
  // Must stay in scope until the thread below is joined, since the picker runs there with these
  // functions.
  const Korvath::Util::ScopedOverride<FolderPickerShell> shell(GetFolderPickerShell(),
                                                               {CancelDialog, NoBrowse});
  bool chosen = true;
  std::string path = "C:\\Games\\Voidmarch";
  // `chosen` starts as true, so finding it false shows that the picker returned and reported the
  // cancel. A cancelled dialog must also leave the path as it was.
  std::thread([&] { chosen = PickFolder(nullptr, path, "Voidmarch", "Choose", "Select"); }).join();
  EXPECT_FALSE(chosen);
  EXPECT_EQ(path, "C:\\Games\\Voidmarch");
}

TEST(FolderPicker, ChosenFoldersGetTheFolderName) {
  // A separator is added only when the chosen folder does not end in one, as a drive root does. In
  // the other direction the last folder is cut off and the separator before it kept, whether or
  // not the path itself ends in a backslash.
  EXPECT_EQ(ComposeChosenPath("D:\\Games", "Voidmarch"), "D:\\Games\\Voidmarch");
  EXPECT_EQ(ComposeChosenPath("D:\\", "Voidmarch"), "D:\\Voidmarch");
  EXPECT_EQ(BrowseStartFolder("C:\\Games\\Voidmarch\\"), "C:\\Games\\");
  EXPECT_EQ(BrowseStartFolder("C:\\Games\\Voidmarch"), "C:\\Games\\");
}

}  // namespace
}  // namespace Bootstrapper
