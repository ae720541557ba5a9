/*
 * Drives the controller by hand on fake parts. A typical test builds a controller, requests a
 * state or posts an error, quit or closure, moves the manual clock and calls Tick, which is where
 * most requests take effect. It then checks the state, the active screen, the calls the recording
 * controller noted or the analytics events. The tests pin exact time limits, which request wins
 * when several meet in one tick, and what happens when another thread or a modal loop interferes.
 * Those that need a particular thread interleaving force it with flags or the controller's own
 * lock, or repeat the race.
 */
#include "ui/app/gui_controller.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/time/manual_time.h"
#include "tests/support/log_capture.h"
#include "ui/app/tests/gui_fakes.h"
#include "ui/app/ui_states.h"
#include "ui/widgets/button.h"
#include "ui/widgets/label.h"
#include "ui/widgets/progress.h"

namespace Bootstrapper {
namespace {

using GuiTest::RecordingController;
using GuiTest::TestDependencies;

// The language is fixed in SetUp because the status and label tests compare English text.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { StringTable::Instance().SetLanguage("enUS"); }

  // Settings and setup mode are set in `parts` before this call. The bootstrap fake stays shared
  // with the controller, so a test can still flip workerRunning on it between ticks.
  std::unique_ptr<RecordingController> Make() {
    return std::make_unique<RecordingController>(parts.Make());
  }
  // A controller that shows the bootstrap screen.
  std::unique_ptr<RecordingController> MakeOnTheBootstrapScreen() {
    auto c = Make();
    c->RequestState(UISTATE_RUNNING_BOOTSTRAP);
    c->Tick();
    return c;
  }

  // The controller is never handed this clock, yet its waits follow it. It is declared before
  // `parts`, so it is built first and destroyed last.
  Korvath::Time::ManualTime time;
  TestDependencies parts;
};

// A zone's fraction is mapped into that zone's part of the whole bar: half of ZONE_INSTALLAGENT is
// 0.35 overall. ZONE_DONE gives 1.0 for both 0.0 and 0.7, so the fraction does not matter there,
// and ZONE_INSTALLCLIENT_DISC_START stays at 0.0 even when its fraction is full.
TEST(ZoneTable, SpansMapFractionsOntoTheOverallBar) {
  struct Case {
    ProgressZone zone;
    float fraction;
    float expected;
  } cases[] = {
      {ZONE_INSTALLAGENT, 0.5f, 0.35f},
      {ZONE_INSTALLCLIENT_WEB_START, 0.25f, 0.75f},
      {ZONE_DONE, 0.0f, 1.0f},
      {ZONE_DONE, 0.7f, 1.0f},
      {ZONE_VERSIONCHECK, 1.0f, 0.05f},
      {ZONE_UPDATECLIENT, 0.5f, 0.825f},
      {ZONE_INSTALLCLIENT_DISC_START, 1.0f, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(ZoneProgress(c.zone, c.fraction), c.expected, 1e-6) << c.zone;
  // The leading space belongs to the name, which is why the log line expected in
  // AZoneChangeIsLoggedOnce has two spaces after the colon.
  EXPECT_STREQ(GetZoneName(ZONE_INSTALLAGENT), " ZONE_INSTALLAGENT");
  EXPECT_STREQ(GetZoneName(ZONE_CLIENT_COMPLETE), "Unknown");
  EXPECT_STREQ(GetUIStateName(UISTATE_RUNNING_LANGUAGE_SELECTION), "Unknown");
  // A zone outside the table has no status key; callers get null, not an empty string.
  EXPECT_EQ(GetZoneStatusKey(99), nullptr);
}

// The second SetProgress keeps the zone, so it adds no log line but still moves the bar to 0.35.
// No tick is needed for GetProgress and GetZone to see the new values.
TEST_F(ControllerTest, AZoneChangeIsLoggedOnce) {
  auto c = Make();
  TestSupport::LogCapture log;
  c->SetProgress(0.1f, ZONE_INSTALLAGENT);
  c->SetProgress(0.5f, ZONE_INSTALLAGENT);
  int changes = 0;
  for (const auto& line : log.Lines())
    if (line == "I [Main] Progress zone changed to:  ZONE_INSTALLAGENT") ++changes;
  EXPECT_EQ(changes, 1);
  EXPECT_NEAR(c->GetProgress(), 0.35f, 1e-6);
  EXPECT_EQ(c->GetZone(), ZONE_INSTALLAGENT);
}

// Checks both sides of the 1500 ms limit: at 1499 ms the window is still invisible, one
// millisecond later the tick switches.
TEST_F(ControllerTest, LauncherShowsTheBootstrapScreenAfterTheStartDelay) {
  auto c = Make();
  c->Tick();
  time.AdvanceMilliseconds(1499);
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_RUNNING_INVISIBLE);
  time.AdvanceMilliseconds(1);
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_RUNNING_BOOTSTRAP);
  EXPECT_EQ(c->GetActiveScreenName(), "bootstrap");
  EXPECT_TRUE(c->Called("fit bootstrap"));
}

// Setup mode skips the start delay: the clock does not move in this test.
TEST_F(ControllerTest, SetupShowsTheBootstrapScreenAtTheFirstTick) {
  parts.bootstrap->setupMode = true;
  auto c = Make();
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_RUNNING_BOOTSTRAP);
}

