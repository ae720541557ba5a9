// The caller's side of one URL request: the callback both describes the
// request (verb, range, headers, body, time-out, user agent, cookie) and
// receives the response (status, headers of interest, data, completion).
//
// Threads: the request-building operations run on the caller's thread inside
// PerformRequest; OnReceivingResponse and OnComplete on WinINet's
// notification thread (or the pool thread that closes the request);
// OnStatus, OnLastModified, OnContentLength, OnData and IsCancelled on a
// "Korvath Thread Pool Worker" thread. A callback must tolerate that.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace Korvath {
namespace URL {

// The result of every URL request.
enum DownloadResult : int32_t {
  RESULT_SUCCESS = 0,
  RESULT_FAILURE = 1,
  RESULT_TIMEOUT = 2,
  RESULT_NOT_FOUND = 3,     // HTTP 404
  RESULT_NOT_MODIFIED = 4,  // HTTP 304
  RESULT_REFUSED = 5,       // OnData returned false
  RESULT_FORBIDDEN = 6,     // HTTP 403
  RESULT_NAME_NOT_RESOLVED = 7,
  RESULT_CANNOT_CONNECT = 8,
  RESULT_CANCELLED = 9,
  RESULT_BAD_REQUEST = 10,  // HTTP 400
  // 11 is not used.
  RESULT_INCOMPLETE = 12,  // body length differs from Content-Length
};

using HeaderMap = std::map<std::string, std::string>;

class DownloadCallback {
 public:
  virtual ~DownloadCallback() = default;

  // A text adds "If-Modified-Since: <text>"; null adds nothing.
  virtual const char* GetIfModifiedSince();
  // False: the body is not read (and a request without body is a HEAD).
  virtual bool WantsBody();
  // After a 2xx status, when the header is present.
  virtual void OnLastModified(const char* text);
  // After a 2xx status, when Content-Length is present.
  virtual void OnContentLength(uint64_t length);
  // After a 2xx status, when Content-Range is present: the header's text.
  virtual void OnContentRange(const char* text);
  // Once, when the first response bytes arrive.
  virtual void OnReceivingResponse();
  // The HTTP status once the request completed without transport error; 0
  // when it cannot be read.
  virtual void OnStatus(int32_t status);
  // Connect and receive time-out in ms (60000).
  virtual int32_t GetTimeoutMs();
  // First and last byte of the range; (-1, -1) asks for the whole body.
  virtual void GetRange(int64_t* first, int64_t* last);
  // A non-empty text adds "Authorization: <text>".
  virtual const char* GetAuthorization();
  // Extra headers in map order, or null. Owned by the callback.
  virtual const HeaderMap* GetHeaders();
  // Polled while the body is read; true ends the request with result 9.
  virtual bool IsCancelled();
  // True: OnRequestSent is called on the caller's thread right after the
  // request was sent (a subclass may block there until its completion).
  virtual bool WantsSentNotification();
  virtual void OnRequestSent();
  // A NUL-terminated body makes the request a POST; null sends none.
  virtual const char* GetBody();
  // The body's content type; null means "text/html".
  virtual const char* GetContentType();
  // "POST" with a body, else "GET" when the body is wanted, else "HEAD".
  virtual const char* GetVerb();
  // True uses the session without proxy.
  virtual bool UseDirectConnection();
  // The user agent of the session, when this request creates it.
  virtual const char* GetUserAgent();
  // (cookie name, cookie data), either may be null; a non-empty name with
  // data is stored for the URL before the request is sent.
  virtual std::pair<const char*, const char*> GetCookie();
  // True sends and stores no cookies.
  virtual bool DisableCookies();
  // Each piece of the body; false stops the transfer with result 5.
  virtual bool OnData(const void* data, uint32_t count) = 0;
  // Exactly once for every request that PerformRequest started, and never
  // for one it refused. No other operation is called afterwards.
  virtual void OnComplete(int32_t result) = 0;
};

}  // namespace URL
}  // namespace Korvath
