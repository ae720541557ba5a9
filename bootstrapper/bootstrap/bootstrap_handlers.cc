// The handlers of the bootstrap states: each does its work, sets the next
// state (or asks for a restart) and returns, or throws for the exception
// policy.
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "bootstrapper/bootstrap/bootstrap.h"
#include "bootstrapper/platform/bootstrap_platform.h"
#include "bootstrapper/base/combine_path.h"
#include "bootstrapper/base/main_log.h"
#include "bootstrapper/security/permission_repair.h"
#include "core/string/path.h"

namespace Bootstrapper {

namespace {

const zorv::log::Source& Log() { return GetMainLog(); }

// Works on its own copy: "C:\Temp\a.exe" becomes "C:/Temp/a.exe". RunAsTemporary needs this form
// to compare the target with the module path.
std::string ForwardSlashes(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

}  // namespace

// Decides whether this process may go on, must leave or has to restart elevated. A respawned
// process or a launcher elevates only for a path with a permission problem; a first setup process
// also does so when the platform reports that elevation is needed.
void Bootstrap::CheckEnvironment() {
  const BootstrapPlatform& platform = GetBootstrapPlatform();
  const InstallerOptions& options = Options();
  // The search for other instances is left to the first setup process. A respawned or elevated one
  // may still have its starter running beside it, since Respawn does not wait, and would take that
  // for a rival.
  if (!locator_->IsRespawned() && IsSetupMode() && !options.elevated && !settings_.superstrapper) {
    // The process walk yields bare image names, so the file name is what
    // is compared, not the full path.
    const char* imageName = Korvath::Path::GetFileName(locator_->GetRawModulePath().c_str());
    int count = 0;
    if (!platform.countOtherInstances(imageName, &count)) {
      ZORV_LOG(Log(), zorv::log::kError)
          << "Failed to check if another instance of bootstrapper is running. Shutting down...";
      SetNextState(STATE_EXITING);
      return;
    }
    if (count > 0) {
      ZORV_LOG(Log(), zorv::log::kWarning)
          << "Another instance of bootstrapper is running. Shutting down...";
      // With a local data folder the process leaves without a message; otherwise the user is shown
      // error 11.
      if (!locator_->IsLocalDataFolder()) throw BootstrapperException(11);
      SetNextState(STATE_EXITING);
      return;
    }
  }

  bool problem = false;
  for (const PermissionPath& entry : locator_->GetPermissionPaths()) {
    ZORV_LOG(Log(), zorv::log::kDebug)
        << "Checking permissions on path: " << entry.path << " depth=" << entry.depth;
    if (IsPathPermissionProblem(entry.path, entry.depth, options.elevated)) {
      // One bad path is enough, as the restart is the same whichever path it was.
      problem = true;
      break;
    }
  }

  if (locator_->IsRespawned() || !IsSetupMode()) {
    if (problem)
      TriggerRestart(RESTART_ELEVATE);
    else
      SetNextState(STATE_RUN_AS_TEMPORARY);
    return;
  }
  if (platform.isElevationNeeded()) {
    TriggerRestart(RESTART_ELEVATE);
    return;
  }
  ZORV_LOG(Log(), zorv::log::kDebug)
      << "Elevation is unnecessary. The current user is an administrator.";
  if (problem)
    TriggerRestart(RESTART_ELEVATE);
  else
    SetNextState(STATE_RUN_AS_TEMPORARY);
}

// Runs twice over a normal start: the first process copies itself and asks for a restart, and the
// one started from the copy finds itself at the target path and moves on to the agent. The
// comparison ignores letter case, as Windows paths do.
void Bootstrap::RunAsTemporary() {
  const std::string target = ForwardSlashes(locator_->GetTempCopyPath());
  if (boost::algorithm::iequals(locator_->GetModulePath(), target)) {
    SetNextState(STATE_EXTRACT_AGENT);
    return;
  }
  const BootstrapPlatform& platform = GetBootstrapPlatform();
  const char* source = locator_->GetModulePath().c_str();
  // A holder from an earlier pass is given back before the pointer is overwritten, otherwise it
  // would be lost.
  platform.releaseCopy(tempCopyHolder_);
  tempCopyHolder_ = nullptr;
  // The copy lies in a folder other users may write to and may be started
  // elevated: it is held unchanged, and checked, until it has been started.
  if (platform.copyFile(source, target.c_str()))
    tempCopyHolder_ = platform.holdCopy(target.c_str(), source);
  // Null covers both cases, a failed copy and a copy that could not be held.
  if (!tempCopyHolder_) {
    // Without the copy there is no way forward; say so instead of waiting.
    ZORV_LOG(Log(), zorv::log::kError)
        << "Failed to copy the bootstrapper to its temporary location: path=" << target;
    throw BootstrapperException(91);
  }
  TriggerRestart(RESTART_RUN_SETUP);
}

// Sees to it that an agent is present, downloading one if needed. A failed installation does not
// stop the machine here: agentReady stays false, and that is what later lets RetryAgentExtraction
// come back for a second, verified attempt.
void Bootstrap::ExtractAgent() {
  const BootstrapPlatform& platform = GetBootstrapPlatform();
  int32_t version[4] = {-1, -1, -1, -1};
  bool download = true;
  // The four version numbers are not used; what counts is that they could be read. An installed
  // version of 0 is treated as missing even if the file is there.
  if (platform.getFileVersion(locator_->GetAgentExecutablePath().c_str(), version) &&
      locator_->GetInstalledAgentVersion(-1) != 0) {
    // Asked in setup mode only. A launcher accepts the agent it finds and leaves its update to a
    // later state.
    if (IsSetupMode() && relaunchRecord_->IsAgentUpdateNeeded()) {
      ZORV_LOG(Log(), zorv::log::kInfo)
          << "The installed agent is older than the one remotely available. Will download Agent.";
    } else {
      flags_.agentReady = true;
      download = false;
    }
  } else {
    ZORV_LOG(Log(), zorv::log::kInfo) << "Agent is missing. Will download Agent.";
  }
  if (download) {
    ZORV_LOG(Log(), zorv::log::kDebug) << "Checking patch service for agent updates.";
    relaunchRecord_->CheckForAgentUpdate(Options().mfilurl, Options().latestversion);
    // verifyAgent is false on the first attempt and true once RetryAgentExtraction has sent the
    // machine back.
    flags_.agentReady = relaunchRecord_->InstallAgent(flags_.verifyAgent);
    flags_.agentUpdateWanted = true;
  }
  // A debugger entry in the Image File Execution Options makes Windows start another program in
  // place of the agent, so it is removed before the agent is started. If that fails, a restart is
  // worthwhile only when elevation is needed and was not yet tried; otherwise the run goes on.
  if (!platform.removeAgentDebuggerOverride() && platform.isElevationNeeded() &&
      !Options().elevated) {
    ZORV_LOG(Log(), zorv::log::kInfo)
        << "Elevation required: Restarting to fix Image File Execution options.";
    TriggerRestart(RESTART_ELEVATE);
    return;
  }
  SetNextState(STATE_START_AGENT);
}

void Bootstrap::CheckAgent() {
  // Written first as the normal way on. The STATE_EXITING below replaces it before the main loop
  // looks, so the update does not run for a foreign agent.
  SetNextState(STATE_UPDATE_AGENT);
  const std::string agentUser = agentManager_->GetAgentUserId();
  // An empty id means the agent's user is unknown, and the run goes on. The error is raised unless
  // the data folder is local, where the process leaves without a message.
  if (!agentUser.empty() && agentUser != GetBootstrapPlatform().getCurrentUserSid()) {
    ZORV_LOG(Log(), zorv::log::kWarning) << "Agent is running as another user. We can't safely "
                                            "perform work with agent. Shutting down...";
    SetNextState(STATE_EXITING);
    if (!locator_->IsLocalDataFolder()) throw BootstrapperException(10);
  }
}

// Chooses among launch, update, search and installation. With no client known, the machine goes to
// the unregistered check, comes back here, and installs only if there is still none;
// unregisteredChecked keeps that detour from repeating.
void Bootstrap::CheckClient() {
  if (agentManager_->IsClientInstalled(*controller_)) {
    if (agentManager_->IsClientUpToDate(*controller_)) {
      WorkerController* controller = controller_;
      // The closures capture the controller and not this object, because the controller outlives
      // it. The progress is posted from inside the first closure, so it is queued after the screen
      // has been requested.
      controller_->PostClosure([controller] {
        controller->RequestState(UISTATE_RUNNING_INSTALL_PROGRESS);
        controller->PostClosure(
            [controller] { controller->SetProgress(1.0f, ZONE_CLIENT_COMPLETE); });
      });
      SetNextState(STATE_LAUNCH_CLIENT);
      return;
    }
    SetNextState(STATE_UPDATE_CLIENT);
    // Tells UpdateClient that the work was found by this check and may need the user's consent. An
    // update reached after a failed launch with the flag unset starts without asking.
    flags_.clientWorkPending = true;
    return;
  }
  if (!flags_.unregisteredChecked) {
    SetNextState(STATE_CHECK_UNREGISTERED_CLIENT);
    return;
  }
  SetNextState(STATE_INSTALL_CLIENT);
  flags_.clientWorkPending = true;
}

// Waits for the user first if needed, then updates at most once per run. updateAccepted_ is not
// taken back, so a second pass does not wait again.
void Bootstrap::UpdateClient() {
  WriteLegacyRegistryValues();
  WorkerController* controller = controller_;
  if (flags_.clientWorkPending && !eulaAccepted_.load(std::memory_order_acquire)) {
    controller_->PostClosure([controller] { controller->PrepareUpdateScreen(); });
    ZORV_LOG(Log(), zorv::log::kDebug) << "Waiting for user to finish update configuration.";
    // A quit on the update screen must not start the update.
    if (!WaitUntil([this] { return updateAccepted_.load(std::memory_order_acquire); })) return;
  }
  controller_->PostClosure(
      [controller] { controller->RequestState(UISTATE_RUNNING_INSTALL_PROGRESS); });
  if (flags_.clientUpdateDone) {
    ZORV_LOG(Log(), zorv::log::kDebug) << "Already updated client. Skipping update";
  } else {
    // Raised before the call, so HandleLaunchFailure and later passes see the update as used up,
    // whatever its outcome.
    flags_.clientUpdateDone = true;
    agentManager_->UpdateClient(*controller_);
  }
  controller_->SetProgress(0.0f, ZONE_CLIENT_COMPLETE);
  SetNextState(STATE_LAUNCH_CLIENT);
}

// Looks for a client that exists on disk but is not registered. Setup mode registers a new
// install; a launcher first looks for a folder to adopt. If the registration throws,
// unregisteredChecked stays false and the exception policy can repeat the check.
void Bootstrap::CheckUnregisteredClient() {
  if (IsSetupMode()) {
    agentManager_->RegisterInstall(*controller_);
  } else {
    std::string folder;
    if (locator_->IsLocalDataFolder()) {
      // A folder given on the command line takes precedence over the one below the data folder.
      if (!Options().clientdir.empty()) {
        agentManager_->RegisterExistingInstall(*controller_, Options().clientdir);
        flags_.unregisteredChecked = true;
        SetNextState(STATE_CHECK_CLIENT);
        return;
      }
      folder = CombinePath(locator_->GetDataFolder(), kServiceName);
    } else if (settings_.isHalvaneTool) {
      folder = !locator_->GetProcessFolder().empty() ? locator_->GetProcessFolder()
                                                     : locator_->GetModuleFolder();
    }
    // An empty folder means there was nothing to adopt, so the launcher registers a new install
    // just as setup does.
    if (!folder.empty())
      agentManager_->RegisterExistingInstall(*controller_, folder);
    else
      agentManager_->RegisterInstall(*controller_);
  }
  flags_.unregisteredChecked = true;
  SetNextState(STATE_CHECK_CLIENT);
}

void Bootstrap::InstallClient() {
  const std::string locale = locator_->GetLocale();
  // Lower case is for the install call only: "EU" goes there as "eu", while the registry gets the
  // locator's own spelling.
  const std::string region = boost::algorithm::to_lower_copy(locator_->GetRegion());
  WriteLegacyRegistryValues();
  std::string tome;
  // The archive path is passed on only if the archive also holds the service folder; otherwise the
  // installation gets an empty one.
  if (locator_->SetupArchiveHasServiceFolder() && !locator_->GetSetupArchivePath().empty())
    tome = locator_->GetSetupArchivePath();
  agentManager_->InstallClient(*controller_, locator_->GetPatchUrl("patch"), locale, region,
                               locator_->IsLocalDataFolder(), tome);
  controller_->SetProgress(0.0f, ZONE_CLIENT_COMPLETE);
  SetNextState(STATE_LAUNCH_CLIENT);
}

// Holds the machine until the user asks for a repair or a launch. If both are asked for, the
// repair goes first, and the launch follows when the machine returns here.
void Bootstrap::LaunchClient() {
  if (Options().launch == 0) {
    SetNextState(STATE_EXITING);
    return;
  }
  // The result is not needed: after a quit with neither flag set, both branches are skipped and
  // the main loop sees the quit on its next pass.
  WaitUntil([this] {
    return updateRequested_.load(std::memory_order_acquire) ||
           launchRequested_.load(std::memory_order_acquire);
  });
  if (updateRequested_.load(std::memory_order_acquire)) {
    // Taken back before the repair; left set, it would start another repair on each return to this
    // state. launchRequested_ stays set, so a launch that failed is repeated after the recovery
    // without a new click.
    updateRequested_.store(false, std::memory_order_release);
    WorkerController* controller = controller_;
    controller_->PostClosure([controller] {
      controller->RequestState(UISTATE_RUNNING_INSTALL_PROGRESS);
      controller->PostClosure([controller] { controller->SetProgress(0.0f, ZONE_UPDATECLIENT); });
    });
    agentManager_->RepairClient(*controller_);
    SetNextState(STATE_UPDATE_CLIENT);
    return;
  }
  if (launchRequested_.load(std::memory_order_acquire)) {
    controller_->SetProgress(0.0f, ZONE_DONE);
    agentManager_->LaunchClient(IsSetupMode() && !settings_.superstrapper, launchBinaryType_);
    controller_->SetProgress(1.0f, ZONE_DONE);
    SetNextState(STATE_EXITING);
  }
}

// Kept per game when a uid is known: "abc" gives the key "Aldrune Launcher\abc", and an empty uid
// writes to "Aldrune Launcher" itself. Both callers write before the client work starts, so the
// agent's work can already find the values.
void Bootstrap::WriteLegacyRegistryValues() {
  const std::string& uid = locator_->GetGameUid();
  const std::string key =
      uid.empty() ? std::string("Aldrune Launcher") : "Aldrune Launcher\\" + uid;
  const BootstrapPlatform& platform = GetBootstrapPlatform();
  platform.writeMakerRegistryString(key.c_str(), "Locale", locator_->GetLocale().c_str());
  platform.writeMakerRegistryString(key.c_str(), "Region", locator_->GetRegion().c_str());
}

}  // namespace Bootstrapper
