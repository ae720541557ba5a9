// The identity and paths of one setup run: where the program runs from and
// where it was first started from, the service's data, agent and setup
// folders, the medium (disc or tome), the setup archive, the temporary copy,
// locale and region, the game UID, the patch-service URL and the installed
// agent's build.
//
// Built on the GUI thread (inside the Bootstrap's construction); the worker
// thread fills the caches afterwards, and the GUI thread only reads texts.
// No operation throws for a missing file, folder, archive or registry
// value: the result is then empty, 0, -1 or false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bootstrapper/base/collaborators.h"
#include "bootstrapper/settings/command_line.h"

namespace Bootstrapper {

// The 64-bit handle of an archive of the archive library; 0 is none.
using HTARCHIVE = uint64_t;

// What the Locator asks of the archive library. The entries default to the
// library's calls; tests replace them and restore the table afterwards.
struct LocatorArchiveApi {
  // Opens the archive at `path` with `flags`; 0 when it cannot.
  HTARCHIVE (*openArchive)(const char* path, uint32_t flags);
  // Opens member `member` of `outer` as a nested archive; 0 when it cannot.
  // The nested handle keeps what it needs of `outer` alive.
  HTARCHIVE (*openNestedArchive)(HTARCHIVE outer, const char* member, uint32_t flags);
  void (*closeArchive)(HTARCHIVE archive);
  // Loads member `member` whole; false when it cannot.
  bool (*loadFile)(HTARCHIVE archive, const char* member, std::string* text);
  // Whether the folder `pattern` of the archive lists an entry (enumerated
  // with `flags`).
  bool (*hasEntry)(HTARCHIVE archive, const char* pattern, uint32_t flags);
};
LocatorArchiveApi& GetLocatorArchiveApi();
// The table of the archive library's calls.
const LocatorArchiveApi& DefaultLocatorArchiveApi();

struct PermissionPath {
  std::string path;
  int32_t depth;  // -1: no limit
};

enum AgentBuildKind : int32_t {
  AGENT_BUILD_RELEASE = 1,
  AGENT_BUILD_BETA = 2,
  AGENT_BUILD_PTR = 4,
};

// The setup program's version text.
constexpr char kSetupVersion[] = "1.0.0.2810";
constexpr int32_t kSetupBuildNumber = 2810;

// The service's name and the fixed file names of the run's layout.
constexpr char kServiceName[] = "Gamvora";
constexpr char kLauncherDbName[] = "Launcher.db";
constexpr char kSetupDbName[] = "Setup.db";
constexpr char kSetupArchiveName[] = "SetupWin.tvk";
constexpr char kTomeName[] = "Installer Tome 1.TVK";
constexpr char kEncryptedTomeName[] = "Installer Tome 1.TVKE";
constexpr char kDiscIdName[] = "disc.id";
constexpr uint32_t kArchiveOpenFlags = 2048;

class Locator {
 public:
  // Computes the paths from `options` and `settings`; see the file comment.
  Locator(const InstallerOptions& options, const BootstrapSettings& settings);
  ~Locator();
  Locator(const Locator&) = delete;
  Locator& operator=(const Locator&) = delete;

  const std::string& GetModulePath() const { return modulePath_; }
  const std::string& GetModuleFolder() const { return moduleFolder_; }
  const std::string& GetRawModulePath() const { return rawModulePath_; }
  const std::string& GetStartFolder() const {
    return processFolder_.empty() ? moduleFolder_ : processFolder_;
  }
  const std::string& GetDataFolder() const { return dataFolder_; }
  const std::string& GetAgentFolder() const { return agentFolder_; }
  const std::string& GetSetupFolder() const { return setupFolder_; }
  const std::string& GetAgentExecutablePath() const { return agentExecutablePath_; }
  const std::string& GetMediaFolder() const { return mediaFolder_; }
  const std::string& GetProcessPath() const { return processPath_; }
  const std::string& GetProcessFileName() const { return processFileName_; }
  const std::string& GetProcessFolder() const { return processFolder_; }
  const std::string& GetLocale() const { return locale_; }
  const std::string& GetDetectedLocale() const { return detectedLocale_; }
  const std::string& GetDetectedRegion() const { return detectedRegion_; }
  bool IsRespawned() const { return respawned_; }
  bool IsLocalDataFolder() const { return localDataFolder_; }
  bool IsPlainRun() const { return plainRun_ != 0; }
  int32_t GetTomeKind() const { return tomeKind_; }
  bool IsDiscPresent() const { return discPresent_; }
  const std::string& GetSetupArchivePath() const { return setupArchivePath_; }
  const std::string& GetExternalMetadata() const { return externalMetadata_; }
  void SetExternalMetadata(const std::string& text) { externalMetadata_ = text; }

  // Stores the locale and forgets what was built from the old one (the game
  // UID and a patch base not given by the option).
  void SetLocale(const std::string& locale);

  std::string GetVersion() const { return kSetupVersion; }
  const std::string& GetTempCopyFolder();
  const std::string& GetTempCopyPath();
  // The patch base + "/" + path; the option patchurl, whatever the locale or
  // region, else "http://" + region + host suffix + ":1119".
  std::string GetPatchUrl(const std::string& path);
  const std::string& GetGameUid();
  std::string GetStartLauncherDbPath() const;
  const std::string& GetRegion();
  void DetectMedia();
  const std::string& FindTomePath();
  std::string GetTomePath();
  static bool FindTomeInFolder(const std::string& folder, std::string* path, int32_t* kind);
  const std::string& GetMajorInstallVersion();
  HTARCHIVE OpenSetupArchive();
  static bool ReadArchiveLauncherDb(HTARCHIVE archive, std::string* text);
  bool SetupArchiveHasServiceFolder();
  std::vector<PermissionPath> GetPermissionPaths() const;
  // The highest installed agent build of the kinds in `kindMask`; -1 when
  // the agent executable is missing, 0 when no build folder holds it.
  int32_t GetInstalledAgentVersion(int32_t kindMask) const;

 private:
  bool FindLocalDataFolder(std::string* folder) const;
  // In an elevated run, drops zorvdir, agentdir and setupdir unless they
  // name the data folder the program derives itself (or its Agent and Setup
  // folders).
  void RestrictElevatedFolders();
  std::string DetectLocale();
  std::string DetectRegion() const;
  std::string ReadLocaleFile(const std::string& path) const;
  bool OpenArchiveBeside(const std::string& path);
  std::string LegacyRegistryKey();

  InstallerOptions options_;
  BootstrapSettings settings_;
  std::string modulePath_;
  std::string moduleFolder_;
  std::string rawModulePath_;
  HTARCHIVE setupArchive_ = 0;
  std::string setupArchivePath_;
  std::string dataFolder_;
  std::string agentFolder_;
  std::string agentArchivePath_;
  std::string setupFolder_;
  std::string tempCopyFolder_;
  std::string tempCopyPath_;
  std::string locale_;
  std::string detectedLocale_;
  std::string region_;
  std::string detectedRegion_;
  std::string gameUid_;
  std::string majorInstallVersion_;
  std::string foundTomePath_;
  int32_t plainRun_ = 1;
  std::string tomePath_;
  int32_t tomeKind_ = 0;
  bool mediaDetected_ = false;
  std::string mediaFolder_;
  bool discPresent_ = false;
  std::string processPath_;
  std::string processFileName_;
  std::string processFolder_;
  std::string patchBase_;
  std::string agentExecutablePath_;
  bool respawned_ = false;
  bool localDataFolder_ = true;
  std::string externalMetadata_;
};

}  // namespace Bootstrapper
