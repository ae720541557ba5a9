/*
 * Works out where a setup run lives and what it can draw on: its folders, medium, setup archive,
 * locale, region and the installed agent's build. The constructor settles the paths first, because
 * the locale and region detection that ends it reads files and archives through them. Later calls
 * fill string members on demand, and an empty string there means "not known yet", so a lookup that
 * found nothing is tried again. Archive access goes through one replaceable function table, and
 * the opened setup archive belongs to the Locator, whose destructor closes it. Choosing a locale
 * afterwards resets the values that were built from the old one.
 */
#include "bootstrapper/locator/locator.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include <charconv>
#include <cstdio>

#include "bootstrapper/platform/bootstrap_platform.h"
#include "bootstrapper/base/combine_path.h"
#include "bootstrapper/crash/crash_report_info.h"
#include "archive/open/archive_record.h"
#include "bootstrapper/base/main_log.h"
#include "core/file/file.h"
#include "core/memory/memory.h"
#include "core/string/path.h"
#include "core/lock/lock.h"
#include "core/string/regex.h"
#include "ui/strings/string_table.h"

namespace Bootstrapper {

namespace {

bool IsFile(const std::string& path) {
  return Korvath::File::GetFileType(path.c_str()) == Korvath::File::FILE_TYPE_FILE;
}
bool IsFolder(const std::string& path) {
  return Korvath::File::GetFileType(path.c_str()) == Korvath::File::FILE_TYPE_DIRECTORY;
}

std::string ForwardSlashes(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

using Korvath::String::Regex;

// Capture `group` of the first match of `pattern`; false when nothing
// matches or the group took no part.
bool Capture(const Regex& pattern, const std::string& subject, int group, std::string* out) {
  Korvath::String::RegexMatch match;
  if (!pattern.Match(subject, &match) || !match.Has(group)) return false;
  *out = match.Group(group);
  return true;
}

// Handed to VisitAgentFolder through an untyped context pointer and kept across both passes of a
// scan. It only borrows `buildPattern`, so the Regex must outlive the enumeration.
struct ScanState {
  std::string folder;
  std::string name;
  int32_t kindMask;
  int32_t bestBuild;
  std::string bestPath;
  const Regex* buildPattern;
};

// The longer prefixes are tested first because "Agent.beta.2810" also begins with "Agent." and
// would otherwise count as a release. 0 means the entry is not a build folder of this name.
int32_t MatchKind(const std::string& entry, const std::string& name) {
  if (boost::algorithm::istarts_with(entry, name + ".beta.")) return AGENT_BUILD_BETA;
  if (boost::algorithm::istarts_with(entry, name + ".ptr.")) return AGENT_BUILD_PTR;
  if (boost::algorithm::istarts_with(entry, name + ".")) return AGENT_BUILD_RELEASE;
  return 0;
}

// Keeps the highest build seen so far in the scan state. Every path returns true, for passed-over
// entries too, since a later entry may hold a higher build.
bool VisitAgentFolder(const Korvath::File::EntryVisit& visit) {
  ScanState& scan = *static_cast<ScanState*>(visit.context);
  if (!visit.isDirectory) return true;
  const std::string entry = visit.name;
  const int32_t kind = MatchKind(entry, scan.name);
  // A mask of 0 stands for releases only, while -1 has all bits set and lets each kind through.
  const int32_t mask = scan.kindMask == 0 ? AGENT_BUILD_RELEASE : scan.kindMask;
  if (kind == 0 || (kind & mask) == 0) return true;
  // The folder name alone is not enough: "Agent.2810" counts only when it contains "Agent.exe".
  const std::string executable = CombinePath(CombinePath(scan.folder, entry), scan.name + ".exe");
  if (executable.empty() || !IsFile(executable)) return true;
  std::string digits;
  if (!Capture(*scan.buildPattern, entry, 1, &digits)) return true;
  // A number too large for a build is no build: the folder is passed over.
  int32_t build = 0;
  // A name without digits keeps build 0, which still beats the starting value of -1.
  if (!digits.empty()) {
    const char* end = digits.data() + digits.size();
    const std::from_chars_result parsed = std::from_chars(digits.data(), end, build);
    // "2147483648" is one above the int32_t maximum, so it is reported through `ec`; the pointer
    // check demands that the whole run of digits was used.
    if (parsed.ec != std::errc() || parsed.ptr != end) return true;
  }
  // The strict comparison keeps the first of two folders with an equal build. An executable path
  // of 259 or more characters is not taken, however high its build.
  if (build > scan.bestBuild && executable.size() < 259) {
    scan.bestBuild = build;
    scan.bestPath = executable;
  }
  return true;
}

}  // namespace

LocatorArchiveApi& GetLocatorArchiveApi() {
  // The table is copied on the first call and handed out by mutable reference, so a replaced entry
  // affects each later call in the process.
  static LocatorArchiveApi api = DefaultLocatorArchiveApi();
  return api;
}

Locator::Locator(const InstallerOptions& options, const BootstrapSettings& settings)
    : options_(options), settings_(settings) {
  const BootstrapPlatform& platform = GetBootstrapPlatform();
  char path[1024];
  if (platform.getModuleFileName(path, sizeof path)) rawModulePath_ = path;
  modulePath_ = ForwardSlashes(rawModulePath_);
  const size_t cut = rawModulePath_.find_last_of("\\/");
  moduleFolder_ = cut == std::string::npos ? std::string() : rawModulePath_.substr(0, cut);
  // Leftover separators and blanks go as well: "C:\Setup\\x.exe" is first cut to "C:\Setup\" and
  // then trimmed to "C:\Setup". If nothing else is left, the folder becomes empty.
  const size_t end = moduleFolder_.find_last_not_of(" \t\\");
  moduleFolder_.erase(end == std::string::npos ? 0 : end + 1);

  tomePath_ = options_.tomepath;
  mediaFolder_ = options_.mediadir;
  processPath_ = options_.processpath;
  // A given process path marks a respawned run, and GetStartFolder then answers with its folder
  // instead of the module's. A bare file name has no folder, so the module folder stays in use.
  if (!processPath_.empty()) {
    const size_t sep = processPath_.find_last_of("\\/");
    processFolder_ = sep == std::string::npos ? std::string() : processPath_.substr(0, sep);
    processFileName_ = sep == std::string::npos ? processPath_ : processPath_.substr(sep + 1);
    respawned_ = true;
  }

  // Must come after the process folder is set, which the search for a local data folder starts
  // from, and before the three folder options are read below.
  if (options_.elevated) RestrictElevatedFolders();
  dataFolder_ = options_.zorvdir;
  // The option wins, then a local data folder, then the common one. `localDataFolder_` turns false
  // only on the last route, so it stays true when the option names the folder.
  if (dataFolder_.empty() && !FindLocalDataFolder(&dataFolder_)) {
    localDataFolder_ = false;
    char common[1024];
    if (platform.getCommonAppDataPath(common, sizeof common))
      dataFolder_ = CombinePath(common, kServiceName);
  }
  agentFolder_ = !options_.agentdir.empty() ? options_.agentdir : CombinePath(dataFolder_, "Agent");
  setupFolder_ = !options_.setupdir.empty() ? options_.setupdir : CombinePath(dataFolder_, "Setup");
  SetCrashReportInfo(agentFolder_, kSetupBuildNumber);
  agentExecutablePath_ = CombinePath(agentFolder_, "Agent.exe");
  {
    // Damaged archive headers and tables fail at once in the setup program
    // instead of waiting for repair on demand.
    Korvath::Lock::ScopedSection lock(System_TFile::GetConfigLock());
    System_TFile::GetConfig().noRepair = 1;
  }

  const std::string detected = DetectLocale();
  if (!detected.empty()) {
    const std::string resolved = StringTable::Instance().GetLocaleCode(detected);
    // A result of "enUS" for some other input is treated as a fallback and dropped, leaving the
    // detected locale empty; "enUS" is kept only when it was itself detected.
    if (resolved == detected || (!resolved.empty() && resolved != "enUS"))
      detectedLocale_ = resolved;
  }
  detectedRegion_ = DetectRegion();
  // May be empty, in which case GetRegion asks the platform on first use.
  region_ = detectedRegion_;
}

Locator::~Locator() {
  if (setupArchive_) GetLocatorArchiveApi().closeArchive(setupArchive_);
}

namespace {

// The comparable form of a path: '/' separators, lower case, no trailing '/'.
std::string Comparable(const std::string& path) {
  // The loop below stops at three characters so that "c:/" keeps its slash, while "C:\Data\"
  // becomes "c:/data".
  std::string text = boost::algorithm::to_lower_copy(ForwardSlashes(path));
  while (text.size() > 3 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// Clears refused values in the Locator's own copy of the options, so the constructor then derives
// those folders as if the options had not been given.
void Locator::RestrictElevatedFolders() {
  // An elevated run repairs permissions below these folders and runs what it
  // finds there, so it takes them only where the program would look itself.
  std::vector<std::string> dataFolders;
  char common[1024];
  if (GetBootstrapPlatform().getCommonAppDataPath(common, sizeof common))
    dataFolders.push_back(CombinePath(common, kServiceName));
  std::string local;
  if (FindLocalDataFolder(&local)) dataFolders.push_back(local);
  auto allowed = [&dataFolders](const std::string& value, const char* below) {
    for (const std::string& folder : dataFolders) {
      // A null `below` compares with the data folder itself; otherwise the named subfolder of
      // either data folder is accepted. Slash direction, case and a trailing slash make no
      // difference.
      const std::string candidate = below ? CombinePath(folder, below) : folder;
      if (!candidate.empty() && Comparable(candidate) == Comparable(value)) return true;
    }
    return false;
  };
  struct Option {
    const char* name;
    std::string* value;
    const char* below;
  } options[] = {{"zorvdir", &options_.zorvdir, nullptr},
                 {"agentdir", &options_.agentdir, "Agent"},
                 {"setupdir", &options_.setupdir, "Setup"}};
  for (Option& option : options) {
    if (option.value->empty() || allowed(*option.value, option.below)) continue;
    ZORV_LOG(GetMainLog(), zorv::log::kWarning)
        << "Ignoring a folder option in an elevated run: " << option.name << "=" << *option.value;
    option.value->clear();
  }
}

// Tries two places: a service folder that the start folder lies in, then one directly below the
// start folder. `folder` is written only on success.
bool Locator::FindLocalDataFolder(std::string* folder) const {
  const std::string start = ForwardSlashes(GetStartFolder());
  if (start.size() > 519) return false;
  const char* found = Korvath::Path::FindLastAppsServiceDir(start.c_str());
  if (found) {
    // `found` points into the buffer of `start`, so the difference is an offset. For
    // "D:/Games/Apps/Gamvora/Setup" it is 8, and adding the 13 characters of "/Apps/Gamvora" keeps
    // "D:/Games/Apps/Gamvora".
    const std::string cutText =
        start.substr(0, (found - start.c_str()) + std::string("/Apps/Gamvora").size());
    if (IsFile(cutText + ".agent.db")) {
      *folder = cutText;
      return true;
    }
  }
  const std::string beside = CombinePath(start, "/Apps/Gamvora");
  if (!beside.empty() && IsFolder(beside)) {
    *folder = beside;
    return true;
  }
  return false;
}

void Locator::SetLocale(const std::string& locale) {
  locale_ = locale;
  // Empty is the unbuilt state of both caches, so the next GetGameUid and GetPatchUrl build them
  // anew.
  gameUid_.clear();
  patchBase_.clear();
}

// Uses the plain product UID and not the game UID, so the cached folder stays valid when the
// locale changes.
const std::string& Locator::GetTempCopyFolder() {
  if (tempCopyFolder_.empty())
    tempCopyFolder_ =
        CombinePath(setupFolder_, settings_.superstrapper
                                      ? std::string("super.strapper")
                                      : boost::algorithm::to_lower_copy(settings_.productUid));
  return tempCopyFolder_;
}

const std::string& Locator::GetTempCopyPath() {
  if (tempCopyPath_.empty())
    tempCopyPath_ = CombinePath(GetTempCopyFolder(), settings_.GetExecutableName());
  return tempCopyPath_;
}

std::string Locator::GetPatchUrl(const std::string& path) {
  // The option is kept apart from the built base, so a locale change never
  // drops it.
  if (!options_.patchurl.empty()) return options_.patchurl + "/" + path;
  // The first build may set off GetRegion's platform query; the base is then kept until SetLocale
  // clears it.
  if (patchBase_.empty())
    patchBase_ = "http://" + boost::algorithm::to_lower_copy(GetRegion()) +
                 settings_.patchHostSuffix + ":1119";
  return patchBase_ + "/" + path;
}

// Product UID "Abc" with locale "deDE" gives "abc_dede" when the UID is locale-specific, and "abc"
// otherwise. The locale should be set first, or the cached value ends in a bare "_".
const std::string& Locator::GetGameUid() {
  if (gameUid_.empty()) {
    std::string uid = settings_.productUid;
    if (settings_.hasLocaleSpecificUid) uid += "_" + locale_;
    gameUid_ = boost::algorithm::to_lower_copy(uid);
  }
  return gameUid_;
}

std::string Locator::GetStartLauncherDbPath() const {
  return CombinePath(GetStartFolder(), kLauncherDbName);
}

const std::string& Locator::GetRegion() {
  if (region_.empty()) region_ = GetBootstrapPlatform().queryGeoIpRegion();
  return region_;
}

// Runs its checks once: disc, then the tome given by option, then a search of the media folder. A
// tome option that names no file ends the detection as a plain run, without a search.
void Locator::DetectMedia() {
  if (mediaDetected_) return;
  plainRun_ = 1;
  tomeKind_ = 1;
  if (mediaFolder_.empty()) mediaFolder_ = GetStartFolder();
  if (IsFile(CombinePath(mediaFolder_, kDiscIdName))) {
    plainRun_ = 0;
    discPresent_ = true;
  } else if (!tomePath_.empty()) {
    if (IsFile(tomePath_)) {
      plainRun_ = 0;
      tomeKind_ = boost::algorithm::iequals(Korvath::Path::GetFileName(tomePath_.c_str()),
                                            kEncryptedTomeName)
                      ? 2
                      : 1;
    }
  } else if (FindTomeInFolder(mediaFolder_, &tomePath_, &tomeKind_)) {
    plainRun_ = 0;
  }
  mediaDetected_ = true;
}

// The encrypted tome wins when both are present. With neither, `kind` becomes 0 and `path` is left
// as it was.
bool Locator::FindTomeInFolder(const std::string& folder, std::string* path, int32_t* kind) {
  const std::string encrypted = CombinePath(folder, kEncryptedTomeName);
  if (!encrypted.empty() && IsFile(encrypted)) {
    *path = encrypted;
    *kind = 2;
    return true;
  }
  const std::string plain = CombinePath(folder, kTomeName);
  if (!plain.empty() && IsFile(plain)) {
    *path = plain;
    *kind = 1;
    return true;
  }
  *kind = 0;
  return false;
}

// Looks in the start folder, not the media folder, and drops the kind, so it leaves the results of
// DetectMedia alone.
const std::string& Locator::FindTomePath() {
  if (foundTomePath_.empty()) {
    if (!tomePath_.empty() && IsFile(tomePath_)) {
      foundTomePath_ = tomePath_;
    } else {
      int32_t kind = 0;
      FindTomeInFolder(GetStartFolder(), &foundTomePath_, &kind);
    }
  }
  return foundTomePath_;
}

std::string Locator::GetTomePath() {
  // The option, or the tome DetectMedia found.
  return !tomePath_.empty() ? tomePath_ : FindTomePath();
}

// Needs the media folder, which is empty until DetectMedia runs unless the option gave one.
const std::string& Locator::GetMajorInstallVersion() {
  if (majorInstallVersion_.empty() && !mediaFolder_.empty()) {
    std::string text;
    if (Korvath::File::ReadWholeFile(CombinePath(mediaFolder_, kSetupDbName), &text)) {
      // Any line end counts, so a CRLF file leaves no '\r' in the value.
      const Regex pattern("(expansion|majorinstallver)\\s*=\\s*(.*)", Regex::kAnyCrlf);
      std::string value;
      // Group 1 is the key and group 2 the rest of its line, so "majorinstallver = 5 " yields "5
      // ", trimmed below to "5". The first matching line decides.
      if (Capture(pattern, text, 2, &value)) {
        const size_t end = value.find_last_not_of(" \t\r\n");
        value.erase(end == std::string::npos ? 0 : end + 1);
        majorInstallVersion_ = value;
      }
    }
  }
  return majorInstallVersion_;
}

// Tries the separate archive file in the folder of `path` first, then `path` itself as an archive.
// Handle and path are set together, and both stay untouched on failure.
bool Locator::OpenArchiveBeside(const std::string& path) {
  LocatorArchiveApi& api = GetLocatorArchiveApi();
  const size_t sep = path.find_last_of("\\/");
  const std::string folder = sep == std::string::npos ? std::string() : path.substr(0, sep);
  for (const std::string& candidate : {CombinePath(folder, kSetupArchiveName), path}) {
    if (candidate.empty()) continue;
    if (HTARCHIVE archive = api.openArchive(candidate.c_str(), kArchiveOpenFlags)) {
      setupArchive_ = archive;
      setupArchivePath_ = candidate;
      return true;
    }
  }
  return false;
}

// A respawned run looks beside the first-started program, then inside the tome in the start
// folder, then beside its own module; other runs use only the last place.
HTARCHIVE Locator::OpenSetupArchive() {
  LocatorArchiveApi& api = GetLocatorArchiveApi();
  // Only an archive opened from its own file has a path and is reused. A nested one has none, so
  // the next call closes and reopens it, and a handle returned earlier must not be used after
  // that.
  if (!setupArchivePath_.empty() && setupArchive_) return setupArchive_;
  if (setupArchive_) {
    api.closeArchive(setupArchive_);
    setupArchive_ = 0;
  }
  if (!processPath_.empty()) {
    if (!OpenArchiveBeside(processPath_)) {
      const std::string tome = CombinePath(GetStartFolder(), kTomeName);
      HTARCHIVE outer = tome.empty() ? 0 : api.openArchive(tome.c_str(), kArchiveOpenFlags);
      if (outer) {
        setupArchive_ = api.openNestedArchive(outer, kSetupArchiveName, kArchiveOpenFlags);
        // Closed whether or not the nested open worked; the nested handle does not depend on this
        // one staying open.
        api.closeArchive(outer);
        if (setupArchive_) {
          ZORV_LOG(GetMainLog(), zorv::log::kInfo)
              << "Setup archive (" << kSetupArchiveName << ") opened from within " << tome;
        }
      }
      if (!setupArchive_) OpenArchiveBeside(modulePath_);
    }
  } else {
    OpenArchiveBeside(modulePath_);
  }
  if (!setupArchive_) return 0;
  if (!setupArchivePath_.empty()) {
    ZORV_LOG(GetMainLog(), zorv::log::kInfo)
        << "Setup archive (" << kSetupArchiveName << ") opened at " << setupArchivePath_;
  }
  return setupArchive_;
}

// Accepts a 0 handle, so DetectLocale can pass on the result of OpenSetupArchive unchecked.
bool Locator::ReadArchiveLauncherDb(HTARCHIVE archive, std::string* text) {
  if (!archive) return false;
  return GetLocatorArchiveApi().loadFile(archive, kLauncherDbName, text);
}

bool Locator::SetupArchiveHasServiceFolder() {
  HTARCHIVE archive = OpenSetupArchive();
  if (!archive) return false;
  return GetLocatorArchiveApi().hasEntry(archive, kServiceName, 6);
}

std::vector<PermissionPath> Locator::GetPermissionPaths() const {
  char common[1024] = "";
  GetBootstrapPlatform().getCommonAppDataPath(common, sizeof common);
  return {{dataFolder_, -1}, {CombinePath(common, "Korvath Works"), 2}};
}

std::string Locator::ReadLocaleFile(const std::string& path) const {
  std::string text;
  // Exactly four characters are required, as in "deDE"; a trailing line end makes the file too
  // long and it counts as holding no locale.
  if (!IsFile(path) || !Korvath::File::ReadWholeFile(path, &text) || text.size() != 4)
    return std::string();
  return text;
}

std::string Locator::LegacyRegistryKey() {
  // Before a locale is known a locale-specific UID would end in "_"; the
  // plain product UID names the key then, and nothing is cached.
  std::string uid =
      locale_.empty() ? boost::algorithm::to_lower_copy(settings_.productUid) : GetGameUid();
  return uid.empty() ? std::string("Aldrune Launcher") : "Aldrune Launcher\\" + uid;
}

// The first source with an answer wins, from the explicit option down to the registry. Not const,
// because asking the setup archive may open it and keep it open.
std::string Locator::DetectLocale() {
  if (!options_.locale.empty()) return options_.locale;
  std::string text;
  if (settings_.superstrapper && !options_.gamepath.empty()) {
    text = ReadLocaleFile(CombinePath(options_.gamepath, kLauncherDbName));
    if (!text.empty()) return text;
  }
  text = ReadLocaleFile(GetStartLauncherDbPath());
  if (!text.empty()) return text;
  if (ReadArchiveLauncherDb(OpenSetupArchive(), &text) && !text.empty()) return text;
  if (!settings_.defaultLocale.empty()) return settings_.defaultLocale;
  text = GetBootstrapPlatform().detectInstalledGameLocale(
      !options_.gamepath.empty() ? options_.gamepath : GetStartFolder());
  if (!text.empty()) return text;
  std::string registry;
  // During construction no locale has been set yet, so the key is the one with the plain product
  // UID.
  if (GetBootstrapPlatform().readMakerRegistryString(LegacyRegistryKey().c_str(), "Locale",
                                                     registry) &&
      registry.size() == 4)
    return registry;
  return std::string();
}

std::string Locator::DetectRegion() const {
  if (!options_.region.empty()) return options_.region;
  if (!settings_.defaultRegion.empty()) return settings_.defaultRegion;
  // The locale option decides the region only in a respawned run whose `cmdver` is zero or less.
  // Otherwise the result is empty and the choice is left to GetRegion.
  if (!options_.locale.empty() && respawned_ && options_.cmdver <= 0)
    return StringTable::Instance().GetLocaleRegion(options_.locale);
  return std::string();
}

int32_t Locator::GetInstalledAgentVersion(int32_t kindMask) const {
  if (Korvath::File::GetFileType(agentExecutablePath_.c_str()) == Korvath::File::FILE_TYPE_MISSING)
    return -1;
  ScanState scan;
  scan.folder = agentFolder_;
  std::string name = Korvath::Path::GetFileName(agentExecutablePath_.c_str());
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  scan.name = name;
  scan.kindMask = kindMask;
  scan.bestBuild = -1;
  // \Q and \E make the name match literally. Both "Agent.2810" and "Agent.beta.2810" capture
  // "2810", since the middle word is optional.
  const Regex pattern("^\\Q" + name + "\\E\\.(?:\\w+\\.)?(\\d*)$", Regex::kAnyCrlf);
  scan.buildPattern = &pattern;
  Korvath::File::ForEachEntry(agentFolder_.c_str(), &scan, VisitAgentFolder);
  // With no match of the wanted kinds, a second pass takes any kind: a mask of 2 with only
  // "Agent.2810" installed returns 2810.
  if (scan.bestBuild < 0) {
    scan.kindMask = -1;
    Korvath::File::ForEachEntry(agentFolder_.c_str(), &scan, VisitAgentFolder);
  }
  // Turns the "nothing found" value -1 into 0, because -1 is reserved for a missing agent
  // executable.
  return scan.bestBuild <= 0 ? 0 : scan.bestBuild;
}

}  // namespace Bootstrapper
