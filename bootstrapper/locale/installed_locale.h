// The locale of an existing install of a game: from the game's data, its
// configuration files or the registry value an older game of the maker left.
// Every operation returns whether it found a locale and writes `out` only on
// success (ReadRegistryLocale clears it on failure).
#pragma once

#include <array>
#include <map>
#include <string>

namespace Bootstrapper {

struct InstalledLocaleChoice;

using LocaleTable = std::array<const char*, 15>;

// The locales the game's data can name.
extern const LocaleTable GameDataLocales;
// The locales a configuration file can name.
extern const LocaleTable ConfigLocales;

// Rank of a run-once configuration file by its lower-case name; lower ranks
// are read first.
const std::map<std::string, int>& RunOnceRanks();

// The first entry of `table` equal to `candidate` ignoring case, in the
// table's spelling.
bool FindKnownLocale(const LocaleTable& table, const std::string& candidate, std::string& out);

// The locale file of the game's base data archive.
bool ReadProductLocale(const std::string& gameFolder, std::string& out);
// The first locale whose asset archive exists.
bool FindLocaleByAssets(const std::string& gameFolder, std::string& out);
// The run-once configuration files, then the other configuration files,
// then the locale data folders.
bool DetectConfigLocale(const std::string& gameFolder, std::string& out);
// The value "Locale" of the maker's key + `keyName` under HKEY_CURRENT_USER,
// when it has exactly four characters.
bool ReadRegistryLocale(const std::string& keyName, std::string& out);

// Runs the method `choice` names over `gameFolder`.
bool DetectInstalledGameLocale(const InstalledLocaleChoice& choice, const std::string& gameFolder,
                               std::string& out);

}  // namespace Bootstrapper