// 5000 ms is well past the 1500 ms start delay, so only the pending restart can be holding the
// window back. The worker's finish then leads to UISTATE_SHUTDOWN, but the window closes only at a
// tick that finds the worker thread ended.
TEST_F(ControllerTest, ARestartKeepsTheWindowInvisibleAndTheFinishShutsDown) {
  auto c = Make();
  c->MarkRestartPending();
  time.AdvanceMilliseconds(5000);
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_RUNNING_INVISIBLE);
  parts.bootstrap->workerRunning = true;
  c->MarkWorkerFinished();
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_SHUTDOWN);
  c->Tick();
  EXPECT_FALSE(c->Called("close"));  // the worker still runs
  // The exit may be requested again on later ticks, so the count has a lower bound only.
  EXPECT_GE(parts.bootstrap->exitRequests, 1);
  parts.bootstrap->workerRunning = false;
  c->Tick();
  EXPECT_TRUE(c->Called("close"));
  EXPECT_TRUE(c->GetActiveScreenName().empty());
}

TEST_F(ControllerTest, TheNextTickWaitsForTheTicksOwnDeadlinesOnly) {
  auto c = Make();
  c->Tick();
  // The launcher's start delay, looked at again after the idle interval.
  EXPECT_EQ(c->NextTickDelay(), GuiController::kIdleTickMs);
  // 1000 of the 1500 ms are gone, so the remaining 500 is returned in place of the longer idle
  // interval.
  time.AdvanceMilliseconds(1000);
  EXPECT_EQ(c->NextTickDelay(), 500u);
  // At 1600 ms the deadline has passed by 100 ms. The delay must then be 1 and not the result of
  // subtracting below zero.
  time.AdvanceMilliseconds(600);
  EXPECT_EQ(c->NextTickDelay(), 1u);  // overdue: at once
  c->Tick();
  ASSERT_EQ(c->GetCurrentState(), UISTATE_RUNNING_BOOTSTRAP);
  EXPECT_EQ(c->NextTickDelay(), GuiController::kIdleTickMs);
  // The quit starts a grace of 1000 ms on the bootstrap screen; after 300 ms, 700 are left.
  c->RequestQuit();
  time.AdvanceMilliseconds(300);
  EXPECT_EQ(c->NextTickDelay(), 700u);  // the rest of the quit grace
  time.AdvanceMilliseconds(700);
  c->Tick();
  ASSERT_EQ(c->GetCurrentState(), UISTATE_SHUTDOWN);
  EXPECT_EQ(c->NextTickDelay(), 1u);  // the worker's end is looked for

  // A pending restart keeps the window invisible: nothing is due.
  auto restarting = Make();
  // Without the pending restart, the start delay would be a deadline of this invisible controller.
  restarting->MarkRestartPending();
  restarting->Tick();
  EXPECT_EQ(restarting->NextTickDelay(), GuiController::kIdleTickMs);
  // Waiting screens have nothing due either.
  for (UIState waiting : {UISTATE_RUNNING_LANGUAGE_SELECTION, UISTATE_RUNNING_INSTALL_INIT,
                          UISTATE_RUNNING_INSTALL_PROGRESS, UISTATE_RUNNING_ERROR}) {
    auto w = Make();
    w->RequestState(waiting);
    w->Tick();
    EXPECT_EQ(w->NextTickDelay(), GuiController::kIdleTickMs) << waiting;
  }
}

