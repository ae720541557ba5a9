/*
 * Parses the embedded text table and answers lookups from it. Load clears all state, checks the
 * header layout, then reads keys, locale records, aliases, language identifiers and font lists,
 * since later steps use counts and bounds set by earlier ones. Values stay pointers into the
 * loaded bytes. After parsing, the default language is detected and published through current_,
 * and only then is the filter list applied, because that list is itself a value of the current
 * language. Formatting compares a translation with the enUS text before it touches the caller's
 * arguments.
 */
#include "ui/strings/string_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/win32.h"
#include "core/string/format.h"
#include "core/util/little_endian.h"
#include "ui/drawing/font_presence.h"
#include "ui/resources/resource_data.h"
#include "ui/strings/strings_bin_format.h"

namespace Bootstrapper {
namespace {

// Indexed by the number of divisions by 1000 in FormatByteSize, whose loop stops at 4, the last
// index here. A new unit needs both changed.
constexpr const char* kUnitKeys[] = {"Bytes", "Kilobytes", "Megabytes", "Gigabytes", "Terabytes"};

bool LoadModuleStrings(const uint8_t** data, size_t* size) {
  const void* bytes = nullptr;
  if (!ui::LoadResourceData(GetModuleHandleW(nullptr), StringsBin::kResourceName,
                            StringsBin::kResourceType, &bytes, size)) {
    return false;
  }
  *data = static_cast<const uint8_t*>(bytes);
  return true;
}

uint16_t UserDefaultLangID() { return GetUserDefaultLangID(); }

bool FontInstalled(const std::string& face) { return ui::IsFontInstalled(face); }

}  // namespace

class StringTable::Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool U8(size_t at, uint8_t* v) const {
    if (at >= size_) return false;
    *v = data_[at];
    return true;
  }
  bool U16(size_t at, uint16_t* v) const {
    // Testing `at` first keeps the subtraction from wrapping, and subtracting instead of computing
    // at + 2 keeps a huge offset from wrapping round to a small one.
    if (at > size_ || size_ - at < 2) return false;
    *v = Korvath::Util::LoadLe16(data_ + at);
    return true;
  }
  bool U32(size_t at, uint32_t* v) const {
    if (at > size_ || size_ - at < 4) return false;
    *v = Korvath::Util::LoadLe32(data_ + at);
    return true;
  }
  // A 0-terminated text at `at` that ends inside the data.
  const char* Text(size_t at) const {
    if (at >= size_) return nullptr;
    const void* end = std::memchr(data_ + at, 0, size_ - at);
    return end ? reinterpret_cast<const char*>(data_ + at) : nullptr;
  }
  // The text at `*at`, advancing past its terminator.
  const char* NextText(size_t* at) const {
    const char* text = Text(*at);
    if (text) *at += std::strlen(text) + 1;
    return text;
  }

  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// The areas and counts come straight from the header; aliasStart and keyStart are computed from
// the counts, as those tables follow the locale records without a gap.
struct StringTable::Layout {
  uint32_t lcidArea, namesArea, fontsArea, keyCount;
  uint16_t localeCount, aliasCount;
  size_t aliasStart, keyStart;
};

const StringTable::Platform& StringTable::DefaultPlatform() {
  static const Platform platform = {&LoadModuleStrings, &UserDefaultLangID, &FontInstalled};
  return platform;
}

StringTable::StringTable(const Platform& platform) : platform_(platform) {}

StringTable& StringTable::Instance() {
  // The table is allocated once and not deleted, so code that runs during static destruction can
  // still use it. The initialiser of a local static runs once even when several threads arrive
  // together.
  static StringTable* table = [] {
    auto* t = new StringTable();
    t->Load();
    return t;
  }();
  return *table;
}

// Built during static initialisation, as the program's other statics expect.
static const bool g_stringTableLoaded = (StringTable::Instance(), true);

void StringTable::Clear() {
  // current_ points into records_, so it is withdrawn before the records are destroyed.
  current_.store(nullptr, std::memory_order_release);
  records_.clear();
  keyIndex_.clear();
  recordIndex_.clear();
  aliases_.clear();
  nativeNames_.clear();
  fonts_.clear();
  offered_.clear();
  filtered_.clear();
  lcids_.clear();
  defaultLanguage_.clear();
}

bool StringTable::Load() {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!platform_.LoadData || !platform_.LoadData(&data, &size)) {
    Clear();
    return false;
  }
  return Load(data, size);
}

