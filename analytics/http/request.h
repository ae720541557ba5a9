// Plain HTTP requests of analytics and the geo-IP lookup, through libcurl's
// easy interface, with the system proxy and bounded transfers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

namespace qeb {
namespace analytics {
namespace http {

using Headers = std::unordered_map<std::string, std::string>;

// Bounds of one transfer; 0 means libcurl's own default (unbounded total).
struct TransferLimits {
  long connectTimeoutMs = 5000;
  long totalTimeoutMs = 15000;
};

struct SendResult {
  int32_t transferResult;  // CURLcode, 0 = success
  int32_t responseCode;    // 0 when no response arrived
};

// Called with the handle after every option of SendRequest is set.
using ConfigureHook = std::function<void(CURL* handle)>;

// libcurl's global set-up, once per process (later calls wait for the
// first). Called at start-up and again, harmlessly, by every transfer.
bool GlobalInit();

// "Bootstrapper/1.0.0.2810".
const std::string& DefaultUserAgent();

// One transfer: `method` as the request's method text, one header line per
// entry, `userAgent` (empty = the default), up to `maxRedirects` redirects
// followed (0 = none), the body when `length` > 0. Reply bodies are
// discarded. Never throws; any thread (one handle per call).
SendResult SendRequest(const std::string& url, const std::string& method, const Headers& headers,
                       const std::string& userAgent, int32_t maxRedirects, const void* body,
                       uint32_t length, const ConfigureHook& hook = nullptr,
                       const TransferLimits& limits = TransferLimits());

// Percent-encodes every byte but A-Z, a-z, 0-9 and "-._~". "" when libcurl
// cannot allocate.
std::string Escape(const std::string& bytes);

// The proxy lookup that SendRequest uses (default: GetProxyForUrl of the
// system settings); change it only while no request runs.
using ProxyLookup = bool (*)(const std::string& url, std::vector<std::string>* proxies);
ProxyLookup& GetProxyLookup();

class Request {
 public:
  virtual ~Request() = default;
};

class Response {
 public:
  virtual ~Response() = default;
  virtual int32_t GetResponseCode() const = 0;
};

class AnalyticsResponse : public Response {
 public:
  explicit AnalyticsResponse(int32_t code) : code_(code) {}
  int32_t GetResponseCode() const override { return code_; }

 private:
  int32_t code_;
};

using ResponseCallback = std::function<void(std::shared_ptr<const Response>)>;

// A request that a sink fills on its own thread and that a closure on the
// "Analytics" thread sends.
class AnalyticsRequest : public Request {
 public:
  // method 0 GET, 1 POST; any other value gives the method text
  // "Unknown HTTP Request".
  AnalyticsRequest(const std::string& url, int32_t method);
  ~AnalyticsRequest() override;

  virtual void Reserved() {}
  virtual void DisableRedirects() { followRedirects_ = false; }
  // An existing name keeps its first value.
  virtual void AddHeader(const std::string& name, const std::string& value);
  // Replaces the body by a copy and adds "Content-Type: text/plain".
  virtual void SetBody(const void* bytes, uint32_t length);
  // Sends with the default user agent and the process's transfer limits;
  // then calls `callback` (when set) with the response code, 0 when nothing
  // arrived.
  virtual void Send(const ResponseCallback& callback);

  const std::string& Url() const { return url_; }
  const std::string& Method() const { return method_; }
  const Headers& GetHeaders() const { return headers_; }
  const std::vector<uint8_t>& Body() const { return body_; }
  bool FollowsRedirects() const { return followRedirects_; }

  // The limits of every AnalyticsRequest::Send in the process; change them
  // only while no request runs.
  static TransferLimits& DefaultLimits();

 private:
  bool followRedirects_ = false;
  std::string url_;
  std::string method_;
  Headers headers_;
  std::vector<uint8_t> body_;
  bool hasBody_ = false;
  std::string unused_;
};

}  // namespace http
}  // namespace analytics
}  // namespace qeb
