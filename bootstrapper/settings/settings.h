// The embedded settings: the SETTINGS.JSON resource (type "JSON") of the
// program, read once into one process-wide store.
//
// The store is loaded by the first call of Settings::GetData (or of any
// accessor that reads it), whichever thread makes it; concurrent first calls
// wait for that one load. A failed load is logged and not repeated: the
// values read before the failure stay in force, with `loaded` false. After
// the load the store is read-only, so any thread may read it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "contrib/cajun/json/object.h"

namespace Bootstrapper {

struct SettingsData {
  std::string defaultLocale;          // "DefaultLocale"
  std::string defaultRegion;          // "DefaultRegion"
  std::string baseSetupName;          // "BaseSetupName", required
  std::string productUid;             // "ProductUid", required
  std::string setupProductCode;       // "SetupProductCode", required
  std::string clientProductCode;      // "ClientProductCode", required
  std::string determineLocaleType;    // "DetermineLocaleType"
  bool hasLocaleSpecificUid = false;  // "HasLocaleSpecificUid"
  // The program has the resource "screen.interstitial.json" of type "JSON".
  bool hasInterstitialScreen = false;
  bool isHalvaneTool = false;  // "IsHalvaneTool"
  // The settings object has a "game_map": it holds several games' settings.
  bool isSuperstrapper = false;
  bool isLauncher = false;                                   // "IsLauncher"
  bool loaded = false;                                       // the last load succeeded
  std::unordered_map<std::string, std::string> resourceMap;  // "resource_map"
  std::map<std::string, std::string> launchOptions;          // "launch_options"

  // The maker's endpoints and the agent's signer. Optional: empty when the
  // settings do not name them, and every user must then fail rather than
  // guess. Tests point them at 127.0.0.1.
  std::string redirectHost;           // "RedirectHost": host[:port] of the redirect service
  std::string redirectHelpPath;       // "RedirectHelpPath": printf form of locale, code text
  std::string redirectLicencePath;    // "RedirectLicencePath": printf form of game UID, locale
  std::string redirectGeoIpPath;      // "RedirectGeoIpPath"
  std::string patchHostSuffix;        // "PatchHostSuffix": follows the region label
  std::string analyticsBiHost;        // "AnalyticsBiHost"
  std::string analyticsCollectHost;   // "AnalyticsCollectHost": host[:port]
  std::string analyticsTrackingId;    // "AnalyticsTrackingId"
  std::string analyticsDocumentHost;  // "AnalyticsDocumentHost"
  std::string agentPublisher;         // "AgentPublisher": subject of the agent's signer
};

// How the locale of an existing install of the game is found, as the
// settings select it (Settings::ChooseInstalledLocaleMethod).
enum class InstalledLocaleMethod {
  kNone,               // not found
  kProductThenAssets,  // ReadProductLocale, then FindLocaleByAssets
  kConfigFile,         // DetectConfigLocale
  kRegistry,           // ReadRegistryLocale with the registry key
};
struct InstalledLocaleChoice {
  InstalledLocaleMethod method = InstalledLocaleMethod::kNone;
  std::string registryKey;  // for kRegistry
};

// Where the load takes the settings text and the interstitial flag from: by
// default the program's own resources. Tests replace it before the first load.
struct SettingsSource {
  std::string_view (*text)();  // the text, valid for the process's life
  bool (*hasInterstitialScreen)();
};

// The method for these settings' values (exact comparisons).
InstalledLocaleChoice ChooseInstalledLocaleMethod(const std::string& determineLocaleType,
                                                  const std::string& productUid);

class Settings {
 public:
  // The accessor. It has no data of its own and is never destroyed, so a
  // call during shutdown is as valid as any other.
  static Settings& GetInstance();

  // The store, loaded on the first call.
  const SettingsData& GetData();

  // Copies of fields of the store.
  std::string GetProductUid();
  std::string GetSetupProductCode();
  // BaseSetupName + ".exe".
  std::string GetExecutableName();

  // When the resource map has `name` as a key, replaces `name` by its value
  // and returns true; otherwise returns false and leaves `name` unchanged.
  bool MapResource(std::string& name);

  // Which method finds the locale of an installed game: by DetermineLocaleType
  // ("qv2", "rxl"), else by ProductUid ("u4", "g2", "i3"); exact comparisons.
  InstalledLocaleChoice ChooseInstalledLocaleMethod();
  // The locale of an existing install of the game in `gameFolder` by the
  // chosen method; `out` is written only when one is found.
  bool DetectInstalledGameLocale(const std::string& gameFolder, std::string& out);

  // Reads a settings text into `data`, logging as the load does, and returns
  // whether it succeeded: the text is a JSON object (for the superstrapper
  // form, the entry of `gameOption` in its "game_map") with every required
  // key. `hasInterstitialScreen` is what the resource lookup found. Never
  // throws; `data` keeps what was read before a failure.
  static bool Read(std::string_view text, const std::string& gameOption, bool hasInterstitialScreen,
                   SettingsData& data);

  // Replaces the source of the load; has no effect once the store is loaded.
  static void SetSource(const SettingsSource& source);

 private:
  Settings() = default;
  // Loads the store from the program's resources and the option game.
  static void Load(SettingsData& data);
  static bool ReadObject(const json::Object& object, const std::string& gameOption,
                         bool hasInterstitialScreen, SettingsData& data);
};

}  // namespace Bootstrapper