bool StringTable::Load(const uint8_t* data, size_t size) {
  Clear();
  const Reader r(data, size);
  Layout layout;
  size_t lcidTotal = 0;
  // The order matters: ReadLayout bounds the record tables that the other steps index, ReadKeys
  // fixes the key count for each locale's values, and ReadLocales yields the total that ReadLcids
  // must read. A failure part way leaves containers half filled, hence the Clear.
  if (!ReadLayout(r, &layout) || !ReadKeys(r, layout) || !ReadLocales(r, layout, &lcidTotal)) {
    Clear();
    return false;
  }
  ReadAliases(r, layout);
  if (!ReadLcids(r, layout, lcidTotal) || !ReadFonts(r, layout)) {
    Clear();
    return false;
  }

  // The default must be known and made current before the filter is applied, since
  // ApplyFilteredLanguages reads its list through Current().
  DetectDefaultLanguage();
  SetLanguage(defaultLanguage_);
  ApplyFilteredLanguages();
  return true;
}

// The header, and the locale, alias and key tables that follow it.
bool StringTable::ReadLayout(const Reader& r, Layout* layout) {
  uint32_t version;
  if (r.Size() < StringsBin::kHeaderSize ||
      std::memcmp(r.Data(), StringsBin::kMagic, sizeof(StringsBin::kMagic)) != 0 ||
      !r.U32(StringsBin::kVersionOffset, &version) || version != StringsBin::kVersion ||
      !r.U32(StringsBin::kLcidAreaOffset, &layout->lcidArea) ||
      !r.U32(StringsBin::kNativeNamesOffset, &layout->namesArea) ||
      !r.U32(StringsBin::kFontListsOffset, &layout->fontsArea) ||
      !r.U32(StringsBin::kKeyCountOffset, &layout->keyCount) ||
      !r.U16(StringsBin::kLocaleCountOffset, &layout->localeCount) ||
      !r.U16(StringsBin::kAliasCountOffset, &layout->aliasCount)) {
    return false;
  }
  layout->aliasStart =
      StringsBin::kHeaderSize + size_t{layout->localeCount} * StringsBin::kLocaleRecordSize;
  layout->keyStart = layout->aliasStart + size_t{layout->aliasCount} * StringsBin::kAliasRecordSize;
  // The first test keeps the subtraction from wrapping. Dividing the remaining bytes by 2, the
  // size of a key offset, avoids multiplying keyCount, which could overflow a 32-bit size_t.
  return layout->keyStart <= r.Size() &&
         size_t{layout->keyCount} <= (r.Size() - layout->keyStart) / 2;
}

// The key names, each once.
bool StringTable::ReadKeys(const Reader& r, const Layout& layout) {
  for (uint32_t i = 0; i < layout.keyCount; ++i) {
    uint16_t at;
    const char* key;
    // Key offsets count from the start of the data and have 16 bits, so key names must begin
    // within its first 64 KB.
    if (!r.U16(layout.keyStart + 2 * i, &at) || !(key = r.Text(at))) return false;
    keyIndex_[key] = i;
  }
  // A repeated key overwrites its earlier entry and leaves the map smaller than keyCount, so
  // duplicates reject the table.
  return keyIndex_.size() == layout.keyCount;
}

