/*
 * Carries a run from start-up to its end or to the error shown to the user. The constructor picks
 * the mode and writes the first state; Run then does the start-up work and enters a polling loop
 * that dispatches a handler for the state last written. Handlers steer the loop by writing the
 * next state, and failures they throw pass through HandleStateException, which either writes a
 * recovery state or throws again. What leaves the loop that way is caught in Run and posted to the
 * controller. The flags in flags_ remember which repairs were already tried, which keeps the
 * recoveries from going round forever.
 */
#include "bootstrapper/bootstrap/bootstrap.h"

#include <boost/algorithm/string/predicate.hpp>

#include <sstream>
#include <stdexcept>

#include "bootstrapper/platform/bootstrap_platform.h"
#include "bootstrapper/base/combine_path.h"
#include "bootstrapper/crash/crash_report_info.h"
#include "bootstrapper/errors/error_catalog.h"
#include "bootstrapper/errors/error_codes.h"
#include "bootstrapper/base/main_log.h"
#include "bootstrapper/security/permission_repair.h"
#include "core/file/file.h"
#include "core/hash/fnv.h"
#include "core/log/log_files.h"
#include "core/string/path.h"
#include "core/base/win32.h"
#include "core/thread/thread.h"
#include "ui/strings/string_table.h"

namespace Bootstrapper {

// The adapter the constructor falls back on when the dependencies bring no makeAgentManager of
// their own; MakeRelaunchRecord below does the same for makeRelaunchRecord.
std::unique_ptr<AgentAdapter> MakeProgramAgentAdapter(WorkerController* controller,
                                                      std::shared_ptr<Locator> locator,
                                                      const InstallerCommandLine& commandLine);
std::unique_ptr<AgentUpdateRecord> MakeRelaunchRecord(WorkerController* controller,
                                                      std::shared_ptr<Locator> locator,
                                                      const InstallerOptions& options);

namespace {

// Volumes with this many bytes free or fewer show every failure as error 12.
constexpr uint64_t kLowDiskSpace = 99999999;
// Counted over the whole run, not per state: nine failures may be recovered, the tenth ends the
// run.
constexpr int32_t kMaxExceptionCount = 10;
// How long the destructor waits for the worker thread to end.

uint64_t Pack(uint32_t writes, BootstrapState state) {
  // The state goes through uint32_t first, so a negative value cannot spread its sign into the
  // count: Pack(3, -1) would give 0x00000003FFFFFFFF, still count 3.
  return (static_cast<uint64_t>(writes) << 32) | static_cast<uint32_t>(state);
}

const zorv::log::Source& Log() { return GetMainLog(); }

// The delay travels in the pointer value itself, so no memory has to outlive StartUp: a crashdelay
// of 5 arrives as 5 and sleeps 5000 ms.
uint32_t DebugCrashThread(void* parameter) {
  const int32_t seconds = static_cast<int32_t>(reinterpret_cast<intptr_t>(parameter));
  GetBootstrapPlatform().sleep(static_cast<uint32_t>(seconds) * 1000u);
  // A test aid for crash reports: the crash handler takes it from here.
  RaiseException(0xE0000C5D, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  // Needed for the thread signature; the exception above is raised as noncontinuable.
  return 0;
}

}  // namespace

// The order of the steps matters. The locator comes first because the relaunch record, the agent
// adapter and DecideMode use it, and DecideMode must run before IsSetupMode is asked. A
// makeAgentManager factory receives this object half built: locator and relaunch record exist, but
// the analytics and the mode are not there yet.
Bootstrap::Bootstrap(WorkerController* controller, BootstrapDependencies dependencies)
    : controller_(controller),
      commandLine_(dependencies.commandLine ? dependencies.commandLine : &g_commandLine),
      settings_(dependencies.settings),
      readEmbeddedData_(std::move(dependencies.readEmbeddedData)),
      workerJoinMilliseconds_(dependencies.workerJoinMilliseconds),
      nextState_(Pack(0, STATE_INVALID_PROGRESS_STATE)) {
  locator_ = dependencies.makeLocator ? dependencies.makeLocator(Options(), settings_)
                                      : std::make_shared<Locator>(Options(), settings_);
  relaunchRecord_ = dependencies.makeRelaunchRecord
                        ? dependencies.makeRelaunchRecord(controller_, locator_)
                        : MakeRelaunchRecord(controller_, locator_, Options());
  agentManager_ = dependencies.makeAgentManager
                      ? dependencies.makeAgentManager(*this)
                      : MakeProgramAgentAdapter(controller_, locator_, *commandLine_);
  analytics_ = dependencies.makeAnalytics ? dependencies.makeAnalytics() : MakeSetupAnalytics();
  if (!readEmbeddedData_) readEmbeddedData_ = ReadProgramEmbeddedData;

  DecideMode();
  // A setup run updates the agent as a matter of course. A launcher starts without that wish;
  // ExtractAgent raises it after a download, HandleLaunchFailure after a failed launch.
  flags_.agentUpdateWanted = IsSetupMode();
  LoadErrorCatalogs();
  SetCrashReportInfo(locator_->GetAgentFolder(), kSetupBuildNumber);

  const std::string locale = locator_->GetDetectedLocale();
  if (!locale.empty()) {
    StringTable::Instance().SetLanguage(locale);
    SetLocale(locale);
  }
  // The language is asked for when none was detected, or when selectlang is set on a first start.
  // A respawned process, or one with a nonzero cmdver, does not ask again as long as it has a
  // locale. With a detected locale and selectlang set, a first start begins in
  // STATE_SELECT_LANGUAGE, its respawned successor in STATE_CHECK_ENVIRONMENT.
  const bool askLanguage =
      Options().selectlang && !locator_->IsRespawned() && Options().cmdver == 0;
  SetNextState(!locale.empty() && !askLanguage ? STATE_CHECK_ENVIRONMENT : STATE_SELECT_LANGUAGE);
}

// Takes the first source that has an answer: the mode option, then the file name of a respawned
// process, then the product settings. With the option, "Launcher" in any letter case means
// launcher and every other non-empty text means setup.
void Bootstrap::DecideMode() {
  const std::string& mode = Options().mode;
  if (!mode.empty()) {
    setupMode_ = !boost::algorithm::iequals(mode, "launcher");
  } else if (locator_->IsRespawned()) {
    // A respawned process is judged by name: "Gamvora-Setup.exe" gives setup mode, "Gamvora.exe"
    // launcher mode. The module's file name steps in when the locator knows no process file name.
    std::string name = locator_->GetProcessFileName();
    if (name.empty()) name = Korvath::Path::GetFileName(locator_->GetRawModulePath().c_str());
    setupMode_ = boost::algorithm::icontains(name, "setup");
  } else {
    setupMode_ = !settings_.isLauncher;
  }
}

// Nothing may be freed before the worker has ended, so the wait comes first. A worker that was
// never started has no record and needs no wait.
Bootstrap::~Bootstrap() {
  if (workerThread_) {
    if (!Korvath::Thread::WaitForThread(workerThread_, workerJoinMilliseconds_)) {
      // The worker still uses this object, its collaborators (the analytics
      // manager included) and the controller: the process ends before any of
      // them is freed. The user asked to leave, so the run ends as a quit would.
      ZORV_LOG(Log(), zorv::log::kError) << "Bootstrapper thread did not end. Shutting down.";
      GetBootstrapPlatform().endProcess(0);
      // Only a replaced endProcess returns; the collaborators are left to it.
      (void)agentManager_.release();
      (void)relaunchRecord_.release();
      // Heap copies that are deliberately not deleted keep the reference counts above zero, so the
      // locator and the analytics survive the destruction of the members. The two release() calls
      // do the same for the unique pointers.
      new std::shared_ptr<Locator>(locator_);
      new std::shared_ptr<BootstrapAnalytics>(analytics_);
      return;
    }
    Korvath::Thread::ReleaseThread(workerThread_);
    workerThread_ = nullptr;
  }
  GetBootstrapPlatform().releaseCopy(tempCopyHolder_);
  // Reset by hand so that the adapter goes while the locator and the analytics still exist, and
  // before the error catalogs are unloaded.
  agentManager_.reset();
  ZORV_LOG(Log(), zorv::log::kInfo) << "Bootstrapper work completed. Shutting down.";
  UnloadErrorCatalogs();
}

// The locator is touched only on a real change, since setting a locale discards what it has built.
// The catalogs are selected every time, because they may not have seen this locale even when the
// locator already has it.
void Bootstrap::SetLocale(const std::string& locale) {
  if (locator_->GetLocale() != locale) locator_->SetLocale(locale);
  SelectErrorCatalogsLocale(locale);
}

uint32_t Bootstrap::ThreadEntry(void* parameter) {
  static_cast<Bootstrap*>(parameter)->Run();
  return 0;
}

// Call it on a fully constructed object: the new thread may enter Run before CreateThread has
// returned here. On failure no record is stored, and the destructor then has nothing to wait for.
bool Bootstrap::StartWorkerThread() {
  Korvath::Thread::ThreadRecord* record = nullptr;
  if (!Korvath::Thread::CreateThread(ThreadEntry, this, &record, "Bootstrapper", 0)) return false;
  SetWorkerThread(record);
  return true;
}

// A record held before is released without waiting for its thread, so replace it only when that
// thread no longer uses this object.
void Bootstrap::SetWorkerThread(Korvath::Thread::ThreadRecord* record) {
  if (workerThread_) Korvath::Thread::ReleaseThread(workerThread_);
  workerThread_ = record;
}

// Raises the count and replaces the state in one atomic step, so writers on the GUI and worker
// threads cannot lose each other's count. A failed exchange reloads `old`, and the new value is
// computed again from it. Of several writes made between two looks of the main loop, the last
// state alone is run. The count may wrap, since the loop compares it for inequality only.
void Bootstrap::SetNextState(BootstrapState state) {
  uint64_t old = nextState_.load(std::memory_order_acquire);
  while (!nextState_.compare_exchange_weak(old, Pack(static_cast<uint32_t>(old >> 32) + 1, state),
                                           std::memory_order_acq_rel)) {
  }
}

BootstrapState Bootstrap::GetNextState() const {
  return static_cast<BootstrapState>(
      static_cast<int32_t>(nextState_.load(std::memory_order_acquire) & 0xFFFFFFFFu));
}

// The string has no lock of its own, and once the flag is up the worker may read it at any moment;
// it must not be changed after that.
void Bootstrap::SetLaunchRequested(const std::string& launchBinaryType) {
  launchBinaryType_ = launchBinaryType;
  launchRequested_.store(true, std::memory_order_release);
}

bool Bootstrap::IsQuitRequested() const { return controller_->IsQuitRequested(); }

// Built on the first call and then kept, so a later change in the locator does not move the log
// folder during a run.
const std::string& Bootstrap::GetLogDirectory() {
  if (logDirectory_.empty()) logDirectory_ = CombinePath(locator_->GetTempCopyFolder(), "Logs");
  return logDirectory_;
}

void Bootstrap::GetStateName(std::ostream& out, int32_t state) { out << GetStateNameText(state); }

void Bootstrap::GetRestartReasonName(std::ostream& out, int32_t reason) {
  out << GetRestartReasonNameText(reason);
}

// The last stop for failures on the worker thread. Errors the policy gave up on arrive with their
// own code; other standard exceptions, such as the one DispatchState throws for an unknown state,
// are wrapped as error 2000 with their text as the message. The controller hears that the worker
// has finished after any error was posted, so it can already know the reason.
void Bootstrap::Run() {
  workerRunning_.store(true, std::memory_order_release);
  ZORV_LOG(Log(), zorv::log::kDebug) << "Bootstrapper thread started";
  try {
    StartUp();
  } catch (const BootstrapperException& e) {
    PostExceptionToController(e);
  } catch (const std::exception& e) {
    const char* what = e.what();
    PostExceptionToController(BootstrapperException(2000, {{"message", what ? what : ""}}));
  }
  workerRunning_.store(false, std::memory_order_release);
  ZORV_LOG(Log(), zorv::log::kDebug) << "Bootstrapper thread completed";
  controller_->MarkWorkerFinished();
}

// Prepares everything the states rely on, then enters the main loop. Failures thrown before the
// loop bypass HandleStateException: they are neither retried nor converted. A restart asked for by
// the folder or logging steps does not interrupt the preparation; it is carried out once the loop
// runs.
void Bootstrap::StartUp() {
  const InstallerOptions& options = Options();
  if (options.crashdelay > 0) {
    ZORV_LOG(Log(), zorv::log::kWarning) << "A crash delay ws set via command line argument.";
    Korvath::Thread::ThreadRecord* record = nullptr;
    if (Korvath::Thread::CreateThread(
            DebugCrashThread, reinterpret_cast<void*>(static_cast<intptr_t>(options.crashdelay)),
            &record, "Debug Crash Thread", 0))
      Korvath::Thread::ReleaseThread(record);
  }

  // The buffer is larger than the limit, so an overlong path can still be read and measured: 259
  // characters pass, 260 raise error 90.
  char modulePath[781];
  if (!GetBootstrapPlatform().getModuleFileName(modulePath, sizeof modulePath) ||
      std::string(modulePath).size() >= 260)
    throw BootstrapperException(90);

  EnsureServiceDataFolder();
  SetUpLogging();

  ZORV_LOG(Log(), zorv::log::kInfo) << "Gamvora " << (IsSetupMode() ? "Setup" : "Launcher") << " "
                                    << locator_->GetVersion() << " started. ";
  ZORV_LOG(Log(), zorv::log::kInfo) << "Running from: " << locator_->GetModulePath();
  ZORV_LOG(Log(), zorv::log::kInfo)
      << "Configuration: locale=" << locator_->GetLocale() << " uid=" << locator_->GetGameUid()
      << " productCode=" << settings_.setupProductCode;

  // Both the game and its path must be given; one of them alone is refused as well.
  if (settings_.superstrapper && (options.game.empty() || options.gamepath.empty())) {
    ZORV_LOG(Log(), zorv::log::kError) << "Superstrapper launched without the proper arguments!";
    throw NativeException(16, {}, true);
  }
  if (GetBootstrapPlatform().isUserAdmin()) {
    ZORV_LOG(Log(), zorv::log::kInfo) << "Running as admin";
  }

  EmbeddedDataBlock block;
  // A reader that reports failure may have filled part of the block, so it is replaced by an empty
  // one.
  if (!readEmbeddedData_(&block)) block = EmbeddedDataBlock();
  // Metadata from the command line wins over the block in the binary. The block's session and
  // client id are used independently of this choice.
  if (!options.metadata.empty()) {
    embeddedData_ = options.metadata;
    ZORV_LOG(Log(), zorv::log::kInfo) << "Embedded data found on command line: " << embeddedData_;
  } else {
    embeddedData_ = block.base64;
    ZORV_LOG(Log(), zorv::log::kInfo) << "Embedded data found in binary: " << embeddedData_;
  }
  locator_->SetExternalMetadata(embeddedData_);

  // A session handed over on the command line continues that session, so it counts as found, not
  // generated, in the analytics call below.
  if (!options.session.empty()) {
    sessionHash_ = options.session;
    sessionGenerated_ = false;
    ZORV_LOG(Log(), zorv::log::kInfo) << "Session hash found: " << sessionHash_;
  } else {
    SetSessionHash(block.session);
  }

  analytics_->SetClientId(block.clientId);
  analytics_->StartSession(locator_->GetLocale(), sessionGenerated_, locator_->GetRegion(),
                           sessionHash_, locator_->IsLocalDataFolder(), settings_.setupProductCode);

  // Raised after the session has started and outside the main loop, so the requested code reaches
  // the user without the recovery attempts a state's failure would get.
  if (options.error > 0) {
    ZORV_LOG(Log(), zorv::log::kWarning)
        << "An error code is set via command line argument. Raising that error now";
    throw BootstrapperException(options.error);
  }
  if (options.agenterror > 0) {
    ZORV_LOG(Log(), zorv::log::kWarning)
        << "An agent error code is set via command line argument. Raising that error now";
    throw AgentException(options.agenterror);
  }
  RunMainLoop();
}

// The thread's error state is reset first, so that a full disk read from it afterwards belongs to
// this call and not to an older one. A failed creation still counts as success when the folder
// exists, for instance because another process made it meanwhile.
bool CreateDirectoryChecked(const std::string& path, bool raiseOnFullDisk) {
  Korvath::File::ResetThreadErrorState();
  if (Korvath::File::CreateDirectory(path.c_str(), true)) return true;
  if (!Korvath::File::IsDirectory(path.c_str()) && raiseOnFullDisk) {
    const Korvath::File::ThreadErrorState* state = Korvath::File::GetThreadErrorState();
    if (state && state->code == Korvath::File::FILE_ERROR_DISK_FULL)
      throw BootstrapperException(12);
    return false;
  }
  return true;
}

// A file that cannot be deleted leaves the path alone, as creating the folder would fail too. The
// result of the creation is ignored on purpose: without raiseOnFullDisk it is true even on
// failure, so the disk itself is asked at the end.
bool EnsureDirectory(const std::string& path) {
  const uint32_t type = Korvath::File::GetFileType(path.c_str());
  if (type == Korvath::File::FILE_TYPE_MISSING ||
      (type == Korvath::File::FILE_TYPE_FILE && Korvath::File::Delete(path.c_str())))
    CreateDirectoryChecked(path, false);
  return Korvath::File::IsDirectory(path.c_str());
}

// An existing folder is taken as it is, and a file in its place is error 14, not deleted as
// EnsureDirectory would do. When creation fails, one elevated restart is tried; the `elevated`
// option tells that this was already done, and the run then ends with error 15 instead of
// restarting again.
void Bootstrap::EnsureServiceDataFolder() {
  const std::string& folder = locator_->GetDataFolder();
  const uint32_t type = Korvath::File::GetFileType(folder.c_str());
  if (type == Korvath::File::FILE_TYPE_FILE)
    throw BootstrapperException(14, {{"filename", folder}});
  if (type != Korvath::File::FILE_TYPE_MISSING) return;
  if (CreateDirectoryChecked(folder, true)) return;
  const BootstrapPlatform& platform = GetBootstrapPlatform();
  if (platform.isElevationNeeded() && platform.isElevationPossible() && !Options().elevated) {
    analytics_->ReportError("Failed to create Gamvora directory", "");
    TriggerRestart(RESTART_ELEVATE);
    return;
  }
  throw BootstrapperException(15, {{"directory", folder}});
}

// Logging is set up even when a restart was just asked for, so the remaining steps of this process
// are still logged. Old files of both modes are cleaned, whichever mode is running.
void Bootstrap::SetUpLogging() {
  const std::string folder = GetLogDirectory();
  if (IsPathPermissionProblem(folder, 0, Options().elevated)) TriggerRestart(RESTART_ELEVATE);
  EnsureDirectory(folder);
  zorv::log::AddFileSink(folder, IsSetupMode() ? "gamvora-setup.log" : "gamvora-launcher.log");
  zorv::log::RemoveOldLogFiles(folder, {"gamvora-setup", "gamvora-launcher"});
}

std::string CreateSessionHash() {
  const std::string uuid = GetBootstrapPlatform().createUuidText();
  return std::to_string(
      static_cast<unsigned long long>(Korvath::Hash::Fnv1a64UpperCase(uuid.data(), uuid.size())));
}

// The embedded session counts in setup mode only; a launcher ignores it and generates its own.
// sessionGenerated_ stays false when the embedded one is taken, which lets the analytics tell a
// continued session from a new one.
void Bootstrap::SetSessionHash(const std::string& embeddedSession) {
  if (IsSetupMode()) sessionHash_ = embeddedSession;
  if (!sessionHash_.empty()) {
    ZORV_LOG(Log(), zorv::log::kInfo)
        << "Session hash extracted from process. hash=" << sessionHash_;
    return;
  }
  sessionHash_ = CreateSessionHash();
  sessionGenerated_ = true;
  ZORV_LOG(Log(), zorv::log::kInfo) << "Session hash generated. hash=" << sessionHash_;
}

// Ends in three ways: a quit, STATE_EXITING, or an exception the policy throws on. A quit is
// looked at between states, so a handler that waits has to watch for it itself, as WaitUntil does.
void Bootstrap::RunMainLoop() {
  ZORV_LOG(Log(), zorv::log::kDebug) << "Entering main loop.";
  for (;;) {
    if (IsQuitRequested()) return;
    // Count and state come from a single load and therefore belong together. The constructor's
    // write brings the count to 1 while seenWrites_ is 0, so the first state runs at once.
    const uint64_t packed = nextState_.load(std::memory_order_acquire);
    const uint32_t writes = static_cast<uint32_t>(packed >> 32);
    // A write counts even when it names the state already running, so a
    // recovery back into the same state runs it again.
    if (writes == seenWrites_) {
      GetBootstrapPlatform().sleep(1);
      continue;
    }
    seenWrites_ = writes;
    currentState_ = static_cast<BootstrapState>(static_cast<int32_t>(packed & 0xFFFFFFFFu));
    const char* name = GetStateNameText(currentState_);
    SetCurrentStateName(name);
    ZORV_LOG(Log(), zorv::log::kInfo) << "Bootstrapper State: " << name;
    if (currentState_ == STATE_EXITING) return;
    try {
      DispatchState(currentState_);
    } catch (const BootstrapperException& e) {
      // Throwing from here leaves the loop and ends in Run. Exceptions of other types are not
      // caught above and end the run without any recovery.
      HandleStateException(e);
    }
  }
}

// A handler that returns without writing a state leaves the loop idling until someone else writes
// one. STATE_SELECT_LANGUAGE relies on that: it asks for the language screen and the GUI moves the
// machine on.
void Bootstrap::DispatchState(BootstrapState state) {
  switch (state) {
    case STATE_CHECK_ENVIRONMENT:
      CheckEnvironment();
      break;
    case STATE_RUN_AS_TEMPORARY:
      RunAsTemporary();
      break;
    case STATE_EXTRACT_AGENT:
      ExtractAgent();
      break;
    case STATE_START_AGENT:
      agentManager_->StartAgent(Options().transport, sessionHash_);
      SetNextState(STATE_CHECK_AGENT);
      break;
    case STATE_CHECK_AGENT:
      CheckAgent();
      break;
    case STATE_UPDATE_AGENT:
      // The done flag is raised before the call, so an update that throws is not started a second
      // time when the machine comes by here again.
      if (flags_.agentUpdateWanted && !flags_.agentUpdateDone) {
        flags_.agentUpdateDone = true;
        agentManager_->UpdateAgent(*controller_);
      }
      SetNextState(STATE_CHECK_CLIENT);
      break;
    case STATE_CHECK_CLIENT:
      CheckClient();
      break;
    case STATE_UPDATE_CLIENT:
      UpdateClient();
      break;
    case STATE_LAUNCH_CLIENT:
      LaunchClient();
      break;
    case STATE_CHECK_UNREGISTERED_CLIENT:
      CheckUnregisteredClient();
      break;
    case STATE_INSTALL_CLIENT:
      InstallClient();
      break;
    case STATE_SELECT_LANGUAGE:
      controller_->RequestState(UISTATE_RUNNING_LANGUAGE_SELECTION);
      break;
    case STATE_TRIGGER_RESTART:
      PerformRestart();
      break;
    default:
      throw std::runtime_error(std::string("Invalid transition to state: ") +
                               GetStateNameText(state));
  }
}

// Maps agent codes to errors of the bootstrapper: 805 is thrown on unchanged, 2602 becomes error
// 13, 2250 becomes 74 and 1 becomes 92, which sends the machine back to the extraction. The two
// throws skip the rest of the policy, since they leave HandleStateException as well.
std::pair<BootstrapperException, bool> Bootstrap::ConvertException(
    const BootstrapperException& e) const {
  if (e.GetCode() == AgentException::kCode) {
    const int32_t agent = e.GetAgentCode();
    if (agent >= 800 && agent <= 810) throw e;
    if (agent == 2602) throw BootstrapperException(13, e.GetDetails());
    if (agent >= 2200 && agent <= 2299) return {BootstrapperException(74), true};
    if (agent == 1 || agent == 2) return {BootstrapperException(92), true};
  }
  if (e.GetCode() == 75 && !IsSetupMode()) return {BootstrapperException(77, e.GetDetails()), true};
  return {e, false};
}

// Goes back to the extraction only while no usable agent was found or installed. ExtractAgent sets
// agentReady when it succeeds, after which a further failure of this kind is final.
void Bootstrap::RetryAgentExtraction(const BootstrapperException& x) {
  if (flags_.agentReady) throw x;
  flags_.verifyAgent = true;
  SetNextState(STATE_EXTRACT_AGENT);
}

// A first failed update is tolerated, because the installed agent may still do the work.
void Bootstrap::HandleAgentUpdateFailure(const BootstrapperException& x) {
  if (flags_.agentUpdateFailed) {
    RetryAgentExtraction(x);
    return;
  }
  ZORV_LOG(Log(), zorv::log::kWarning) << "Failed to update agent. Continuing on.";
  flags_.agentUpdateFailed = true;
  SetNextState(STATE_CHECK_CLIENT);
}

// Tries one repair per failed launch, from the client to the agent. A launcher with an agent
// already installed updates the client after the first failure and the agent after the second; if
// that agent update succeeded, the third failure is thrown. In setup mode the agent update was
// wanted from the start, so that step is passed over.
void Bootstrap::HandleLaunchFailure(const BootstrapperException& x) {
  if (!GetBootstrapPlatform().isSecondaryLogonAvailable()) throw BootstrapperException(37);
  if (!flags_.clientUpdateDone) {
    SetNextState(STATE_UPDATE_CLIENT);
    return;
  }
  if (flags_.clientUpdateFailed) throw x;
  if (!flags_.agentUpdateWanted) {
    flags_.agentUpdateWanted = true;
    agentManager_->ResetAgentResult();
    SetNextState(STATE_UPDATE_AGENT);
    return;
  }
  if (flags_.agentUpdateFailed) {
    RetryAgentExtraction(x);
    return;
  }
  throw x;
}

void Bootstrap::HandleStateException(const BootstrapperException& e) {
  ZORV_LOG(Log(), zorv::log::kError)
      << "Handling exception in state " << GetStateNameText(currentState_) << ": " << e;
  // Comes before everything else: with little space left, the failure at hand is probably a
  // consequence, and retrying would not help.
  if (GetBootstrapPlatform().getFreeSpace(locator_->GetDataFolder().c_str()) <= kLowDiskSpace)
    throw BootstrapperException(12);
  if (++flags_.exceptionCount >= kMaxExceptionCount) {
    analytics_->ReportError("Exceeded maximum exception count", GetErrorText(e).code);
    throw e;
  }
  const std::pair<BootstrapperException, bool> converted = ConvertException(e);
  if (converted.second && converted.first.GetCode() != e.GetCode()) {
    ZORV_LOG(Log(), zorv::log::kWarning) << "Exception converted to: " << converted.first;
  }
  // Refers either to the local pair or to the caught exception; both live until this function
  // returns or throws.
  const BootstrapperException& x = converted.second ? converted.first : e;

  // Handled ahead of the switch, so it leads back to the extraction from whichever state it came,
  // even from STATE_EXTRACT_AGENT, where other failures are final.
  if (x.GetCode() == 92) {
    RetryAgentExtraction(x);
    return;
  }
  switch (currentState_) {
    case STATE_EXTRACT_AGENT:
      throw x;
    case STATE_UPDATE_AGENT:
      HandleAgentUpdateFailure(x);
      return;
    case STATE_CHECK_CLIENT:
      RetryAgentExtraction(x);
      return;
    case STATE_UPDATE_CLIENT:
      flags_.clientUpdateFailed = true;
      throw x;
    case STATE_LAUNCH_CLIENT:
      HandleLaunchFailure(x);
      return;
    case STATE_CHECK_UNREGISTERED_CLIENT:
      // Retries 0 to 3 pass, so four failures are recovered and the fifth is thrown. CheckClient
      // leads back to the same check because unregisteredChecked is not set by a failed attempt.
      if (flags_.unregisteredRetries > 3) throw x;
      ++flags_.unregisteredRetries;
      SetNextState(STATE_CHECK_CLIENT);
      return;
    default:
      throw x;
  }
}

void Bootstrap::PostExceptionToController(const BootstrapperException& e) {
  ZORV_LOG(Log(), zorv::log::kError) << "Posting exception to controller: " << e;
  const ErrorText text = GetErrorText(e);
  controller_->PostError(text.code, text.message, e.IsFatal());
}

// The condition is tested before the quit, so one that already holds wins even if a quit is
// pending. `done` runs on the worker thread and has to read values the GUI publishes atomically.
bool Bootstrap::WaitUntil(const std::function<bool()>& done) {
  while (!done()) {
    if (IsQuitRequested()) return false;
    GetBootstrapPlatform().sleep(1);
  }
  return true;
}

}  // namespace Bootstrapper
