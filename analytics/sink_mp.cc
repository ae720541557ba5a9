/*
 * Collects the values of one event by name and turns them into a single URL-encoded hit. The
 * setters only store; Dispatch then checks the values with Validate, asks the processor for a
 * request, fills it from BuildPayload and posts a closure that sends it. All values must therefore
 * be set before Dispatch, since the payload is fixed there. Sinks share only the hit counter and
 * the two compiled name patterns.
 */
#include "analytics/sink_mp.h"

#include <atomic>
#include <cctype>
#include <mutex>

#include "analytics/http/request.h"
#include "analytics/log_sources.h"
#include "analytics/http/request_processor.h"
#include "core/string/regex.h"

namespace qeb {
namespace analytics {

namespace {

// Atomic, so that sinks dispatching on different threads never draw the same number. It starts at
// 0 and is raised before it is read, which makes the first hit 1.
std::atomic<uint64_t> g_cacheBuster{0};

// Only `text` is folded to lower case, so `prefix` must be given in lower case. The cast is needed
// because std::tolower is undefined for negative char values.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The whole name must match (the patterns are anchored at both ends), so
// that "dimension10" is index 10, not 1.
class IndexPattern {
 public:
  explicit IndexPattern(const char* pattern) : regex_(pattern, Korvath::String::Regex::kCaseless) {}
  // The captured index, or -1 without a match.
  int32_t Match(const std::string& name) const {
    Korvath::String::RegexMatch match;
    if (!regex_.Match(name, &match) || !match.Has(1)) return -1;
    const std::string digits = match.Group(1);
    // At most nine digits are accepted: 999999999 fits an int32_t, whereas ten digits might not.
    // Longer indexes count as no match, so std::stol cannot overflow here.
    return digits.size() <= 9 ? static_cast<int32_t>(std::stol(digits)) : -1;
  }

