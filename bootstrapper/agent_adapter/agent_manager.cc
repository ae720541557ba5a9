/*
 * Runs the agent's work for one game (start, update, install, repair, registration, launch) and
 * turns its asynchronous callbacks into blocking calls. Callbacks store codes, progress and flags
 * in agentSlot_ or gameSlot_ and signal; the operations wait on a slot in short steps and look for
 * quit, errors and silence in between. Installs, updates, repairs, registrations and launches
 * reset their slot before sending the request, so an older outcome cannot end the new wait.
 * StartAgent must come first, because it creates the manager_ that the operations use. The GUI
 * thread reaches a running install through an atomically published context pointer.
 */
#include "bootstrapper/agent_adapter/agent_manager.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "agent/agent_manager_impl.h"
#include "agent/games/game_resource.h"
#include "agent/records/install_progress.h"
#include "agent/operations/operation.h"
#include "agent/records/server_data.h"
#include "analytics/sink_selection.h"
#include "bootstrapper/agent_adapter/app_command_line.h"
#include "bootstrapper/base/combine_path.h"
#include "bootstrapper/errors/exceptions.h"
#include "bootstrapper/agent_adapter/simple_install_context.h"
#include "contrib/cajun/json/elements.h"
#include "contrib/cajun/json/writer.h"
#include "core/string/string.h"
#include "core/time/time.h"

