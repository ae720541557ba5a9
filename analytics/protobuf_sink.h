// One message sink per ZORV.BI message: the fields that each message takes
// by name, and the generic sink over a generated message class.
#pragma once

#include <initializer_list>
#include <sstream>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "Protocol/bootstrappererror.pb.h"
#include "Protocol/bootstrappersession.pb.h"
#include "Protocol/installreport.pb.h"
#include "Protocol/selfPatch.pb.h"
#include "Protocol/session_generate.pb.h"
#include "analytics/sink_bi.h"

namespace qeb {
namespace analytics {

// The parameter names a message takes, by kind.
struct MessageFields {
  // An initializer_list only points to its array. The array lives as long as the object that was
  // brace-initialised with it, so tables must be objects that stay, like the statics in FieldsOf.
  std::initializer_list<const char*> strings;
  std::initializer_list<const char*> int32s;
  std::initializer_list<const char*> bools;
  bool takesTimestamp;
  // Int32 values of -1 mean "unknown" and leave the field unset.
  bool skipsMinusOne;
};

// Declared without a general definition, so a message type that has no table fails to link. A new
// message needs its specialisation declared here, ahead of its first use.
template <typename M>
const MessageFields& FieldsOf();
template <>
const MessageFields& FieldsOf<ZORV::BI::BootstrapperError>();
template <>
const MessageFields& FieldsOf<ZORV::BI::BootstrapperSession>();
template <>
const MessageFields& FieldsOf<ZORV::BI::BootstrapperInstallReport>();
template <>
const MessageFields& FieldsOf<ZORV::BI::BootstrapperSelfPatch>();
template <>
const MessageFields& FieldsOf<ZORV::BI::SessionGenerate>();

// Each setter first checks the name against the table of M, then looks the field up and writes it
// through reflection. Names that M doesn't list are dropped silently, so an event may offer more
// parameters than its message takes. The base class's Dispatch then reads the result through
// IsInitialized, Serialize and GetTypeName.
template <typename M>
class ProtobufSink : public ProtobufSinkDispatcher {
 public:
  explicit ProtobufSink(const std::string& url) : ProtobufSinkDispatcher(url) {}

  // Only the two logging flags are read in this class; enabled is checked by SinkBI before it
  // dispatches.
  void SetOptions(const SinkOptions& options) override { options_ = options; }
  void SetInt32Parameter(const Int32Parameter& p) override {
    if (!Listed(FieldsOf<M>().int32s, p.name)) return;
    // Only for tables that ask for it: beta_agent_version = -1 stays unset in an install report,
    // while a -1 for bootstrapper_version in an error message would be sent.
    if (FieldsOf<M>().skipsMinusOne && p.value == -1) return;
    if (auto* f = Field(p.name, google::protobuf::FieldDescriptor::CPPTYPE_INT32))
      message_.GetReflection()->SetInt32(&message_, f, p.value);
  }
  void SetInt64Parameter(const Int64Parameter& p) override {
    // "timestamp" is the one 64-bit parameter taken; its field is unsigned, hence the UINT64
    // check.
    if (p.name != "timestamp" || !FieldsOf<M>().takesTimestamp) return;
    if (auto* f = Field("timestamp", google::protobuf::FieldDescriptor::CPPTYPE_UINT64))
      message_.GetReflection()->SetUInt64(&message_, f, p.value);
  }
  void SetBoolParameter(const BoolParameter& p) override {
    if (!Listed(FieldsOf<M>().bools, p.name)) return;
    if (auto* f = Field(p.name, google::protobuf::FieldDescriptor::CPPTYPE_BOOL))
      message_.GetReflection()->SetBool(&message_, f, p.value);
  }
  void SetStringParameter(const StringParameter& p) override {
    if (!Listed(FieldsOf<M>().strings, p.name)) return;
    if (auto* f = Field(p.name, google::protobuf::FieldDescriptor::CPPTYPE_STRING))
      message_.GetReflection()->SetString(&message_, f, p.value);
  }
  // A context without a session number leaves "session_id" unset.
  void SetSessionContext(const Bootstrapper::Analytics::SessionContext& context) override {
    // The flag decides, not the number, because 0 is also the default of sessionNumber.
    if (!context.hasSessionNumber) return;
    if (auto* f = Field("session_id", google::protobuf::FieldDescriptor::CPPTYPE_UINT64))
      message_.GetReflection()->SetUInt64(&message_, f, context.sessionNumber);
  }

  bool IsInitialized() const override { return message_.IsInitialized(); }
  // Reports the computed size apart from the written bytes, so that the caller can compare the
  // two.
  bool Serialize(std::ostream& out, uint32_t* size) const override {
    *size = static_cast<uint32_t>(message_.ByteSizeLong());
    return message_.SerializeToOstream(&out);
  }
  // The full name with its package, such as "ZORV.BI.BootstrapperError", not the short name the
  // sink is registered under.
  std::string GetTypeName() const override { return message_.GetTypeName(); }
  std::string DebugString() const override { return message_.DebugString(); }
  bool LogsResponse() const override { return options_.logResponses; }
  bool LogsPacket() const override { return options_.logPacket; }

  const M& Message() const { return message_; }

 private:
  static bool Listed(std::initializer_list<const char*> names, const std::string& name) {
    for (const char* n : names)
      if (name == n) return true;
    return false;
  }
  // Returns null for a name the message lacks and also for a field of another type. The type check
  // is needed because a reflection setter used on the wrong type is a fatal error in protobuf.
  const google::protobuf::FieldDescriptor* Field(
      const std::string& name, google::protobuf::FieldDescriptor::CppType type) const {
    const google::protobuf::FieldDescriptor* f = M::descriptor()->FindFieldByName(name);
    return f && f->cpp_type() == type ? f : nullptr;
  }

  M message_;
  SinkOptions options_;
};

}  // namespace analytics
}  // namespace qeb
