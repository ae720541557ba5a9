// The error message catalogs compiled into the program: "BTS" for the
// setup's own codes and "AGT" for the agent's, each with its messages in 16
// locales, and the registry that holds them for the Bootstrap's lifetime.
//
// Threads: the registry is filled and emptied on the GUI thread and read by
// the worker; catalogs are handed out as shared pointers, so one found
// stays usable after the registry lets it go. A catalog's current table is
// one atomic pointer: rebinding never races a lookup. Nothing here throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bootstrapper/errors/exceptions.h"

namespace Bootstrapper {

class ErrorCatalog {
 public:
  // Indexes the codes of `blob` (not copied; it must outlive the catalog)
  // and selects the enUS table when there is one. A blob that is not well
  // formed gives a catalog without codes or tables.
  ErrorCatalog(const uint8_t* blob, size_t size);
  ErrorCatalog(const ErrorCatalog&) = delete;
  ErrorCatalog& operator=(const ErrorCatalog&) = delete;

  const std::string& GetId() const { return id_; }

  // The first directory entry whose 4 characters equal the first 4 of
  // `locale`; null when none does or the text is shorter than 4.
  const uint8_t* FindLocaleTable(const std::string& locale) const;
  // Selects the table FindLocaleTable finds; otherwise keeps the current one.
  void SelectLocale(const std::string& locale);
  // The code's message in the current table (placeholders and "\n" pairs as
  // stored); null when no table is selected or the catalog lacks the code.
  const char* GetMessage(int32_t code) const;

  // Every code, ascending, and every directory locale in order.
  std::vector<int32_t> GetCodes() const;
  std::vector<std::string> GetLocales() const;

 private:
  struct DirectoryEntry {
    std::string locale;
    const uint8_t* table;
  };
  const uint8_t* blob_;
  std::string id_;
  std::map<int32_t, size_t> codeIndex_;
  std::vector<DirectoryEntry> directory_;
  std::vector<std::vector<const char*>> messages_;  // per directory entry, by code index
  std::atomic<size_t> current_;                     // directory index, or kNoTable
  static constexpr size_t kNoTable = static_cast<size_t>(-1);
};

// Binds the catalogs to the string table's current language, builds one
// catalog per compiled-in blob and enters it under its id, replacing an
// earlier one.
void LoadErrorCatalogs();
// Lets every catalog go and empties the registry.
void UnloadErrorCatalogs();
// The registered catalog of `id`; null when there is none.
std::shared_ptr<ErrorCatalog> FindErrorCatalog(const std::string& id);
// Rebinds every registered catalog to `locale` (the language was changed).
void SelectErrorCatalogsLocale(const std::string& locale);
// The locale the catalogs were last bound to.
std::string GetErrorCatalogLocale();

// The setup code's message with its placeholders filled from `details`
// (placeholders without a detail stay) and each "\n" pair of the catalog
// text turned into a line break; empty when "BTS" is missing or lacks the
// code.
std::string GetBootstrapperErrorMessage(int32_t code, const ExceptionDetails& details);
// The agent code's message filled the same way; for a code "AGT" lacks, the
// message of setup code 1001 with only "error_code" = the code in decimal.
// Empty when "AGT" is missing.
std::string GetAgentErrorMessage(int32_t agentCode, const ExceptionDetails& details);

// The code text and message shown for `e`: the agent's when it is an agent
// error, else the setup's.
struct ErrorText {
  std::string code;
  std::string message;
};
ErrorText GetErrorText(const BootstrapperException& e);

}  // namespace Bootstrapper
