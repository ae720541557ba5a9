/*
 * Renders an error code as fixed-width text and builds the help page address around such a text,
 * asking a replaceable function for the host on every call.
 */
#include "bootstrapper/error_codes.h"

#include <cstdio>

namespace Bootstrapper {
namespace {

// "KWQ", two 3-character ids and 8 hex digits make 17 characters, and the NUL is the 18th;
// snprintf cuts off anything longer.
constexpr size_t kCodeTextBufferSize = 18;
constexpr char kDefaultRedirectServiceHost[] = "redirect.gamvora.example";

std::string DefaultRedirectServiceHost() { return kDefaultRedirectServiceHost; }

}  // namespace

std::string (*g_redirectServiceHost)() = &DefaultRedirectServiceHost;

std::string FormatErrorCode(const char* catalogId, int32_t code) {
  char buffer[kCodeTextBufferSize];
  std::snprintf(buffer, sizeof buffer, "KWQ%3s%3s%08X", kErrorServiceId, catalogId,
                static_cast<unsigned int>(static_cast<uint32_t>(code)));
  return buffer;
}

std::string FormatBootstrapperErrorCode(int32_t code) { return FormatErrorCode(kBootstrapperCatalogId, code); }

std::string FormatAgentErrorCode(int32_t code) { return FormatErrorCode(kAgentCatalogId, code); }

std::string GetErrorPageUrl(const std::string& locale, const std::string& codeText) {
  return "http://" + g_redirectServiceHost() + "/App/" + locale + "/setup/error/" + codeText;
}

}  // namespace Bootstrapper
