// One analytics event being built: the sinks of the chosen types, filled by
// chained setters and dispatched when the selection goes out of scope.
//
//   SinkSelection().AddSinkType("GA").SetHitType("pageview").SetParameter("pageview", page);
//
// A selection belongs to the thread that builds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/manager.h"
#include "analytics/sink.h"

namespace qeb {
namespace analytics {

class SinkSelection {
 public:
  // Takes the manager that exists now (if any) for the whole event.
  SinkSelection();
  // Dispatches every sink to the manager's processor; an empty selection
  // logs "No sinks available for dispatch" when a manager exists.
  ~SinkSelection();
  SinkSelection(const SinkSelection&) = delete;
  SinkSelection& operator=(const SinkSelection&) = delete;

  // Creates a sink of a registered type and hands it the manager's options;
  // an unknown type is logged and skipped; without a manager nothing happens.
  SinkSelection& AddSinkType(const std::string& type);
  SinkSelection& SetHitType(const std::string& type);
  SinkSelection& SetInt32Parameter(const std::string& name, int32_t value);
  SinkSelection& SetInt64Parameter(const std::string& name, uint64_t value);
  SinkSelection& SetBoolParameter(const std::string& name, bool value);
  // String values pass through the secret filter first.
  SinkSelection& SetParameter(const std::string& name, const std::string& value);
  SinkSelection& SetCustomVariables(const CustomVariables& variables);
  SinkSelection& SetSessionContext(const Bootstrapper::Analytics::SessionContext& context);

  size_t SinkCount() const { return sinks_.size(); }

 private:
  std::shared_ptr<ManagerState> state_;
  std::vector<std::shared_ptr<Sink>> sinks_;
};

// Secrets that must never leave in an event (the agent's authorization
// token): every string parameter has each registered text replaced by
// "[redacted]". Crash reports and minidumps mask them too. Any thread; empty
// texts are ignored.
void RegisterSecret(const std::string& secret);
void ClearSecrets();
std::string RedactSecrets(const std::string& text);

}  // namespace analytics
}  // namespace qeb