// One record per locale with a value for every key, and the locales' native
// names in the same order; `lcidTotal` receives the number of LCIDs they use.
bool StringTable::ReadLocales(const Reader& r, const Layout& layout, size_t* lcidTotal) {
  size_t nameAt = layout.namesArea;
  for (uint16_t l = 0; l < layout.localeCount; ++l) {
    const size_t at = StringsBin::kHeaderSize + size_t{l} * StringsBin::kLocaleRecordSize;
    LocaleRecord record;
    uint32_t table;
    uint8_t comma;
    if (!r.U32(at + StringsBin::kRecordTableOffset, &table) ||
        !r.U8(at + StringsBin::kRecordCommaOffset, &comma) ||
        !r.U8(at + StringsBin::kRecordFirstLcidOffset, &record.firstLcid) ||
        !r.U8(at + StringsBin::kRecordLcidCountOffset, &record.lcidCount)) {
      return false;
    }
    record.decimalComma = comma != 0;
    // Read without a check of its own: ReadLayout has shown that the locale, alias and key tables
    // end inside the data. strnlen stops at the field's width when the code has no terminator.
    const char* code = reinterpret_cast<const char*>(r.Data() + at + StringsBin::kRecordCodeOffset);
    record.code.assign(code, strnlen(code, StringsBin::kLocaleCodeLength));
    const char* region = code + StringsBin::kLocaleCodeLength + 1;
    record.region.assign(
        region, strnlen(region, StringsBin::kRecordCodeSize - StringsBin::kLocaleCodeLength - 1));
    // Codes must be unique, because recordIndex_, nativeNames_ and LookupIn find a locale by its
    // code alone.
    if (record.code.empty() || recordIndex_.count(record.code)) return false;

    record.values.resize(layout.keyCount);
    for (uint32_t k = 0; k < layout.keyCount; ++k) {
      uint16_t offset;
      // Value offsets count from the start of this locale's own table, unlike key offsets, which
      // count from the start of the data. Each value is checked here, so lookups can use the
      // pointers without further tests.
      if (!r.U16(size_t{table} + 2 * k, &offset) ||
          !(record.values[k] = r.Text(size_t{table} + offset))) {
        return false;
      }
    }
    const char* native = r.NextText(&nameAt);
    if (!native) return false;
    nativeNames_[record.code] = native;
    *lcidTotal += record.lcidCount;
    // The size before push_back is the index the record is about to get. An index stays valid
    // while records_ grows, where a pointer would not.
    recordIndex_[record.code] = records_.size();
    offered_.push_back(record.code);
    records_.push_back(std::move(record));
  }
  // This has to wait until the loop above is done, since the total is the sum over all locales.
  // Together with ReadLcids, which stores exactly that many entries, it keeps the indexing in
  // DetectUserLocale within lcids_.
  for (const LocaleRecord& record : records_) {
    if (size_t{record.firstLcid} + record.lcidCount > *lcidTotal) return false;
  }
  return true;
}

// Locale codes that stand for another locale; the layout has placed their
// records inside the data.
void StringTable::ReadAliases(const Reader& r, const Layout& layout) {
  for (uint16_t a = 0; a < layout.aliasCount; ++a) {
    const size_t at = layout.aliasStart + size_t{a} * StringsBin::kAliasRecordSize;
    const char* p = reinterpret_cast<const char*>(r.Data() + at);
    // Each record starts with two four-byte codes, alias then target, which need no terminator.
    // When an alias occurs twice, the later target wins.
    aliases_[std::string(p, strnlen(p, 4))] = std::string(p + 4, strnlen(p + 4, 4));
  }
}

// The LCIDs of every locale, as hexadecimal texts.
bool StringTable::ReadLcids(const Reader& r, const Layout& layout, size_t lcidTotal) {
  size_t lcidAt = layout.lcidArea;
  for (size_t i = 0; i < lcidTotal; ++i) {
    const char* text = r.NextText(&lcidAt);
    if (!text) return false;
    // Base 16 accepts the text with or without "0x", so "0x0407" and "0407" both give 0x0407. A
    // text without hexadecimal digits gives 0.
    lcids_.push_back(static_cast<uint16_t>(std::strtoul(text, nullptr, 16)));
  }
  return true;
}

// Per locale code, its preferred font faces; an empty text ends each list
// and the whole area.
bool StringTable::ReadFonts(const Reader& r, const Layout& layout) {
  // The area reads as code, faces, empty text, next code and so on. An empty text where a code is
  // expected ends the area; running out of data before that rejects the table.
  size_t fontAt = layout.fontsArea;
  for (;;) {
    const char* code = r.NextText(&fontAt);
    if (!code) return false;
    if (!*code) return true;
    // A code that occurs twice adds its faces to the same list, after the earlier ones.
    std::vector<std::string>& faces = fonts_[code];
    for (;;) {
      const char* face = r.NextText(&fontAt);
      if (!face) return false;
      if (!*face) break;
      faces.push_back(face);
    }
  }
}

