/*
 * Brings the analytics library up and down and turns configured addresses into full URLs. The
 * AnalyticsManager constructor starts the event processor, reads the registry switch, publishes a
 * shared ManagerState and only then registers the sink factories. One manager at a time can be
 * published; another one ends in the fatal handler. CurrentState copies the shared pointer under
 * g_stateMutex, so a caller's state outlives the manager's withdrawal of it.
 */
#include "analytics/manager.h"

#include <cwchar>
#include <mutex>

#include "analytics/constants.h"
#include "analytics/http/request.h"
#include "analytics/log_sources.h"
#include "analytics/sink_bi.h"
#include "analytics/sink_mp.h"
#include "core/security/registry.h"

namespace qeb {
namespace analytics {

namespace {

std::mutex g_stateMutex;
std::shared_ptr<ManagerState> g_state;

void EndProcess() { ExitProcess(3); }

constexpr DWORD kSwitchBufferSize = 256;

}  // namespace

RegistryQuery& GetRegistryQuery() {
  static RegistryQuery query = &Korvath::Win32::QueryMakerRegistryValue;
  return query;
}
FatalHandler& GetFatalHandler() {
  static FatalHandler handler = &EndProcess;
  return handler;
}

// A value that cannot be read means enabled. A DWORD or a text counts by its number; any other
// type means disabled.
bool AnalyticsManager::IsAnalyticsEnabled() {
  DWORD type = REG_DWORD;
  alignas(4) unsigned char data[kSwitchBufferSize + sizeof(wchar_t)] = {};
  DWORD size = 0;
  if (!GetRegistryQuery()("Gamvora", "AnalyticsEnabled", &type, data, kSwitchBufferSize, &size))
    return true;
  if (type == REG_DWORD) {
    DWORD value = 0;
    memcpy(&value, data, sizeof(value));
    return value != 0;
  }
  if (type == REG_SZ) {
    // The extra zeroed bytes behind the buffer terminate a text that fills it.
    const wchar_t* text = reinterpret_cast<const wchar_t*>(data);
    // Base 0 accepts decimal, octal and hexadecimal: "0x10" enables, while "0" and text without a
    // leading number, such as "on", disable.
    return wcstoul(text, nullptr, 0) != 0;
  }
  return false;
}

std::string AnalyticsManager::BiSubmitUrl(const std::string& configured) {
  const std::string endpoint =
      configured.find("://") == std::string::npos ? "http://" + configured : configured;
  const size_t hostStart = endpoint.find("://") + 3;
  size_t pathStart = endpoint.find('/', hostStart);
  std::string authority = endpoint.substr(
      hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  std::string prefix = pathStart == std::string::npos ? std::string() : endpoint.substr(pathStart);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (authority.find(':') == std::string::npos) authority += ":" + std::to_string(kBiPort);
  return endpoint.substr(0, hostStart) + authority + prefix + kBiSubmitPath;
}

std::string AnalyticsManager::CollectUrl(const std::string& configured) {
  if (configured.find("://") != std::string::npos) return configured;
  return "http://" + configured + "/collect";
}

std::shared_ptr<ManagerState> AnalyticsManager::CurrentState() {
  std::lock_guard<std::mutex> hold(g_stateMutex);
  return g_state;
}

AnalyticsManager::AnalyticsManager(const AnalyticsConfig& config)
    : registry_(std::make_shared<SinkRegistry>()), biRegistry_(std::make_shared<SinkRegistry>()) {
  http::GlobalInit();
  processor_ = AnalyticsEventProcessor::Start(config.processor);
  options_.enabled = IsAnalyticsEnabled();

  auto state = std::make_shared<ManagerState>();
  state->processor = processor_;
  state->registry = registry_;
  state->options = options_;
  {
    std::lock_guard<std::mutex> hold(g_stateMutex);
    if (!g_state) {
      g_state = state;
      published_ = true;
    }
  }
  // A replaced handler may return. The object then exists without sinks, and its destructor stops
  // its own processor but leaves the other manager's state alone.
  if (!published_) {
    ZORV_LOG(AnalyticsLog(), zorv::log::kFatal) << "An Analytics instance already exists";
    GetFatalHandler()();
    return;
  }

  if (!config.biEndpoint.empty()) {
    SinkBI::RegisterProtobufSinks(BiSubmitUrl(config.biEndpoint), *biRegistry_);
    // The factory captures a shared pointer instead of the manager, so the message registry lives
    // as long as the factory does.
    std::shared_ptr<SinkRegistry> messages = biRegistry_;
    registry_->Register("BI", [messages] { return std::make_shared<SinkBI>(messages); });
  }
  if (!config.collectUrl.empty()) {
    SinkMP::Settings settings;
    settings.collectUrl = CollectUrl(config.collectUrl);
    settings.trackingId = config.trackingId;
    settings.documentHost = config.documentHost;
    settings.applicationName = kMpApplicationName;
    registry_->Register("GA", [settings] { return std::make_shared<SinkMP>(settings); });
  }
  if (config.registerSinks) config.registerSinks(*this);
}

AnalyticsManager::~AnalyticsManager() {
  if (published_) {
    // The state is withdrawn first, and the lock is released before Stop, so a closure that calls
    // CurrentState meanwhile gets null instead of waiting.
    std::lock_guard<std::mutex> hold(g_stateMutex);
    g_state.reset();
  }
  processor_->Stop();
}

}  // namespace analytics
}  // namespace qeb
