/*
 * Reads a byte range of a streamed file into the caller's memory, from a local file or over HTTP.
 * For HTTP, the range is mapped to its physical form, where digest texts may follow the data
 * blocks and the file may be cut into parts, and then split into one piece per request. Attempt
 * downloads and checks one piece; DownloadRange retries it, copies out the plain data and moves on
 * in order. One callback and one body buffer serve all the attempts of a fetch, so a body must be
 * copied before the next attempt starts. An HTTP fetch that fails pushes one error record naming
 * its cause.
 */
#include "streaming/transport/transport.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/file/file.h"
#include "core/file/thread_error_state.h"
#include "core/base/win32.h"
#include "core/thread/tls.h"
#include "streaming/transport/transport_http_callback.h"
#include "streaming/transport/transport_layout.h"
#include "streaming/url/download_url.h"

namespace Korvath {
namespace Streaming {
namespace Transport {
namespace {

// Wraps ::Sleep because that takes a DWORD and has its own calling convention, so its address does
// not fit a plain uint32_t function pointer.
void SleepMs(uint32_t milliseconds) { ::Sleep(milliseconds); }

const TransportPlatform kDefaultPlatform = {&URL::DownloadURL, &SleepMs, 600000, 60000};

Settings& TheSettings() {
  static Settings settings;
  return settings;
}

// The calling thread's body buffer; it keeps its capacity between fetches.
ThreadLocalStorage::Slot g_bodySlot;
void* NewBody() { return new std::string; }
void DeleteBody(void* body) { delete static_cast<std::string*>(body); }

// Why an attempt or a fetch failed.
enum FailureKind {
  // Doubles as the success value: DownloadRange goes on to the next piece only while the outcome
  // has this kind.
  KIND_NONE = 0,
  KIND_NOT_STARTED = 1,
  KIND_SHORT = 2,
  KIND_RESULT = 3,
  KIND_DIGEST = 4,
  KIND_COPIED_SHORT = 5,
  KIND_RANGE_REFUSED = 6,
  KIND_CANCELLED = 7,
  KIND_NO_COMPLETION = 8,
  KIND_BAD_REQUEST = 9,
  KIND_NO_ATTEMPT = 10,
};

// `result` matters only for KIND_RESULT, where timeouts and missing files get their own text.
const char* KindText(int kind, int32_t result) {
  switch (kind) {
    case KIND_NOT_STARTED:
      return "DownloadURL failed with no error";
    case KIND_SHORT:
      return "Downloaded smaller than expected";
    case KIND_RESULT:
      if (result == URL::RESULT_TIMEOUT) return "DownloadURL failed - Timed out";
      if (result == URL::RESULT_NOT_FOUND) return "DownloadURL failed - File not found";
      return "DownloadURL failed";
    case KIND_DIGEST:
      return "MD5 check failed";
    case KIND_COPIED_SHORT:
      return "Copied smaller than expected";
    case KIND_RANGE_REFUSED:
      return "Server did not answer with the requested range";
    case KIND_CANCELLED:
      return "Download cancelled";
    case KIND_NO_COMPLETION:
      return "DownloadURL did not finish";
    case KIND_BAD_REQUEST:
      return "Range outside the file or bad transport layout";
    default:
      return "Unknown error";
  }
}

void PushFailure(int kind, int32_t result, const std::string& url, int32_t httpStatus) {
  char message[1024];
  // snprintf cuts the message to the buffer, so a very long URL loses its tail and the status
  // behind it.
  snprintf(message, sizeof(message), "%s - %s (%d)", KindText(kind, result), url.c_str(),
           static_cast<int>(httpStatus));
  File::PushErrorRecord(static_cast<uint32_t>(result), message, kTransportErrorSource);
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = strlen(prefix);
  return text.size() >= n && _strnicmp(text.c_str(), prefix, n) == 0;
}

// No transport item means the default layout, which counts as valid. A negative size marks the
// layout invalid instead of being cast to a huge unsigned number, and zero leaves the default in
// place.
Layout LayoutOf(const Manifests::TransportItem* transport, bool* valid) {
  Layout layout;
  *valid = true;
  if (!transport) return layout;
  if (transport->md5Size < 0 || transport->splitSize < 0) *valid = false;
  if (transport->md5Size > 0) layout.md5Size = static_cast<uint64_t>(transport->md5Size);
  if (transport->splitSize > 0) layout.splitSize = static_cast<uint64_t>(transport->splitSize);
  if (!IsValidLayout(layout)) *valid = false;
  return layout;
}

struct AttemptOutcome {
  int kind = KIND_NONE;
  int32_t result = 0;
  uint64_t dataLength = 0;  // bytes of plain data at the front of the body
};

// One request for `piece`; the callback survives unless it had to be
// abandoned, in which case `*callback` is released to its own completion.
// `*server` is the prefix of the server that kept the request.
AttemptOutcome Attempt(std::unique_ptr<TransportHttpCallback>* holder, const Context& context,
                       const Piece& piece, const Layout& layout, std::string* body,
                       std::string* server) {
  const TransportPlatform& platform = GetTransportPlatform();
  TransportHttpCallback* callback = holder->get();
  AttemptOutcome outcome;
  // Checked before each request, so a cancel that arrives during a retry pause does not start
  // another download.
  if (callback->CancelRequested()) {
    outcome.kind = KIND_CANCELLED;
    outcome.result = URL::RESULT_CANCELLED;
    return outcome;
  }
  callback->PrepareAttempt();
  callback->SetRange(piece.first, piece.last);
  if (!platform.downloadURL(context.servers.Get(), piece.name.c_str(), callback, server)) {
    // The pause comes before the return, so the caller's retry loop needs no delay of its own.
    platform.sleep(kRetryPauseMs);
    outcome.kind = KIND_NOT_STARTED;
    outcome.result = URL::RESULT_FAILURE;
    return outcome;
  }
  if (!callback->WaitForCompletion(platform.completionBoundMs, true)) {
    callback->Abort();
    // After the abort, the callback gets a grace period to finish. Only if that also runs out and
    // Detach succeeds is it given up; otherwise its result is read below like that of a normal
    // completion.
    if (!callback->WaitForCompletion(platform.abortGraceMs) && callback->Detach()) {
      // Still running: it may write into its own buffer until it ends, and
      // deletes itself then.
      (void)holder->release();
      // The callback is no longer ours after the release, so the cancel flag is read from the
      // context instead.
      if (context.cancel && context.cancel->load()) {
        outcome.kind = KIND_CANCELLED;
        outcome.result = URL::RESULT_CANCELLED;
      } else {
        outcome.kind = KIND_NO_COMPLETION;
        outcome.result = URL::RESULT_TIMEOUT;
      }
      return outcome;
    }
  }
  outcome.result = callback->Result();
  // Cancellation is tested before the result, so an aborted transfer is not reported as a download
  // error or retried.
  if (callback->CancelRequested()) {
    outcome.kind = KIND_CANCELLED;
    outcome.result = URL::RESULT_CANCELLED;
    return outcome;
  }
  if (!callback->Ok()) {
    platform.sleep(kRetryPauseMs);
    outcome.kind = KIND_RESULT;
    return outcome;
  }
  if (callback->RangeRefused()) {
    outcome.kind = KIND_RANGE_REFUSED;
    return outcome;
  }
  // Both the count of received bytes and the buffer must match the physical length, digest texts
  // included, before any of the body is used.
  if (callback->Received() != piece.PhysicalLength() || body->size() != piece.PhysicalLength()) {
    outcome.kind = KIND_SHORT;
    return outcome;
  }
  // Without digests the whole body is plain data; with them, VerifyAndStrip replaces this with the
  // length left after the digest texts are removed.
  outcome.dataLength = body->size();
  if (layout.md5Size &&
      !VerifyAndStrip(&(*body)[0], body->size(), layout.md5Size, &outcome.dataLength)) {
    outcome.kind = KIND_DIGEST;
    return outcome;
  }
  return outcome;
}

// A failed attempt whose server answered without its request counting as
// a failure (a short, refused or corrupt body, or a transfer that broke
// off). Counting it ranks that server behind the others, so the retries
// go elsewhere.
bool RejectedAnswer(const AttemptOutcome& outcome) {
  switch (outcome.kind) {
    case KIND_SHORT:
    case KIND_DIGEST:
    case KIND_RANGE_REFUSED:
      return true;
    case KIND_RESULT:
      // Failures that the URL layer already counts are left out here, so one failure is not
      // charged to the server twice.
      return !URL::IsCountedFailure(outcome.result);
    default:
      return false;
  }
}

}  // namespace

Settings& GetSettings() { return TheSettings(); }

const TransportPlatform& DefaultTransportPlatform() { return kDefaultPlatform; }

// Returns a changeable copy of the defaults, which Attempt consults on every request.
// DefaultTransportPlatform still gives the original values for restoring it.
TransportPlatform& GetTransportPlatform() {
  static TransportPlatform platform = kDefaultPlatform;
  return platform;
}

// Chooses the source by the URL's prefix, ignoring case. Any other scheme fails without pushing an
// error record here.
bool Fetch(const Context& context, void* destination, uint64_t fileSize, uint64_t offset,
           uint32_t length) {
  if (StartsWithNoCase(context.url, "file://"))
    return CopyLocal(context, destination, offset, length);
  if (StartsWithNoCase(context.url, "http://"))
    return DownloadRange(context, destination, fileSize, offset, length);
  return false;
}

bool CopyLocal(const Context& context, void* destination, uint64_t offset, uint32_t length) {
  const std::string path = context.url.substr(strlen("file://"));
  File::StreamRecord* stream = nullptr;
  if (!File::Open(path.c_str(), File::OPEN_READ | File::OPEN_SHARE_READ | File::OPEN_MUST_EXIST,
                  &stream))
    return false;
  uint32_t count = length;
  // A zero length skips the read, but the file must still exist and open.
  const bool ok = length == 0 || File::ReadAtExact(stream, destination, offset, &count);
  File::Close(stream);
  return ok;
}

bool DownloadRange(const Context& context, void* destination, uint64_t fileSize, uint64_t offset,
                   uint32_t length) {
  if (length == 0) return true;
  bool validLayout = false;
  const Layout layout = LayoutOf(context.transport, &validLayout);
  // The offset is tested first so that the subtraction cannot wrap. For a file of 100 bytes and
  // offset 90, a length of 10 passes and 11 is refused.
  if (!validLayout || offset >= fileSize || length > fileSize - offset) {
    PushFailure(KIND_BAD_REQUEST, URL::RESULT_FAILURE, context.url, 0);
    return false;
  }
  const uint64_t first = offset;
  // Both ends are inclusive; the early return for a zero length keeps `last` from falling below
  // `first`.
  const uint64_t last = offset + length - 1;
  const PhysicalRange physical = MapToPhysical(layout, fileSize, first, last);
  const std::vector<Piece> pieces =
      SplitIntoParts(layout, context.remotePath, fileSize, first, last);

  std::string fallbackBody;
  auto* body = static_cast<std::string*>(
      ThreadLocalStorage::GetOrCreate(&g_bodySlot, &NewBody, &DeleteBody));
  // Any fallback buffer is declared before the callback that points to it, so it is destroyed
  // after it.
  if (!body) body = &fallbackBody;
  const uint64_t reserve =
      length + (layout.md5Size ? uint64_t(length) / layout.md5Size * kDigestTextSize : 0);
  if (body->capacity() < reserve) body->reserve(static_cast<size_t>(reserve));

  std::unique_ptr<TransportHttpCallback> callback(new TransportHttpCallback(body, context.cancel));
  const Settings& settings = TheSettings();
  callback->SetTimeoutMs(settings.timeoutMs);
  callback->SetSynchronous(settings.synchronous);
  if (!settings.cookieName.empty() && !settings.cookieValue.empty())
    callback->SetCookie(settings.cookieName, settings.cookieValue);

  auto* out = static_cast<char*>(destination);
  uint64_t copied = 0;
  AttemptOutcome outcome;
  for (size_t index = 0; index < pieces.size(); ++index) {
    const Piece& piece = pieces[index];
    outcome = AttemptOutcome();
    for (int32_t attempt = 0; attempt < context.maxRetry; ++attempt) {
      std::string server;
      outcome = Attempt(&callback, context, piece, layout, body, &server);
      // Cancellation ends the retries at once. So does a missing completion, because Attempt has
      // then released the callback and the holder is empty.
      if (outcome.kind == KIND_NONE || outcome.kind == KIND_CANCELLED ||
          outcome.kind == KIND_NO_COMPLETION)
        break;
      // The failure is counted before the next attempt, so that attempt already sees the new
      // ranking.
      if (context.servers && !server.empty() && RejectedAnswer(outcome))
        context.servers->CountFailure(server);
    }
    if (context.maxRetry <= 0) outcome.kind = KIND_NO_ATTEMPT;
    // A piece given up leaves a gap in the range: later pieces cannot be
    // placed, so the fetch fails with this piece's cause.
    if (outcome.kind != KIND_NONE) break;
    // Only the first piece can begin before the requested offset; later ones are copied from their
    // first byte. For a length of 1000 and pieces of 400 and 600 data bytes, 400 bytes are taken
    // after the skip, then 600 from position 0.
    const uint64_t start = index == 0 ? physical.skip : 0;
    uint64_t take = piece.dataLength < length - copied ? piece.dataLength : length - copied;
    if (start > outcome.dataLength)
      take = 0;
    else if (take > outcome.dataLength - start)
      take = outcome.dataLength - start;
    memcpy(out + copied, body->data() + start, static_cast<size_t>(take));
    copied += take;
  }
  // Catches pieces that passed their checks but yielded too little data. If the skip is 100 and
  // the first body holds only 450 plain bytes, `take` drops from 400 to 350, and the total of 950
  // misses the 1000 asked for.
  if (outcome.kind == KIND_NONE && copied != length) outcome.kind = KIND_COPIED_SHORT;
  // The holder is empty after an abandoned attempt, so the status is then reported as 0.
  const int32_t status = callback ? callback->HttpStatus() : 0;
  if (outcome.kind != KIND_NONE) {
    PushFailure(outcome.kind, outcome.result, context.url, status);
    return false;
  }
  return true;
}

}  // namespace Transport
}  // namespace Streaming
}  // namespace Korvath
