// The "BI" sink: each event fills a fresh ZORV.BI message chosen by its hit
// type, by field name, and posts its binary encoding to the
// business-intelligence endpoint with the two identifying headers.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "analytics/sink.h"
#include "analytics/sink_registry.h"

namespace qeb {
namespace analytics {

class SinkBI : public Sink {
 public:
  // Registers the message sinks, in this order: "BootstrapperSelfPatch",
  // "BootstrapperInstallReport", "BootstrapperSession", "BootstrapperError",
  // "SessionGenerate", each posting to `url`.
  static void RegisterProtobufSinks(const std::string& url, SinkRegistry& registry);

  explicit SinkBI(std::shared_ptr<SinkRegistry> messages);

  void SetOptions(const SinkOptions& options) override { options_ = options; }
  // Starts a new message of that type; an unknown type drops the event.
  void SetHitType(const std::string& type) override;
  void SetInt32Parameter(const Int32Parameter& p) override;
  void SetParameter4(const UnusedParameter& p) override;
  void SetParameter5(const UnusedParameter& p) override;
  void SetInt64Parameter(const Int64Parameter& p) override;
  void SetParameter7(const UnusedParameter& p) override;
  void SetParameter8(const UnusedParameter& p) override;
  void SetBoolParameter(const BoolParameter& p) override;
  void SetStringParameter(const StringParameter& p) override;
  void SetSessionContext(const Bootstrapper::Analytics::SessionContext& context) override;
  void Dispatch(RequestProcessor& processor) override;

 private:
  std::shared_ptr<Sink> current_;
  SinkOptions options_;
  std::shared_ptr<SinkRegistry> messages_;
};

// The sending half shared by every message sink.
class ProtobufSinkDispatcher : public Sink {
 public:
  explicit ProtobufSinkDispatcher(const std::string& url) : url_(url) {}

  // Serialises the message and posts it (POST, no redirects, the headers
  // "ir-exchange" and "irrh-x-proto-message-type"); logs at level D.
  void Dispatch(RequestProcessor& processor) override;

  virtual bool IsInitialized() const = 0;
  // Writes the binary encoding to `out` and its length to `size` (no length
  // prefix); false when the message cannot be serialised.
  virtual bool Serialize(std::ostream& out, uint32_t* size) const = 0;
  virtual std::string GetTypeName() const = 0;
  virtual std::string DebugString() const = 0;
  virtual bool LogsResponse() const = 0;
  virtual bool LogsPacket() const = 0;

  const std::string& Url() const { return url_; }

 private:
  std::string url_;
};

}  // namespace analytics
}  // namespace qeb
