// The analytics manager: the one instance per process that owns the sink
// registry, the options every sink gets and the "Analytics" thread. While it
// lives, SinkSelections find it; before and after, events are dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "analytics/event_processor.h"
#include "analytics/sink.h"
#include "analytics/sink_registry.h"
#include "core/base/win32.h"

namespace qeb {
namespace analytics {

class AnalyticsManager;

// The endpoints and switches of one manager. An empty endpoint leaves its
// sink type unregistered, so the manager also runs without sinks.
struct AnalyticsConfig {
  // The business-intelligence endpoint: a host ("http://" is assumed
  // without a scheme), optionally with a port (3724 when none is given) and
  // a path prefix; messages go to <endpoint>/submit/ZORV_APP.
  std::string biEndpoint;
  // The web-analytics collect URL ("http://host/collect"; a bare host
  // stands for that URL) and its values.
  std::string collectUrl;
  std::string trackingId;
  std::string documentHost;
  AnalyticsEventProcessor::Config processor;
  // Called after the standard registrations, for more sink types.
  std::function<void(AnalyticsManager&)> registerSinks;
};

// The process-wide record that selections read; shared so that a selection
// built while the manager goes keeps a valid (stopped) processor.
struct ManagerState {
  std::shared_ptr<AnalyticsEventProcessor> processor;
  std::shared_ptr<SinkRegistry> registry;
  SinkOptions options;
};

class AnalyticsManager {
 public:
  // Starts the "Analytics" thread, reads the switch and registers the sinks.
  // A second live manager is a programming error: it is logged at level F
  // and the process ends (through the fatal handler).
  explicit AnalyticsManager(const AnalyticsConfig& config = AnalyticsConfig());
  // Unpublishes the record, then drains and stops the thread (bounded).
  ~AnalyticsManager();
  AnalyticsManager(const AnalyticsManager&) = delete;
  AnalyticsManager& operator=(const AnalyticsManager&) = delete;

  // The "AnalyticsEnabled" value under the maker's sub key "Gamvora": on
  // when missing or unreadable; a REG_DWORD when non-zero; a REG_SZ when its
  // number (base from a "0x" or "0" prefix) is non-zero; any other type off.
  static bool IsAnalyticsEnabled();

  SinkRegistry& GetSinkRegistry() { return *registry_; }
  const std::shared_ptr<SinkRegistry>& GetBiRegistry() { return biRegistry_; }
  const std::shared_ptr<AnalyticsEventProcessor>& GetProcessor() { return processor_; }
  const SinkOptions& GetOptions() const { return options_; }

  // The published record; null while no manager exists. Any thread.
  static std::shared_ptr<ManagerState> CurrentState();

  // The URL that BI messages are posted to for a configured endpoint.
  static std::string BiSubmitUrl(const std::string& endpoint);
  // The collect URL for a configured value.
  static std::string CollectUrl(const std::string& configured);

 private:
  std::shared_ptr<SinkRegistry> registry_;
  std::shared_ptr<SinkRegistry> biRegistry_;
  std::shared_ptr<AnalyticsEventProcessor> processor_;
  SinkOptions options_;
  bool published_ = false;
};

// The registry read of the switch: Korvath::Win32::QueryMakerRegistryValue
// (sub key, value name, out type, data, buffer size, out data size).
using RegistryQuery = bool (*)(const char* subKey, const char* valueName, DWORD* type, void* data,
                               DWORD bufferSize, DWORD* dataSize);
// The query IsAnalyticsEnabled uses; change it only while no manager starts.
RegistryQuery& GetRegistryQuery();

// Called for a second manager after the F line; the default ends the process.
using FatalHandler = void (*)();
FatalHandler& GetFatalHandler();

}  // namespace analytics
}  // namespace qeb
