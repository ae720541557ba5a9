/*
 * Loads the embedded JSON settings into one process-wide store and answers questions from it. The
 * first GetData call runs Load, which fetches the text and the interstitial flag through g_source
 * and passes them to Read with the game option. Read handles logging and JSON exceptions, while
 * ReadObject fills the fields and descends into a game map when there is one. The accessors all go
 * through GetData, so none of them needs a separate load step. A different source has to be set
 * before the first of these calls.
 */
#include "bootstrapper/settings/settings.h"

#include <mutex>

#include "bootstrapper/settings/command_line.h"
#include "bootstrapper/locale/installed_locale.h"
#include "bootstrapper/base/main_log.h"
#include "contrib/cajun/json/getters.h"
#include "contrib/cajun/json/reader.h"
#include "ui/resources/resource_data.h"

namespace Bootstrapper {

namespace {

constexpr wchar_t kSettingsResource[] = L"SETTINGS.JSON";
constexpr wchar_t kInterstitialResource[] = L"screen.interstitial.json";
constexpr char kResourceType[] = "JSON";
constexpr char kGameMap[] = "game_map";

// The store, constructed empty before first use and never destroyed, so
// that late readers during shutdown find it.
SettingsData& Store() {
  static SettingsData* store = new SettingsData();
  return *store;
}

// Guards the filling of Store() only; g_source lies outside its protection.
std::once_flag g_loadOnce;

// A missing resource gives an empty text.
std::string_view ResourceText() {
  // The returned view points straight at the resource bytes without copying them. An empty text is
  // not valid JSON, so a missing resource ends as a failed load in Read.
  const void* bytes = nullptr;
  size_t size = 0;
  if (!ui::LoadResourceData(nullptr, kSettingsResource, kResourceType, &bytes, &size)) return {};
  return std::string_view(static_cast<const char*>(bytes), size);
}

bool HasInterstitialResource() {
  // The lookup needs somewhere to put its results, but only its success matters here.
  const void* data = nullptr;
  size_t size = 0;
  return ui::LoadResourceData(nullptr, kInterstitialResource, kResourceType, &data, &size);
}

// A plain global that Load reads without a lock, so SetSource must finish before any thread can
// make the first GetData call.
SettingsSource g_source = {ResourceText, HasInterstitialResource};

// The entry of a superstrapper's game map for the option game: the UID cut
// before its last '_' (u4_enus gives u4).
std::string GameMapKey(const std::string& gameOption) {
  // Cutting at the last '_' keeps earlier ones: a_b_c gives a_b, and g2 stays g2. A UID that
  // itself contains '_' needs its suffix, since a_b alone would give a.
  size_t cut = gameOption.rfind('_');
  return cut == std::string::npos ? gameOption : gameOption.substr(0, cut);
}

// Every member of `map` (an object) whose value must be a string; another
// kind throws json::Exception "Bad cast".
template <typename Map>
void ReadTextMap(const json::UnknownElement& element, Map& map) {
  for (const json::Object::Member& member : element.CastToObject()) {
    // Assignment replaces an existing key and leaves other keys of the map alone. Members stored
    // before one of the wrong kind stay in the map when the cast throws.
    map[member.name] = member.element.CastToString().Value();
  }
}

}  // namespace

Settings& Settings::GetInstance() {
  static Settings* instance = new Settings();
  return *instance;
}

const SettingsData& Settings::GetData() {
  // Once only: a failed load is not retried on every call (the GUI tick reads
  // the settings every millisecond, and other threads read the store).
  std::call_once(g_loadOnce, [] { Load(Store()); });
  return Store();
}

std::string Settings::GetProductUid() { return GetData().productUid; }

std::string Settings::GetSetupProductCode() { return GetData().setupProductCode; }

// When the load got no base name, the result is just ".exe".
std::string Settings::GetExecutableName() { return GetData().baseSetupName + ".exe"; }

// The lookup is a single step: the value found is not looked up again, even if it is itself a key
// of the map.
bool Settings::MapResource(std::string& name) {
  const SettingsData& data = GetData();
  if (data.resourceMap.empty()) return false;
  auto it = data.resourceMap.find(name);
  if (it == data.resourceMap.end()) return false;
  name = it->second;
  return true;
}

// The locale type is tested before the product, so "qv2" with "u4" gives kProductThenAssets, not
// the registry. An empty or unknown type falls through to the product UID, and if that is unknown
// too the choice keeps its defaults, kNone with an empty key.
InstalledLocaleChoice ChooseInstalledLocaleMethod(const std::string& determineLocaleType,
                                                  const std::string& productUid) {
  InstalledLocaleChoice choice;
  if (determineLocaleType == "qv2") {
    choice.method = InstalledLocaleMethod::kProductThenAssets;
  } else if (determineLocaleType == "rxl") {
    choice.method = InstalledLocaleMethod::kConfigFile;
  } else if (productUid == "u4") {
    choice = {InstalledLocaleMethod::kRegistry, "Voidmarch"};
  } else if (productUid == "g2") {
    choice = {InstalledLocaleMethod::kRegistry, "Grimhollow II"};
  } else if (productUid == "i3") {
    choice = {InstalledLocaleMethod::kRegistry, "Ironvale III"};
  }
  return choice;
}

InstalledLocaleChoice Settings::ChooseInstalledLocaleMethod() {
  const SettingsData& data = GetData();
  // The namespace must be written out, because inside the class the member of the same name hides
  // the free function.
  return Bootstrapper::ChooseInstalledLocaleMethod(data.determineLocaleType, data.productUid);
}

bool Settings::DetectInstalledGameLocale(const std::string& gameFolder, std::string& out) {
  return Bootstrapper::DetectInstalledGameLocale(ChooseInstalledLocaleMethod(), gameFolder, out);
}

void Settings::SetSource(const SettingsSource& source) { g_source = source; }

// The game option is taken at the moment of the load, so a later change to it does not alter the
// store.
void Settings::Load(SettingsData& data) {
  Read(g_source.text(), g_commandLine.Options().game, g_source.hasInterstitialScreen(), data);
}

// Fields are written straight into data, which is not cleared first. That is why values survive a
// failure, and why a second Read into the same object lays new values over the old ones.
bool Settings::Read(std::string_view text, const std::string& gameOption,
                    bool hasInterstitialScreen, SettingsData& data) {
  ZORV_LOG(GetMainLog(), zorv::log::kInfo) << "Initializing settings";
  bool read = false;
  try {
    json::Object object;
    json::Reader::Read(text, object);
    read = ReadObject(object, gameOption, hasInterstitialScreen, data);
  } catch (const json::Exception&) {
    read = false;
  }
  // Set on both outcomes, so an object that loaded earlier does not keep a stale true after a
  // failed read.
  data.loaded = read;
  if (read) {
    ZORV_LOG(GetMainLog(), zorv::log::kInfo) << "Successfully initialized settings";
  } else {
    ZORV_LOG(GetMainLog(), zorv::log::kError) << "Failed to parse settings";
  }
  return read;
}

// With a game map present, the keys beside it are ignored: the chosen entry is read by the
// recursive call as if it were the whole settings object. For "u4_enus" that is the entry "u4".
bool Settings::ReadObject(const json::Object& object, const std::string& gameOption,
                          bool hasInterstitialScreen, SettingsData& data) {
  json::Object::const_iterator gameMap = object.Find(kGameMap);
  if (gameMap != object.End()) {
    const json::Object& games = gameMap->element.CastToObject();
    data.isSuperstrapper = true;
    std::string uid = GameMapKey(gameOption);
    // A missing game option is logged as an error but is not fatal: the first entry of the map is
    // used instead.
    if (gameOption.empty()) {
      ZORV_LOG(GetMainLog(), zorv::log::kError) << "No required UID specified for settings";
      // An empty map has no first entry to fall back on.
      if (games.Empty()) return false;
      uid = games.Begin()->name;
    }
    json::Object::const_iterator game = games.Find(uid);
    // A UID that was given but is not in the map gets no such fallback, so the wrong game's
    // settings are not loaded by accident.
    if (game == games.End()) return false;
    return ReadObject(game->element.CastToObject(), gameOption, hasInterstitialScreen, data);
  }

  // The results of these optional reads are ignored: an absent key or a value of the wrong kind
  // leaves the field as it was.
  json::TryGetBool(object, "HasLocaleSpecificUid", data.hasLocaleSpecificUid);
  json::TryGetBool(object, "IsHalvaneTool", data.isHalvaneTool);
  json::TryGetBool(object, "IsLauncher", data.isLauncher);
  json::TryGetString(object, "DefaultLocale", data.defaultLocale);
  json::TryGetString(object, "DefaultRegion", data.defaultRegion);
  json::TryGetString(object, "DetermineLocaleType", data.determineLocaleType);
  bool complete = true;
  const std::pair<const char*, std::string*> required[] = {
      {"BaseSetupName", &data.baseSetupName},
      {"ProductUid", &data.productUid},
      {"SetupProductCode", &data.setupProductCode},
      {"ClientProductCode", &data.clientProductCode},
  };
  // The loop goes on after a missing key, so one run logs every missing key and the remaining
  // settings are still read.
  for (const auto& [key, field] : required) {
    if (!json::TryGetString(object, key, *field)) {
      ZORV_LOG(GetMainLog(), zorv::log::kInfo) << "Missing Setting: " << key;
      complete = false;
    }
  }
  const std::pair<const char*, std::string*> endpoints[] = {
      {"RedirectHost", &data.redirectHost},
      {"RedirectHelpPath", &data.redirectHelpPath},
      {"RedirectLicencePath", &data.redirectLicencePath},
      {"RedirectGeoIpPath", &data.redirectGeoIpPath},
      {"PatchHostSuffix", &data.patchHostSuffix},
      {"AnalyticsBiHost", &data.analyticsBiHost},
      {"AnalyticsCollectHost", &data.analyticsCollectHost},
      {"AnalyticsTrackingId", &data.analyticsTrackingId},
      {"AnalyticsDocumentHost", &data.analyticsDocumentHost},
      {"AgentPublisher", &data.agentPublisher},
  };
  for (const auto& [key, field] : endpoints) json::TryGetString(object, key, *field);

  json::Object::const_iterator resourceMap = object.Find("resource_map");
  // Unlike the optional keys above, a map of the wrong kind throws and fails the whole read, even
  // when every required key is there. Whatever comes after it, including the interstitial flag, is
  // then left unset.
  if (resourceMap != object.End()) ReadTextMap(resourceMap->element, data.resourceMap);
  json::Object::const_iterator launchOptions = object.Find("launch_options");
  if (launchOptions != object.End()) ReadTextMap(launchOptions->element, data.launchOptions);

  data.hasInterstitialScreen = hasInterstitialScreen;
  return complete;
}

}  // namespace Bootstrapper
