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

// The help page of an error: "http://" + the redirect service's host
// (host[:port]) + the help path, a form whose two "%s" take the locale and
// the code text in that order ("/App/%s/setup/error/%s"). Empty when the
// host or the path is empty, or the path holds any other '%' than those two.
std::string GetErrorPageUrl(const std::string& host, const std::string& helpPath,
                            const std::string& locale, const std::string& codeText);

}  // namespace Bootstrapper
