#include "streaming/url/downloader.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/string/utf.h"
#include "core/lock/lock.h"
#include "core/thread/thread_pool.h"
#include "core/time/time.h"
#include "streaming/url/internet_handle.h"

namespace Korvath {
namespace URL {
namespace {

constexpr uint32_t kReadWaitStepMs = 100;
constexpr uint32_t kHeaderQueryBufferSize = 256;
constexpr uint32_t kTimeOutSlackMs = 100;
constexpr uint32_t kSocketTimedOut = 10060;  // WSAETIMEDOUT

enum Stage : int32_t {
  STAGE_CONNECTING = 0,
  STAGE_SENT = 1,
  STAGE_RESPONSE = 2,
};

// One started request. It is the context value of its connection and
// request handles and lives until both have reported HANDLE_CLOSING and
// every thread that works on it has let go: one reference per open handle,
// one for PerformRequest while it runs and one for the response handler.
struct RequestRecord {
  HINTERNET session = nullptr;
  std::atomic<HINTERNET> connection{nullptr};
  std::atomic<HINTERNET> request{nullptr};
  Lock::Event connectionCreated;
  Lock::Event requestCreated;
  Lock::Event readComplete;
  Lock::Event responseReceived;
  std::atomic<int32_t> stage{STAGE_CONNECTING};
  std::atomic<bool> done{false};
  std::atomic<bool> firstResponseSeen{false};
  std::atomic<uint32_t> transportError{0};
  std::atomic<uint32_t> readError{0};
  std::atomic<int32_t> result{RESULT_SUCCESS};
  uint64_t contentLength = 0;
  uint64_t bytesReceived = 0;
  DownloadCallback* callback = nullptr;
  uint32_t timeoutMs = 60000;
  uint64_t sentAtMs = 0;

  std::atomic<int32_t> references{1};
  // Set before handles close on a start failure: no notification of this
  // request reaches the callback afterwards.
  std::atomic<bool> aborted{false};
  // OnComplete has been delivered; guarded by callbackLock together with
  // the late OnReceivingResponse.
  bool completed = false;
  Lock::CriticalSection callbackLock;

