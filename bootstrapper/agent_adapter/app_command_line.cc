/*
 * Turns launch facts into the argument list for the desktop application. Both builders take the
 * same path: a fresh option table, options set through the handles its constructor registered, the
 * setup's leftover arguments parsed over them, then the rebuilt list. Because the parse comes
 * last, a leftover argument that names a known option replaces the value computed here.
 */
#include "bootstrapper/agent_adapter/app_command_line.h"

#include "bootstrapper/base/main_log.h"

namespace Bootstrapper {

namespace {

constexpr char kMetadataPrefix[] = "Client.ExternalMetadata=";

// "X:" or "X:" followed by backslashes only.
bool IsDriveRoot(const std::string& path) {
  // The length test has to come first: it guards the two index reads.
  if (path.size() < 2 || path[1] != ':') return false;
  const char d = path[0];
  if (!((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z'))) return false;
  // For "D:" the search starts at the end and finds nothing, so a bare drive counts as a root;
  // "D:\Media" stops at the 'M' and does not.
  return path.find_first_not_of('\\', 2) == std::string::npos;
}

void SetInstallContextOptions(AppCommandLine& line, const AppLaunchFacts& facts) {
  if (!facts.hasInstallContext) return;
  line.SetStringOption(line.setlanguage, facts.locale);
  if (!facts.detectedRegion.empty()) line.SetStringOption(line.setregion, facts.detectedRegion);
}

std::vector<std::string> Finish(AppCommandLine& line, const AppLaunchFacts& facts) {
  // With setregion already "US", a leftover "--setregion=EU" makes the rebuilt list carry EU.
  line.Parse(facts.setupUnparsed);
  std::vector<std::string> out;
  line.Rebuild(out);
  return out;
}

}  // namespace

// Each Add ties an option name to a field of values_. The order here does not decide the output
// order: gamepath is registered before game, yet "--game" is written first.
AppCommandLine::AppCommandLine() {
  AppArguments& v = values_;
  gamepath = Add("gamepath", &v.gamepath);
  game = Add("game", &v.game);
  installlocale = Add("installlocale", &v.installlocale);
  installregion = Add("installregion", &v.installregion);
  majorinstallver = Add("majorinstallver", &v.majorinstallver);
  diskinstall = Add("diskinstall", &v.diskinstall);
  encrypted = Add("encrypted", &v.encrypted);
  install = Add("install", &v.install);
  torrentinstall = Add("torrentinstall", &v.torrentinstall);
  setlanguage = Add("setlanguage", &v.setlanguage);
  setregion = Add("setregion", &v.setregion);
  detectedRegion = Add("detected-region", &v.detectedRegion);
  detectedCountry = Add("detected-country", &v.detectedCountry);
  tomepath = Add("tomepath", &v.tomepath);
}

AppCommandLine::~AppCommandLine() = default;

void EscapePathArgument(std::string& path) {
  if (IsDriveRoot(path)) {
    // Cuts all behind the colon, so "D:" and "d:\\" both end in exactly one backslash.
    // EscapeArgument is bypassed because it drops a trailing backslash.
    path.erase(2);
    path.push_back('\\');
    return;
  }
  EscapeArgument(path);
}

std::vector<std::string> BuildPlayArguments(const AppLaunchFacts& facts) {
  ZORV_LOG(GetMainLog(), zorv::log::kInfo) << "Agent launching client to launch " << facts.gameUid;
  AppCommandLine line;
  if (!facts.halvaneTool) {
    std::string path = facts.gamepathOption.empty() ? facts.startFolder : facts.gamepathOption;
    EscapePathArgument(path);
    line.SetStringOption(line.gamepath, path);
    line.SetStringOption(line.game, facts.gameUid);
  }
  SetInstallContextOptions(line, facts);
  return Finish(line, facts);
}

std::vector<std::string> BuildInstallArguments(const AppLaunchFacts& facts) {
  ZORV_LOG(GetMainLog(), zorv::log::kInfo) << "Agent launching client to install " << facts.gameUid;
  AppCommandLine line;
  // The geo options and the metadata further down stay outside this test, so they are passed for
  // the tool too.
  if (!facts.halvaneTool) {
    line.SetBoolOption(line.install, true);
    line.SetStringOption(line.game, facts.gameUid);
    line.SetStringOption(line.installlocale, facts.locale);
    if (!facts.detectedRegion.empty())
      line.SetStringOption(line.installregion, facts.detectedRegion);
    if (facts.fromMedium) {
      line.SetBoolOption(line.diskinstall, true);
      // A found disc gives its folder, otherwise the path of the tome itself is passed.
      std::string tome = facts.discFound ? facts.mediaFolder : facts.tomePath;
      EscapePathArgument(tome);
      line.SetStringOption(line.tomepath, tome);
      if (!facts.majorInstallVersion.empty())
        line.SetStringOption(line.majorinstallver, facts.majorInstallVersion);
    } else {
      line.SetBoolOption(line.torrentinstall, true);
    }
    if (facts.tomeKind == 2) line.SetBoolOption(line.encrypted, true);
  }
  SetInstallContextOptions(line, facts);
  if (!facts.geoRegion.empty()) line.SetStringOption(line.detectedRegion, facts.geoRegion);
  if (!facts.geoCountry.empty()) line.SetStringOption(line.detectedCountry, facts.geoCountry);
  // The metadata is appended after the rebuild, so it stays last and never goes through the option
  // table.
  std::vector<std::string> out = Finish(line, facts);
  if (!facts.externalMetadata.empty()) {
    std::string metadata = facts.externalMetadata;
    EscapeArgument(metadata);
    out.push_back(kMetadataPrefix + metadata);
  }
  return out;
}

}  // namespace Bootstrapper
