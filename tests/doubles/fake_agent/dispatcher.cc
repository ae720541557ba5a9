/*
 * Decides how the fake agent answers a request and records what it was asked. Handle is the way
 * in: it has Choose check the token and take a reply from the scenario's table, logs the request
 * with that decision, and then either returns the response or ends the process. Delays, drops and
 * stalls are only marked in the response, for the caller to carry out.
 */
#include "tests/doubles/fake_agent/dispatcher.h"

#include <string.h>

#include "core/base/win32.h"
#include "tests/doubles/fake_agent/install_form.h"

namespace FakeAgent {

std::string HandshakeBody(const Identity& identity) {
  std::string body = "{\"version\": \"" + identity.version +
                     "\", \"pid\": " + std::to_string(identity.pid) + ", \"user_id\": \"" +
                     identity.userId + "\", \"authorization\": \"" + identity.authorization + "\"";
  if (!identity.session.empty()) body += ", \"session\": \"" + identity.session + "\"";
  body += ", \"state\": 1004, \"progress\": 1.0}";
  return body;
}

// Ignores case, as HTTP header names require, and returns the first match. The pointer leads into
// the request and is valid only as long as its headers are.
const std::string* FindHeader(const Request& request, const char* name) {
  for (const auto& h : request.headers)
    if (_stricmp(h.first.c_str(), name) == 0) return &h.second;
  return nullptr;
}

Dispatcher::Dispatcher(const Scenario& scenario, Identity identity, RecordLog* record)
    : identity_(std::move(identity)),
      checkToken_(scenario.checkToken),
      exitOnDelete_(scenario.exitOnDelete),
      stayDead_(scenario.stayDead),
      table_(scenario.rules),
      record_(record),
      lastActivity_(GetTickCount64()) {}

Response Dispatcher::Choose(const Request& request) {
  Response response;
  const std::string* token = FindHeader(request, "Authorization");
  // The handshake carries no token; everything else must carry the issued one.
  const bool handshake = request.method == "GET" && request.path == "/agent" && !token;
  // A GET /agent that does carry a token is no handshake and is checked like the rest. A refused
  // request returns before the table is asked, so it does not use up a scripted reply.
  if (checkToken_ && !handshake && (!token || *token != identity_.authorization)) {
    response.status = 401;
    response.body = "{}";
    return response;
  }
  std::optional<Reply> reply = table_.Take(request.method, request.path);
  if (!reply) {
    response.body = "{}";
  } else {
    response.status = reply->status;
    response.delayMs = reply->delayMs;
    response.drop = reply->drop;
    response.stall = reply->stall;
    response.die = reply->exit;
    if (reply->handshake) {
      response.body = HandshakeBody(identity_);
    } else if (reply->answersForm) {
      FormReply form = AnswerInstallForm(request.body);
      // The form's own check decides the status here and overrides the one set by the rule.
      response.status = form.status;
      response.body = std::move(form.body);
    } else {
      response.body = ExpandNames(reply->body, {{"pid", std::to_string(identity_.pid)},
                                                {"port", std::to_string(identity_.port)},
                                                {"user_id", identity_.userId},
                                                {"authorization", identity_.authorization},
                                                {"version", identity_.version},
                                                {"session", identity_.session}});
    }
  }
  // The exit is meant to follow the reply, so it is not set when the request is dropped or
  // stalled.
  response.exitAfter = exitOnDelete_ && request.method == "DELETE" && request.path == "/agent" &&
                       !response.drop && !response.stall;
  return response;
}

// The mark and the exit line must be written first, since nothing after TerminateProcess runs. The
// mark file stays empty: its existence is the whole message, and it is made only if the scenario
// wants the agent to stay dead and a path is set.
void Dispatcher::Die() {
  if (stayDead_ && !deathMark_.empty()) {
    HANDLE mark = CreateFileW(deathMark_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
  }
  if (record_) {
    record_->Append(JsonLine()
                        .String("event", "exit")
                        .String("time", UtcTimeText())
                        .String("reason", "died")
                        .Integer("code", kDiedExitCode));
  }
  // As a crash: no reply, no clean-up, every connection cut.
  TerminateProcess(GetCurrentProcess(), kDiedExitCode);
}

Response Dispatcher::Handle(const Request& request) {
  lastActivity_ = GetTickCount64();
  Response response = Choose(request);
  JsonLine line;
  line.String("event", "request")
      .String("time", UtcTimeText())
      .Integer("tick_ms", static_cast<long long>(GetTickCount64()))
      .String("transport", request.transport)
      .String("method", request.method)
      .String("path", request.path)
      .Pairs("headers", request.headers)
      .String("body", request.body);
  if (!request.frame.empty()) line.String("frame", Hex(request.frame));
  line.Integer("status", response.status);
  if (response.drop) line.Bool("drop", true);
  if (response.stall) line.Bool("stall", true);
  if (response.die) line.Bool("exit", true);
  // Recorded before the response goes back, so a test can see a request that is still held or will
  // never be answered. It also comes before Die, which puts the fatal request ahead of the exit
  // line.
  if (record_) record_->Append(line);
  if (response.die) Die();
  return response;
}

}  // namespace FakeAgent