// Both events are in place before the same tick. A finish alone would lead to shutdown, and the
// user would never see why the worker stopped.
TEST_F(ControllerTest, APostedErrorWinsOverTheWorkersFinish) {
  for (UIState from :
       {UISTATE_RUNNING_INVISIBLE, UISTATE_RUNNING_BOOTSTRAP, UISTATE_RUNNING_INSTALL_PROGRESS}) {
    auto c = Make();
    c->RequestState(from);
    c->Tick();
    c->PostError("KWQGMVBTS0000000C", "Disk full", false);
    c->MarkWorkerFinished();
    c->Tick();
    EXPECT_EQ(c->GetCurrentState(), UISTATE_RUNNING_ERROR) << from;
    EXPECT_EQ(c->GetActiveScreenName(), "error");
  }
}

// During the grace the screen stays and only its text changes; the switch comes at exactly 1000
// ms.
TEST_F(ControllerTest, QuitOnTheBootstrapScreenWaitsOneSecond) {
  auto c = MakeOnTheBootstrapScreen();
  c->RequestQuit();
  time.AdvanceMilliseconds(999);
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_RUNNING_BOOTSTRAP);
  EXPECT_EQ(c->GetStatusText(), "Cleaning up");
  time.AdvanceMilliseconds(1);
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_SHUTDOWN);
}

// Ten repeats, 90 ms apart, reach 900 ms after the first request, and 100 more complete the 1000.
// If a repeat restarted the grace, the last one would move its end to 1900 ms and the final check
// would fail.
TEST_F(ControllerTest, RepeatedQuitRequestsDoNotExtendTheGrace) {
  auto c = MakeOnTheBootstrapScreen();
  TestSupport::LogCapture log;
  c->RequestQuit();
  for (int i = 0; i < 10; ++i) {
    time.AdvanceMilliseconds(90);
    c->RequestQuit();
    c->Tick();
  }
  EXPECT_EQ(c->GetCurrentState(), UISTATE_RUNNING_BOOTSTRAP);
  time.AdvanceMilliseconds(100);
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_SHUTDOWN);
  int asked = 0;
  for (const auto& line : log.Lines())
    if (line == "D [Main] The user has asked bootstrapper to quit") ++asked;
  EXPECT_EQ(asked, 1);
}

// Even a fatal error gets neither its screen nor its message box once the user has asked to quit,
// and the shutdown still comes on time.
TEST_F(ControllerTest, AnErrorPostedDuringTheQuitGraceIsNotShown) {
  auto c = MakeOnTheBootstrapScreen();
  c->RequestQuit();
  c->PostError("KWQGMVBTS00000001", "Failed", true);
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_RUNNING_BOOTSTRAP);
  EXPECT_FALSE(c->Called("fatal Failed"));
  time.AdvanceMilliseconds(1000);
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_SHUTDOWN);
}

// The one-second grace belongs to the bootstrap screen; the clock stands still here.
TEST_F(ControllerTest, QuitElsewhereShutsDownAtTheNextTick) {
  for (UIState from : {UISTATE_RUNNING_INSTALL_INIT, UISTATE_RUNNING_INSTALL_PROGRESS,
                       UISTATE_RUNNING_ERROR, UISTATE_RUNNING_LANGUAGE_SELECTION}) {
    auto c = Make();
    c->RequestState(from);
    c->Tick();
    c->RequestQuit();
    c->Tick();
    EXPECT_EQ(c->GetCurrentState(), UISTATE_SHUTDOWN) << from;
  }
}

