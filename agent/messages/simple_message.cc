/*
 * Sends one request built from strings the message owns and keeps the outcome in `result`, which
 * starts as a failure, so that a run ending without either parser still gives the callback a
 * failure.
 */
#include "agent/messages/simple_message.h"

namespace Agent {

SimpleMessage::SimpleMessage(std::string path, std::string method, std::string body,
                             std::function<void(int)> callback)
    : path(std::move(path)),
      method(std::move(method)),
      body(std::move(body)),
      callback(std::move(callback)) {}

void SimpleMessage::BuildRequest(AgentRequest& request) {
  request.method = method.c_str();
  request.path = path.c_str();
  // Without a body the request's body fields stay as they were.
  if (!body.empty()) {
    request.body = body.c_str();
    request.bodyLength = static_cast<uint32_t>(body.size());
  }
}

void SimpleMessage::ParseResponse(int, const ParsedData&) {
  result = 0;
  state = kMessageFinished;
}

void SimpleMessage::ParseError(AgentEvents& events, const json::Object& object) {
  GetErrorBodyCode(object, &result);
  BaseMessage::ParseError(events, object);
}

void SimpleMessage::OnFinished() {
  if (callback) callback(result);
}

}  // namespace Agent
