/*
 * Turns an event into one serialised protobuf message and has it posted over HTTP. SinkBI holds no
 * fields itself: SetHitType creates the message sink for the event, and later setters forward to
 * it, so options and hit type must come before the parameters. The FieldsOf tables decide which
 * named parameters enter each message. Dispatch serialises and builds the request on the calling
 * thread, then leaves only the sending to the processor.
 */
#include "analytics/sink_bi.h"

#include <sstream>

#include "Protocol/bootstrappererror.pb.h"
#include "Protocol/bootstrappersession.pb.h"
#include "Protocol/installreport.pb.h"
#include "Protocol/selfPatch.pb.h"
#include "Protocol/session_generate.pb.h"
#include "analytics/constants.h"
#include "analytics/http/request.h"
#include "analytics/log_sources.h"
#include "analytics/protobuf_sink.h"
#include "analytics/http/request_processor.h"

namespace qeb {
namespace analytics {

template <>
const MessageFields& FieldsOf<ZORV::BI::BootstrapperError>() {
  // The order is strings, int32s, bools, takesTimestamp, skipsMinusOne. Swapping two lists would
  // still compile, but the values would be dropped by name or type.
  static const MessageFields f{
      {"step", "error_type", "error_message", "context", "bootstrapper_state"},
      {"bootstrapper_version"},
      {},
      false,
      false};
  return f;
}
template <>
const MessageFields& FieldsOf<ZORV::BI::BootstrapperSession>() {
  static const MessageFields f{{"step", "game_uid", "game_locale", "uuid"},
                               {"bootstrapper_version"},
                               {"is_igr_mode"},
                               true,
                               false};
  return f;
}
template <>
const MessageFields& FieldsOf<ZORV::BI::BootstrapperInstallReport>() {
  // Names must match the message's fields letter by letter, including the spelling of
  // "is_bootstapper_setup"; with any other spelling the lookup finds no field and the value is
  // lost without a log line.
  static const MessageFields f{{"step"},
                               {"retail_agent_version", "beta_agent_version"},
                               {"is_bootstapper_setup"},
                               true,
                               true};
  return f;
}
template <>
const MessageFields& FieldsOf<ZORV::BI::BootstrapperSelfPatch>() {
  static const MessageFields f{{"mfil_url"}, {"old_version", "new_version"}, {}, true, false};
  return f;
}
template <>
const MessageFields& FieldsOf<ZORV::BI::SessionGenerate>() {
  static const MessageFields f{{"uuid"}, {}, {}, true, false};
  return f;
}

namespace {
template <typename M>
void RegisterOne(const char* type, const std::string& url, SinkRegistry& registry) {
  // The factory keeps its own copy of the URL, as it runs long after this call. It makes a new
  // sink each time, so values of one event can't leak into the next.
  registry.Register(type, [url] { return std::make_shared<ProtobufSink<M>>(url); });
}
}  // namespace

// The names registered here are the hit types an event passes to SetHitType.
void SinkBI::RegisterProtobufSinks(const std::string& url, SinkRegistry& registry) {
  RegisterOne<ZORV::BI::BootstrapperSelfPatch>("BootstrapperSelfPatch", url, registry);
  RegisterOne<ZORV::BI::BootstrapperInstallReport>("BootstrapperInstallReport", url, registry);
  RegisterOne<ZORV::BI::BootstrapperSession>("BootstrapperSession", url, registry);
  RegisterOne<ZORV::BI::BootstrapperError>("BootstrapperError", url, registry);
  RegisterOne<ZORV::BI::SessionGenerate>("SessionGenerate", url, registry);
}

SinkBI::SinkBI(std::shared_ptr<SinkRegistry> messages) : messages_(std::move(messages)) {}

void SinkBI::SetHitType(const std::string& type) {
  // Replaces any earlier message sink together with the values set on it. An unknown type leaves
  // null, and the event then ends without a request.
  current_ = messages_ ? messages_->Create(type) : nullptr;
  if (current_) current_->SetOptions(options_);
}

// Like the other setters, drops the value when no message sink is chosen yet or the hit type was
// unknown.
void SinkBI::SetInt32Parameter(const Int32Parameter& p) {
  if (current_) current_->SetInt32Parameter(p);
}
void SinkBI::SetParameter4(const UnusedParameter& p) {
  if (current_) current_->SetParameter4(p);
}
void SinkBI::SetParameter5(const UnusedParameter& p) {
  if (current_) current_->SetParameter5(p);
}
void SinkBI::SetInt64Parameter(const Int64Parameter& p) {
  if (current_) current_->SetInt64Parameter(p);
}
void SinkBI::SetParameter7(const UnusedParameter& p) {
  if (current_) current_->SetParameter7(p);
}
void SinkBI::SetParameter8(const UnusedParameter& p) {
  if (current_) current_->SetParameter8(p);
}
void SinkBI::SetBoolParameter(const BoolParameter& p) {
  if (current_) current_->SetBoolParameter(p);
}
void SinkBI::SetStringParameter(const StringParameter& p) {
  if (current_) current_->SetStringParameter(p);
}
void SinkBI::SetSessionContext(const Bootstrapper::Analytics::SessionContext& context) {
  if (current_) current_->SetSessionContext(context);
}
void SinkBI::Dispatch(RequestProcessor& processor) {
  // The only check of the switch on this path, since the message sink's own Dispatch doesn't look
  // at it.
  if (options_.enabled && current_) current_->Dispatch(processor);
}

// Serialised on the caller's thread: the closure owns only the request,
// which holds its own copy of the bytes.
void ProtobufSinkDispatcher::Dispatch(RequestProcessor& processor) {
  // A message with a required field unset is dropped here, before any request is made.
  if (!IsInitialized()) return;
  std::ostringstream stream;
  uint32_t size = 0;
  if (!Serialize(stream, &size)) return;
  std::string bytes = stream.str();
  // A stream that holds more or fewer bytes than the computed size means an incomplete message, so
  // nothing is sent.
  if (bytes.size() != size) return;

  std::shared_ptr<http::AnalyticsRequest> request = processor.CreateRequest(url_, METHOD_POST);
  if (!request) return;
  request->DisableRedirects();
  const std::string type = GetTypeName();
  request->AddHeader(kBiExchangeHeader, kBiExchangeValue);
  // The body alone doesn't say which message it holds, so the full type name travels in a header.
  request->AddHeader(kBiMessageTypeHeader, type);
  request->SetBody(bytes.data(), size);
  http::ResponseCallback callback;
  if (LogsResponse()) {
    std::string url = url_;
    // Captures copies of type and URL, because the response may arrive after this sink has been
    // destroyed.
    callback = [type, url](std::shared_ptr<const http::Response> response) {
      ZORV_LOG(AnalyticsLog(), zorv::log::kDebug)
          << "Analytics response received. result_code=" << response->GetResponseCode()
          << ", type=" << type << ", url=" << url;
    };
  }
  // The shared pointer in the closure keeps the request alive until it has been sent. An empty
  // callback is passed when responses aren't logged.
  processor.Post([request, callback] { request->Send(callback); });
  // The text form of the packet is built only when asked for. Either line is written once the
  // request is queued, which may be before it goes out.
  if (LogsPacket()) {
    ZORV_LOG(AnalyticsLog(), zorv::log::kDebug)
        << "Analytics request sent. type=" << type << ", packet=" << DebugString();
  } else {
    ZORV_LOG(AnalyticsLog(), zorv::log::kDebug) << "Analytics request sent. type=" << type;
  }
}

}  // namespace analytics
}  // namespace qeb