// The quit is requested in the same tick, after the message, so the error state is still current
// when that tick ends. The next tick shuts down.
TEST_F(ControllerTest, AFatalErrorShowsTheMessageAndQuits) {
  auto c = Make();
  c->PostError("KWQGMVBTS00000001", "Broken", true);
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_RUNNING_ERROR);
  EXPECT_TRUE(c->Called("fatal Broken"));
  EXPECT_TRUE(c->IsQuitRequested());
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_SHUTDOWN);
}

// A tick runs the closures that were queued when it began. One posted meanwhile waits, so a
// closure that keeps posting itself cannot hold a tick forever.
TEST_F(ControllerTest, AClosurePostedByAClosureRunsAtTheNextTick) {
  auto c = Make();
  std::vector<int> order;
  c->PostClosure([&] {
    order.push_back(1);
    c->PostClosure([&] { order.push_back(3); });
  });
  // A null closure must be harmless and must not stop those queued behind it.
  c->PostClosure(nullptr);
  c->PostClosure([&] { order.push_back(2); });
  c->Tick();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  c->Tick();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Only the order within one posting thread is promised, so each thread has its own list. The lists
// need no lock: the closures fill them inside Tick, after the posting threads have been joined.
TEST_F(ControllerTest, ClosuresFromManyThreadsRunOnceInTheirOrder) {
  auto c = Make();
  constexpr int kThreads = 8, kEach = 1000;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) c->PostClosure([&seen, t, i] { seen[t].push_back(i); });
    });
  for (auto& t : threads) t.join();
  c->Tick();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

// The worker's request for the language screen may land while the tick
// switches to the bootstrap screen by itself; it must not be lost.
TEST_F(ControllerTest, AWorkerRequestIsNotOverwrittenByTheAutomaticSwitch) {
  parts.bootstrap->setupMode = true;
  // The outcome depends on how the threads are scheduled, hence many rounds, each with a fresh
  // controller that still has its automatic switch ahead.
  for (int round = 0; round < 200; ++round) {
    auto c = Make();
    std::atomic<bool> go{false};
    std::thread worker([&] {
      while (!go.load()) {
      }
      c->RequestState(UISTATE_RUNNING_LANGUAGE_SELECTION);
    });
    go = true;
    c->Tick();
    worker.join();
    // The request may land after the first tick is over; the second tick then picks it up.
    c->Tick();
    ASSERT_EQ(c->GetCurrentState(), UISTATE_RUNNING_LANGUAGE_SELECTION) << round;
  }
}

// The texts are set up from weakest to strongest, and the earlier conditions are left in place.
// The last check therefore has a zone, a waiting agent and a quit at once, and the quit wins.
TEST_F(ControllerTest, StatusTextPrefersQuitThenWaitingThenTheZone) {
  auto c = Make();
  EXPECT_EQ(c->GetStatusText(), "Initializing");
  c->Tick();
  EXPECT_EQ(c->GetStatusText(), "Starting Voidmarch: Ashen Tide");
  for (ProgressZone z : {ZONE_INSTALLCLIENT_DISC_START, ZONE_INSTALLCLIENT_WEB_START, ZONE_NONE}) {
    c->SetProgress(0.5f, z);
    c->Tick();
    EXPECT_EQ(c->GetStatusText(), "") << z;
  }
  c->SetProgress(0.5f, ZONE_INSTALLAGENT);
  c->SetWaitingForAgent(true);
  c->Tick();
  EXPECT_EQ(c->GetStatusText(), "Waiting. Another update is in progress");
  c->RequestQuit();
  c->Tick();
  EXPECT_EQ(c->GetStatusText(), "Cleaning up");
}

// Progress left from an earlier zone must not show when the install screen opens, so entering the
// state puts zone and fraction back to the start.
TEST_F(ControllerTest, EnteringInstallProgressResetsTheBar) {
  auto c = Make();
  c->SetProgress(0.5f, ZONE_UPDATECLIENT);
  c->RequestState(UISTATE_RUNNING_INSTALL_PROGRESS);
  c->Tick();
  EXPECT_EQ(c->GetZone(), ZONE_VERSIONCHECK);
  EXPECT_EQ(c->GetProgress(), 0.0f);
}

