/*
 * A small HTTP server on the loopback address for tests. One thread accepts connections and
 * handles them one after another: it reads a request, records it, asks the handler for the raw
 * reply and sends that. The recorded requests and stalled sockets are shared with the test's
 * thread and guarded by the mutex. The destructor stops the thread before it releases the stalled
 * clients.
 */
#include "agent/tests/loopback_server.h"

#include <ws2tcpip.h>

#include <stdlib.h>

#include <utility>

namespace AgentTest {
namespace {

bool StartWinsock() {
  // The static is initialized once, even with several threads, so Winsock is started a single time
  // and later calls reuse the result.
  static bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

ScopedSocket BindLoopback(int* port) {
  if (!StartWinsock()) return ScopedSocket();
  ScopedSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s) return s;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname then tells which one. On failure *port is
  // left as it was.
  address.sin_port = 0;
  int length = sizeof address;
  if (bind(s.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return ScopedSocket();
  }
  *port = ntohs(address.sin_port);
  return s;
}

}  // namespace

const char LoopbackServer::kStall[] = "<stall>";

std::vector<std::string> RawRequest::HeaderLines() const {
  std::vector<std::string> lines;
  // Starting at the first line break skips the request line. "GET / HTTP/1.1", "Host: a", "X: b"
  // gives the last two; the final line has no break after it, so end is npos and substr takes the
  // rest.
  size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty()) lines.push_back(line);
    start = end;
  }
  return lines;
}

std::string RawRequest::Header(const std::string& name) const {
  // The colon is part of the match, so "Content" does not find "Content-Length".
  const std::string wanted = Lower(name) + ":";
  for (const std::string& line : HeaderLines()) {
    if (Lower(line.substr(0, wanted.size())) == wanted) {
      size_t at = wanted.size();
      while (at < line.size() && line[at] == ' ') ++at;
      return line.substr(at);
    }
  }
  return "";
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = BindLoopback(&port_);
  if (!listener_ || listen(listener_.Get(), 16) != 0) return;
  // The socket is copied into the thread, which therefore does not read listener_ while the
  // destructor closes it.
  thread_ = std::thread([this, listener = listener_.Get()] { Serve(listener); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  listener_.Close();  // ends the thread's wait in accept
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  stalled_.clear();
}

std::vector<RawRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string LoopbackServer::Reply(int status, const std::string& body,
                                  const std::string& extraHeaders) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extraHeaders + "\r\n" + body;
}

void LoopbackServer::Serve(SOCKET listener) {
  while (!stopping_) {
    ScopedSocket client(accept(listener, nullptr, nullptr));
    if (!client) return;
    Handle(std::move(client));
  }
}

void LoopbackServer::Handle(ScopedSocket owned) {
  const SOCKET client = owned.Get();
  // Bounded, so that a broken client cannot hang the test.
  DWORD bound = 10000;
  // The limit is in milliseconds and applies to each recv, not to the request as a whole.
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound), sizeof bound);
  std::string data;
  char buffer[4096];
  size_t headEnd = std::string::npos;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const int got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    data.append(buffer, got);
  }
  RawRequest request;
  request.head = data.substr(0, headEnd);
  const std::string lengthText = request.Header("Content-Length");
  const size_t length = lengthText.empty() ? 0 : strtoul(lengthText.c_str(), nullptr, 10);
  // The last recv may have brought part of the body along; the 4 skips the blank line that ends
  // the head.
  request.body = data.substr(headEnd + 4);
  if (!request.body.empty() || length) {
    // Such a client holds its body back until it gets this interim answer, so without it the loop
    // below would wait for the time-out.
    if (Lower(request.Header("Expect")) == "100-continue" && request.body.empty()) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      send(client, kContinue, sizeof kContinue - 1, 0);
    }
    while (request.body.size() < length) {
      const int got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.body.append(buffer, got);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the reply goes out, so a test that has its answer finds the request. The
    // lock is released before the handler runs, which lets the handler call Requests.
    requests_.push_back(request);
  }
  const std::string reply = handler_(request);
  if (reply == kStall) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeping the socket leaves the client connected without an answer until the server is
    // destroyed.
    stalled_.push_back(std::move(owned));
    return;
  }
  size_t sent = 0;
  while (sent < reply.size()) {
    const int put = send(client, reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
    if (put <= 0) break;
    sent += put;
  }
  shutdown(client, SD_SEND);
  // Let the client read to the end before the socket goes.
  while (recv(client, buffer, sizeof buffer, 0) > 0) {
  }
}

int RefusedPort() {
  int port = 0;
  // The returned socket is a temporary that closes at the end of this statement. It never
  // listened, so connecting to the port is refused.
  BindLoopback(&port);  // closed again at once
  return port;
}

}  // namespace AgentTest
