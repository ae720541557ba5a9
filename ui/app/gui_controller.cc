/*
 * Runs the window's state machine on the GUI thread, fed by requests from other threads. Those
 * leave a state, progress, an error, flags or closures behind and call RequestTick. Tick then
 * applies the requested state, makes the current state's automatic transition, runs the closures
 * and refreshes the status text and screen. State changes go through SetState, which shows the
 * screen and sends the page view. currentState_ belongs to the GUI thread, while requestedState_
 * is shared, so compare-exchange keeps a newer request from being overwritten. Shutdown is final:
 * its ticks ask the worker to exit until it has stopped, then close the window.
 */
#include "ui/app/gui_controller.h"

#include <algorithm>
#include <utility>

#include "bootstrapper/errors/error_codes.h"
#include "bootstrapper/base/main_log.h"
#include "core/time/time.h"
#include "ui/app/ui_states.h"
#include "ui/strings/string_table.h"
#include "ui/widgets/button.h"
#include "ui/widgets/interface_face.h"
#include "ui/widgets/label.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/widget_hooks.h"

namespace Bootstrapper {

namespace {

constexpr uint32_t kLauncherStartDelayMs = 1500;
// Applies to the bootstrap state; the install progress and error states shut down without a grace.
constexpr uint32_t kQuitGraceMs = 1000;

// Clears a flag when the scope ends, however it ends.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

// Keeps the low 32 bits. Unsigned differences stay right across the wrap: from 0xFFFFFF00 to
// 0x00000100 is 0x200, or 512 ms.
uint32_t GuiController::NowMs() {
  return static_cast<uint32_t>(Korvath::Time::MonotonicMilliseconds());
}

// `settings_` and `analytics_` copy from `parts_`, not from the moved-from argument, so `parts_`
// must stay declared before them.
GuiController::GuiController(GuiDependencies parts)
    : parts_(std::move(parts)), settings_(parts_.settings), analytics_(parts_.analytics) {
  guiThreadId_ = GetCurrentThreadId();
  startTime_ = NowMs();
  screens_.rehash(8);
  screens_.max_load_factor(1.0f);
  // The derived window is not constructed yet, so the factory may keep the reference but must not
  // call the window's operations through it.
  if (parts_.makeBootstrap) bootstrap_ = parts_.makeBootstrap(*this);
  ui::GetTextHook() = [this](const std::string& text) { return ResolveText(text); };
  ui::GetAssetHook() = [this](const std::string& text) { return ResolveText(text); };
  ui::ChooseInterfaceFace();
  startDelay_ = (bootstrap_ && bootstrap_->IsSetupMode()) ? 0 : kLauncherStartDelayMs;
  statusText_ = StringTable::Instance().Lookup("Initializing");
}

GuiController::~GuiController() {
  // The hooks must not outlive the object they call.
  ui::GetTextHook() = nullptr;
  ui::GetAssetHook() = nullptr;
  // A plain pointer into `screens_`, so it is cleared before the screens it could point to are
  // destroyed.
  activeScreen_ = nullptr;
  screens_.clear();
  bootstrap_.reset();
}

ProgressZone GuiController::GetZone() {
  Korvath::Lock::ScopedSection hold(lock_);
  return zone_;
}

float GuiController::GetProgress() {
  Korvath::Lock::ScopedSection hold(lock_);
  return progress_;
}

std::string GuiController::GetErrorCodeText() {
  Korvath::Lock::ScopedSection hold(lock_);
  return errorCodeText_;
}

std::string GuiController::GetErrorMessage() {
  Korvath::Lock::ScopedSection hold(lock_);
  return errorMessage_;
}

bool GuiController::IsErrorFatal() {
  Korvath::Lock::ScopedSection hold(lock_);
  return errorFatal_;
}

// The closure runs in a later batch even when posted by another closure. An empty function is
// accepted and skipped.
void GuiController::PostClosure(std::function<void()> closure) {
  closures_.Push(closure);
  RequestTick();
}

// `fraction` is the progress within `zone`; ZoneProgress turns it into the overall figure. Both
// fields change under one hold, so a reader holding the lock never pairs a new zone with old
// progress. RequestTick runs inside the hold, so an override must not wait for the GUI thread,
// which may itself be waiting for this lock.
void GuiController::SetProgress(float fraction, ProgressZone zone) {
  Korvath::Lock::ScopedSection hold(lock_);
  if (zone != zone_) {
    zone_ = zone;
    ZORV_LOG(GetMainLog(), zorv::log::kInfo) << "Progress zone changed to: " << GetZoneName(zone);
  }
  progress_ = ZoneProgress(zone, fraction);
  RequestTick();
}

void GuiController::RequestState(UIState state) {
  // After a quit only the shutdown itself is still applied.
  if (state != UISTATE_SHUTDOWN && IsQuitRequested()) return;
  // There is one slot and no queue: a second request before the next tick replaces the first.
  requestedState_.store(state, std::memory_order_release);
  RequestTick();
}

// ErrorPosted looks only at the code text, so an error needs a non-empty `codeText` to bring up
// the error screen.
void GuiController::PostError(const std::string& codeText, const std::string& message, bool fatal) {
  Korvath::Lock::ScopedSection hold(lock_);
  errorCodeText_ = codeText;
  errorMessage_ = message;
  errorFatal_ = fatal;
  RequestTick();
}

void GuiController::SetWaitingForAgent(bool value) {
  waitingForAgent_.store(value, std::memory_order_release);
  RequestTick();
}

// Leads to shutdown from the invisible, bootstrap and install progress states; the other states do
// not react to it.
void GuiController::MarkWorkerFinished() {
  workerFinished_.store(true, std::memory_order_release);
  RequestTick();
}

// Holds back the switch to the bootstrap screen after the start delay; an error or a finished
// worker still ends the invisible state.
void GuiController::MarkRestartPending() {
  restartPending_.store(true, std::memory_order_release);
  RequestTick();
}

bool GuiController::IsQuitRequested() const {
  return quitRequested_.load(std::memory_order_acquire);
}

void GuiController::RequestQuit() {
  // The first request starts the grace; asking again (a window closed
  // repeatedly) must not push the shutdown further away.
  if (quitRequested_.load(std::memory_order_acquire)) return;
  ZORV_LOG(GetMainLog(), zorv::log::kDebug) << "The user has asked bootstrapper to quit";
  // Stored before the flag's release store, so a thread that sees the flag through an acquire load
  // also sees this time.
  quitTime_.store(NowMs(), std::memory_order_relaxed);
  quitRequested_.store(true, std::memory_order_release);
  RequestTick();
}

bool GuiController::ErrorPosted() {
  Korvath::Lock::ScopedSection hold(lock_);
  return !errorCodeText_.empty();
}

void GuiController::AutoTransition(UIState state) {
  // A state the worker requested after the current one was applied wins; it
  // is applied at the next tick.
  UIState expected = currentState_;
  if (!requestedState_.compare_exchange_strong(expected, state, std::memory_order_acq_rel)) return;
  SetState(state);
}

void GuiController::Tick() {
  // Modal loops (message boxes, dialogs) dispatch timer messages; a tick
  // never runs inside another.
  if (inTick_) return;
  FlagScope scope(inTick_);

  // Applied before the switch below, so the automatic transitions are judged from the newly
  // requested state.
  const UIState requested = requestedState_.load(std::memory_order_acquire);
  if (requested != currentState_) SetState(requested);

  const uint32_t now = NowMs();
  const bool quit = IsQuitRequested();
  // Read before ErrorPosted is asked: if the worker posts an error and then marks itself finished,
  // seeing the mark means the error is seen too. Since the error is tested first, the error screen
  // then wins over the shutdown.
  const bool finished = workerFinished_.load(std::memory_order_acquire);
  switch (currentState_) {
    case UISTATE_RUNNING_INVISIBLE:
      if (ErrorPosted())
        AutoTransition(UISTATE_RUNNING_ERROR);
      else if (finished)
        AutoTransition(UISTATE_SHUTDOWN);
      else if (!restartPending_.load(std::memory_order_acquire) && now - startTime_ >= startDelay_)
        AutoTransition(UISTATE_RUNNING_BOOTSTRAP);
      break;
    case UISTATE_RUNNING_BOOTSTRAP:
      // During the grace after a quit the worker stops; an error it posts
      // meanwhile is not shown, since the user asked to leave.
      if (quit) {
        if (now - quitTime_.load(std::memory_order_relaxed) >= kQuitGraceMs)
          AutoTransition(UISTATE_SHUTDOWN);
      } else if (ErrorPosted()) {
        AutoTransition(UISTATE_RUNNING_ERROR);
      } else if (finished) {
        AutoTransition(UISTATE_SHUTDOWN);
      }
      break;
    case UISTATE_RUNNING_INSTALL_PROGRESS:
      if (quit)
        AutoTransition(UISTATE_SHUTDOWN);
      else if (ErrorPosted())
        AutoTransition(UISTATE_RUNNING_ERROR);
      else if (finished)
        AutoTransition(UISTATE_SHUTDOWN);
      break;
    case UISTATE_RUNNING_ERROR:
      // A finished worker does not close this screen; the error stays until the user quits.
      if (quit) AutoTransition(UISTATE_SHUTDOWN);
      break;
    case UISTATE_SHUTDOWN:
      // Repeated on each tick in this state until the worker has ended.
      Shutdown();
      break;
    default:
      if (quit)
        AutoTransition(UISTATE_SHUTDOWN);
      else if (ErrorPosted())
        AutoTransition(UISTATE_RUNNING_ERROR);
      break;
  }
  // Runs in the shutdown state too, so closures posted while the worker stops are still taken.
  ProcessQueuedClosures();
}

void GuiController::SetState(UIState state) {
  if (state == currentState_) return;
  // The shutdown is final, and after a quit it is the only way on: a screen
  // asked for meanwhile is dropped, with the report it would send.
  if (currentState_ == UISTATE_SHUTDOWN || (state != UISTATE_SHUTDOWN && IsQuitRequested())) {
    // Puts the request back to the current state, or each later tick would find the two different
    // and try again. The exchange does nothing if another request has replaced the dropped one.
    UIState dropped = state;
    requestedState_.compare_exchange_strong(dropped, currentState_, std::memory_order_acq_rel);
    return;
  }
  ZORV_LOG(GetMainLog(), zorv::log::kInfo) << "UI State changed to: " << GetUIStateName(state);
  // Read before the change, for the exchange below. When SetState is called directly,
  // requestedState_ still holds the old state and must follow, or the next tick would switch back.
  // When called from Tick it already holds the new state and the exchange does nothing.
  UIState previous = currentState_;
  currentState_ = state;
  // Leaves a newer request of another thread in place.
  requestedState_.compare_exchange_strong(previous, state, std::memory_order_acq_rel);
  switch (state) {
    case UISTATE_RUNNING_LANGUAGE_SELECTION:
      ShowScreen("language");
      break;
    case UISTATE_RUNNING_BOOTSTRAP:
      ShowScreen("bootstrap");
      break;
    case UISTATE_RUNNING_INTERSTITIAL:
      ShowScreen("interstitial");
      break;
    case UISTATE_RUNNING_INSTALL_INIT:
    case UISTATE_RUNNING_UPDATE_INIT:
      ShowScreen("splash");
      break;
    case UISTATE_RUNNING_INSTALL_PROGRESS: {
      {
        // Clears what an earlier run left before the screen appears; the inner block ends the hold
        // before ShowScreen is called.
        Korvath::Lock::ScopedSection hold(lock_);
        progress_ = 0.0f;
        zone_ = ZONE_VERSIONCHECK;
      }
      ShowScreen("install");
      break;
    }
    case UISTATE_RUNNING_ERROR:
      ShowErrorScreen();
      break;
    // The remaining states, shutdown among them, leave the active screen as it is.
    default:
      break;
  }
  SendStatePageView();
}

void GuiController::SendStatePageView() {
  if (!analytics_) return;
  switch (currentState_) {
    case UISTATE_RUNNING_INTERSTITIAL:
      if (settings_.hasGameMap)
        analytics_->ReportInstallStep("install/conversion/interstitial",
                                      "install-conversion-interstitial", -1, -1);
      analytics_->ReportInstallStep("install/zorv", "install-zorv", -1, -1);
      break;
    case UISTATE_RUNNING_INSTALL_PROGRESS:
      analytics_->ReportInstallStep("install/zorv", "install-zorv", -1, -1);
      break;
    case UISTATE_RUNNING_INSTALL_INIT:
    case UISTATE_RUNNING_UPDATE_INIT:
      analytics_->ReportInstallStep("install/landing", "install-landing",
                                    bootstrap_ ? bootstrap_->GetInstalledAgentVersion(1) : 0,
                                    bootstrap_ ? bootstrap_->GetInstalledAgentVersion(2) : 0);
      break;
    case UISTATE_RUNNING_ERROR:
      analytics_->ReportError(0, GetErrorCodeText(), "");
      break;
    case UISTATE_SHUTDOWN:
      // SetState ignores a repeated state and never leaves shutdown, so it brings control here
      // once.
      analytics_->StopSession();
      break;
    default:
      break;
  }
}

void GuiController::ProcessQueuedClosures() {
  closures_.SwapAll(drained_);
  // The batch is moved out first: a closure may open a modal loop, and
  // closures posted meanwhile wait for the next tick.
  std::deque<std::function<void()>> batch;
  // A local batch also means that nothing run by a closure can change the container being walked.
  batch.swap(drained_);
  for (auto& closure : batch)
    if (closure) closure();
  // The status text reads the zone under the same hold as the refresh, so
  // the GUI thread never waits for the lock here.
  if (!Korvath::Lock::TryEnterCriticalSection(lock_.Native())) return;
  UpdateStatusText();
  RefreshScreen();
  lock_.Leave();
}

// A quit outranks the wait for the agent, which outranks the zone's own text.
void GuiController::UpdateStatusText() {
  const char* key;
  if (IsQuitRequested())
    key = "Close_Waiting";
  else if (waitingForAgent_.load(std::memory_order_acquire))
    key = "Updating_Wait";
  else
    key = GetZoneStatusKey(GetZone());  // the lock is recursive
  // A null key keeps the present text, while an empty key clears it.
  if (!key) return;
  statusText_ = *key ? StringTable::Instance().Lookup(key) : std::string();
}

void GuiController::RefreshScreen() {
  // Succeeds at once when ProcessQueuedClosures already holds the lock, because the section is
  // recursive; each entry needs its own Leave.
  if (!Korvath::Lock::TryEnterCriticalSection(lock_.Native())) return;
  // Tested by screen name before any state, so the bootstrap screen keeps its own refresh in
  // whatever state it is still active.
  if (activeScreen_ && activeScreenName_ == "bootstrap") {
    ShowBootstrapProgress();
  } else if (currentState_ == UISTATE_RUNNING_ERROR) {
    ShowError();
  } else if (currentState_ == UISTATE_RUNNING_INSTALL_PROGRESS && activeScreen_) {
    RefreshInstallProgress(*activeScreen_);
  }
  Invalidate();
  lock_.Leave();
}

// Reads `zone_` and `progress_` directly, so the caller must hold the lock. Each widget may be
// absent from the screen and is then skipped.
void GuiController::RefreshInstallProgress(ui::Screen& screen) {
  const StringTable& table = StringTable::Instance();
  auto* bar = screen.Find<ui::Progress>("install_progress");
  auto* zoneText = screen.Find<ui::Label>("install_zone_text");
  auto* progressText = screen.Find<ui::Label>("install_progress_text");
  if (bar) bar->SetPercent(progress_);
  if (zone_ == ZONE_DONE || zone_ == ZONE_CLIENT_COMPLETE) {
    const bool complete = zone_ == ZONE_CLIENT_COMPLETE;
    if (zoneText) zoneText->SetText("");
    if (bar) bar->SetVisible(false);
    if (progressText)
      progressText->SetText(table.Lookup(complete ? "Update_Complete" : "Launching_Client"));
    if (complete)
      if (auto* cancel = screen.FindWidget("cancel_button")) cancel->SetVisible(false);
  } else {
    if (bar) bar->SetVisible(true);
    if (zoneText) zoneText->SetText(statusText_);
    // The bar takes `progress_` as it is; the text takes a percentage, so 0.42 is passed as 42.
    if (progressText) progressText->SetText(table.FormatText("Installing_App", progress_ * 100.0f));
  }
  for (const char* id : {"launch_button", "repair_button"}) {
    auto* button = screen.Find<ui::Button>(id);
    if (!button) continue;
    // Below ZONE_CLIENT_COMPLETE the buttons are disabled on each refresh. At that zone only a
    // disabled button is raised, so a refresh does not reset one that is already in another state.
    // Later zones leave the buttons alone.
    if (zone_ < ZONE_CLIENT_COMPLETE)
      button->SetState(ui::Button::kDisabled);
    else if (zone_ == ZONE_CLIENT_COMPLETE && button->state == ui::Button::kDisabled)
      button->SetState(ui::Button::kUp);
  }
}

uint32_t GuiController::NextTickDelay() {
  const uint32_t now = NowMs();
  uint32_t delay = kIdleTickMs;
  // Waits until `elapsed` reaches `limit` (unsigned, as the tick compares).
  auto until = [&delay](uint32_t elapsed, uint32_t limit) {
    // With a limit of 1500, an elapsed 400 leaves 1100, which the idle limit cuts to 1000; 1200
    // leaves 300; from 1500 on the wait is 1.
    delay = std::min(delay, elapsed < limit ? limit - elapsed : 1u);
  };
  switch (currentState_) {
    case UISTATE_RUNNING_INVISIBLE:
      if (!restartPending_.load(std::memory_order_acquire)) until(now - startTime_, startDelay_);
      break;
    case UISTATE_RUNNING_BOOTSTRAP:
      if (IsQuitRequested()) until(now - quitTime_.load(std::memory_order_relaxed), kQuitGraceMs);
      break;
    case UISTATE_SHUTDOWN:
      // The worker thread's end is not handed over: keep looking at once.
      delay = 1;
      break;
    default:
      break;
  }
  return std::max(delay, 1u);
}

// Never waits for the worker, which would freeze the window: it returns and the next tick tries
// again. RequestExit is therefore called repeatedly and must accept that. Without a bootstrap the
// window closes at once.
void GuiController::Shutdown() {
  if (bootstrap_) {
    bootstrap_->RequestExit();
    if (bootstrap_->IsWorkerRunning()) return;
  }
  ZORV_LOG(GetMainLog(), zorv::log::kDebug) << "Bootstrapper is now ready to shutdown";
  Close();
}

std::string GuiController::GetWindowTitle() const {
  const bool setup = bootstrap_ && bootstrap_->IsSetupMode();
  return ResolveText(setup ? "{WindowTitle_Setup}" : "{WindowTitle_Launcher}");
}

std::string GuiController::GetPageLocale() const {
  std::string locale = bootstrap_ ? bootstrap_->GetLocale() : std::string();
  if (locale.empty()) locale = StringTable::Instance().GetCurrentLanguage();
  return locale;
}

std::string GuiController::GetErrorPageUrl(const std::string& codeText) const {
  // The qualifier is needed: inside the class the plain name finds the one-argument member, not
  // the free function. ResolveText below does the same.
  return Bootstrapper::GetErrorPageUrl(settings_.redirectHost, settings_.redirectHelpPath,
                                       GetPageLocale(), codeText);
}

std::string GuiController::ResolveText(const std::string& text) const {
  return Bootstrapper::ResolveText(text, settings_.resourceMap, StringTable::Instance());
}

}  // namespace Bootstrapper
