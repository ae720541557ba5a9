/*
 * Finds which locale an installed game uses. DetectInstalledGameLocale picks one method: the
 * locale file inside the base data archive with asset archives as fallback, the configuration
 * files with locale data folders as fallback, or a registry value. The file-based methods give a
 * locale in the spelling of one of the two tables; the registry value is checked for length alone.
 * The searches stop at the first hit, which makes the order of tables, ranks and patterns part of
 * the result.
 */
#include "bootstrapper/locale/installed_locale.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "bootstrapper/base/combine_path.h"
#include "bootstrapper/locator/locator.h"
#include "bootstrapper/base/main_log.h"
#include "bootstrapper/settings/settings.h"
#include "core/file/file.h"
#include "core/memory/memory.h"
#include "core/security/registry.h"
#include "core/string/regex.h"
#include "core/string/string.h"
#include "core/string/utf.h"

namespace Bootstrapper {

// Order matters: FindLocaleByAssets probes the entries from left to right and takes the first that
// exists.
const LocaleTable GameDataLocales = {"enGB", "enUS", "koKR", "zhCN", "zhTW", "deDE", "enSG", "esES",
                                     "esMX", "frFR", "itIT", "plPL", "ptBR", "ptPT", "ruRU"};
// Differs from the table above by having enCN and enTW in place of enSG and plPL, so a locale
// valid for one source can be refused for the other.
const LocaleTable ConfigLocales = {"enGB", "enUS", "koKR", "zhCN", "zhTW", "deDE", "enCN", "enTW",
                                   "esES", "esMX", "frFR", "itIT", "ptBR", "ptPT", "ruRU"};

namespace {

constexpr char kBaseDataArchive[] = "Mods/Core.QV2Mod/Base.QV2Data";
constexpr char kProductLocaleMember[] = "ProductLocale.txt";
constexpr char kModFolder[] = "Mods/Core.QV2Mod";
constexpr char kAssetsSuffix[] = ".QV2Assets";
constexpr char kConfigFolder[] = "WTF";
constexpr char kDataFolder[] = "Data";
// Keyword and letter case must match exactly, while any run of whitespace may separate the parts.
// The parentheses capture the four letters as group 1.
constexpr char kLocalePattern[] = "SET\\s+locale\\s+\"([a-z]{2}[A-Z]{2})\"";

// An empty path counts as no file, so callers can pass CombinePath's result unchecked.
bool IsFile(const std::string& path) {
  return !path.empty() && Korvath::File::GetFileType(path.c_str()) == Korvath::File::FILE_TYPE_FILE;
}
bool IsFolder(const std::string& path) {
  return !path.empty() &&
         Korvath::File::GetFileType(path.c_str()) == Korvath::File::FILE_TYPE_DIRECTORY;
}

// The locale candidate of a "ProductLocale.txt": the four characters after
// a UTF-16 byte-order mark, else the first four bytes. A shorter content
// gives what it has.
std::string ProductLocaleCandidate(const std::string& content) {
  if (content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF &&
      static_cast<unsigned char>(content[1]) == 0xFE) {
    // Halving drops an odd last byte: FF FE 'd' 00 'e' gives two units, the mark and 'd', and so
    // the candidate "d", which no table entry equals.
    std::wstring units(content.size() / 2, L'\0');
    std::memcpy(&units[0], content.data(), units.size() * 2);
    // Three bytes for the mark, four for a locale and the terminator need eight of these ten.
    char text[10] = "";
    Korvath::String::Utf16ToUtf8(text, sizeof text, units.data(), static_cast<int>(units.size()));
    // The mark converts to three bytes.
    const size_t length = std::strlen(text);
    if (length <= 3) return std::string();
    return std::string(text + 3, std::min<size_t>(4, length - 3));
  }
  return content.substr(0, 4);
}

// The capture of the first locale line of `text`; false when none matches.
bool MatchLocaleLine(const char* text, size_t length, std::string& out) {
  const Korvath::String::Regex pattern(kLocalePattern);
  Korvath::String::RegexMatch match;
  if (!pattern.Match(text, length, &match) || !match.Has(1)) return false;
  out = match.Group(1);
  return true;
}

// The configured locale of the file `name` in `folder`.
bool ReadConfigFile(const std::string& folder, const std::string& name, std::string& out) {
  const std::string path = CombinePath(folder, name);
  if (path.empty()) return false;
  std::string text;
  if (!Korvath::File::ReadWholeFile(path, &text)) return false;
  std::string candidate;
  // Only the first matching line is tried: a file with enSG followed by ptBR fails, as enSG is not
  // in ConfigLocales.
  return MatchLocaleLine(text.data(), text.size(), candidate) &&
         FindKnownLocale(ConfigLocales, candidate, out);
}

// Carries the pattern into the directory callback and the names out of it, through the visit's
// context pointer.
struct Listing {
  const char* pattern;
  std::vector<std::string> names;
};

bool CollectMatchingFile(const Korvath::File::EntryVisit& visit) {
  Listing& listing = *static_cast<Listing*>(visit.context);
  if (!visit.isDirectory && Korvath::String::WildcardMatch(visit.name, listing.pattern))
    listing.names.push_back(visit.name);
  return true;
}

int RunOnceRank(const std::string& name) {
  const auto& ranks = RunOnceRanks();
  std::string lower = name;
  // Just A to Z is folded, which is enough for the ASCII keys of the rank map.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  const auto it = ranks.find(lower);
  // Unranked names sort after rank 4, the highest in the map.
  return it == ranks.end() ? INT_MAX : it->second;
}

// The first configuration file matching `pattern` in the configuration
// folder that names a configuration locale; run-once ranks order the files
// when `ranked`.
bool ConfigLocale(const std::string& gameFolder, const char* pattern, bool ranked,
                  std::string& out) {
  const std::string folder = CombinePath(gameFolder, kConfigFolder);
  if (folder.empty()) return false;
  Listing listing{pattern, {}};
  Korvath::File::EnumerateDirectory(folder.c_str(), &listing, CollectMatchingFile);
  if (ranked) {
    // A stable sort keeps the unranked files, which compare equal, in the order the enumeration
    // gave.
    std::stable_sort(
        listing.names.begin(), listing.names.end(),
        [](const std::string& a, const std::string& b) { return RunOnceRank(a) < RunOnceRank(b); });
  }
  for (const std::string& name : listing.names)
    if (ReadConfigFile(folder, name, out)) return true;
  return false;
}

}  // namespace

const std::map<std::string, int>& RunOnceRanks() {
  static const std::map<std::string, int> ranks = {
      {"runonce-hzq.wtf", 0},       {"runonce-jvr.wtf", 1}, {"runonce-launcher.wtf", 2},
      {"runonce-installer.wtf", 3}, {"runonce.wtf", 4},
  };
  return ranks;
}

bool FindKnownLocale(const LocaleTable& table, const std::string& candidate, std::string& out) {
  for (const char* locale : table) {
    if (Korvath::String::EqualNoCase(candidate.c_str(), locale)) {
      out = locale;
      return true;
    }
  }
  return false;
}

bool ReadProductLocale(const std::string& gameFolder, std::string& out) {
  const std::string path = CombinePath(gameFolder, kBaseDataArchive);
  if (!IsFile(path)) return false;
  LocatorArchiveApi& api = GetLocatorArchiveApi();
  const HTARCHIVE archive = api.openArchive(path.c_str(), 0);
  if (!archive) return false;
  std::string content;
  bool found = false;
  if (api.loadFile(archive, kProductLocaleMember, &content)) {
    const std::string candidate = ProductLocaleCandidate(content);
    found = !candidate.empty() && FindKnownLocale(GameDataLocales, candidate, out);
  }
  // Reached whether or not the member loads, so an opened archive is closed once.
  api.closeArchive(archive);
  return found;
}

bool FindLocaleByAssets(const std::string& gameFolder, std::string& out) {
  const std::string folder = CombinePath(gameFolder, kModFolder);
  if (folder.empty()) return false;
  for (const char* locale : GameDataLocales) {
    if (IsFile(CombinePath(folder, std::string(locale) + kAssetsSuffix))) {
      out = locale;
      return true;
    }
  }
  return false;
}

bool DetectConfigLocale(const std::string& gameFolder, std::string& out) {
  if (ConfigLocale(gameFolder, "RunOnce*.wtf", true, out)) return true;
  if (ConfigLocale(gameFolder, "Config*.wtf", false, out)) return true;
  const std::string data = CombinePath(gameFolder, kDataFolder);
  if (data.empty()) return false;
  for (const char* locale : ConfigLocales) {
    if (IsFolder(CombinePath(data, locale))) {
      out = locale;
      return true;
    }
  }
  return false;
}

bool ReadRegistryLocale(const std::string& keyName, std::string& out) {
  std::string value;
  // Taken as stored, with no table lookup: any value of size 4 passes, and koKRx fails for its
  // five characters.
  if (Korvath::Win32::ReadMakerRegistryString(keyName.c_str(), "Locale", value) &&
      value.size() == 4) {
    out = value;
    return true;
  }
  out.clear();
  return false;
}

bool DetectInstalledGameLocale(const InstalledLocaleChoice& choice, const std::string& gameFolder,
                               std::string& out) {
  bool found = false;
  switch (choice.method) {
    case InstalledLocaleMethod::kProductThenAssets:
      // The assets are searched only when the archive gives no known locale, for example when its
      // file holds "qqQQ".
      found = ReadProductLocale(gameFolder, out) || FindLocaleByAssets(gameFolder, out);
      break;
    case InstalledLocaleMethod::kConfigFile:
      found = DetectConfigLocale(gameFolder, out);
      break;
    case InstalledLocaleMethod::kRegistry:
      found = ReadRegistryLocale(choice.registryKey, out);
      break;
    // Leaves `out` untouched, unlike a failed registry read, which clears it.
    case InstalledLocaleMethod::kNone:
      break;
  }
  if (found) {
    ZORV_LOG(GetMainLog(), zorv::log::kInfo) << "Locale " << out << " found for the installed game";
  }
  return found;
}

}  // namespace Bootstrapper