const StringTable::LocaleRecord* StringTable::FindRecord(const std::string& code) const {
  auto it = recordIndex_.find(code);
  return it == recordIndex_.end() ? nullptr : &records_[it->second];
}

const StringTable::LocaleRecord* StringTable::ResolveLocale(const std::string& code) const {
  // The filter is tested first because filtered locales still have records. An alias target goes
  // through FindRecord and so skips this test: with zhCN filtered, "zhCN" gives enUS while an
  // alias for zhCN still gives zhCN.
  if (filtered_.count(code)) return FindRecord("enUS");
  if (const LocaleRecord* record = FindRecord(code)) return record;
  auto alias = aliases_.find(code);
  if (alias != aliases_.end()) return FindRecord(alias->second);
  // Empty during the first detection in Load, so an undetected language then falls through to
  // enUS.
  if (!defaultLanguage_.empty()) return FindRecord(defaultLanguage_);
  return FindRecord("enUS");
}

std::string StringTable::ValueIn(const LocaleRecord* record, const std::string& key) const {
  auto it = keyIndex_.find(key);
  // Gives an empty text for an unknown key, where Lookup gives the key in braces;
  // FormatLocalizedIn adds the braces itself.
  if (!record || it == keyIndex_.end()) return std::string();
  return record->values[it->second];
}

std::string StringTable::Lookup(const std::string& key) const {
  auto it = keyIndex_.find(key);
  if (it == keyIndex_.end()) return "{" + key + "}";
  const LocaleRecord* record = Current();
  return record ? record->values[it->second] : std::string();
}

std::string StringTable::LookupIn(const std::string& code, const std::string& key) const {
  return ValueIn(FindRecord(code), key);
}

void StringTable::SetLanguage(const std::string& code) {
  // The record is complete before the release store publishes it, and the acquire load in
  // Current() makes its contents visible to the reading thread.
  if (const LocaleRecord* record = ResolveLocale(code))
    current_.store(record, std::memory_order_release);
}

std::string StringTable::GetCurrentLanguage() const {
  const LocaleRecord* record = Current();
  return record ? record->code : std::string();
}

std::string StringTable::GetLocaleCode(const std::string& code) const {
  const LocaleRecord* record = ResolveLocale(code);
  return record ? record->code : std::string();
}

std::string StringTable::GetLocaleRegion(const std::string& code) const {
  const LocaleRecord* record = ResolveLocale(code);
  return record ? record->region : std::string();
}

std::string StringTable::GetLocaleFont(const std::string& code) const {
  auto it = fonts_.find(code);
  if (it == fonts_.end() || !platform_.IsFontInstalled) return std::string();
  for (const std::string& face : it->second) {
    if (platform_.IsFontInstalled(face)) return face;
  }
  return std::string();
}

std::string StringTable::GetNativeName(const std::string& code) const {
  auto it = nativeNames_.find(code);
  return it == nativeNames_.end() ? std::string() : it->second;
}

std::vector<std::string> StringTable::GetLocaleCodes() const {
  std::vector<std::string> codes;
  for (const LocaleRecord& record : records_) codes.push_back(record.code);
  return codes;
}

std::string StringTable::DetectUserLocale() const {
  const uint16_t id = platform_.GetUserDefaultLangID ? platform_.GetUserDefaultLangID() : 0;
  // The low ten bits of a Windows language identifier are the primary language, the rest the
  // sublanguage: 0x0c07 gives 0x0007.
  const uint16_t primary = id & 0x3ff;
  std::string remembered;
  for (const LocaleRecord& record : records_) {
    for (size_t i = record.firstLcid; i < size_t{record.firstLcid} + record.lcidCount; ++i) {
      const uint16_t d = lcids_[i];
      if (d == id) return record.code;
      // An entry below 1024 has no sublanguage and stands for the whole primary language. It is
      // only remembered, because a later record may still match exactly; a later bare match
      // replaces an earlier one.
      if (d < 1024 && d == primary) remembered = record.code;
    }
  }
  return remembered;
}

std::string DetectUserLocale() { return StringTable::Instance().DetectUserLocale(); }