  // The read target lives here, not on a stack: WinINet may still write
  // into it after a cancelled wait, until the request handle has closed.
  INTERNET_BUFFERSA buffers;
  char piece[kReadPieceSize];
};

void AddRef(RequestRecord* record) { record->references.fetch_add(1); }

void Release(RequestRecord* record) {
  if (record->references.fetch_sub(1) == 1) delete record;
}

bool RunInDefaultPool(Thread::ThreadFunction function, void* parameter) {
  return Thread::RunInPool(nullptr, function, parameter, nullptr);
}

HINTERNET WINAPI OpenRequest(HINTERNET connection, const char* verb, const char* path,
                             const char* version, const char* referrer, const char** acceptTypes,
                             DWORD flags, DWORD_PTR context) {
  return HttpOpenRequestA(connection, verb, path, version, referrer, acceptTypes, flags, context);
}

DownloaderPlatform& Platform() {
  static DownloaderPlatform platform = DefaultDownloaderPlatform();
  return platform;
}

// --- sessions -------------------------------------------------------------

struct Sessions {
  Lock::CriticalSection lock;
  HINTERNET proxy = nullptr;
  HINTERNET direct = nullptr;
};
Lock::OnceFlag g_sessionsOnce;
Sessions* g_sessions = nullptr;

void CreateSessions(void*) { g_sessions = new Sessions; }

void CALLBACK OnStatusNotification(HINTERNET handle, DWORD_PTR context, DWORD status, void* info,
                                   DWORD length);

// The process-wide session of the kind, created with `userAgent` on first
// use; null when it cannot be made (the next request tries again).
HINTERNET GetSession(bool direct, const char* userAgent) {
  Lock::CallOnce(&g_sessionsOnce, CreateSessions, nullptr);
  Lock::ScopedSection hold(g_sessions->lock);
  HINTERNET& session = direct ? g_sessions->direct : g_sessions->proxy;
  if (session) return session;
  HINTERNET created =
      InternetOpenA(userAgent ? userAgent : "Korvath Web Client",
                    direct ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
                    nullptr, INTERNET_FLAG_ASYNC);
  if (!created) return nullptr;
  if (InternetSetStatusCallbackA(created, &OnStatusNotification) ==
      INTERNET_INVALID_STATUS_CALLBACK) {
    InternetCloseHandle(created);
    return nullptr;
  }
  session = created;
  return session;
}

// --- request text ---------------------------------------------------------

bool HasLineBreak(const char* text) {
  for (; *text; ++text)
    if (*text == '\r' || *text == '\n') return true;
  return false;
}

bool HasControlCharacter(const char* text) {
  for (; *text; ++text) {
    const unsigned char c = static_cast<unsigned char>(*text);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Appends "<name>: <value><ending>"; false when a part would break the
// line structure or the text would exceed kMaxHeaderLength.
bool AddHeader(std::string* headers, const char* name, const char* value, const char* ending) {
  if (HasLineBreak(name) || HasLineBreak(value)) return false;
  const size_t size = strlen(name) + 2 + strlen(value) + strlen(ending);
  if (headers->size() + size > kMaxHeaderLength) return false;
  headers->append(name).append(": ").append(value).append(ending);
  return true;
}

bool BuildHeaders(DownloadCallback* callback, std::string* headers) {
  const char* body = callback->GetBody();
  if (body) {
    const char* type = callback->GetContentType();
    if (!AddHeader(headers, "Content-Type", type ? type : "text/html", "\n\n")) return false;
    if (!AddHeader(headers, "Content-Length", std::to_string(strlen(body)).c_str(), "\n"))
      return false;
  }
  if (const char* since = callback->GetIfModifiedSince())
    if (!AddHeader(headers, "If-Modified-Since", since, "\n")) return false;
  int64_t first = -1, last = -1;
  callback->GetRange(&first, &last);
  if (first != -1 || last != -1) {
    if (first < 0 || last < 0 || first > last) return false;
    const std::string range = "bytes=" + std::to_string(first) + "-" + std::to_string(last);
    if (!AddHeader(headers, "Range", range.c_str(), "\n")) return false;
  }
  const char* authorization = callback->GetAuthorization();
  if (authorization && *authorization)
    if (!AddHeader(headers, "Authorization", authorization, "\n")) return false;
  if (const HeaderMap* extra = callback->GetHeaders())
    for (const auto& pair : *extra)
      if (!AddHeader(headers, pair.first.c_str(), pair.second.c_str(), "\n")) return false;
  return true;
}

void StoreCookie(const char* url, DownloadCallback* callback) {
  const std::pair<const char*, const char*> cookie = callback->GetCookie();
  if (!cookie.first || !*cookie.first || !cookie.second) return;
  String::WideBuffer wideUrl, name, data;
  if (!wideUrl.AssignUtf8(url) || !name.AssignUtf8(cookie.first) || !data.AssignUtf8(cookie.second))
    return;
  InternetSetCookieW(wideUrl.Data(), name.Data(), data.Data());
}

// --- response -------------------------------------------------------------

int32_t TransportResult(uint32_t error) {
  switch (error) {
    case ERROR_INTERNET_TIMEOUT:
      return RESULT_TIMEOUT;
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return RESULT_NAME_NOT_RESOLVED;
    case ERROR_INTERNET_CANNOT_CONNECT:
      return RESULT_CANNOT_CONNECT;
    default:
      return RESULT_FAILURE;
  }
}

int32_t StatusResult(int32_t status) {
  switch (status) {
    case 304:
      return RESULT_NOT_MODIFIED;
    case 400:
      return RESULT_BAD_REQUEST;
    case 403:
      return RESULT_FORBIDDEN;
    case 404:
      return RESULT_NOT_FOUND;
    default:
      return RESULT_FAILURE;
  }
}

// A header's text, or false when it is absent.
bool QueryHeader(HINTERNET request, DWORD which, char (&text)[kHeaderQueryBufferSize]) {
  DWORD size = sizeof(text) - 1;
  DWORD index = 0;
  if (!HttpQueryInfoA(request, which, text, &size, &index)) return false;
  text[size < sizeof(text) ? size : sizeof(text) - 1] = '\0';
  return true;
}

// Strict decimal: digits only (blanks around them allowed), within 64 bits.
bool ParseLength(const char* text, uint64_t* value) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return false;
  uint64_t result = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const uint64_t digit = static_cast<uint64_t>(*text - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  while (*text == ' ' || *text == '\t') ++text;
  if (*text) return false;
  *value = result;
  return true;
}

// Wine's WinINet ends a receive that ran into its time-out with
// "connection aborted" while waiting for the headers, and with the socket's
// own WSAETIMEDOUT while reading the body; `sinceMs` is when the wait for
// the peer began.
bool IsTimeOut(uint32_t error, uint32_t timeoutMs, uint64_t sinceMs) {
  if (error == ERROR_INTERNET_TIMEOUT || error == kSocketTimedOut) return true;
  // The slack covers the coarser timer of the socket wait.
  return error == ERROR_INTERNET_CONNECTION_ABORTED && timeoutMs &&
         Time::MonotonicMilliseconds() - sinceMs + kTimeOutSlackMs >= timeoutMs;
}

// Reads the body piece by piece into OnData; returns the result.
int32_t ReadBody(RequestRecord* record) {
  DownloadCallback* callback = record->callback;
  const uint64_t stallLimit = uint64_t(record->timeoutMs) + kStallMarginMs;
  uint64_t lastProgress = Time::MonotonicMilliseconds();
  for (;;) {
    memset(&record->buffers, 0, sizeof(record->buffers));
    record->buffers.dwStructSize = sizeof(record->buffers);
    record->buffers.lpvBuffer = record->piece;
    record->buffers.dwBufferLength = kReadPieceSize;
    record->readError.store(0);
    const uint64_t readStart = Time::MonotonicMilliseconds();
    if (!InternetReadFileExA(record->request.load(), &record->buffers, IRF_ASYNC,
                             reinterpret_cast<DWORD_PTR>(record))) {
      if (GetLastError() != ERROR_IO_PENDING) return RESULT_FAILURE;
      while (!Lock::Event::Wait(&record->readComplete, kReadWaitStepMs)) {
        if (callback->IsCancelled()) return RESULT_CANCELLED;
        if (Time::MonotonicMilliseconds() - lastProgress > stallLimit) return RESULT_TIMEOUT;
      }
      if (const uint32_t error = record->readError.load())
        return IsTimeOut(error, record->timeoutMs, readStart) ? RESULT_TIMEOUT : RESULT_FAILURE;
    }
    const uint32_t count = record->buffers.dwBufferLength;
    if (count == 0) return RESULT_SUCCESS;
    if (count > kReadPieceSize) return RESULT_FAILURE;
    lastProgress = Time::MonotonicMilliseconds();
    if (!callback->OnData(record->piece, count)) return RESULT_REFUSED;
    if (callback->IsCancelled()) return RESULT_CANCELLED;
    record->bytesReceived += count;
  }
}

int32_t HandleResponse(RequestRecord* record) {
  if (const uint32_t error = record->transportError.load()) {
    if (IsTimeOut(error, record->timeoutMs, record->sentAtMs)) return RESULT_TIMEOUT;
    return TransportResult(error);
  }
  DownloadCallback* callback = record->callback;
  HINTERNET request = record->request.load();

  DWORD status = 0;
  DWORD size = sizeof(status);
  DWORD index = 0;
  if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                      &index))
    status = 0;
  callback->OnStatus(static_cast<int32_t>(status));
  if (status < 200 || status > 299) return StatusResult(static_cast<int32_t>(status));

  char text[kHeaderQueryBufferSize];
  if (QueryHeader(request, HTTP_QUERY_LAST_MODIFIED, text)) callback->OnLastModified(text);
  if (QueryHeader(request, HTTP_QUERY_CONTENT_RANGE, text)) callback->OnContentRange(text);
  if (QueryHeader(request, HTTP_QUERY_CONTENT_LENGTH, text)) {
    uint64_t length = 0;
    if (!ParseLength(text, &length)) return RESULT_FAILURE;
    record->contentLength = length;
    callback->OnContentLength(length);
  }
  if (!callback->WantsBody()) {
    record->contentLength = 0;
    return RESULT_SUCCESS;
  }
  return ReadBody(record);
}

// Closes the request's handles; completion follows from the connection's
// HANDLE_CLOSING. Should closing fail, completion is delivered here.
void CloseRequest(RequestRecord* record);

uint32_t ResponseHandler(void* parameter) {
  auto* record = static_cast<RequestRecord*>(parameter);
  record->result.store(HandleResponse(record));
  CloseRequest(record);
  Release(record);
  return 0;
}

void Complete(RequestRecord* record) {
  Lock::ScopedSection hold(record->callbackLock);
  if (record->completed || record->aborted.load()) return;
  record->completed = true;
  DownloadCallback* callback = record->callback;
  int32_t result = record->result.load();
  if (result == RESULT_SUCCESS && callback->WantsBody() && record->contentLength != 0 &&
      record->contentLength != record->bytesReceived)
    result = RESULT_INCOMPLETE;
  callback->OnComplete(result);
}

void CloseRequest(RequestRecord* record) {
  if (HINTERNET request = record->request.load()) InternetCloseHandle(request);
  HINTERNET connection = record->connection.load();
  if (!connection || !InternetCloseHandle(connection)) Complete(record);
}

// Moves the request from "sent" to "response" once and hands the response
// to the pool; when the pool refuses, the request ends with result 1.
void StartResponse(RequestRecord* record, uint32_t error) {
  int32_t expected = STAGE_SENT;
  if (!record->stage.compare_exchange_strong(expected, STAGE_RESPONSE)) return;
  record->transportError.store(error);
  AddRef(record);
  if (Platform().runInPool(&ResponseHandler, record)) return;
  record->result.store(RESULT_FAILURE);
  CloseRequest(record);
  Release(record);
}

// OnReceivingResponse, once, when the first response bytes have arrived.
// INTERNET_STATUS_RECEIVING_RESPONSE is no such sign: WinINet sends it when
// it begins to wait, so a silent server would seem to answer.
void FirstResponse(RequestRecord* record) {
  if (record->firstResponseSeen.exchange(true)) return;
  Lock::ScopedSection hold(record->callbackLock);
  if (!record->completed && !record->aborted.load()) record->callback->OnReceivingResponse();
}

HINTERNET HandleOf(void* info, DWORD length) {
  if (!info || length < sizeof(DWORD_PTR)) return nullptr;
  return reinterpret_cast<HINTERNET>(*static_cast<DWORD_PTR*>(info));
}

void CALLBACK OnStatusNotification(HINTERNET handle, DWORD_PTR context, DWORD status, void* info,
                                   DWORD length) {
  auto* record = reinterpret_cast<RequestRecord*>(context);
  if (!record) return;
  switch (status) {
    case INTERNET_STATUS_HANDLE_CREATED: {
      HINTERNET created = HandleOf(info, length);
      if (record->stage.load() == STAGE_CONNECTING) {
        HINTERNET none = nullptr;
        record->connection.compare_exchange_strong(none, created);
        record->connectionCreated.Signal();
      } else {
        HINTERNET none = nullptr;
        if (created != record->connection.load())
          record->request.compare_exchange_strong(none, created);
        record->requestCreated.Signal();
      }
      return;
    }
    case INTERNET_STATUS_HANDLE_CLOSING:
      if (handle && handle == record->connection.load()) {
        record->done.store(true);
        record->responseReceived.Signal();
        record->readComplete.Signal();
        Complete(record);
        Release(record);
      } else if (handle && handle == record->request.load()) {
        Release(record);
      }
      return;
    default:
      break;
  }
  if (record->aborted.load() || record->stage.load() == STAGE_CONNECTING) return;
  switch (status) {
    case INTERNET_STATUS_RESPONSE_RECEIVED:
      record->responseReceived.Signal();
      if (info && length >= sizeof(DWORD)) {
        if (*static_cast<DWORD*>(info) == 0)
          record->done.store(true);
        else
          FirstResponse(record);
      }
      break;
    case INTERNET_STATUS_CONNECTION_CLOSED:
      if (record->stage.load() == STAGE_RESPONSE) record->responseReceived.Signal();
      break;
    case INTERNET_STATUS_REQUEST_COMPLETE: {
      const auto* async = static_cast<const INTERNET_ASYNC_RESULT*>(info);
      const uint32_t error = async && length >= sizeof(INTERNET_ASYNC_RESULT) && !async->dwResult
                                 ? (async->dwError ? async->dwError : ERROR_INTERNET_INTERNAL_ERROR)
                                 : 0;
      if (record->stage.load() == STAGE_RESPONSE) {
        record->readError.store(error);
        record->readComplete.Signal();
      } else {
        if (!error) FirstResponse(record);
        StartResponse(record, error);
      }
      break;
    }
    default:
      break;
  }
}

// The parts of an http or https URL that a request is made of.
struct TargetUrl {
  char host[kMaxHostLength + 1] = {};
  char path[kMaxUrlPathLength + 1] = {};
  INTERNET_PORT port = 0;
  bool secure = false;
};

// False for another scheme, an empty host, or a host or path longer than
// its buffer.
bool SplitUrl(const char* url, TargetUrl* target) {
  URL_COMPONENTSA parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = target->host;
  parts.dwHostNameLength = sizeof(target->host);
  parts.lpszUrlPath = target->path;
  parts.dwUrlPathLength = sizeof(target->path);
  // A component longer than its buffer makes the split fail: never cut.
  if (!InternetCrackUrlA(url, 0, 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  if (!target->host[0] || parts.dwHostNameLength > kMaxHostLength ||
      parts.dwUrlPathLength > kMaxUrlPathLength)
    return false;
  target->port = parts.nPort;
  target->secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return true;
}

// A record with PerformRequest's reference and its events; null when an
// event could not be made.
RequestRecord* NewRecord(DownloadCallback* callback) {
  auto* record = new RequestRecord;
  record->callback = callback;
  if (!record->connectionCreated.Create() || !record->requestCreated.Create() ||
      !record->readComplete.Create() || !record->responseReceived.Create()) {
    Release(record);
    return nullptr;
  }
  const int32_t timeout = callback->GetTimeoutMs();
  record->timeoutMs = timeout > 0 ? static_cast<uint32_t>(timeout) : 0;
  return record;
}

// Takes the session the callback asks for and connects to the host with the
// record's time-outs; false when either could not be had.
bool Connect(RequestRecord* record, const TargetUrl& target, InternetHandle* connection) {
  DownloadCallback* callback = record->callback;
  record->session = GetSession(callback->UseDirectConnection(), callback->GetUserAgent());
  if (!record->session) return false;

  AddRef(record);  // the connection handle's
  connection->Reset(InternetConnectA(record->session, target.host, target.port, nullptr, nullptr,
                                     INTERNET_SERVICE_HTTP, 0,
                                     reinterpret_cast<DWORD_PTR>(record)));
  if (!connection->IsValid()) {
    Release(record);
    return false;
  }
  record->connection.store(connection->Get());
  DWORD value = record->timeoutMs;
  InternetSetOptionA(connection->Get(), INTERNET_OPTION_CONNECT_TIMEOUT, &value, sizeof(value));
  InternetSetOptionA(connection->Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof(value));
  DWORD ignoreOffline = 1;
  InternetSetOptionA(connection->Get(), INTERNET_OPTION_IGNORE_OFFLINE, &ignoreOffline,
                     sizeof(ignoreOffline));
  record->stage.store(STAGE_SENT);
  return true;
}

// Opens the request on the connection, never from the cache; false when no
// handle came.
bool OpenRequestHandle(RequestRecord* record, const TargetUrl& target,
                       const InternetHandle& connection, InternetHandle* request) {
  DownloadCallback* callback = record->callback;
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI;
  if (callback->DisableCookies()) flags |= INTERNET_FLAG_NO_COOKIES;
  if (target.secure) flags |= INTERNET_FLAG_SECURE;
  AddRef(record);  // the request handle's
  HINTERNET opened = Platform().httpOpenRequest(
      connection.Get(), callback->GetVerb(), target.path[0] ? target.path : "/", nullptr, nullptr,
      nullptr, flags, reinterpret_cast<DWORD_PTR>(record));
  if (!opened && GetLastError() == ERROR_IO_PENDING) {
    // The handle comes with HANDLE_CREATED; bounded like any other wait.
    if (Lock::Event::Wait(&record->requestCreated, record->timeoutMs + kStallMarginMs))
      opened = record->request.load();
  }
  if (!opened) {
    Release(record);
    return false;
  }
  record->request.store(opened);
  request->Reset(opened);
  return true;
}

// What sending left to do.
struct SentRequest {
  // The send completed at once, without an asynchronous completion to come.
  bool completed = false;
  // The callback wants OnRequestSent; asked before sending.
  bool notify = false;
};

// Sends the request with the headers and the callback's body; false when
// sending failed at once.
bool Send(RequestRecord* record, const char* url, const std::string& headers,
          const InternetHandle& request, SentRequest* sent) {
  DownloadCallback* callback = record->callback;
  StoreCookie(url, callback);
  record->sentAtMs = Time::MonotonicMilliseconds();
  const char* body = callback->GetBody();
  sent->notify = callback->WantsSentNotification();
  const DWORD bodyLength = body ? static_cast<DWORD>(strlen(body)) : 0;
  const BOOL done = HttpSendRequestA(request.Get(), headers.empty() ? nullptr : headers.c_str(),
                                     headers.empty() ? 0 : static_cast<DWORD>(-1),
                                     const_cast<char*>(body), bodyLength);
  sent->completed = done != FALSE;
  return done || GetLastError() == ERROR_IO_PENDING;
}

// Ends a start that failed after handles were made: nothing reaches the
// callback any more, and the handles' closings release their references.
bool AbortStart(RequestRecord* record, InternetHandle* connection, InternetHandle* request) {
  record->aborted.store(true);
  request->Close();
  connection->Close();
  Release(record);
  return false;
}

}  // namespace

const DownloaderPlatform& DefaultDownloaderPlatform() {
  static const DownloaderPlatform platform = {&RunInDefaultPool, &OpenRequest};
  return platform;
}

DownloaderPlatform& GetDownloaderPlatform() { return Platform(); }

bool PerformRequest(const char* url, DownloadCallback* callback) {
  if (!url || !*url || !callback || HasControlCharacter(url)) return false;
  TargetUrl target;
  if (!SplitUrl(url, &target)) return false;
  std::string headers;
  if (!BuildHeaders(callback, &headers)) return false;
  RequestRecord* record = NewRecord(callback);
  if (!record) return false;

  InternetHandle connection, request;
  if (!Connect(record, target, &connection) ||
      !OpenRequestHandle(record, target, connection, &request))
    return AbortStart(record, &connection, &request);
  SentRequest sent;
  if (!Send(record, url, headers, request, &sent)) return AbortStart(record, &connection, &request);
  // From here the request belongs to WinINet and the response handler.
  request.Detach();
  connection.Detach();
  if (sent.completed) {
    FirstResponse(record);
    StartResponse(record, 0);
  }
  if (sent.notify) callback->OnRequestSent();
  Release(record);
  return true;
}

}  // namespace URL
}  // namespace Korvath
