// The "GA" sink: one event becomes one Measurement Protocol (version 1) hit,
// validated and built on the caller's thread and posted as text/plain to the
// collect URL from the "Analytics" thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "analytics/sink.h"

namespace qeb {
namespace analytics {

class SinkMP : public Sink {
 public:
  struct Settings {
    std::string collectUrl;
    std::string trackingId;
    std::string documentHost;
    std::string applicationName;
  };

  enum HitType : int32_t { HIT_NONE = 0, HIT_EVENT = 1, HIT_PAGEVIEW = 2, HIT_SCREENVIEW = 3 };

  explicit SinkMP(const Settings& settings);

  void SetOptions(const SinkOptions& options) override { options_ = options; }
  void SetHitType(const std::string& type) override;
  void SetInt32Parameter(const Int32Parameter& p) override;
  void SetBoolParameter(const BoolParameter& p) override;
  void SetStringParameter(const StringParameter& p) override;
  void SetSessionContext(const Bootstrapper::Analytics::SessionContext& context) override;
  // Validates (a failure is logged at level W and drops the hit), builds the
  // payload and posts its sending. Does nothing when disabled.
  void Dispatch(RequestProcessor& processor) override;

  // The hit's payload with cache buster `z`; empty when validation fails
  // (the failure is logged).
  std::string BuildPayload(uint64_t z) const;
  bool Validate() const;

 private:
  struct CustomEntry {
    int32_t index;
    std::string value;
    const char* prefix;
  };
  // Adds a "dimension<n>" or "metric<n>" entry; other names are ignored.
  void AddCustom(bool dimension, const std::string& name, const std::string& value);

  SinkOptions options_;
  int32_t hitType_ = HIT_NONE;
  std::string protocolVersion_ = "1";
  std::string trackingId_;
  std::string clientId_;
  std::string userLanguage_;
  std::string applicationName_;
  std::string applicationVersion_;
  std::string unused0_, unused1_;
  std::string userId_;
  std::string userAgentOverride_;
  std::string eventCategory_, eventAction_, eventLabel_;
  int32_t eventValue_ = -1;
  std::string documentHost_;
  std::string page_;
  std::string region_;
  std::string title_;
  std::string screenName_;
  std::map<int32_t, CustomEntry> dimensions_;
  std::map<int32_t, CustomEntry> metrics_;
  std::string collectUrl_;
};

// The next cache buster of the process (1, 2, ...). Any thread.
uint64_t NextCacheBuster();

}  // namespace analytics
}  // namespace qeb
