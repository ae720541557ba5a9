// Every localised text of the interface, read from the embedded STRINGS.BIN:
// fixed keys ("Btn_Cancel") to UTF-8 values in the current language, the
// locales with their native names, Windows language identifiers, aliases,
// preferred fonts and decimal comma, the offered subset (all less
// "Filtered_Languages"), the default language from the user's language, and
// byte-size and localised printf texts.
//
// Threads: Load runs once before other threads use the table. Afterwards
// SetLanguage (worker or GUI thread) and every query (any thread) may run at
// the same time: the current language is one published record, so a lookup
// never mixes two languages. Nothing here throws.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// boost::format reaches <windows.h>; the platform header comes first so that
// its clashing macros stay undefined.
#include "core/base/win32.h"

#include <boost/format.hpp>

#include "ui/strings/format_signature.h"

namespace Bootstrapper {

class StringTable {
 public:
  // What the table reads from the system; tests swap it.
  struct Platform {
    // The bytes of the resource "STRINGS.BIN" of type "STRINGS" of the
    // program's module; false when it is missing. The bytes must stay valid
    // for the life of the table.
    bool (*LoadData)(const uint8_t** data, size_t* size);
    uint16_t (*GetUserDefaultLangID)();
    bool (*IsFontInstalled)(const std::string& face);
  };
  static const Platform& DefaultPlatform();

  struct LocaleRecord {
    std::string code;    // four letters, "deDE"
    std::string region;  // "CN" or empty
    bool decimalComma = false;
    uint8_t firstLcid = 0;
    uint8_t lcidCount = 0;
    std::vector<const char*> values;  // by key index, into the data
  };

  // An empty table: every lookup gives the key in braces, no locale exists.
  explicit StringTable(const Platform& platform = DefaultPlatform());
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;

  // The process-wide table, loaded from the program's resource on first use.
  static StringTable& Instance();

  // Loads the platform's resource. Without one, or when it is not a
  // well-formed table, the table stays empty and the result is false.
  bool Load();
  // The same over caller-owned bytes, which must outlive the table. Checks
  // every offset and terminator against `size` before using any.
  bool Load(const uint8_t* data, size_t size);

  // The key's value in the current language; "{" + key + "}" for a key the
  // table lacks.
  std::string Lookup(const std::string& key) const;
  // The key's value in the locale `code` exactly (no resolution); empty when
  // the locale or the key is unknown. For checks of the table itself.
  std::string LookupIn(const std::string& code, const std::string& key) const;

  // Makes ResolveLocale(code) the current language (no change when the
  // table has no locale to resolve to).
  void SetLanguage(const std::string& code);

  // The record `code` resolves to: enUS for a filtered code, the code's own
  // record, its alias target's, the default language's, then enUS. Null
  // only when none of these exists.
  const LocaleRecord* ResolveLocale(const std::string& code) const;
  std::string GetLocaleCode(const std::string& code) const;    // empty when none
  std::string GetLocaleRegion(const std::string& code) const;  // "CN" only for zhCN
  // The first installed face of the list of `code` as given (not resolved);
  // empty when none is installed or the code has no list.
  std::string GetLocaleFont(const std::string& code) const;

  // The locale whose language identifier matches the user's language
  // exactly, else the last one whose bare primary language matches; empty
  // when none does.
  std::string DetectUserLocale() const;

  // "1.54 GB" by the unit keys "Bytes" to "Terabytes", three significant
  // digits, with a decimal comma where the current locale writes one.
  std::string FormatByteSize(uint64_t bytes) const;

  // The key's value as a format of the core formatter, into at most 1023
  // bytes. A translation that asks for other arguments than the enUS text
  // is never used: the enUS text is formatted in its place. A value that
  // is empty or not a valid format gives an empty text.
  std::string FormatLocalized(const char* key, ...) const;
  std::string FormatLocalizedV(const char* key, va_list args) const;

  // The key's value as a boost::format format fed with `args`. A translation
  // whose directives differ from enUS, or that boost::format refuses, falls
  // back to the enUS text; when that fails too, the value is returned as it
  // stands. Never throws.
  template <typename... Args>
  std::string FormatText(const std::string& key, const Args&... args) const;

  std::string GetCurrentLanguage() const;  // empty when there is no locale
  std::string GetDefaultLanguage() const { return defaultLanguage_; }
  const std::vector<std::string>& GetOfferedLocales() const { return offered_; }
  std::vector<std::string> GetLocaleCodes() const;  // every record, in order
  const std::map<std::string, size_t>& GetKeys() const { return keyIndex_; }
  std::string GetNativeName(const std::string& code) const;  // empty when unknown
  bool IsFiltered(const std::string& code) const { return filtered_.count(code) != 0; }

 private:
  // Bounds-checked reads over the table's bytes, and where its parts lie.
  class Reader;
  struct Layout;

  // The steps of Load(data, size), in the order of the file; each is false
  // when its part does not fit the data.
  static bool ReadLayout(const Reader& r, Layout* layout);
  bool ReadKeys(const Reader& r, const Layout& layout);
  bool ReadLocales(const Reader& r, const Layout& layout, size_t* lcidTotal);
  void ReadAliases(const Reader& r, const Layout& layout);
  bool ReadLcids(const Reader& r, const Layout& layout, size_t lcidTotal);
  bool ReadFonts(const Reader& r, const Layout& layout);

  const LocaleRecord* FindRecord(const std::string& code) const;
  const LocaleRecord* Current() const { return current_.load(std::memory_order_acquire); }
  std::string ValueIn(const LocaleRecord* record, const std::string& key) const;
  std::string FormatLocalizedIn(const LocaleRecord* record, const char* key, va_list args) const;
  std::string FormatLocalizedWith(const LocaleRecord* record, const char* key, ...) const;
  void Clear();
  void DetectDefaultLanguage();
  void ApplyFilteredLanguages();

  template <typename... Args>
  static bool TryFormat(const std::string& format, std::string* out, const Args&... args);

  const Platform& platform_;
  std::vector<LocaleRecord> records_;
  std::map<std::string, size_t> keyIndex_;
  std::unordered_map<std::string, size_t> recordIndex_;
  std::unordered_map<std::string, std::string> aliases_;
  std::unordered_map<std::string, std::string> nativeNames_;
  std::unordered_map<std::string, std::vector<std::string>> fonts_;
  std::vector<std::string> offered_;
  std::set<std::string> filtered_;
  std::vector<uint16_t> lcids_;
  std::string defaultLanguage_;
  std::atomic<const LocaleRecord*> current_{nullptr};
};

// The locale of the user's language by the process-wide table.
std::string DetectUserLocale();

template <typename... Args>
bool StringTable::TryFormat(const std::string& format, std::string* out, const Args&... args) {
  try {
    boost::format f(format);
    (void)std::initializer_list<int>{((void)(f % args), 0)...};
    *out = f.str();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <typename... Args>
std::string StringTable::FormatText(const std::string& key, const Args&... args) const {
  const std::string value = Lookup(key);
  const LocaleRecord* enUS = FindRecord("enUS");
  const std::string reference = enUS ? ValueIn(enUS, key) : value;
  std::string out;
  if (reference == value || FormatSignaturesMatch(value, reference)) {
    if (TryFormat(value, &out, args...)) return out;
  }
  if (reference != value && TryFormat(reference, &out, args...)) return out;
  return value;
}

}  // namespace Bootstrapper