 private:
  Korvath::String::Regex regex_;
};

// Built on first use and then shared; the language makes that initialisation thread-safe. The
// first digit must be 1 to 9, so "dimension0" and "dimension01" do not match.
const IndexPattern& DimensionPattern() {
  static const IndexPattern pattern("^dimension([1-9][0-9]*)$");
  return pattern;
}
const IndexPattern& MetricPattern() {
  static const IndexPattern pattern("^metric([1-9][0-9]*)$");
  return pattern;
}

// Returns false in every case, so that Validate can log and refuse in one statement.
bool Fail(const std::string& text) {
  ZORV_LOG(MeasurementProtocolLog(), zorv::log::kWarning)
      << "Pre-dispatch validation failed: " << text;
  return false;
}

}  // namespace

uint64_t NextCacheBuster() { return ++g_cacheBuster; }

SinkMP::SinkMP(const Settings& settings)
    : trackingId_(settings.trackingId),
      applicationName_(settings.applicationName),
      documentHost_(settings.documentHost),
      collectUrl_(settings.collectUrl) {
  // Compiled before any sink is filled on another thread.
  DimensionPattern();
  MetricPattern();
}

// An unrecognised type leaves hitType_ unchanged. On a new sink that is HIT_NONE, which Validate
// refuses.
void SinkMP::SetHitType(const std::string& type) {
  if (type == "pageview")
    hitType_ = HIT_PAGEVIEW;
  else if (type == "event")
    hitType_ = HIT_EVENT;
  else if (type == "screenview")
    hitType_ = HIT_SCREENVIEW;
}

// Metrics are taken from integers only, while dimensions come from strings and booleans. "value"
// must match exactly; the metric prefix may be in any case.
void SinkMP::SetInt32Parameter(const Int32Parameter& p) {
  if (p.name == "value")
    eventValue_ = p.value;
  else if (StartsWithNoCase(p.name, "metric"))
    AddCustom(false, p.name, std::to_string(p.value));
}

void SinkMP::SetBoolParameter(const BoolParameter& p) {
  if (StartsWithNoCase(p.name, "dimension")) AddCustom(true, p.name, p.value ? "1" : "0");
}

void SinkMP::SetStringParameter(const StringParameter& p) {
  if (p.name == "pageview")
    page_ = p.value;
  else if (p.name == "title")
    title_ = p.value;
  else if (p.name == "category")
    eventCategory_ = p.value;
  else if (p.name == "action")
    eventAction_ = p.value;
  else if (p.name == "label")
    eventLabel_ = p.value;
  else if (p.name == "screen")
    screenName_ = p.value;
  else if (StartsWithNoCase(p.name, "dimension"))
    AddCustom(true, p.name, http::Escape(p.value));
  else if (p.name == "user_agent_override")
    userAgentOverride_ = p.value;
}

// Overwrites the values of an earlier call, even with empty ones. The user number is the
// exception: 0 leaves userId_ as it was, and an empty userId_ keeps "&uid=" out of the payload.
void SinkMP::SetSessionContext(const Bootstrapper::Analytics::SessionContext& context) {
  userLanguage_ = context.locale;
  applicationVersion_ = context.version;
  clientId_ = context.clientId;
  region_ = context.region;
  if (context.userNumber != 0) userId_ = std::to_string(context.userNumber);
}

// `value` goes into the payload exactly as given, so callers must escape it first; numbers and the
// "1" or "0" of a boolean need no escaping. The first value for an index wins: a second
// "dimension3" is logged and dropped.
void SinkMP::AddCustom(bool dimension, const std::string& name, const std::string& value) {
  int32_t index = (dimension ? DimensionPattern() : MetricPattern()).Match(name);
  if (index < 0) return;
  auto& entries = dimension ? dimensions_ : metrics_;
  auto it = entries.find(index);
  if (it != entries.end()) {
    ZORV_LOG(MeasurementProtocolLog(), zorv::log::kWarning)
        << "A value is already set for dimension at index " << index
        << ", keeping existing value. existing_value=" << it->second.value;
    return;
  }
  entries.emplace(index, CustomEntry{index, value, dimension ? "cd" : "cm"});
}

// Stops at the first failure, so a hit with several gaps logs one line. The common fields are
// checked before those of the hit type.
bool SinkMP::Validate() const {
  if (hitType_ == HIT_NONE) return Fail("no protocol has not been specified.");
  if (applicationName_.empty()) return Fail("[Header] missing application name");
  if (applicationVersion_.empty()) return Fail("[Header] missing application version");
  if (protocolVersion_ != "1")
    return Fail("[Header] protocol version invalid or unspecified. protocol_version=" +
                protocolVersion_);
  if (trackingId_.empty()) return Fail("[Header] missing tracking id");
  if (clientId_.empty()) return Fail("[Header] missing client id");
  switch (hitType_) {
    case HIT_EVENT:
      if (eventCategory_.empty()) return Fail("[Event] missing category");
      if (eventAction_.empty()) return Fail("[Event] missing action");
      break;
    case HIT_PAGEVIEW:
      if (documentHost_.empty()) return Fail("[Pageview] missing host");
      if (page_.empty()) return Fail("[Pageview] missing page");
      if (region_.empty()) return Fail("[Pageview] missing region");
      break;
    case HIT_SCREENVIEW:
      if (screenName_.empty()) return Fail("[Screenview] missing screen");
      break;
  }
  return true;
}

// Every value is escaped, so that no value can add or change a parameter.
std::string SinkMP::BuildPayload(uint64_t z) const {
  using http::Escape;
  std::string out = "v=" + Escape(protocolVersion_) + "&tid=" + Escape(trackingId_) +
                    "&cid=" + Escape(clientId_) + "&z=" + std::to_string(z) +
                    "&an=" + Escape(applicationName_) + "&av=" + Escape(applicationVersion_) +
                    "&ul=" + Escape(userLanguage_);
  if (!userAgentOverride_.empty()) out += "&ua=" + Escape(userAgentOverride_);
  if (!userId_.empty()) out += "&uid=" + Escape(userId_);
  // The map is ordered by number, so index 3 comes before 10 whatever order they were set in.
  for (const auto& e : dimensions_)
    out += std::string("&") + e.second.prefix + std::to_string(e.first) + "=" + e.second.value;
  for (const auto& e : metrics_)
    out += std::string("&") + e.second.prefix + std::to_string(e.first) + "=" + e.second.value;
  switch (hitType_) {
    case HIT_EVENT:
      out += "&t=event&ec=" + Escape(eventCategory_) + "&ea=" + Escape(eventAction_);
      if (!eventLabel_.empty()) out += "&el=" + Escape(eventLabel_);
      // -1 stands for "not set", so an event value of -1 is left out too.
      if (eventValue_ != -1) out += "&ev=" + std::to_string(eventValue_);
      break;
    case HIT_PAGEVIEW:
      // Region and host are escaped separately and joined by a plain dot: "US" and "host.test"
      // give "US.host.test".
      out += "&t=pageview&dh=" + Escape(region_) + "." + Escape(documentHost_) +
             "&dp=" + Escape(page_);
      if (!title_.empty()) out += "&dt=" + Escape(title_);
      break;
    case HIT_SCREENVIEW:
      // This "cd" carries no index, which keeps it apart from custom dimensions such as "cd3".
      out += "&t=screenview&cd=" + Escape(screenName_);
      break;
  }
  return out;
}

void SinkMP::Dispatch(RequestProcessor& processor) {
  if (!options_.enabled) return;
  if (!Validate()) return;
  std::shared_ptr<http::AnalyticsRequest> request =
      processor.CreateRequest(collectUrl_, METHOD_POST);
  if (!request) return;
  // The number is drawn only once the hit is valid and a request exists, so dropped hits use none
  // up.
  std::string payload = BuildPayload(NextCacheBuster());
  request->SetBody(payload.data(), static_cast<uint32_t>(payload.size()));
  http::ResponseCallback callback;
  if (options_.logResponses) {
    // The callback holds its own copy of the URL instead of the sink, which may be gone when the
    // response arrives.
    std::string url = collectUrl_;
    callback = [url](std::shared_ptr<const http::Response> response) {
      ZORV_LOG(MeasurementProtocolLog(), zorv::log::kDebug)
          << "Analytics response received. result_code=" << response->GetResponseCode()
          << ", url=" << url;
    };
  }
  // The closure shares ownership of the request, keeping it alive until the send runs. Without
  // response logging the callback stays empty.
  processor.Post([request, callback] { request->Send(callback); });
}

}  // namespace analytics
}  // namespace qeb
