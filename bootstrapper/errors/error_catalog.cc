/*
 * Parses the compiled-in message blobs into catalogs and turns error codes into the text shown to
 * the user. The constructor checks a blob completely before it fills the members; after that only
 * the current locale index changes, and it is atomic. A registry behind one mutex hands catalogs
 * out as shared pointers, so looking up and filling a message happen outside the lock.
 * LoadErrorCatalogs has to run first, since the message functions give empty text while the
 * registry is empty.
 */
#include "bootstrapper/errors/error_catalog.h"

#include <cstring>
#include <mutex>

#include "bootstrapper/errors/error_catalog_data.h"
#include "bootstrapper/errors/error_catalog_format.h"
#include "bootstrapper/errors/error_codes.h"
#include "core/util/little_endian.h"
#include "ui/strings/string_table.h"
#include "ui/strings/text_template.h"

namespace Bootstrapper {
namespace {

// A code of the "BTS" catalog, although it stands in for agent codes that "AGT" lacks.
constexpr int32_t kAgentFallbackCode = 1001;

struct CatalogListEntry {
  const char* id;
  const uint8_t* data;
  const size_t* size;
};

// Ended by an empty entry.
const CatalogListEntry kCatalogList[] = {
    {"AGT", kAgtCatalogData, &kAgtCatalogSize},
    {"BTS", kBtsCatalogData, &kBtsCatalogSize},
    {nullptr, nullptr, nullptr},
};

struct Registry {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<ErrorCatalog>> catalogs;
  std::string locale;
};

// The registry is allocated once and never destroyed, so a call made during program exit still
// finds a live mutex and map.
Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// The catalogs' "\n" pairs stand for line breaks.
std::string WithLineBreaks(const char* message) {
  std::string text;
  for (const char* p = message; *p; ++p) {
    // Reading p[1] stays within the text: at the last character it is the NUL, so a lone trailing
    // backslash is copied unchanged.
    if (p[0] == '\\' && p[1] == 'n') {
      text += '\n';
      ++p;
    } else {
      text += *p;
    }
  }
  return text;
}

// Line breaks are converted before the details go in. In the other order a detail such as C:\new
// would have its own backslash and n turned into a break.
std::string FillMessage(const char* message, const ExceptionDetails& details) {
  std::string text = WithLineBreaks(message);
  FillTemplate(text, details);
  return text;
}

}  // namespace

ErrorCatalog::ErrorCatalog(const uint8_t* blob, size_t size) : blob_(blob), current_(kNoTable) {
  using namespace ErrorCatalogFormat;
  // Every early return leaves the maps and vectors empty and current_ at kNoTable, which
  // GetMessage answers with null.
  if (size < kCodesOffset || blob[kIdSize - 1] != 0) return;
  Korvath::Util::LeReader reader(blob, size);
  uint32_t locales = 0;
  uint32_t codes = 0;
  if (!reader.Seek(kLocaleCountOffset) || !reader.Read32(&locales) || !reader.Read32(&codes))
    return;
  // The codes and the directory must fit before anything is read of them.
  if (!reader.Has(4 * uint64_t(codes) + kDirectoryEntrySize * uint64_t(locales))) return;

  std::map<int32_t, size_t> codeIndex;
  for (uint32_t i = 0; i < codes; ++i) {
    uint32_t code = 0;
    if (!reader.Read32(&code)) return;
    codeIndex[static_cast<int32_t>(code)] = i;
  }
  // A repeated code overwrites its map entry, so fewer entries than codes means a duplicate, and
  // the blob is rejected.
  if (codeIndex.size() != codes) return;

  std::vector<DirectoryEntry> entries;
  std::vector<std::vector<const char*>> messages;
  for (uint32_t l = 0; l < locales; ++l) {
    const uint8_t* locale = reader.Here();
    uint32_t table = 0;
    if (!reader.Skip(kLocaleCodeLength) || !reader.Read32(&table)) return;
    // A second reader follows the table offset, so the first keeps its place in the directory.
    Korvath::Util::LeReader offsets(blob, size);
    // The count is widened before multiplying: in 32 bits, 4 * 0x40000000 would wrap to 0 and pass
    // the check.
    if (!offsets.Seek(table) || !offsets.Has(4 * uint64_t(codes))) return;
    std::vector<const char*> texts(codes);
    for (uint32_t i = 0; i < codes; ++i) {
      uint32_t relative = 0;
      if (!offsets.Read32(&relative)) return;
      const uint64_t at = uint64_t(table) + relative;
      // The NUL must lie inside the blob, because GetMessage hands these pointers out as C
      // strings.
      if (at >= size || !std::memchr(blob + at, 0, static_cast<size_t>(size - at))) return;
      texts[i] = reinterpret_cast<const char*>(blob + at);
    }
    entries.push_back(
        {std::string(reinterpret_cast<const char*>(locale), kLocaleCodeLength), blob + table});
    messages.push_back(std::move(texts));
  }
  // Nothing can be rejected from here on, so the results move into the members together.
  id_.assign(reinterpret_cast<const char*>(blob));
  codeIndex_.swap(codeIndex);
  directory_.swap(entries);
  messages_.swap(messages);
  // Must follow the swaps, because it searches directory_; without an enUS entry no table is
  // selected.
  SelectLocale("enUS");
}

const uint8_t* ErrorCatalog::FindLocaleTable(const std::string& locale) const {
  if (locale.size() < ErrorCatalogFormat::kLocaleCodeLength) return nullptr;
  for (const DirectoryEntry& entry : directory_) {
    if (locale.compare(0, ErrorCatalogFormat::kLocaleCodeLength, entry.locale) == 0)
      return entry.table;
  }
  return nullptr;
}

// Searches for the index itself, since entries may share a table and a table pointer would not
// tell them apart.
void ErrorCatalog::SelectLocale(const std::string& locale) {
  if (locale.size() < ErrorCatalogFormat::kLocaleCodeLength) return;
  for (size_t i = 0; i < directory_.size(); ++i) {
    if (locale.compare(0, ErrorCatalogFormat::kLocaleCodeLength, directory_[i].locale) == 0) {
      current_.store(i, std::memory_order_release);
      return;
    }
  }
}

const char* ErrorCatalog::GetMessage(int32_t code) const {
  // Loaded once, so the check against kNoTable and the lookup use the same index even if another
  // thread selects a locale in between.
  const size_t table = current_.load(std::memory_order_acquire);
  auto it = codeIndex_.find(code);
  if (table == kNoTable || it == codeIndex_.end()) return nullptr;
  return messages_[table][it->second];
}

std::vector<int32_t> ErrorCatalog::GetCodes() const {
  std::vector<int32_t> codes;
  for (const auto& entry : codeIndex_) codes.push_back(entry.first);
  return codes;
}

std::vector<std::string> ErrorCatalog::GetLocales() const {
  std::vector<std::string> locales;
  for (const DirectoryEntry& entry : directory_) locales.push_back(entry.locale);
  return locales;
}

void LoadErrorCatalogs() {
  // Read before the lock is taken, so the string table is not called with the registry locked.
  const std::string locale = StringTable::Instance().GetCurrentLanguage();
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.locale = locale;
  for (const CatalogListEntry* entry = kCatalogList; entry->id; ++entry) {
    auto catalog = std::make_shared<ErrorCatalog>(entry->data, *entry->size);
    // Bound before it is entered, so FindErrorCatalog cannot return a new catalog still on its
    // enUS default.
    catalog->SelectLocale(locale);
    registry.catalogs[entry->id] = std::move(catalog);
  }
}

void UnloadErrorCatalogs() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.catalogs.clear();
}

