/*
 * Delivers a prepared request to the agent and collects the status and body of the answer.
 * SendHttp sets up one libcurl handle and may run it several times. SendPipe frames the request as
 * a single message and lets the pipe client drive a ClientDispatcher, which hands the frame out
 * and gathers the reply. Both block the caller and leave the response cleared when they fail.
 */
#include "agent/connection/transport.h"

#include <stdio.h>

#include <mutex>

#include <curl/curl.h>

#include "agent/agent_log.h"
#include "core/util/scoped_handle.h"

namespace Agent {
namespace {

constexpr int kHttpAttempts = 3;

// libcurl's global set-up runs once, and threads arriving meanwhile wait for it. A failure is
// remembered, so later HTTP sends fail as well without trying again.
bool CurlReady() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// libcurl may deliver a body in several pieces, so this appends. An exception must not pass
// through its C code; returning fewer bytes than were offered ends the transfer with an error
// instead.
size_t AppendBody(char* data, size_t size, size_t count, void* context) {
  std::string* body = static_cast<std::string*>(context);
  const size_t bytes = size * count;
  try {
    body->append(data, bytes);
  } catch (...) {
    return 0;  // aborts the transfer
  }
  return bytes;
}

// Errors after which the request cannot have reached the agent.
bool FailedBeforeSending(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
         code == CURLE_COULDNT_RESOLVE_PROXY;
}

// Ends a transfer once the caller's stop flag is set.
int StopCheck(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const std::atomic<bool>* stop = static_cast<const std::atomic<bool>*>(context);
  // A nonzero return makes libcurl abort the transfer. That error is not one of those retried, so
  // SendHttp stops there.
  return stop->load() ? 1 : 0;
}

// Lets UniqueHandle own a libcurl handle. Close reports true because curl_easy_cleanup returns
// nothing that could signal failure.
struct CurlEasyTraits {
  using Handle = CURL*;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle curl) { return curl != nullptr; }
  static bool Close(Handle curl) {
    curl_easy_cleanup(curl);
    return true;
  }
};
using ScopedCurl = Korvath::Util::UniqueHandle<CurlEasyTraits>;

struct CurlListTraits {
  using Handle = curl_slist*;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle list) { return list != nullptr; }
  static bool Close(Handle list) {
    curl_slist_free_all(list);
    return true;
  }
};
using ScopedCurlList = Korvath::Util::UniqueHandle<CurlListTraits>;

// curl_slist_append leaves the list to the caller when it fails: the list is
// then freed rather than lost.
void AppendHeader(ScopedCurlList& list, const char* line) {
  curl_slist* appended = curl_slist_append(list.Get(), line);
  if (!appended) {
    list.Reset();
    return;
  }
  // Appending to a non-empty list returns the same head. Without detaching first, Reset would free
  // the very list it is about to hold.
  list.Detach();
  list.Reset(appended);
}

}  // namespace

// A null path fails, and "/a/b" passes while "/a//b" does not. The senders do not call this check,
// so applying it is up to their caller.
bool IsSafeAgentPath(const char* path) {
  if (!path || path[0] != '/') return false;
  for (const char* p = path; *p; ++p) {
    // As signed chars, bytes from 0x80 up would be negative and be refused as control characters;
    // unsigned, they pass.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f || c == '@' || c == '\\') return false;
    if (c == '/' && p[1] == '/') return false;
  }
  return true;
}

// A null method or path becomes an empty field, so the separators keep their places. "GET" and
// "/game" with no headers or body give 12 bytes: 4, 6 and the two closing NULs.
std::string FrameRequest(const AgentRequest& request) {
  std::string frame;
  frame += request.method ? request.method : "";
  frame += '\0';
  frame += request.path ? request.path : "";
  frame += '\0';
  for (const auto& header : request.headers) {
    frame += header.first;
    frame += ':';
    frame += header.second;
    frame += '\n';
  }
  frame += '\0';
  if (request.body && request.bodyLength) frame.append(request.body, request.bodyLength);
  frame += '\0';
  return frame;
}

