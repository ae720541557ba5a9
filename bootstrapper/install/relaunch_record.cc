/*
 * Compares the installed agent build with the patch service's and replaces the agent through a
 * download, extract and check sequence that can be retried. InstallAgent enters a loop over
 * RunAttempt, which starts streaming, opens the archive file, fills it through Download, extracts
 * it and judges the result. Outcomes the loop must weigh come back as an Attempt value, while hard
 * failures are exceptions that end the loop at once. RunAttempt and Download share the open file
 * through downloadFile_, which is closed when the attempt ends. Streaming, patch service and
 * signature calls go through a replaceable function table.
 */
#include "bootstrapper/install/relaunch_record.h"

#include <utility>

#include "analytics/events.h"
#include "archive/api/enumerator.h"
#include "archive/api/tfile.h"
#include "archive/io/io_stream.h"
#include "archive/open/archive_open.h"
#include "bootstrapper/base/combine_path.h"
#include "bootstrapper/crash/crash_report_info.h"
#include "bootstrapper/errors/exceptions.h"
#include "bootstrapper/install/extractor.h"
#include "bootstrapper/install/versioner.h"
#include "core/file/file.h"
#include "core/log/log.h"
#include "core/security/signature.h"

namespace Bootstrapper {

namespace {

const zorv::log::Source& Log() {
  static const zorv::log::Source log("UpdateHandler");
  return log;
}

// TFileOpenFile: a disk file only, opened for reading (archive flags 9).
constexpr uint32_t kOpenDiskFile = 9;
// The one result of TFileOpenFile that RunAttempt accepts; any other counts as a failed open.
constexpr uint32_t kOpenedDiskFile = 2;
// Release and beta builds of GetInstalledAgentVersion.
constexpr int32_t kReleaseBuilds = 1;
constexpr int32_t kBetaBuilds = 2;

// Wraps the Versioner member call in a free function, because the platform table holds plain
// function pointers. Each call builds its own Versioner.
void GetAgentInfoReal(const std::string& url, std::string* manifestReference, int32_t* build) {
  Versioner versioner(url);
  versioner.GetAgentInfo(manifestReference, build);
}

// The result rests on Trusted() alone; the reason goes to the log and does not reach the caller.
bool IsSignedByPublisher(const std::string& path, const std::string& publisher) {
  const Korvath::Win32::SignatureCheck check = Korvath::Win32::CheckFileSignature(path, publisher);
  if (!check.Trusted()) {
    ZORV_LOG(Log(), zorv::log::kWarning)
        << "Agent signature refused: path=" << path << " reason=" << check.reason;
  }
  return check.Trusted();
}

}  // namespace

// The initializers are matched by position, so their order must follow the fields of
// AgentInstallPlatform.
const AgentInstallPlatform& DefaultAgentInstallPlatform() {
  static const AgentInstallPlatform platform = {
      Korvath::Streaming::InitializeStreaming,
      Korvath::Streaming::ShutdownStreaming,
      Korvath::Streaming::IsRangeLocal,
      Korvath::Streaming::FetchRangeBlocking,
      GetAgentInfoReal,
      IsSignedByPublisher,
  };
  return platform;
}

// Hands out a mutable copy of the defaults, so replacing an entry here leaves
// DefaultAgentInstallPlatform intact for restoring it.
AgentInstallPlatform& GetAgentInstallPlatform() {
  static AgentInstallPlatform platform = DefaultAgentInstallPlatform();
  return platform;
}

RelaunchRecord::RelaunchRecord(WorkerController* controller, std::shared_ptr<Locator> locator,
                               const InstallerOptions& options, const std::string& publisher)
    : controller_(controller),
      locator_(std::move(locator)),
      latestVersionOverride_(options.latestversion),
      manifestUrlOverride_(options.mfilurl),
      publisher_(publisher) {}

// The first call that completes settles the record. Later calls return before reading their
// arguments, so an override handed in after that has no effect.
void RelaunchRecord::CheckForAgentUpdate(const std::string& manifestUrl, int32_t latestVersion) {
  if (queried_) return;
  // The overrides of the command line count unless the caller hands in
  // others.
  if (!manifestUrl.empty()) manifestUrlOverride_ = manifestUrl;
  // Zero means "not given", so a caller cannot clear a command-line override by passing 0.
  if (latestVersion != 0) latestVersionOverride_ = latestVersion;
  if (latestVersionOverride_ == 0) {
    GetAgentInstallPlatform().getAgentInfo(locator_->GetPatchUrl("patch"), &manifestReference_,
                                           &remoteBuild_);
  } else if (manifestReference_.empty()) {
    // Without the patch service the override is the only manifest there is.
    manifestReference_ = manifestUrlOverride_;
  }
  // Set last on purpose: if getAgentInfo throws, the flag stays false and the next call asks the
  // patch service again.
  queried_ = true;
}

// The comparison is strict: installed 120 against remote 121 needs an update, 121 against 121 does
// not. remoteBuild_ keeps its initial 0 when the query was skipped or the reply named no build.
bool RelaunchRecord::IsAgentUpdateNeeded() {
  CheckForAgentUpdate(std::string(), 0);
  const int32_t installed = locator_->GetInstalledAgentVersion(kReleaseBuilds);
  ZORV_LOG(Log(), zorv::log::kDebug)
      << "Installed Agent is version " << installed << ", remote Agent is version " << remoteBuild_;
  return installed < remoteBuild_;
}

// manifestReference_ may still be empty here. It travels down by reference, so the
// CheckForAgentUpdate call in RunAttempt fills the very string that attempt then reads; passing a
// copy would break an install made without an earlier check.
bool RelaunchRecord::InstallAgent(bool verify) {
  Analytics::ReportInstallStep("install/agent", "install-agent",
                               locator_->GetInstalledAgentVersion(kReleaseBuilds),
                               locator_->GetInstalledAgentVersion(kBetaBuilds));
  const std::string& agentFolder = locator_->GetAgentFolder();
  const std::string archivePath = CombinePath(agentFolder, kSetupArchiveName);
  if (!DownloadAndExtract(manifestReference_, agentFolder, archivePath, agentFolder, verify))
    return false;
  // Reached after a successful install, so a quit or failed attempt leaves the crash report info
  // unchanged.
  SetCrashReportInfo(agentFolder, kSetupBuildNumber);
  return true;
}

// Repeats RunAttempt while the digests or the signature fail. Success and quit return immediately,
// and an exception from an attempt passes through without a retry.
bool RelaunchRecord::DownloadAndExtract(const std::string& manifest, const std::string& dataFolder,
                                        const std::string& archivePath,
                                        const std::string& extractionFolder, bool verify) {
  for (int attempt = 1; attempt <= kAgentInstallAttempts; ++attempt) {
    const Attempt result = RunAttempt(manifest, dataFolder, archivePath, extractionFolder, verify);
    if (result == Attempt::kInstalled) return true;
    if (result == Attempt::kQuit) return false;
    if (result == Attempt::kUntrusted) {
      ZORV_LOG(Log(), zorv::log::kWarning)
          << "Agent signature check failed. Retrying Agent download/extract. retryCount="
          << attempt;
    } else {
      ZORV_LOG(Log(), zorv::log::kWarning)
          << "Agent verification failed. Retrying Agent download/extract. retryCount=" << attempt;
    }
    // The last attempt's result decides the ending: kUnverified falls out of the loop and returns
    // false, while kUntrusted deletes the executable and throws 81.
    if (attempt == kAgentInstallAttempts) {
      ZORV_LOG(Log(), zorv::log::kWarning) << "Agent verification failed. Could not verify that "
                                              "the Agent download/extraction was successful.";
      if (result == Attempt::kUntrusted) {
        // An agent that is not the publisher's must never be started.
        Korvath::File::Delete(locator_->GetAgentExecutablePath().c_str());
        throw BootstrapperException(kErrorAgentArchiveEmpty);
      }
    }
  }
  return false;
}

RelaunchRecord::Attempt RelaunchRecord::RunAttempt(const std::string& manifest,
                                                   const std::string& dataFolder,
                                                   const std::string& archivePath,
                                                   const std::string& extractionFolder,
                                                   bool verify) {
  const AgentInstallPlatform& platform = GetAgentInstallPlatform();
  // Declared before cleanUp, which points to it: locals are destroyed in reverse order, so the
  // handle variable is still alive when the clean-up runs.
  HTARCHIVE archive = 0;
  // The attempt's clean-up, whichever way it ends.
  struct CleanUp {
    RelaunchRecord* record;
    HTARCHIVE* archive;
    const std::string& path;
    // Runs on return and on exception, after the later-declared extractor is gone. The order
    // matters: the archive is closed before the file it was opened on, and the file before its
    // deletion, since Windows normally refuses to delete an open file. shutdownStreaming is also
    // called when streaming never started, so a replacement must tolerate that.
    ~CleanUp() {
      if (*archive) TFileCloseArchive(*archive);
      *archive = 0;
      if (record->downloadFile_) TFileCloseFile(record->downloadFile_);
      record->downloadFile_ = nullptr;
      GetAgentInstallPlatform().shutdownStreaming();
      Korvath::File::Delete(path.c_str());
    }
  } cleanUp{this, &archive, archivePath};

  // Does nothing if the query was already made; otherwise it must come before the test for an
  // empty manifest below.
  CheckForAgentUpdate(std::string(), 0);
  ZORV_LOG(Log(), zorv::log::kDebug)
      << "Downloading and extracting archive. mfil=" << manifest << " path=" << dataFolder;
  Extractor::CreateParentFolder(archivePath);

  // An empty reference would stream nothing and fail later with a less
  // telling error.
  if (manifest.empty() || !platform.initializeStreaming(manifest.c_str(), dataFolder.c_str())) {
    ZORV_LOG(Log(), zorv::log::kError)
        << "Failed to initialize streaming from manifest: " << manifest;
    throw BootstrapperException(kErrorAgentStreamingInit);
  }
  if (TFileOpenFile(archivePath.c_str(), kOpenDiskFile, 0, &downloadFile_) != kOpenedDiskFile ||
      !downloadFile_) {
    ZORV_LOG(Log(), zorv::log::kError)
        << "Failed to open file or preallocate space for package: " << archivePath;
    throw BootstrapperException(kErrorAgentArchiveOpen);
  }
  if (!Download(manifest, archivePath)) return Attempt::kQuit;

  const char* fileName = System_TFile::GetFileName(downloadFile_);
  const std::string name = fileName ? fileName : archivePath;
  ZORV_LOG(Log(), zorv::log::kInfo) << "Extracting from archive: " << archivePath;
  // The download has already run this zone's progress up to 1, so extraction starts it again from
  // 0.
  controller_->SetProgress(0.0f, ZONE_INSTALLAGENT);
  if (!System_TFile::OpenArchiveOnFile(downloadFile_, name.c_str(), 0, 0, &archive)) {
    ZORV_LOG(Log(), zorv::log::kError) << "Failed to open file as archive. file=" << name;
    Analytics::ReportError(2, "Open Archive Failure", name);
    throw BootstrapperException(kErrorAgentNotArchive);
  }
  Extractor extractor(extractionFolder, archive, *controller_);
  // A quit stops the extraction before its commit: nothing was installed.
  if (!extractor.Extract(std::string())) return Attempt::kQuit;
  // Thrown rather than returned, so an archive that yields no files is not downloaded again.
  if (extractor.GetFilesExtracted() == 0) throw BootstrapperException(kErrorAgentArchiveEmpty);
  // Starts true so that an install without `verify` skips the digests yet still goes through the
  // signature check.
  bool verified = true;
  if (verify) {
    Korvath::Tavrak::Enumerator* enumerator = nullptr;
    // Failing to open the enumerator counts as a failed verification, which leads to a retry
    // instead of an exception.
    verified = extractor.OpenEnumerator(std::string(), &enumerator) && extractor.Verify(enumerator);
    if (enumerator) TFileCloseArchiveEnumerator(enumerator);
    // Tested before `verified` is used, so a quit during verification is not taken for bad digests
    // and retried.
    if (controller_->IsQuitRequested()) return Attempt::kQuit;
  }
  controller_->SetProgress(1.0f, ZONE_INSTALLAGENT);
  if (!verified) return Attempt::kUnverified;
  // Downloaded code runs only when its publisher signed it.
  if (!platform.isSignedBy(locator_->GetAgentExecutablePath(), publisher_))
    return Attempt::kUntrusted;
  return Attempt::kInstalled;
}

// Walks the file front to back. With 40000 bytes the pieces are 16384, 16384 and 7232, and
// progress goes 0.4096, 0.8192, 1.0. A size of 0 skips the loop and succeeds unless the user quit.
bool RelaunchRecord::Download(const std::string& manifest, const std::string& archivePath) {
  const AgentInstallPlatform& platform = GetAgentInstallPlatform();
  Korvath::File::StreamRecord* stream = System_TFile::GetStorageUnit(downloadFile_);
  const uint64_t total = TFileGetFileSize(downloadFile_);
  // This value marks a failed size query; taken as a length it would keep the loop running
  // practically without end.
  if (total == UINT64_MAX) {
    ZORV_LOG(Log(), zorv::log::kError)
        << "Failed to open file or preallocate space for package: " << archivePath;
    throw BootstrapperException(kErrorAgentArchiveOpen);
  }
  WorkerController* controller = controller_;
  // Lets a blocking fetch notice a quit while it waits, not just between pieces.
  const Korvath::Streaming::QuitCheck quit = [controller] { return controller->IsQuitRequested(); };
  uint64_t done = 0;
  while (done < total) {
    if (controller_->IsQuitRequested()) return false;
    const uint64_t length = total - done < kAgentDownloadPiece ? total - done : kAgentDownloadPiece;
    // Any answer but 1 leads to a fetch, so pieces that are already local cost no request.
    if (platform.isRangeLocal(stream, done, length) != 1 &&
        !platform.fetchRangeBlocking(stream, done, length, quit)) {
      // A quit while the fetch waited is no failure.
      if (controller_->IsQuitRequested()) return false;
      ZORV_LOG(Log(), zorv::log::kError) << "Failed to download archive from mfil: " << manifest;
      throw BootstrapperException(kErrorAgentDownload);
    }
    done += length;
    // Divides in double because a float cannot hold large byte counts exactly; `done` never
    // exceeds `total`, so the result stays at or below 1.
    controller_->SetProgress(static_cast<float>(static_cast<double>(done) / total),
                             ZONE_INSTALLAGENT);
  }
  // Catches a quit that arrived during the last piece, after the check at the top of the loop.
  return !controller_->IsQuitRequested();
}

}  // namespace Bootstrapper