std::shared_ptr<ErrorCatalog> FindErrorCatalog(const std::string& id) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto it = registry.catalogs.find(id);
  return it == registry.catalogs.end() ? nullptr : it->second;
}

void SelectErrorCatalogsLocale(const std::string& locale) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.locale = locale;
  for (auto& entry : registry.catalogs) entry.second->SelectLocale(locale);
}

std::string GetErrorCatalogLocale() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  return registry.locale;
}

std::string GetBootstrapperErrorMessage(int32_t code, const ExceptionDetails& details) {
  // The local shared pointer keeps the catalog alive during the lookup even if the registry is
  // emptied meanwhile.
  std::shared_ptr<ErrorCatalog> catalog = FindErrorCatalog("BTS");
  const char* message = catalog ? catalog->GetMessage(code) : nullptr;
  return message ? FillMessage(message, details) : std::string();
}

std::string GetAgentErrorMessage(int32_t agentCode, const ExceptionDetails& details) {
  std::shared_ptr<ErrorCatalog> catalog = FindErrorCatalog("AGT");
  if (!catalog) return std::string();
  if (const char* message = catalog->GetMessage(agentCode)) return FillMessage(message, details);
  // The caller's details are dropped here, so an "error_code" among them cannot replace the
  // agent's number.
  return GetBootstrapperErrorMessage(kAgentFallbackCode,
                                     {{"error_code", std::to_string(agentCode)}});
}

// The code text keeps the agent's own number even when the message falls back: 2600 shows
// KWQGMVAGT00000A28 beside the text of setup code 1001.
ErrorText GetErrorText(const BootstrapperException& e) {
  if (e.IsAgentError()) {
    return {FormatAgentErrorCode(e.GetAgentCode()),
            GetAgentErrorMessage(e.GetAgentCode(), e.GetDetails())};
  }
  return {FormatBootstrapperErrorCode(e.GetCode()),
          GetBootstrapperErrorMessage(e.GetCode(), e.GetDetails())};
}

}  // namespace Bootstrapper
