/*
 * Accepts loopback connections on one thread and serves each on a detached thread of its own: read
 * the head, read the body, ask the dispatcher, send the reply and close. Listen must succeed
 * before Start, and the stop event must be set before Stop, which joins the accept thread and then
 * waits for the connections still counted in active_. A reply can set that same event and so end
 * the server.
 */
#include "tests/doubles/fake_agent/http_server.h"

#include "tests/doubles/fake_agent/http_message.h"

namespace FakeAgent {
namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr uint64_t kMaxBody = 16 * 1024 * 1024;
constexpr DWORD kReceiveTimeoutMs = 30000;

bool SendAll(SOCKET s, const std::string& data) {
  size_t sent = 0;
  // send may take only part of the data, so the rest is offered again until all is gone or the
  // connection fails.
  while (sent < data.size()) {
    int n = send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Ends a connection so that the client reads everything that was sent.
void CloseGracefully(SOCKET s) {
  // Closing with unread input can reset the connection and lose the reply on the client's side. So
  // only sending ends here, and input is drained until the client closes or stays silent for two
  // seconds.
  shutdown(s, SD_SEND);
  DWORD timeout = 2000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  char sink[512];
  while (recv(s, sink, sizeof sink, 0) > 0) {
  }
  closesocket(s);
}

}  // namespace

// True means that the stop event ended the wait and the reply must not be sent. A stall replaces
// the delay and does not add to it.
bool HoldReply(const Response& response, HANDLE stop, uint32_t stallLimitMs) {
  DWORD wait = response.stall ? stallLimitMs : response.delayMs;
  if (wait == 0) return false;
  return WaitForSingleObject(stop, wait) == WAIT_OBJECT_0;
}

HttpServer::ListenResult HttpServer::Listen(uint16_t port) {
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener_ == INVALID_SOCKET) return ListenResult::kFailed;
  // Must be set before bind; it keeps another socket from sharing the port.
  BOOL exclusive = TRUE;
  setsockopt(listener_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = WSAGetLastError();
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
    return error == WSAEADDRINUSE || error == WSAEACCES ? ListenResult::kPortTaken
                                                        : ListenResult::kFailed;
  }
  if (listen(listener_, SOMAXCONN) != 0) {
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
    return ListenResult::kFailed;
  }
  int length = sizeof address;
  // With port 0 the system chose the number, so the real one is read back.
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  return ListenResult::kListening;
}

void HttpServer::Start() {
  acceptEvent_ = WSACreateEvent();
  WSAEventSelect(listener_, acceptEvent_, FD_ACCEPT);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void HttpServer::Stop() {
  // The accept loop leaves only when the stop event is set; without that, this join never returns.
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
  if (acceptEvent_ != WSA_INVALID_EVENT) WSACloseEvent(acceptEvent_);
  acceptEvent_ = WSA_INVALID_EVENT;
  std::unique_lock<std::mutex> guard(lock_);
  idle_.wait_for(guard, std::chrono::seconds(5), [this] { return active_ == 0; });
}

void HttpServer::AcceptLoop() {
  HANDLE waits[2] = {stop_, acceptEvent_};
  for (;;) {
    DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0 + 1) return;
    // Reset before accepting, so that a connection arriving during the inner loop signals the
    // event again.
    WSAResetEvent(acceptEvent_);
    // One signal can stand for several connections, so accept runs until none is waiting.
    for (;;) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) break;
      // Accepted sockets inherit the event selection and non-blocking mode.
      WSAEventSelect(client, nullptr, 0);
      u_long blocking = 0;
      ioctlsocket(client, FIONBIO, &blocking);
      {
        // Counted before the thread starts, or Stop could see zero while a connection is about to
        // be served.
        std::lock_guard<std::mutex> guard(lock_);
        ++active_;
      }
      std::thread([this, client] {
        Serve(client);
        std::lock_guard<std::mutex> guard(lock_);
        if (--active_ == 0) idle_.notify_all();
      }).detach();
    }
  }
}

void HttpServer::Serve(SOCKET client) {
  DWORD timeout = kReceiveTimeoutMs;
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
  std::string data;
  size_t headEnd = std::string::npos, bodyStart = 0;
  char chunk[16384];
  while (headEnd == std::string::npos) {
    int n = recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closesocket(client);
      return;
    }
    data.append(chunk, static_cast<size_t>(n));
    // The head ends at whichever blank line comes first, in CRLF or LF form.
    size_t crlf = data.find("\r\n\r\n"), lf = data.find("\n\n");
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
      headEnd = crlf;
      bodyStart = crlf + 4;
    } else if (lf != std::string::npos) {
      headEnd = lf;
      bodyStart = lf + 2;
    } else if (data.size() > kMaxHead) {
      SendAll(client, FormatHttpResponse(431, "{}"));
      CloseGracefully(client);
      return;
    }
  }
  HttpHead head;
  if (!ParseHttpHead(std::string_view(data).substr(0, headEnd), head)) {
    SendAll(client, FormatHttpResponse(400, "{}"));
    CloseGracefully(client);
    return;
  }
  if (head.chunked || head.contentLength > kMaxBody) {
    SendAll(client, FormatHttpResponse(head.chunked ? 501 : 413, "{}"));
    CloseGracefully(client);
    return;
  }
  // Bytes of the body may have arrived together with the head. If all did, no interim reply is
  // sent.
  std::string body = data.substr(bodyStart);
  if (head.expectContinue && body.size() < head.contentLength)
    SendAll(client, "HTTP/1.1 100 Continue\r\n\r\n");
  while (body.size() < head.contentLength) {
    int n = recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closesocket(client);
      return;
    }
    body.append(chunk, static_cast<size_t>(n));
  }
  // Cuts off anything sent beyond the announced length.
  body.resize(static_cast<size_t>(head.contentLength));

  Request request;
  request.transport = "http";
  request.method = head.method;
  request.path = head.target;
  request.headers = std::move(head.headers);
  request.body = std::move(body);
  Response response = dispatcher_.Handle(request);
  if (response.drop) {
    closesocket(client);
    return;
  }
  // A stalled reply is never sent: the connection closes unanswered at the limit.
  if (HoldReply(response, stop_, stallLimitMs_) || response.stall) {
    closesocket(client);
    return;
  }
  SendAll(client, FormatHttpResponse(response.status, response.body));
  CloseGracefully(client);
  // Set last, so the client has its reply before the server begins to stop.
  if (response.exitAfter) SetEvent(stop_);
}

}  // namespace FakeAgent
