/*
 * Carries out HTTP requests with libcurl, one easy handle per call. SendRequest does the work: it
 * sets the options, asks the current proxy lookup, lets the hook change the handle, blocks until
 * the transfer ends and returns libcurl's result with the server's status. AnalyticsRequest only
 * gathers a URL, headers and a body, then passes them to SendRequest and gives its callback the
 * status. The proxy lookup and the default limits are process-wide statics handed out by reference
 * without a lock.
 */
#include "analytics/http/request.h"

#include <mutex>

#include "analytics/constants.h"
#include "analytics/http/proxy.h"
#include "core/util/scoped_handle.h"

namespace qeb {
namespace analytics {
namespace http {

namespace {

// Reply bodies are not read by any caller; without this libcurl would
// write them to standard output.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Owns the header lines. libcurl keeps only the pointer given to CURLOPT_HTTPHEADER, so this
// object must live until the transfer has ended.
class HeaderList {
 public:
  ~HeaderList() { curl_slist_free_all(list_); }
  void Append(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    // A failed append returns null and leaves the old list intact. Keeping the old pointer loses
    // just this line, not the whole list.
    if (next) list_ = next;
  }
  curl_slist* Get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// A curl transfer, ended with curl_easy_cleanup (which reports nothing).
struct EasyHandleTraits {
  using Handle = CURL*;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static bool Close(Handle handle) {
    curl_easy_cleanup(handle);
    return true;
  }
};
using EasyHandle = Korvath::Util::UniqueHandle<EasyHandleTraits>;

}  // namespace

bool GlobalInit() {
  static std::once_flag once;
  static bool ok = false;
  // The outcome is stored once, so a failed set-up is not tried again and every later call returns
  // false.
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

const std::string& DefaultUserAgent() {
  static const std::string agent = std::string(kUserAgentPrefix) + kBootstrapperVersion;
  return agent;
}

ProxyLookup& GetProxyLookup() {
  static ProxyLookup lookup = &GetProxyForUrl;
  return lookup;
}

SendResult SendRequest(const std::string& url, const std::string& method, const Headers& headers,
                       const std::string& userAgent, int32_t maxRedirects, const void* body,
                       uint32_t length, const ConfigureHook& hook, const TransferLimits& limits) {
  // Must come before curl_easy_init, which would otherwise do the global set-up itself, outside
  // the once flag.
  GlobalInit();
  EasyHandle easy(curl_easy_init());
  CURL* h = easy.Get();
  if (!h) return {CURLE_FAILED_INIT, 0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Replaces only the method text. A "POST" without a body is still handled as a bodiless request,
  // and a "GET" with one keeps its name although POSTFIELDS is set.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  HeaderList list;
  for (const auto& header : headers) list.Append(header.first + ": " + header.second);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.Get());
  curl_easy_setopt(h, CURLOPT_USERAGENT,
                   userAgent.empty() ? DefaultUserAgent().c_str() : userAgent.c_str());

  std::vector<std::string> proxies;
  const ProxyLookup lookup = GetProxyLookup();
  std::string proxy;
  // Only the first proxy is used; the others are no fallback. A failed lookup does not stop the
  // request, which then goes on with CURLOPT_PROXY unset.
  if (lookup(url, &proxies) && !proxies.empty()) {
    proxy = proxies.front();
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  }

  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, maxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(maxRedirects));
  // A status such as 500 counts as a completed transfer: transferResult is 0 and responseCode is
  // 500.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 0L);
  if (limits.connectTimeoutMs > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
  if (limits.totalTimeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DiscardBody);
  if (length > 0) {
    // libcurl does not copy these bytes, so `body` must stay valid until curl_easy_perform
    // returns. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
  }
  // Runs last, so that the hook can override any option set above.
  if (hook) hook(h);

  SendResult result;
  result.transferResult = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  result.responseCode = static_cast<int32_t>(code);
  return result;
}

std::string Escape(const std::string& bytes) {
  GlobalInit();
  // A length of 0 makes libcurl measure the text itself; data() ends in a zero, so an empty string
  // still gives "".
  char* escaped = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
  if (!escaped) return std::string();
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

AnalyticsRequest::AnalyticsRequest(const std::string& url, int32_t method) : url_(url) {
  method_ = method == 0 ? "GET" : method == 1 ? "POST" : "Unknown HTTP Request";
}

AnalyticsRequest::~AnalyticsRequest() = default;

void AnalyticsRequest::AddHeader(const std::string& name, const std::string& value) {
  headers_.emplace(name, value);
}

void AnalyticsRequest::SetBody(const void* bytes, uint32_t length) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  body_.assign(b, b + (bytes ? length : 0));
  hasBody_ = true;
  // Has no effect if a Content-Type is present already, so a type added before SetBody wins.
  AddHeader("Content-Type", "text/plain");
}

// Blocks for the whole transfer and runs the callback on the calling thread before returning. The
// callback gets no transfer error, only the status.
void AnalyticsRequest::Send(const ResponseCallback& callback) {
  SendResult result =
      SendRequest(url_, method_, headers_, std::string(), followRedirects_ ? 5 : 0, body_.data(),
                  static_cast<uint32_t>(body_.size()), nullptr, DefaultLimits());
  if (callback) callback(std::make_shared<const AnalyticsResponse>(result.responseCode));
}

TransferLimits& AnalyticsRequest::DefaultLimits() {
  static TransferLimits limits;
  return limits;
}

}  // namespace http
}  // namespace analytics
}  // namespace qeb
