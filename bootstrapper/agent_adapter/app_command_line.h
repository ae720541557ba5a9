// The argument list the agent starts the desktop application with: its
// option table, and the two lists the setup builds from it (playing an
// installed game, installing the game through the application).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bootstrapper/settings/command_line.h"

namespace Bootstrapper {

// The values of the application's options; all empty or false at first.
struct AppArguments {
  std::string gamepath;
  std::string game;
  std::string installlocale;
  std::string installregion;
  std::string majorinstallver;
  bool diskinstall = false;
  bool encrypted = false;
  bool install = false;
  bool torrentinstall = false;
  std::string setlanguage;
  std::string setregion;
  std::string detectedRegion;
  std::string detectedCountry;
  std::string tomepath;
};

// The application's option table over its own value block. An option is
// written only once it was set or parsed.
class AppCommandLine : public CommandLine {
 public:
  AppCommandLine();
  ~AppCommandLine() override;

  const AppArguments& Values() const { return values_; }

  std::shared_ptr<ArgumentFormatter<std::string>> gamepath;
  std::shared_ptr<ArgumentFormatter<std::string>> game;
  std::shared_ptr<ArgumentFormatter<std::string>> installlocale;
  std::shared_ptr<ArgumentFormatter<std::string>> installregion;
  std::shared_ptr<ArgumentFormatter<std::string>> majorinstallver;
  std::shared_ptr<ArgumentFormatter<bool>> diskinstall;
  std::shared_ptr<ArgumentFormatter<bool>> encrypted;
  std::shared_ptr<ArgumentFormatter<bool>> install;
  std::shared_ptr<ArgumentFormatter<bool>> torrentinstall;
  std::shared_ptr<ArgumentFormatter<std::string>> setlanguage;
  std::shared_ptr<ArgumentFormatter<std::string>> setregion;
  std::shared_ptr<ArgumentFormatter<std::string>> detectedRegion;
  std::shared_ptr<ArgumentFormatter<std::string>> detectedCountry;
  std::shared_ptr<ArgumentFormatter<std::string>> tomepath;

 private:
  AppArguments values_;
};

// What the two lists are built from; the launching code gathers it from the
// settings, the setup's command line, the Locator and the geo-IP lookup.
struct AppLaunchFacts {
  std::string gameUid;
  bool halvaneTool = false;    // the settings' IsHalvaneTool
  std::string gamepathOption;  // the setup's own "gamepath" option
  std::string startFolder;     // the Locator's start folder
  bool hasInstallContext = false;
  std::string locale;          // the Locator's locale
  std::string detectedRegion;  // the Locator's detected region
  // Install only: the medium, after the Locator's DetectMedia.
  bool fromMedium = false;  // not a plain run
  bool discFound = false;   // the disc marker was found
  std::string mediaFolder;
  std::string tomePath;  // the Locator's GetTomePath
  std::string majorInstallVersion;
  int32_t tomeKind = 0;   // 2: the encrypted tome
  std::string geoRegion;  // the geo-IP lookup's answer
  std::string geoCountry;
  std::string externalMetadata;  // the Locator's external metadata text
  // The setup's own arguments its table did not know, in the order met.
  std::vector<std::string> setupUnparsed;
};

// The list for playing an installed game.
std::vector<std::string> BuildPlayArguments(const AppLaunchFacts& facts);
// The list for installing the game; ends with "Client.ExternalMetadata="
// and the escaped metadata when there is any.
std::vector<std::string> BuildInstallArguments(const AppLaunchFacts& facts);

// EscapeArgument for a path, except that a drive root keeps its separator
// ("D:\" stays "D:\", not the drive-relative "D:").
void EscapePathArgument(std::string& path);

}  // namespace Bootstrapper