TEST_F(ControllerTest, TheInstallScreenFollowsZoneAndProgress) {
  auto c = Make();
  c->RequestState(UISTATE_RUNNING_INSTALL_PROGRESS);
  c->Tick();
  ui::Screen* s = c->GetActiveScreen();
  auto* bar = s->Find<ui::Progress>("install_progress");
  auto* launch = s->Find<ui::Button>("launch_button");
  auto* cancel = s->Find<ui::Button>("cancel_button");
  // Half of this zone is 0.45 of the whole bar. The widget's `percent` holds that fraction, while
  // the label shows it as 45%.
  c->SetProgress(0.5f, ZONE_INSTALLCLIENT_WEB);
  c->Tick();
  EXPECT_NEAR(bar->percent, 0.45, 1e-6);
  EXPECT_TRUE(bar->visible);
  EXPECT_EQ(s->Find<ui::Label>("install_zone_text")->text, "Installing Voidmarch: Ashen Tide");
  EXPECT_EQ(s->Find<ui::Label>("install_progress_text")->text,
            "Installing Voidmarch: Ashen Tide... (45%)");
  EXPECT_EQ(launch->state, ui::Button::kDisabled);

  c->SetProgress(0.0f, ZONE_CLIENT_COMPLETE);
  c->Tick();
  EXPECT_FALSE(bar->visible);
  EXPECT_FALSE(cancel->visible);
  EXPECT_EQ(launch->state, ui::Button::kUp);
  EXPECT_EQ(s->Find<ui::Label>("install_progress_text")->text, "Update Complete");

  // The previous zone left the button up. Disabling it by hand makes it visible if ZONE_DONE were
  // to write the button's state.
  launch->SetState(ui::Button::kDisabled);
  c->SetProgress(0.0f, ZONE_DONE);
  c->Tick();
  EXPECT_EQ(launch->state, ui::Button::kDisabled);  // left as it is
  EXPECT_EQ(s->Find<ui::Label>("install_progress_text")->text, "Starting Voidmarch: Ashen Tide");
}

// Opens the controller's lock to the tests, so that they can stop a tick at a known point.
class LockingController : public RecordingController {
 public:
  using RecordingController::RecordingController;
  Korvath::Lock::CriticalSection& Lock() { return lock_; }
};

// The same race made certain: the tick is held inside its error check (which
// takes the controller lock) while the worker's request lands.
TEST_F(ControllerTest, ARequestLandingInsideTheTickSurvivesTheAutomaticSwitch) {
  parts.bootstrap->setupMode = true;
  LockingController c(parts.Make());
  // The lock is taken before the thread starts, so the tick is sure to block on it.
  c.Lock().Enter();
  std::thread gui([&] { c.Tick(); });
  // A waiter raises the section's lock count above that of its owner.
  while (c.Lock().Native()->LockCount <= 0) std::this_thread::yield();
  // This thread owns the lock, and a critical section lets its owner enter again, so the request
  // goes through while the tick waits.
  c.RequestState(UISTATE_RUNNING_LANGUAGE_SELECTION);
  c.Lock().Leave();
  gui.join();
  c.Tick();
  EXPECT_EQ(c.GetCurrentState(), UISTATE_RUNNING_LANGUAGE_SELECTION);
}

// The lock is held by a second thread because the owner of a critical section may enter it again,
// so holding it here would not block the refresh.
TEST_F(ControllerTest, TheRefreshIsSkippedWhileAnotherThreadHoldsTheLock) {
  LockingController c(parts.Make());
  c.RequestState(UISTATE_RUNNING_BOOTSTRAP);
  c.Tick();
  const int before = c.bootstrapRefreshes;
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    c.Lock().Enter();
    held = true;
    while (!release.load()) {
    }
    c.Lock().Leave();
  });
  while (!held.load()) {
  }
  // A blocking wait for the lock would hang here, since `release` is set only after this call
  // returns.
  c.ProcessQueuedClosures();
  EXPECT_EQ(c.bootstrapRefreshes, before);
  release = true;
  holder.join();
  c.ProcessQueuedClosures();
  EXPECT_EQ(c.bootstrapRefreshes, before + 1);
}

