// The sink interface of the analytics library: one destination of events. A
// sink is created for one event by a SinkSelection, filled through the
// setters on the thread that builds the event, and dispatched once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analytics/session_context.h"

namespace qeb {
namespace analytics {

class RequestProcessor;

// Handed to every sink of an event. The second byte is the BI sink's "log
// packet" flag.
struct SinkOptions {
  bool enabled = true;
  bool logPacket = false;
  bool logResponses = false;
};

struct Int32Parameter {
  std::string name;
  int32_t value;
};
struct Int64Parameter {
  std::string name;
  uint64_t value;
};
struct BoolParameter {
  std::string name;
  bool value;
};
struct StringParameter {
  std::string name;
  std::string value;
};
struct CustomVariable {
  int32_t index;
  int32_t scope;
  std::string name;
  std::string value;
};
struct CustomVariables {
  std::string name;
  std::vector<CustomVariable> variables;
};
// The value kinds of the unused interface slots.
struct UnusedParameter {
  std::string name;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void SetOptions(const SinkOptions&) {}
  virtual void SetHitType(const std::string&) {}
  virtual void SetInt32Parameter(const Int32Parameter&) {}
  virtual void SetParameter4(const UnusedParameter&) {}
  virtual void SetParameter5(const UnusedParameter&) {}
  virtual void SetInt64Parameter(const Int64Parameter&) {}
  virtual void SetParameter7(const UnusedParameter&) {}
  virtual void SetParameter8(const UnusedParameter&) {}
  virtual void SetBoolParameter(const BoolParameter&) {}
  virtual void SetStringParameter(const StringParameter&) {}
  virtual void SetCustomVariables(const CustomVariables&) {}
  virtual void SetSessionContext(const Bootstrapper::Analytics::SessionContext&) {}
  // Builds the event's request(s) on the calling thread and posts the
  // sending to `processor`.
  virtual void Dispatch(RequestProcessor& processor) {}
};

}  // namespace analytics
}  // namespace qeb
