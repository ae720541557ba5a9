/*
 * Supplies the default steps of a message: a plain GET, an answer that ends the run without a
 * report, and error bodies passed on as system errors.
 */
#include "agent/messages/base_message.h"

#include <math.h>

#include "agent/agent_events.h"
#include "agent/messages/payload_readers.h"

namespace Agent {

void BaseMessage::BuildRequest(AgentRequest& request) {
  request.method = "GET";
  request.path = GetPath();
}

void BaseMessage::ParseResponse(int, const ParsedData&) { state = kMessageFinished; }

void BaseMessage::ParseError(AgentEvents& events, const json::Object& object) {
  AgentErrorData error;
  error.target = kSystemTarget;
  GetErrorBodyCode(object, &error.code);
  error.gameInstalled = true;
  ReadErrorDetails(object, error.details);
  events.ReportError(error);
}

// Returned by reference, so the empty list must be static to outlive the call.
const std::vector<std::string>& BaseMessage::Uids() const {
  static const std::vector<std::string> none;
  return none;
}

bool GetErrorBodyCode(const json::Object& object, int* code) {
  json::Object::const_iterator it = object.Find("error");
  if (it == object.End() || !it->element.IsNumber()) return false;
  double value = it->element.CastToNumber().Value();
  // Checked before the cast, because converting a NaN or out-of-range double to int is undefined.
  // Truncation comes next: 3003.9 passes as 3003, while 2099.9 becomes 2099 and is refused.
  if (!isfinite(value) || value <= -1e9 || value >= 1e9) return false;
  int number = static_cast<int>(value);
  if (number != 1 && number != 2 && (number < 2100 || number > 3003)) return false;
  *code = number;
  return true;
}

}  // namespace Agent
