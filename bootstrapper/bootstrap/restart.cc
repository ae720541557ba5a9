// Restarting the program: from its temporary copy, elevated, or from the file
// it was first started from, with the command line rebuilt for the new run.
#include <sstream>

#include "bootstrapper/bootstrap/bootstrap.h"
#include "bootstrapper/platform/bootstrap_platform.h"
#include "bootstrapper/base/main_log.h"

namespace Bootstrapper {

// Launches nothing: it stores the reason and selects the next state. PerformRestart reads the
// reason later to choose the program and its options.
void Bootstrap::TriggerRestart(RestartReason reason) {
  ZORV_LOG(GetMainLog(), zorv::log::kDebug)
      << "Restart triggered with reason: " << GetRestartReasonNameText(reason);
  restartReason_ = reason;
  SetNextState(STATE_TRIGGER_RESTART);
}

void Bootstrap::PerformRestart() {
  const BootstrapPlatform& platform = GetBootstrapPlatform();
  // Works on a copy, so options given to this run carry over unless they are replaced below, and
  // commandLine_ keeps what this run was given.
  InstallerCommandLine next(*commandLine_);
  InstallerOptions& options = next.Options();
  options.cmdver = 1;
  // The value was written directly into the options, so the option is also marked as given for the
  // rebuilt line to carry it.
  next.MarkGiven(next.cmdver);

  // Detection comes before the questions about the medium, which depend on its result.
  locator_->DetectMedia();
  if (!locator_->IsPlainRun()) {
    const std::string tome = locator_->GetTomePath();
    if (!tome.empty()) next.SetStringOption(next.tomepath, tome);
    if (!locator_->GetMediaFolder().empty())
      next.SetStringOption(next.mediadir, locator_->GetMediaFolder());
  }
  // Empty values are skipped here and below, so an option the user gave, such as --region=EU, is
  // not overwritten with nothing. The mode is set every time.
  if (!sessionHash_.empty()) next.SetStringOption(next.session, sessionHash_);
  if (!embeddedData_.empty()) next.SetStringOption(next.metadata, embeddedData_);
  next.SetStringOption(next.mode, IsSetupMode() ? "setup" : "launcher");
  if (!locator_->GetLocale().empty()) next.SetStringOption(next.locale, locator_->GetLocale());
  if (!locator_->GetDetectedRegion().empty())
    next.SetStringOption(next.region, locator_->GetDetectedRegion());

  // A process path from an earlier start wins over the running file, so the first file stays known
  // through a chain of restarts.
  const std::string& startedFrom =
      !locator_->GetProcessPath().empty() ? locator_->GetProcessPath() : locator_->GetModulePath();
  std::string program;
  bool elevate = false;
  switch (restartReason_) {
    case RESTART_RUN_SETUP:
      program = locator_->GetTempCopyPath();
      next.SetStringOption(next.processpath, startedFrom);
      break;
    case RESTART_RUN_ORIGINAL:
      program = startedFrom;
      if (!relaunchRecord_->GetManifestUrlOverride().empty())
        next.SetStringOption(next.mfilurl, relaunchRecord_->GetManifestUrlOverride());
      // Passed on even when it is 0, which gives --latestversion=0.
      options.latestversion = relaunchRecord_->GetLatestVersionOverride();
      next.MarkGiven(next.latestversion);
      break;
    case RESTART_ELEVATE:
      // Refused before any launch: 37 without secondary logon, otherwise 36 for isHalvaneTool and
      // 35 for the rest.
      if (commandLine_->Options().elevated || !platform.isElevationPossible()) {
        if (!platform.isSecondaryLogonAvailable()) throw BootstrapperException(37);
        throw BootstrapperException(settings_.isHalvaneTool ? 36 : 35);
      }
      next.SetBoolOption(next.elevated, true);
      controller_->MarkRestartPending();
      program = locator_->GetModulePath();
      elevate = true;
      break;
    default:
      break;
  }

  // A reason without a case leaves the program empty, so Respawn returns false and the restart
  // ends in error 91. The holder of the temporary copy is released only after the launch call has
  // returned, whether it succeeded or not.
  const bool started = Respawn(program, next, elevate);
  platform.releaseCopy(tempCopyHolder_);
  tempCopyHolder_ = nullptr;
  if (started) {
    SetNextState(STATE_EXITING);
    return;
  }
  if (elevate && !platform.isSecondaryLogonAvailable()) throw BootstrapperException(37);
  throw BootstrapperException(91);
}

bool Respawn(const std::string& program, const InstallerCommandLine& commandLine, bool elevate) {
  Korvath::Process::LaunchOptions options;
  commandLine.Rebuild(options.arguments);
  std::ostringstream list;
  FormatArgumentList(list, options.arguments);
  ZORV_LOG(GetMainLog(), zorv::log::kInfo)
      << "Respawning bootstrapper: path=" << program << " elevate=" << (elevate ? 1 : 0)
      << " arguments=" << list.str();
  options.workingDirectory = nullptr;
  options.elevationMode =
      elevate ? Korvath::Process::LAUNCH_ELEVATED : Korvath::Process::LAUNCH_NORMAL;
  // Checked after logging, so an attempt without a program still leaves its arguments in the log.
  if (program.empty()) return false;
  return GetBootstrapPlatform().launch(program.c_str(), options);
}

}  // namespace Bootstrapper
