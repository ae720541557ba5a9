// The Bootstrap's record of the agent update: whether the agent the patch
// service names is newer than the installed one, and the agent's install.
// The install streams the agent archive ("SetupWin.tvk" in the agent
// folder) range by range from the content servers of the agent's manifest,
// extracts it into the agent folder, and checks that the extracted
// Agent.exe is signed by the agent's publisher before anything may start it.
//
// Runs on the worker thread. Logs on the "UpdateHandler" channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/io/io_stream.h"
#include "bootstrapper/base/collaborators.h"
#include "bootstrapper/settings/command_line.h"
#include "bootstrapper/locator/locator.h"
#include "bootstrapper/base/worker_controller.h"
#include "streaming/api/streaming.h"

namespace Bootstrapper {

// Errors of the install (BootstrapperException without details).
constexpr int32_t kErrorAgentArchiveOpen = 78;    // the archive file cannot be opened
constexpr int32_t kErrorAgentDownload = 79;       // a range could not be made local
constexpr int32_t kErrorAgentNotArchive = 80;     // the download is not an archive
constexpr int32_t kErrorAgentArchiveEmpty = 81;   // no file extracted, or no trusted agent
constexpr int32_t kErrorAgentStreamingInit = 82;  // no streaming from the manifest

// The archive is walked in pieces of this many bytes.
constexpr uint32_t kAgentDownloadPiece = 16384;
// Download-and-extract attempts; only a failed verification starts another.
constexpr int kAgentInstallAttempts = 3;

// Where the install reaches the streaming layer, the patch service and the
// signature check. Defaults are the real calls; tests replace entries and
// restore the table afterwards.
struct AgentInstallPlatform {
  bool (*initializeStreaming)(const char* manifest, const char* dataDirectory);
  void (*shutdownStreaming)();
  // 1 when the range is local.
  int32_t (*isRangeLocal)(Korvath::File::StreamRecord* stream, uint64_t offset, uint64_t length);
  // True only when the range was made local; false also when `quit`
  // answered true while it waited.
  bool (*fetchRangeBlocking)(Korvath::File::StreamRecord* stream, uint64_t offset, uint64_t length,
                             const Korvath::Streaming::QuitCheck& quit);
  // The agent's manifest reference and build from the patch service at
  // `url`; outputs the reply lacks stay unchanged. Throws 40 or 41.
  void (*getAgentInfo)(const std::string& url, std::string* manifestReference, int32_t* build);
  // Whether the program at `path` carries a valid Authenticode signature
  // whose signer's subject is `publisher`.
  bool (*isSignedBy)(const std::string& path, const std::string& publisher);
};
AgentInstallPlatform& GetAgentInstallPlatform();
const AgentInstallPlatform& DefaultAgentInstallPlatform();

class RelaunchRecord : public AgentUpdateRecord {
 public:
  // `controller` outlives the record. The overrides of `options`
  // ("mfilurl", "latestversion") are taken at once, so that a check made
  // before the state handler hands them in still honours them.
  // `publisher` is the subject the agent's signer must have.
  RelaunchRecord(WorkerController* controller, std::shared_ptr<Locator> locator,
                 const InstallerOptions& options, const std::string& publisher);

  // Asks the patch service once per record (unless a latest-version
  // override is set). Errors 40 and 41 of the query pass through.
  void CheckForAgentUpdate(const std::string& manifestUrl, int32_t latestVersion) override;
  // Whether the installed release build is older than the remote one.
  bool IsAgentUpdateNeeded() override;
  // Downloads, extracts and checks the agent. True when it was installed
  // (and verified, when asked); false when the user quit or the archive's
  // digests did not match after every attempt. Throws a
  // BootstrapperException (40, 41, 12, 50 to 55, 73, 78 to 82) on failure;
  // 81 also when the extracted Agent.exe failed its signature check on the
  // last attempt, in which case it is removed.
  bool InstallAgent(bool verify) override;
  std::string GetManifestUrlOverride() const override { return manifestUrlOverride_; }
  int32_t GetLatestVersionOverride() const override { return latestVersionOverride_; }

  int32_t GetRemoteBuild() const { return remoteBuild_; }
  const std::string& GetManifestReference() const { return manifestReference_; }

 private:
  enum class Attempt { kInstalled, kQuit, kUnverified, kUntrusted };
  bool DownloadAndExtract(const std::string& manifest, const std::string& dataFolder,
                          const std::string& archivePath, const std::string& extractionFolder,
                          bool verify);
  Attempt RunAttempt(const std::string& manifest, const std::string& dataFolder,
                     const std::string& archivePath, const std::string& extractionFolder,
                     bool verify);
  // Makes every piece of the open archive file local; false when the user
  // quit. Throws 78 or 79.
  bool Download(const std::string& manifest, const std::string& archivePath);

  WorkerController* controller_;
  HTFILE downloadFile_ = nullptr;
  std::shared_ptr<Locator> locator_;
  bool queried_ = false;
  int32_t latestVersionOverride_ = 0;
  int32_t remoteBuild_ = 0;
  std::string manifestUrlOverride_;
  std::string manifestReference_;
  std::string publisher_;
};

}  // namespace Bootstrapper
