// The displayed code of an error, "KWQ" + service "GMV" + catalog id + the
// code as 8 upper-case hexadecimal digits (KWQGMVBTS0000000C), and the help
// page it links to.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Bootstrapper {

constexpr char kErrorServiceId[] = "GMV";
constexpr char kBootstrapperCatalogId[] = "BTS";
constexpr char kAgentCatalogId[] = "AGT";

// The printf form "KWQ%3s%3s%08X" of (service, catalog id, code) in an
// 18-byte buffer; a negative code shows as its 32-bit two's complement.
std::string FormatErrorCode(const char* catalogId, int32_t code);
std::string FormatBootstrapperErrorCode(int32_t code);  // "BTS"
std::string FormatAgentErrorCode(int32_t code);         // "AGT"

// "http://" + the redirect service's host + "/App/" + locale +
// "/setup/error/" + code text.
std::string GetErrorPageUrl(const std::string& locale, const std::string& codeText);

// Where GetErrorPageUrl takes the redirect service's host from; tests and
// the settings replace it.
extern std::string (*g_redirectServiceHost)();

}  // namespace Bootstrapper
