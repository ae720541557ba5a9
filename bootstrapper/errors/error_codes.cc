#include "bootstrapper/errors/error_codes.h"

#include <cstdio>
#include <initializer_list>

namespace Bootstrapper {
namespace {

constexpr size_t kCodeTextBufferSize = 18;

// The form with its "%s" replaced by `values` in order; false unless it holds
// exactly as many "%s" as values and no other '%'. The form is a setting, so
// it is never handed to printf.
bool FillForm(const std::string& form, std::initializer_list<const std::string*> values,
              std::string* out) {
  auto next = values.begin();
  out->clear();
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] != '%') {
      *out += form[i];
      continue;
    }
    if (i + 1 >= form.size() || form[i + 1] != 's' || next == values.end()) return false;
    *out += **next++;
    ++i;
  }
  return next == values.end();
}

}  // namespace

std::string FormatErrorCode(const char* catalogId, int32_t code) {
  char buffer[kCodeTextBufferSize];
  std::snprintf(buffer, sizeof buffer, "KWQ%3s%3s%08X", kErrorServiceId, catalogId,
                static_cast<unsigned int>(static_cast<uint32_t>(code)));
  return buffer;
}

std::string FormatBootstrapperErrorCode(int32_t code) {
  return FormatErrorCode(kBootstrapperCatalogId, code);
}

std::string FormatAgentErrorCode(int32_t code) { return FormatErrorCode(kAgentCatalogId, code); }

std::string GetErrorPageUrl(const std::string& host, const std::string& helpPath,
                            const std::string& locale, const std::string& codeText) {
  std::string path;
  if (host.empty() || !FillForm(helpPath, {&locale, &codeText}, &path)) return std::string();
  return "http://" + host + path;
}

}  // namespace Bootstrapper