void StringTable::DetectDefaultLanguage() { defaultLanguage_ = GetLocaleCode(DetectUserLocale()); }

void StringTable::ApplyFilteredLanguages() {
  auto it = keyIndex_.find("Filtered_Languages");
  const LocaleRecord* record = Current();
  if (it == keyIndex_.end() || !record) return;
  const std::string value = record->values[it->second];
  size_t start = 0;
  // For "enGB|esMX" the first pass inserts characters 0 to 3 and moves to 5; the second finds no
  // bar, takes the end at 9, inserts the rest and moves to 10, which ends the loop. Empty pieces
  // are skipped.
  while (start <= value.size()) {
    size_t bar = value.find('|', start);
    if (bar == std::string::npos) bar = value.size();
    if (bar > start) filtered_.insert(value.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<std::string> offered;
  for (const std::string& code : offered_) {
    if (!filtered_.count(code)) offered.push_back(code);
  }
  offered_.swap(offered);
  // The first detection ran before the filter was known. Now ResolveLocale maps a filtered code to
  // enUS, so a user detected as enGB gets enUS when enGB is filtered.
  if (filtered_.count(defaultLanguage_)) {
    DetectDefaultLanguage();
    SetLanguage(defaultLanguage_);
  }
}

std::string StringTable::FormatLocalizedIn(const LocaleRecord* record, const char* key,
                                           va_list args) const {
  std::string format = ValueIn(record, key);
  // An unknown key shows as "{key}". Without a "%" in the key this has no conversions, so it
  // matches the empty enUS reference below and is kept.
  if (keyIndex_.find(key) == keyIndex_.end()) format = "{" + std::string(key) + "}";
  const LocaleRecord* enUS = FindRecord("enUS");
  if (enUS && record != enUS) {
    const std::string reference = ValueIn(enUS, key);
    // "Installation (%s%%)" has signature "p" and "Installing (%d%%)" has "i", so the enUS text is
    // used; otherwise the integer would be read as a pointer.
    if (!FormatSignaturesMatch(format, reference)) format = reference;
  }
  if (format.empty()) return std::string();
  char buffer[Korvath::String::kFormatBufferSize];
  // Formatting consumes the copy, so the caller's own va_list stays as it was and still needs its
  // va_end.
  va_list copy;
  va_copy(copy, args);
  Korvath::String::FormatPositional(buffer, sizeof buffer, format.c_str(), copy);
  va_end(copy);
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

std::string StringTable::FormatLocalizedV(const char* key, va_list args) const {
  return FormatLocalizedIn(Current(), key, args);
}

std::string StringTable::FormatLocalized(const char* key, ...) const {
  va_list args;
  va_start(args, key);
  std::string text = FormatLocalizedV(key, args);
  va_end(args);
  return text;
}

std::string StringTable::FormatLocalizedWith(const LocaleRecord* record, const char* key,
                                             ...) const {
  va_list args;
  va_start(args, key);
  std::string text = FormatLocalizedIn(record, key, args);
  va_end(args);
  return text;
}

std::string StringTable::FormatByteSize(uint64_t bytes) const {
  double x = static_cast<double>(bytes);
  int unit = 0;
  // 1536000000 is divided three times to 1.536 and becomes unit 3, gigabytes. At unit 4 the loop
  // stops, so larger sizes keep growing in terabytes.
  while (x >= 1000 && unit < 4) {
    ++unit;
    x /= 1000;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%.2f", x);
  const size_t length = std::strlen(number);
  // Two decimals are always printed, then cut to about three digits: "1.54" stays, "12.35" becomes
  // "12.3", and "999.00" loses its last three characters to become "999". The cut does not round,
  // but the printing does, so 999999 bytes print as "1000.00" and end as "1000 KB".
  if (length == 5) {
    number[4] = '\0';
  } else if (length >= 6) {
    number[length - 3] = '\0';
  }
  // One record for the text and the comma, so both are of one language.
  const LocaleRecord* record = Current();
  std::string text = FormatLocalizedWith(record, kUnitKeys[unit], number);
  if (record && record->decimalComma) {
    for (char& c : text) {
      if (c == '.') c = ',';
    }
  }
  return text;
}

}  // namespace Bootstrapper