// A state requested after a quit (the install screen that a check of the
// game asks for while the user closes the window) is never shown, and the
// shutdown is final: one session stop, no second install report.
TEST_F(ControllerTest, AStateRequestedAfterAQuitIsIgnoredAndTheShutdownIsFinal) {
  auto c = Make();
  auto& events = parts.analytics->events;
  c->RequestState(UISTATE_RUNNING_BOOTSTRAP);
  c->Tick();
  c->RequestQuit();
  c->RequestState(UISTATE_RUNNING_INSTALL_PROGRESS);
  // Covers a request made from inside the tick as well as the one made before it.
  c->PostClosure([&] { c->RequestState(UISTATE_RUNNING_INSTALL_PROGRESS); });
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_RUNNING_BOOTSTRAP);
  time.AdvanceMilliseconds(1000);
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_SHUTDOWN);
  c->RequestState(UISTATE_RUNNING_INSTALL_PROGRESS);
  // A direct SetState must be refused too, not only a queued request.
  c->SetState(UISTATE_RUNNING_INSTALL_PROGRESS);
  c->SetState(UISTATE_RUNNING_ERROR);
  c->Tick();
  c->Tick();
  EXPECT_EQ(c->GetCurrentState(), UISTATE_SHUTDOWN);
  // A lone "stop" shows that the refused install state sent no step and that the repeated ticks
  // did not stop the session twice.
  EXPECT_EQ(events, (std::vector<std::string>{"stop"}));
}

// The landing step carries the release and beta agent versions, while the progress step passes -1
// for both. The bootstrap state sends nothing. The error is posted before its state is set, so
// that the event has a code to report.
TEST_F(ControllerTest, EachStateSendsItsPageView) {
  auto c = Make();
  auto& events = parts.analytics->events;
  c->SetState(UISTATE_RUNNING_INSTALL_INIT);
  c->SetState(UISTATE_RUNNING_INSTALL_PROGRESS);
  c->SetState(UISTATE_RUNNING_BOOTSTRAP);
  c->PostError("KWQGMVBTS00000002", "m", false);
  c->SetState(UISTATE_RUNNING_ERROR);
  c->SetState(UISTATE_SHUTDOWN);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "step install/landing install-landing 7001 0",
                        "step install/zorv install-zorv -1 -1",
                        "error 0 KWQGMVBTS00000002 ",
                        "stop",
                    }));
}

// With a game map, entering the interstitial also sends the step that otherwise belongs to install
// progress.
TEST_F(ControllerTest, TheInterstitialStepComesWithTheGameMap) {
  parts.settings.hasGameMap = true;
  parts.settings.hasInterstitialScreen = true;
  auto c = Make();
  c->SetState(UISTATE_RUNNING_INTERSTITIAL);
  EXPECT_EQ(parts.analytics->events,
            (std::vector<std::string>{
                "step install/conversion/interstitial install-conversion-interstitial -1 -1",
                "step install/zorv install-zorv -1 -1"}));
}

// Runs a second Tick from inside the first, at the point where the message box would be open.
class ReentrantController : public RecordingController {
 public:
  using RecordingController::RecordingController;
  // A message box's modal loop delivers timer messages.
  void FatalMessage() override {
    RecordingController::FatalMessage();
    const UIState before = GetCurrentState();
    // Gives the nested tick something to do; without a request the state would stay the same even
    // if the tick did run. The quit follows only after FatalMessage returns, so it is not what
    // holds the request back.
    RequestState(UISTATE_RUNNING_BOOTSTRAP);
    Tick();
    nestedTickChangedState = GetCurrentState() != before;
  }
  bool nestedTickChangedState = false;
};

TEST_F(ControllerTest, AModalLoopInsideTheTickDoesNotReenterIt) {
  ReentrantController c(parts.Make());
  c.PostError("KWQGMVBTS00000001", "Broken", true);
  c.Tick();
  EXPECT_TRUE(c.Called("fatal Broken"));
  EXPECT_FALSE(c.nestedTickChangedState);
  EXPECT_EQ(c.GetCurrentState(), UISTATE_RUNNING_ERROR);
}

}  // namespace
}  // namespace Bootstrapper
