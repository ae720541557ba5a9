/*
 * Supplies the answers of a callback that overrides nothing optional: a GET of the whole body with
 * no extra headers, no cookie and a 60-second time-out. The notifications do nothing by default,
 * so a subclass overrides just those it needs, but it must provide OnData and OnComplete itself.
 */
#include "streaming/url/download_callback.h"

namespace Korvath {
namespace URL {

const char* DownloadCallback::GetIfModifiedSince() { return nullptr; }
bool DownloadCallback::WantsBody() { return true; }
void DownloadCallback::OnLastModified(const char*) {}
void DownloadCallback::OnContentLength(uint64_t) {}
void DownloadCallback::OnContentRange(const char*) {}
void DownloadCallback::OnReceivingResponse() {}
void DownloadCallback::OnStatus(int32_t) {}
int32_t DownloadCallback::GetTimeoutMs() { return 60000; }
// PerformRequest sends no Range header for this pair; any other pair must satisfy 0 <= first <=
// last.
void DownloadCallback::GetRange(int64_t* first, int64_t* last) {
  *first = -1;
  *last = -1;
}
const char* DownloadCallback::GetAuthorization() { return nullptr; }
const HeaderMap* DownloadCallback::GetHeaders() { return nullptr; }
bool DownloadCallback::IsCancelled() { return false; }
bool DownloadCallback::WantsSentNotification() { return false; }
void DownloadCallback::OnRequestSent() {}
const char* DownloadCallback::GetBody() { return nullptr; }
const char* DownloadCallback::GetContentType() { return nullptr; }
// Asks the virtual operations, so overriding GetBody or WantsBody also changes the verb; an empty
// but non-null body still gives "POST".
const char* DownloadCallback::GetVerb() {
  if (GetBody()) return "POST";
  return WantsBody() ? "GET" : "HEAD";
}
bool DownloadCallback::UseDirectConnection() { return false; }
const char* DownloadCallback::GetUserAgent() { return "Korvath Web Client"; }
std::pair<const char*, const char*> DownloadCallback::GetCookie() { return {nullptr, nullptr}; }
bool DownloadCallback::DisableCookies() { return false; }

}  // namespace URL
}  // namespace Korvath