namespace Bootstrapper {

const char kAgentUid[] = "korvath_update_agent";

namespace {

constexpr int32_t kInstallContextExists = 2600;
// A status from OnStatusCode, not an error: RegisterInstall goes on waiting after it.
constexpr int32_t kRegisterWaiting = 1008;
// The agent's own code, read from the game's slot; the two below are what LaunchApplication throws
// in its BootstrapperException.
constexpr int32_t kLaunchConflict = 2410;
constexpr int32_t kLaunchFailed = 93;
constexpr int32_t kLaunchBusy = 94;
// How long a cancel asked for on quit may take to reach the agent.
constexpr uint64_t kCancelWaitMs = 5000;

bool SameNoCase(const std::string& a, const std::string& b) {
  return Korvath::String::EqualNoCase(a.c_str(), b.c_str());
}

// Codes 800 to 810, both ends included, mean the agent is held up and may recover. TrackProgress
// keeps waiting on them instead of failing.
bool IsImpediment(int32_t code) { return code >= 800 && code <= 810; }

// The impediment last seen and when it began; process-wide, as the agent's
// impediments outlive any one operation.
std::atomic<int32_t> g_impediment{0};
// Means something only while g_impediment is not 0.
std::atomic<uint64_t> g_impedimentSince{0};

// Returns a snapshot, so callers must fetch it again to see changes. A game without details yields
// default fields, which is why callers look at `loaded` before they trust the rest.
Agent::ServerFields Details(const Agent::Scoped<Agent::GameResource>& game) {
  Agent::Scoped<Agent::ServerData> details = game->gameData->Details();
  return details ? details->Snapshot() : Agent::ServerFields();
}

// Gives -1 when the game has no operation of that type, which IsClientInstalled takes as nothing
// to wait for.
int OperationState(const Agent::Scoped<Agent::GameResource>& game, Agent::AgentOpType type) {
  Agent::Scoped<Agent::Operation> operation = game->FindOperation(type);
  return operation ? operation->state : -1;
}

}  // namespace

const zorv::log::Source& GetAgentManagerLog() {
  static const zorv::log::Source source("BSAgentManager");
  return source;
}

AgentManagerPlatform DefaultAgentManagerPlatform() {
  AgentManagerPlatform platform;
  platform.makeManager = [](const Agent::Scoped<Agent::AgentServer>& server,
                            Agent::AgentListener* listener) {
    std::unique_ptr<Agent::AgentManagerImpl> manager(new Agent::AgentManagerImpl(server));
    // The listener is added before the manager is handed out, and so before StartAgent calls
    // Start, so callbacks raised during the start are not lost.
    manager->AddListener(listener);
    return std::unique_ptr<Agent::AgentManager>(std::move(manager));
  };
  platform.registerSecret = [](const std::string& secret) {
    qeb::analytics::RegisterSecret(secret);
  };
  platform.nowMs = [] { return Korvath::Time::MonotonicMilliseconds(); };
  platform.queryGeoIp = [] { return QueryGeoIp(); };
  return platform;
}

AgentManager::AgentManager(WorkerController* controller, std::shared_ptr<Locator> locator,
                           const InstallerCommandLine& commandLine, AgentManagerSettings settings,
                           AgentManagerPlatform platform)
    : controller_(controller),
      locator_(std::move(locator)),
      commandLine_(commandLine),
      settings_(std::move(settings)),
      platform_(std::move(platform)) {
  // Has to use the member: the parameter `locator` was moved from in the initializer list.
  gameUid_ = locator_->GetGameUid();
}

AgentManager::~AgentManager() {
  if (manager_) {
    // Unhooked before Stop, so that the shutdown does not call back into an object that is being
    // destroyed. The manager also goes before the install context, to which it was given a plain
    // pointer.
    manager_->RemoveListener(this);
    manager_->Stop();
    manager_.reset();
  }
  // The published pointer is cleared before the context is freed, so a later GUI call finds null
  // and does nothing.
  installContextSeen_.store(nullptr, std::memory_order_release);
  installContext_.reset();
}

bool AgentManager::IsAgentUid(const std::string& uid) const { return SameNoCase(uid, kAgentUid); }
bool AgentManager::IsGameUid(const std::string& uid) const { return SameNoCase(uid, gameUid_); }

// Uids match without regard to case. Null means the uid is neither the agent nor this game, and
// callers drop the event.
AgentResultSlot* AgentManager::SlotFor(const std::string& uid) {
  if (IsAgentUid(uid)) return &agentSlot_;
  if (IsGameUid(uid)) return &gameSlot_;
  return nullptr;
}

std::string AgentManager::GetAgentUserId() const {
  // Has its own lock because StartAgent holds lock_ for the whole start; a reader of the id waits
  // only for the short assignment at its end.
  std::lock_guard<std::mutex> hold(userIdLock_);
  return agentUserId_;
}

SimpleInstallContext* AgentManager::InstallContext() {
  // Pairs with the release store in InstallClient: a thread that sees the pointer also sees the
  // context fully built.
  return installContextSeen_.load(std::memory_order_acquire);
}

// Listener callbacks ----------------------------------------------------

void AgentManager::OnStatusCode(const std::string& uid, int code) {
  AgentResultSlot* slot = SlotFor(uid);
  if (!slot) return;
  slot->SetStatus(code);
  slot->Signal();
}

void AgentManager::OnError(const Agent::AgentErrorData& error) {
  ZORV_LOG(GetAgentManagerLog(), zorv::log::kError)
      << "Error reported by agent: target=" << error.target << " code=" << error.code
      << " message=" << error.message;
  if (error.target == Agent::kAgentTarget) {
    // An error of the agent itself goes to both slots, since the worker may be waiting on either
    // one.
    for (AgentResultSlot* slot : {&agentSlot_, &gameSlot_}) {
      slot->SetError(error.code, error.details);
      slot->Signal();
    }
    return;
  }
  AgentResultSlot* slot = SlotFor(error.target);
  if (!slot) return;
  slot->SetError(error.code, error.details);
  slot->Signal();
}

void AgentManager::OnErrorCleared(const std::string& uid, int previousCode) {
  // Clears only the code that is still in the slot. If 801 is reported as cleared while the slot
  // already holds 2410, the newer error stays.
  if (!IsGameUid(uid) || previousCode != gameSlot_.Code()) return;
  gameSlot_.SetCode(0);
  gameSlot_.Signal();
}

void AgentManager::OnOperationProgress(const std::string& uid, Agent::AgentOpType,
                                       const Agent::Scoped<Agent::InstallProgressInfo>& progress) {
  if (!progress) return;
  const double value = progress->Snapshot().progress;
  if (IsAgentUid(uid)) {
    // The value is stored before the signal, so a woken TrackProgress reads the new one. The
    // signal also counts as a sign of life and restarts its silence clock.
    agentProgress_.store(value);
    agentSlot_.Signal();
  } else if (IsGameUid(uid)) {
    gameProgress_.store(value);
    gameSlot_.Signal();
  }
}

void AgentManager::OnOperationStatus(const std::string& uid, Agent::AgentOpType type,
                                     Agent::OperationStatus status) {
  // Status reported under "qeb_undetermined_" counts for this game too.
  if (!IsGameUid(uid) && !SameNoCase(uid, "qeb_undetermined_")) return;
  // A launch is done once it starts running, a registration once it stops running. Done ends the
  // waits in LaunchApplication and in the two registration methods.
  if ((type == Agent::kOpExecute && status == Agent::kStatusRunning) ||
      (type == Agent::kOpRegister && status == Agent::kStatusNotRunning)) {
    gameSlot_.SetDone();
    gameSlot_.Signal();
    return;
  }
  // An install, update or repair that stops without completing (a cancel)
  // ends the wait of a cancel asked for on quit.
  if ((type == Agent::kOpInstall || type == Agent::kOpRepair) && status != Agent::kStatusRunning) {
    gameSlot_.SetStopped();
    gameSlot_.Signal();
  }
}

void AgentManager::OnGameDataUpdated(const std::string& uid,
                                     const Agent::Scoped<Agent::GameData>&) {
  // Stores nothing: the signal wakes the waiter, which reads the game's record again.
  if (IsGameUid(uid)) gameSlot_.Signal();
}

void AgentManager::OnGameRemoved(const std::string&) { gameSlot_.Signal(); }

// Update results and repairs are passed on to here as well, so whichever report arrives first sets
// the one flag that ends TrackProgress.
void AgentManager::OnUpdateComplete(const std::string& uid, bool) {
  AgentResultSlot* slot = SlotFor(uid);
  if (!slot) return;
  slot->SetComplete();
  slot->Signal();
}

void AgentManager::OnRepairComplete(const std::string& uid, bool) { OnUpdateComplete(uid, false); }

void AgentManager::OnUpdateResult(const std::string& uid, const std::string&) {
  OnUpdateComplete(uid, false);
}

// Waiting ---------------------------------------------------------------

void AgentManager::ThrowIfError(AgentResultSlot& slot) {
  // Throws on any code but 0, impediments included. A wait that should survive an impediment has
  // to go through HandleImpediment instead.
  const int32_t code = slot.Code();
  if (code == 0) return;
  ZORV_LOG(GetAgentManagerLog(), zorv::log::kError)
      << "Fatal error occurred while updating: " << code;
  throw AgentException(code, slot.Details());
}

void AgentManager::HandleImpediment(AgentResultSlot& slot) {
  const int32_t code = slot.Code();
  if (IsImpediment(code)) {
    // The exchange makes a repeated code silent. Only a change is logged and restarts the clock,
    // so going from 801 to 802 counts as a new impediment.
    if (g_impediment.exchange(code) != code) {
      ZORV_LOG(GetAgentManagerLog(), zorv::log::kWarning)
          << "Impediment received, but not handled: " << code;
      g_impedimentSince.store(platform_.nowMs());
    }
    return;
  }
  // Leaves by throwing on a real error, so the lines below run only with a code of 0, which is
  // when the impediment is over.
  ThrowIfError(slot);
  if (g_impediment.exchange(0) != 0) {
    // An impediment seen at 10000 ms and gone at 12500 ms is logged as 2.50 seconds.
    const double seconds =
        static_cast<double>(platform_.nowMs() - g_impedimentSince.load()) / 1000.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    ZORV_LOG(GetAgentManagerLog(), zorv::log::kWarning)
        << "Agent update impedimente resolved in " << text << " seconds";
  }
}

// Waits one step at most, so a quit request is noticed even when the agent says nothing. Callers
// here take `signalled` and test for quit in their own loop condition.
bool AgentManager::Step(WorkerController& controller, AgentResultSlot& slot, bool* signalled) {
  *signalled = slot.Wait(kAgentWaitStepMs);
  return !controller.IsQuitRequested();
}

void AgentManager::CheckSilence(uint64_t since, uint64_t timeoutMs, const char* what) {
  // A silence of exactly timeoutMs still passes. The subtraction is unsigned, so the clock must
  // not run backwards; the default one is monotonic.
  if (platform_.nowMs() - since <= timeoutMs) return;
  ZORV_LOG(GetAgentManagerLog(), zorv::log::kError)
      << "The agent gave no sign of " << what << " for " << timeoutMs / 1000 << " seconds";
  throw AgentException(Agent::kErrorAgentUnreachable);
}

// Waits until the slot is complete or the user quits, and returns true for a quit so that the
// caller can cancel. Errors and too long a silence leave as an AgentException.
bool AgentManager::TrackProgress(WorkerController& controller, ProgressZone zone,
                                 AgentResultSlot& slot, const std::atomic<double>& progress) {
  ZORV_LOG(GetAgentManagerLog(), zorv::log::kDebug)
      << "Tracking agent progress for zone: " << static_cast<int>(zone);
  uint64_t lastSign = platform_.nowMs();
  while (!controller.IsQuitRequested() && !slot.Complete()) {
    if (slot.Wait(kAgentWaitStepMs)) {
      lastSign = platform_.nowMs();
      // Comes before SetProgress, so a fatal error throws without moving the bar once more.
      HandleImpediment(slot);
      controller.SetProgress(static_cast<float>(progress.load()), zone);
    } else if (!IsImpediment(slot.Code())) {
      // An impediment is the agent waiting on purpose, not silence.
      CheckSilence(lastSign, kAgentSilenceTimeoutMs, "progress");
    }
  }
  // Asked again after the loop, so a quit that coincides with completion also returns true.
  // CancelOnQuit then finds the slot complete and does not wait.
  return controller.IsQuitRequested();
}

// Operations ------------------------------------------------------------

void AgentManager::StartAgent(int32_t transport, const std::string& sessionHash) {
  // Keeps two starts from both building a manager. A later call reuses the existing one and only
  // starts it again.
  std::lock_guard<std::mutex> hold(lock_);
  ZORV_LOG(GetAgentManagerLog(), zorv::log::kDebug) << "Starting agent";
  if (!manager_) {
    // The process path is preferred, with the module path standing in when it is empty.
    std::string path = locator_->GetProcessPath();
    if (path.empty()) path = locator_->GetModulePath();
    Agent::Scoped<Agent::AgentServer> server(
        new Agent::AgentServer(path, locator_->GetLocale(), "default", transport, sessionHash));
    server->launcher().publisher = settings_.agentPublisher;
    if (platform_.registerSecret)
      server->launcher().platform.registerSecret = platform_.registerSecret;
    manager_ = platform_.makeManager(server, this);
  }
  manager_->Start();
  agentSlot_.Reset();
  agentSession_ = manager_->GetAgentSession();
  std::lock_guard<std::mutex> holdId(userIdLock_);
  agentUserId_ = manager_->GetAgentUserId();
}

void AgentManager::UpdateAgent(WorkerController& controller) {
  agentProgress_.store(0);
  agentSlot_.Reset();
  manager_->UpdateAgent();
  // A quit only ends the wait here: no cancel is sent for the agent's own update, and the opt-in
  // below is still set. An error throws past it.
  TrackProgress(controller, ZONE_UPDATEAGENT, agentSlot_, agentProgress_);
  manager_->SetBetaOptIn(true);
}

bool AgentManager::IsClientInstalled(WorkerController& controller) {
  // Answers from the game's record once that is loaded and no registration is under way. A quit
  // ends the wait early, and the answer is then whatever the record says at that moment.
  Agent::Scoped<Agent::GameResource> game = manager_->GetOrCreateGame(gameUid_);
  if (!game) return false;
  uint64_t lastSign = platform_.nowMs();
  while (!controller.IsQuitRequested()) {
    // A registration that still runs decides whether the game is installed.
    const int registering = OperationState(game, Agent::kOpRegister);
    if (Details(game).loaded && (registering == -1 || registering == Agent::kOperationDone)) break;
    bool signalled = false;
    Step(controller, gameSlot_, &signalled);
    if (signalled) {
      lastSign = platform_.nowMs();
      ThrowIfError(gameSlot_);
    } else {
      // Without an answer there is no telling whether the game is installed, so this throws,
      // whereas IsClientUpToDate falls back to false.
      CheckSilence(lastSign, kAgentAnswerTimeoutMs, "the game's record");
    }
  }
  return Details(game).installed;
}

bool AgentManager::IsClientUpToDate(WorkerController& controller) {
  Agent::Scoped<Agent::GameResource> game = manager_->GetOrCreateGame(gameUid_);
  if (!game) return false;
  Agent::ServerFields details = Details(game);
  // A record that already names a current version is used as it is, without another check.
  if (!details.loaded || details.currentVersion == 0) {
    manager_->CheckVersion(gameUid_);
    // The version operation may still stand at done from an earlier check
    // until the queued refresh reaches it: done counts once it was seen
    // running, or once the record names a current version.
    bool sawRunning = false;
    uint64_t lastSign = platform_.nowMs();
    while (!controller.IsQuitRequested()) {
      const int state = OperationState(game, Agent::kOpVersion);
      // Any state but done counts, including -1 for an operation that does not exist yet.
      if (state != Agent::kOperationDone) sawRunning = true;
      details = Details(game);
      if ((sawRunning && state == Agent::kOperationDone) ||
          (details.loaded && details.currentVersion != 0))
        break;
      bool signalled = false;
      Step(controller, gameSlot_, &signalled);
      if (signalled) {
        lastSign = platform_.nowMs();
        // Throws on impediments too, as this wait does not go through HandleImpediment.
        ThrowIfError(gameSlot_);
      } else if (platform_.nowMs() - lastSign > kAgentAnswerTimeoutMs) {
        ZORV_LOG(GetAgentManagerLog(), zorv::log::kWarning)
            << "The agent's version check did not end; the game counts as out of date";
        return false;
      }
    }
    details = Details(game);
  }
  // The build is the number after the last dot: a local version of 1.2.3.4567 is up to date when
  // currentVersion is 4567. Text without a dot, or with no number after the last one, never counts
  // as up to date.
  const size_t dot = details.localVersion.rfind('.');
  if (dot == std::string::npos) return false;
  const long build = std::strtol(details.localVersion.c_str() + dot + 1, nullptr, 10);
  return build != 0 && build == details.currentVersion;
}

void AgentManager::StartUpdate(WorkerController&) {
  // Must precede the request. A complete flag left from an earlier install would end TrackProgress
  // at once.
  gameSlot_.Reset();
  gameProgress_.store(0);
  ZORV_LOG(GetAgentManagerLog(), zorv::log::kDebug) << "Performing client update";
}

void AgentManager::UpdateClient(WorkerController& controller) {
  StartUpdate(controller);
  manager_->UpdateGame(gameUid_, true);
  // installMode_ was left by InstallClient: 1 for an install with a tome path, 2 for one without.
  // With neither value the progress goes to the plain update zone.
  const ProgressZone zone = installMode_ == 1   ? ZONE_UPDATECLIENT_DISC
                            : installMode_ == 2 ? ZONE_UPDATECLIENT_WEB
                                                : ZONE_UPDATECLIENT;
  if (TrackProgress(controller, zone, gameSlot_, gameProgress_)) CancelOnQuit(false);
}

bool AgentManager::RepairClient(WorkerController& controller) {
  StartUpdate(controller);
  manager_->RepairGame(gameUid_, true);
  const bool quit = TrackProgress(controller, ZONE_UPDATECLIENT, gameSlot_, gameProgress_);
  if (quit) CancelOnQuit(true);
  // Tells the caller that the repair was cut short, so that it is not taken for a finished one.
  return quit;
}

void AgentManager::CancelOnQuit(bool repair) {
  ZORV_LOG(GetAgentManagerLog(), zorv::log::kInfo)
      << "The user quit: cancelling the game's " << (repair ? "repair" : "install or update");
  if (repair)
    manager_->CancelRepair(gameUid_);
  else
    manager_->CancelUpdate(gameUid_);
  // The cancel is sent by the policy thread, which ends with the adapter;
  // give it a bounded moment to reach the agent.
  const uint64_t start = platform_.nowMs();
  // Stops early once the operation reports that it stopped, completed or failed. The time is
  // checked between steps, so the wait can run over by up to one step.
  while (!gameSlot_.Stopped() && !gameSlot_.Complete() && gameSlot_.Code() == 0 &&
         platform_.nowMs() - start < kCancelWaitMs) {
    gameSlot_.Wait(kAgentWaitStepMs);
  }
}

void AgentManager::RegisterExistingInstall(WorkerController& controller,
                                           const std::string& folder) {
  // Nothing is thrown for an error or a timeout: both just end the wait, and the method returns as
  // it does after success.
  gameSlot_.Reset();
  json::Object object;
  object.Insert(json::Object::Member("install_dir", json::String(folder)));
  object.Insert(
      json::Object::Member("instuctions_patch_url", json::String(locator_->GetPatchUrl(gameUid_))));
  object.Insert(json::Object::Member("instruction_product", json::String("VLDP")));
  object.Insert(json::Object::Member("primary_locale_hint", json::String(locator_->GetLocale())));
  std::string text;
  json::Writer::Write(object, text);
  manager_->RegisterExistingInstall(gameUid_, text);
  uint64_t lastSign = platform_.nowMs();
  while (!controller.IsQuitRequested() && !gameSlot_.Done()) {
    bool signalled = false;
    Step(controller, gameSlot_, &signalled);
    if (signalled) {
      // Any code ends the wait, impediments included.
      if (gameSlot_.Code() != 0) break;
      lastSign = platform_.nowMs();
    } else if (platform_.nowMs() - lastSign > kAgentAnswerTimeoutMs) {
      ZORV_LOG(GetAgentManagerLog(), zorv::log::kWarning)
          << "The agent did not end the registration of " << folder;
      break;
    }
  }
}

void AgentManager::RegisterInstall(WorkerController& controller) {
  gameSlot_.Reset();
  manager_->RegisterInstall(gameUid_, locator_->GetPatchUrl("patch"), locator_->GetLocale(), "", "",
                            gameUid_);
  uint64_t lastSign = platform_.nowMs();
  while (!controller.IsQuitRequested() && !gameSlot_.Done()) {
    bool signalled = false;
    Step(controller, gameSlot_, &signalled);
    if (signalled) {
      lastSign = platform_.nowMs();
      // Raises the controller's waiting flag but does not end the wait. The registration may still
      // finish, and each signal restarts the timeout.
      if (gameSlot_.Status() == kRegisterWaiting) controller.SetWaitingForAgent(true);
      if (gameSlot_.Code() != 0) break;
    } else if (platform_.nowMs() - lastSign > kAgentAnswerTimeoutMs) {
      ZORV_LOG(GetAgentManagerLog(), zorv::log::kWarning)
          << "The agent did not end the registration";
      break;
    }
  }
  // Quit, error, timeout and success all come through here, so the flag does not stay raised after
  // the wait.
  controller.SetWaitingForAgent(false);
}

void AgentManager::InstallClient(WorkerController& controller, const std::string& patchUrl,
                                 const std::string& locale, const std::string& region,
                                 bool useDefaultFolder, const std::string& tomePath) {
  gameSlot_.Reset();
  gameProgress_.store(0);
  // One install per adapter: the context lives until the destructor, because manager_ and the GUI
  // setters hold plain pointers to it and replacing it would leave them dangling.
  if (installContext_) throw AgentException(kInstallContextExists);
  installContext_.reset(new SimpleInstallContext(controller, gameUid_, patchUrl, gameUid_, locale,
                                                 region, tomePath, *manager_, platform_.nowMs));
  SimpleInstallContext* context = installContext_.get();
  // Published only once the context is built. From here on the GUI thread's setters reach it.
  installContextSeen_.store(context, std::memory_order_release);
  manager_->SetInstallContext(context);
  context->AddLanguage(locale);
  // With the default folder the answers are given right here instead of by the GUI thread.
  // FinalizeInstallForm looks up the published pointer, so this has to follow the store above.
  if (useDefaultFolder) {
    context->SetGameDir(CombinePath(locator_->GetDataFolder(), kServiceName));
    context->SetShortcut(true);
    FinalizeInstallForm();
  }
  context->WaitForAnswers(gameSlot_);
  ProgressZone zone;
  // A tome path marks a disc install. The mode is remembered so that a later UpdateClient reports
  // in the matching zone.
  if (!tomePath.empty()) {
    installMode_ = 1;
    zone = ZONE_INSTALLCLIENT_DISC;
  } else {
    installMode_ = 2;
    zone = ZONE_INSTALLCLIENT_WEB;
  }
  if (TrackProgress(controller, zone, gameSlot_, gameProgress_)) CancelOnQuit(false);
}

// GUI thread ------------------------------------------------------------

bool AgentManager::HasInstallContext() const {
  // True from the moment InstallClient publishes the context until the adapter is destroyed, so it
  // still holds for a launch after the install has ended.
  return installContextSeen_.load(std::memory_order_acquire) != nullptr;
}

void AgentManager::SetShortcut(bool all) {
  // Without a published context the call is dropped silently, as in the two setters below, so a
  // GUI value sent too early has to be sent again.
  if (SimpleInstallContext* context = InstallContext()) context->SetShortcut(all);
}

void AgentManager::SetGameDir(const std::string& folder) {
  if (SimpleInstallContext* context = InstallContext()) context->SetGameDir(folder);
}

void AgentManager::FinalizeInstallForm() {
  if (SimpleInstallContext* context = InstallContext()) context->Finalize();
}

// Launch ----------------------------------------------------------------

void AgentManager::LaunchClient(bool install, const std::string& launchBinaryType) {
  if (install)
    LaunchForInstall(launchBinaryType);
  else
    LaunchForPlay(launchBinaryType);
}

namespace {

// Gathers what play and install launches have in common. LaunchForInstall adds its media and
// region facts on top before the arguments are built.
AppLaunchFacts CommonFacts(const std::string& gameUid, bool halvaneTool, bool hasContext,
                           Locator& locator, const InstallerCommandLine& commandLine) {
  AppLaunchFacts facts;
  facts.gameUid = gameUid;
  facts.halvaneTool = halvaneTool;
  facts.gamepathOption = commandLine.Options().gamepath;
  facts.startFolder = locator.GetStartFolder();
  facts.hasInstallContext = hasContext;
  facts.locale = locator.GetLocale();
  facts.detectedRegion = locator.GetDetectedRegion();
  facts.setupUnparsed = commandLine.Unparsed();
  return facts;
}

}  // namespace

void AgentManager::LaunchForPlay(const std::string& binaryType) {
  const AppLaunchFacts facts =
      CommonFacts(gameUid_, settings_.isHalvaneTool, HasInstallContext(), *locator_, commandLine_);
  LaunchApplication(BuildPlayArguments(facts), binaryType);
}

void AgentManager::LaunchForInstall(const std::string& binaryType) {
  AppLaunchFacts facts =
      CommonFacts(gameUid_, settings_.isHalvaneTool, HasInstallContext(), *locator_, commandLine_);
  // For the Halvane tool the media facts keep their defaults, and no media detection is run.
  if (!settings_.isHalvaneTool) {
    locator_->DetectMedia();
    facts.fromMedium = !locator_->IsPlainRun();
    if (facts.fromMedium) {
      facts.discFound = locator_->IsDiscPresent();
      facts.mediaFolder = locator_->GetMediaFolder();
      // The tome path is looked up only when the run is from a medium but no disc is present.
      if (!facts.discFound) facts.tomePath = locator_->GetTomePath();
      facts.majorInstallVersion = locator_->GetMajorInstallVersion();
    }
    facts.tomeKind = locator_->GetTomeKind();
  }
  // Without a query hook the region and country come from a default GeoIpResult, and the launch
  // still goes ahead.
  const GeoIpResult geo = platform_.queryGeoIp ? platform_.queryGeoIp() : GeoIpResult();
  facts.geoRegion = geo.region;
  facts.geoCountry = geo.country;
  facts.externalMetadata = locator_->GetExternalMetadata();
  LaunchApplication(BuildInstallArguments(facts), binaryType);
}

// Returns only when the agent reports the game as running. Every other end throws a
// BootstrapperException, with kLaunchBusy for a conflict and kLaunchFailed for the rest.
void AgentManager::LaunchApplication(const std::vector<std::string>& arguments,
                                     const std::string& binaryType) {
  std::ostringstream list;
  FormatArgumentList(list, arguments);
  ZORV_LOG(GetAgentManagerLog(), zorv::log::kInfo) << "Launching Halvane: arguments=" << list.str();
  // A done flag left by a registration would otherwise pass for a successful launch.
  gameSlot_.Reset();
  manager_->LaunchGame(gameUid_, binaryType, arguments);
  uint64_t lastSign = platform_.nowMs();
  // Any code ends the wait, impediments included. controller_ may be null, in which case there is
  // no quit to look for.
  while (!gameSlot_.Done() && gameSlot_.Code() == 0 &&
         !(controller_ && controller_->IsQuitRequested())) {
    if (gameSlot_.Wait(kAgentWaitStepMs))
      lastSign = platform_.nowMs();
    else if (platform_.nowMs() - lastSign > kAgentAnswerTimeoutMs)
      break;
  }
  const int32_t code = gameSlot_.Code();
  // Has to come before the range test below, because 2410 also lies between 2100 and 3003 and
  // would be thrown as kLaunchFailed.
  if (code == kLaunchConflict) {
    ZORV_LOG(GetAgentManagerLog(), zorv::log::kError)
        << "Failed to launch Gamvora due to conflict: " << code;
    throw BootstrapperException(kLaunchBusy);
  }
  if (code == 1 || code == 2 || (code >= 2100 && code <= 3003)) {
    ZORV_LOG(GetAgentManagerLog(), zorv::log::kError)
        << "Failed to launch Gamvora via agent: " << code;
    throw BootstrapperException(kLaunchFailed);
  }
  // Checked after the codes, so a conflict or failure code wins even if the slot is also done.
  if (gameSlot_.Done()) {
    ZORV_LOG(GetAgentManagerLog(), zorv::log::kInfo) << "Gamvora launched successfully.";
    return;
  }
  // Left for a quit, a timeout, or a code outside the ranges above, such as 801, when the game was
  // not seen running.
  ZORV_LOG(GetAgentManagerLog(), zorv::log::kInfo)
      << "Failed to launch Gamvora due to ongoing operations (or unknown).";
  throw BootstrapperException(kLaunchFailed);
}

}  // namespace Bootstrapper
