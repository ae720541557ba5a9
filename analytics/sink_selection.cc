/*
 * Fans one event out to several sinks and sends it when the SinkSelection is destroyed.
 * AddSinkType creates a sink through the registry and gives it the current options; the setters
 * pass their values to the sinks added so far, so types must be added first. SetParameter masks
 * its value with RedactSecrets, which uses a process-wide list guarded by a mutex and filled by
 * RegisterSecret.
 */
#include "analytics/sink_selection.h"

#include <mutex>

#include "analytics/log_sources.h"
#include "core/debug/crash_secrets.h"

namespace qeb {
namespace analytics {

namespace {
std::mutex g_secretsMutex;
std::vector<std::string> g_secrets;
}  // namespace

// Empty texts are refused because they would match everywhere; duplicates are kept out of the
// list.
void RegisterSecret(const std::string& secret) {
  if (secret.empty()) return;
  // Crash reports and dumps mask the same texts.
  Korvath::Debug::RegisterCrashSecret(secret.c_str());
  std::lock_guard<std::mutex> hold(g_secretsMutex);
  for (const auto& s : g_secrets)
    if (s == secret) return;
  g_secrets.push_back(secret);
}

void ClearSecrets() {
  std::lock_guard<std::mutex> hold(g_secretsMutex);
  g_secrets.clear();
}

std::string RedactSecrets(const std::string& text) {
  static const char kMask[] = "[redacted]";
  std::lock_guard<std::mutex> hold(g_secretsMutex);
  if (g_secrets.empty()) return text;
  // One pass over the original text: a mask written is never searched
  // again, so a secret found inside the mask (or inside another secret's
  // mask) cannot loop or be masked twice. At each place the longest secret
  // that starts there wins.
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t longest = 0;
    // With "ab" and "abc" registered, "xabcd" becomes "x[redacted]d": at 'a' the longer match
    // replaces the shorter, and the scan goes on at 'd'.
    for (const auto& secret : g_secrets)
      if (secret.size() > longest && text.compare(at, secret.size(), secret) == 0)
        longest = secret.size();
    if (longest > 0) {
      out += kMask;
      at += longest;
    } else {
      out += text[at++];
    }
  }
  return out;
}

SinkSelection::SinkSelection() : state_(AnalyticsManager::CurrentState()) {}

// Without a state the event is dropped silently. Each sink has its own try block, so one that
// throws does not stop the rest, and no exception leaves the destructor, which would end the
// program.
SinkSelection::~SinkSelection() {
  if (!state_) return;
  if (sinks_.empty()) {
    ZORV_LOG(AnalyticsLog(), zorv::log::kWarning) << "No sinks available for dispatch";
    return;
  }
  for (auto& sink : sinks_) {
    try {
      sink->Dispatch(*state_->processor);
    } catch (...) {
      // A sink's failure stays inside analytics.
    }
  }
  sinks_.clear();
}

SinkSelection& SinkSelection::AddSinkType(const std::string& type) {
  if (!state_) return *this;
  std::shared_ptr<Sink> sink = state_->registry->Create(type);
  if (!sink) {
    ZORV_LOG(AnalyticsLog(), zorv::log::kError)
        << "Unable to set sink type on logger, sink type unknown. type=" << type;
    return *this;
  }
  sink->SetOptions(state_->options);
  sinks_.push_back(sink);
  return *this;
}

SinkSelection& SinkSelection::SetHitType(const std::string& type) {
  for (auto& sink : sinks_) sink->SetHitType(type);
  return *this;
}

SinkSelection& SinkSelection::SetInt32Parameter(const std::string& name, int32_t value) {
  Int32Parameter p{name, value};
  for (auto& sink : sinks_) sink->SetInt32Parameter(p);
  return *this;
}

SinkSelection& SinkSelection::SetInt64Parameter(const std::string& name, uint64_t value) {
  Int64Parameter p{name, value};
  for (auto& sink : sinks_) sink->SetInt64Parameter(p);
  return *this;
}

SinkSelection& SinkSelection::SetBoolParameter(const std::string& name, bool value) {
  BoolParameter p{name, value};
  for (auto& sink : sinks_) sink->SetBoolParameter(p);
  return *this;
}

SinkSelection& SinkSelection::SetParameter(const std::string& name, const std::string& value) {
  // Spares the masking work when no sink would receive the value.
  if (sinks_.empty()) return *this;
  StringParameter p{name, RedactSecrets(value)};
  for (auto& sink : sinks_) sink->SetStringParameter(p);
  return *this;
}

SinkSelection& SinkSelection::SetCustomVariables(const CustomVariables& variables) {
  for (auto& sink : sinks_) sink->SetCustomVariables(variables);
  return *this;
}

SinkSelection& SinkSelection::SetSessionContext(
    const Bootstrapper::Analytics::SessionContext& context) {
  for (auto& sink : sinks_) sink->SetSessionContext(context);
  return *this;
}

}  // namespace analytics
}  // namespace qeb
