// Fixed texts and numbers of the setup's analytics.
#pragma once

#include <cstdint>

namespace qeb {
namespace analytics {

constexpr const char kBootstrapperVersion[] = "1.0.0.2810";
constexpr int32_t kBootstrapperBuild = 2810;
constexpr const char kUserAgentPrefix[] = "Bootstrapper/";

// The business-intelligence endpoint: its fixed port and path.
constexpr int32_t kBiPort = 3724;
constexpr const char kBiSubmitPath[] = "/submit/ZORV_APP";
constexpr const char kBiExchangeHeader[] = "ir-exchange";
constexpr const char kBiExchangeValue[] = "BIAPI";
constexpr const char kBiMessageTypeHeader[] = "irrh-x-proto-message-type";

// The web-analytics application name.
constexpr const char kMpApplicationName[] = "/APP/bootstrapper";

}  // namespace analytics
}  // namespace qeb