bool SendHttp(AgentRequest& request, AgentResponse& response, const HttpSettings& settings) {
  response.Clear();
  if (!CurlReady()) return false;
  if (request.url.empty()) {
    if (request.host) {
      char prefix[64];
      snprintf(prefix, sizeof prefix, "http://%s:%d", request.host, request.port);
      request.url = std::string(prefix) + (request.path ? request.path : "");
    } else {
      request.url = request.path ? request.path : "";
    }
  }
  ScopedCurl handle(curl_easy_init());
  CURL* curl = handle.Get();
  if (!curl) return false;
  // Statuses such as 404 are answers to hand back, not transfer failures.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 0L);
  // An empty proxy makes libcurl ignore proxy settings from the environment, which could otherwise
  // take a local request elsewhere.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgentUserAgent);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method ? request.method : "GET");
  // A redirect would carry the request, and its token, elsewhere.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, settings.totalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (settings.stop) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &StopCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(settings.stop));
    // libcurl calls the progress function only when progress reporting is switched on.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  ScopedCurlList headers;
  for (const auto& header : request.headers) {
    const std::string line = header.first + ": " + header.second;
    AppendHeader(headers, line.c_str());
  }
  if (request.bodyLength) {
    // libcurl keeps this pointer without copying the data, so the body must stay valid until the
    // last attempt ends. The explicit size lets it contain NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.bodyLength));
    AppendHeader(headers, "Content-Type: text/plain");
  }
  // The list is not copied either; it has to outlive the transfers below.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.Get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);

  CURLcode code = CURLE_OK;
  for (int attempt = 0; attempt < kHttpAttempts; ++attempt) {
    response.Clear();
    code = curl_easy_perform(curl);
    // Once a connection was made the agent may have acted on the request, so other errors,
    // time-outs included, end the loop.
    if (code == CURLE_OK || !FailedBeforeSending(code)) break;
    if (settings.stop && settings.stop->load()) break;
  }
  if (code != CURLE_OK) {
    response.Clear();
    return false;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<uint32_t>(status);
  return true;
}

// The second attempt uses the other pipe name, and the flag stays flipped afterwards. A request
// that got through on the portless pipe therefore starts there if it is sent again.
bool SendPipe(AgentRequest& request, AgentResponse& response, const PipeSettings& settings) {
  const std::string frame = FrameRequest(request);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) request.usePortlessPipe = !request.usePortlessPipe;
    response.Clear();
    const std::string& name = request.usePortlessPipe ? request.pipeNamePortless : request.pipeName;
    // A new dispatcher for each attempt, because the previous one has used up its frame and may
    // hold part of a reply.
    Transport::ClientDispatcher dispatcher(name, frame, &response, &settings);
    int result = -1;
    try {
      result = Korvath::NamedPipe::RunClient(dispatcher);
    } catch (const std::exception&) {
      result = -1;
    }
    // A clean exchange is not enough: a reply shorter than the four status bytes also counts as
    // failed.
    if (result == 0 && dispatcher.ReplyComplete()) return true;
  }
  response.Clear();
  return false;
}

}  // namespace Agent

namespace Transport {

ClientDispatcher::ClientDispatcher(const std::string& pipeName, const std::string& frame,
                                   Agent::AgentResponse* response,
                                   const Agent::PipeSettings* settings)
    : response_(response), pipeName_(pipeName), settings_(settings) {
  queue_.push_back(frame);
}

// Leaves `out` untouched once the single queued frame has been taken.
void ClientDispatcher::NextRequest(std::string& out) {
  if (queue_.empty()) return;
  out = std::move(queue_.front());
  queue_.pop_front();
}

// Pieces are gathered until the last one, and only then decoded. The bytes c8 00 00 00 7b 7d 00
// give status 200 and body "{}", as one trailing NUL is dropped.
void ClientDispatcher::OnReplyData(const char* buffer, size_t size, bool complete) {
  reply_.append(buffer, size);
  if (!complete) return;
  keepRunning_ = false;
  if (reply_.size() < 4) return;  // not a reply: the exchange fails
  // Read as signed chars, 0xc8 would widen to 0xffffffc8 and spoil the status.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(reply_.data());
  response_->status = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                      (static_cast<uint32_t>(bytes[2]) << 16) |
                      (static_cast<uint32_t>(bytes[3]) << 24);
  response_->body.assign(reply_, 4, std::string::npos);
  if (!response_->body.empty() && response_->body.back() == '\0') response_->body.pop_back();
  replyComplete_ = true;
}

void ClientDispatcher::Log(const char* format, ...) {}

// With an identity platform set, the process serving the pipe must pass IsAgentProcess for the
// located executable. A refusal is logged with its reason.
bool ClientDispatcher::AcceptServer(unsigned long serverProcessId) {
  if (!settings_ || !settings_->identity) return true;
  std::string reason;
  if (Agent::IsAgentProcess(*settings_->identity, static_cast<uint32_t>(serverProcessId),
                            settings_->agentExePath, nullptr, &reason)) {
    return true;
  }
  ZORV_LOG(Agent::GetAgentLog(), zorv::log::kError)
      << "Agent pipe server " << serverProcessId << " refused: " << reason;
  return false;
}

DWORD ClientDispatcher::IoTimeoutMs() {
  return settings_ ? settings_->ioTimeoutMs : Korvath::NamedPipe::kDefaultIoTimeoutMs;
}

HANDLE ClientDispatcher::QuitEvent() { return settings_ ? settings_->quitEvent : nullptr; }

}  // namespace Transport
