/*
 * Posts a list of component versions to the patch service and keeps the fields it answers for each
 * one. Run clears the old results and calls Post, which builds the XML body, sends it until an
 * attempt succeeds, the attempts run out or a quit is seen, and gives the reply to
 * VersionResponseParser. The parser's Expat callbacks pair reply records with requested ones and
 * collect their text. Run then splits each text at the semicolons and stores the fields under the
 * record's numeric key, where Find looks them up. A successful post whose reply cannot be used
 * still counts as success, with nothing stored.
 */
#include "bootstrapper/install/version_query.h"

#include <expat.h>

#include <climits>
#include <cstring>

#include "analytics/events.h"
#include "bootstrapper/base/main_log.h"
#include "streaming/url/downloader.h"
#include "streaming/url/http_post_callback.h"

namespace Bootstrapper {

namespace {

void CopyCode(char out[5], const char* code) {
  // Clearing all five bytes first gives both the padding and the terminator, since strncpy adds
  // none when it copies four characters. A null code stays empty.
  std::memset(out, 0, 5);
  if (code) std::strncpy(out, code, 4);
}

std::string CodeText(const char code[5]) { return std::string(code, strnlen(code, 4)); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The post's callback, also cancelled by the quit flag.
class QueryCallback : public Korvath::URL::HttpPostCallback {
 public:
  QueryCallback(const std::string& body, const std::function<bool()>& quit)
      : HttpPostCallback(body), quit_(quit) {}
  bool IsCancelled() override { return HttpPostCallback::IsCancelled() || (quit_ && quit_()); }

 private:
  // A reference, so the function has to outlive the callback. Post passes the query's own
  // quitRequested member, which does.
  const std::function<bool()>& quit_;
};

}  // namespace

VersionRecord::VersionRecord(const char* programCode, const char* componentCode,
                             const std::string& v)
    : version(v) {
  CopyCode(program, programCode);
  CopyCode(component, componentCode);
}

std::string VersionRecord::ProgramText() const { return CodeText(program); }
std::string VersionRecord::ComponentText() const { return CodeText(component); }

uint32_t CodeNumber(const char code[5]) {
  uint32_t n = 0;
  // The cast stops characters above 0x7F from being sign-extended into the higher bytes. "Win"
  // gives 0x57696E00, the missing fourth character counting as zero.
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(code[i]);
  return n;
}

std::pair<uint32_t, uint32_t> VersionRecord::Key() const {
  return {CodeNumber(program), CodeNumber(component)};
}

std::string BuildVersionRequestBody(const std::vector<VersionRecord>& records) {
  std::string body = std::string("<version program=\"") + kVersionClientProgram + "\">";
  for (const VersionRecord& r : records) {
    body += "<record program=\"" + r.ProgramText() + "\" component=\"" + r.ComponentText() +
            "\" version=\"" + r.version + "\" />";
  }
  body += "</version>";
  return body;
}

std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    // After a trailing ';' or for empty text, pos equals the size. Then find reports nothing and
    // substr returns an empty string, so the result always has at least one field.
    const size_t cut = text.find(';', pos);
    if (cut == std::string::npos) {
      fields.push_back(text.substr(pos));
      return fields;
    }
    fields.push_back(text.substr(pos, cut - pos));
    pos = cut + 1;
  }
}

VersionResponseParser::VersionResponseParser(const std::vector<VersionRecord>& requested)
    : unmatched_(requested) {}

bool VersionResponseParser::Parse(const std::string& reply) {
  // Expat takes lengths as int, so a larger reply could not be passed in one call.
  if (reply.size() > size_t(INT_MAX)) return false;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return false;
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, &OnStart, &OnEnd);
  XML_SetCharacterDataHandler(parser, &OnText);
  const int length = static_cast<int>(reply.size());
  bool ok = false;
  // Asks for at least one byte, so that an empty reply does not request a zero-sized buffer.
  if (void* buffer = XML_GetBuffer(parser, length > 0 ? length : 1)) {
    std::memcpy(buffer, reply.data(), reply.size());
    // XML_FALSE says that more input may follow. This is why a document cut short passes: Expat
    // reports unclosed elements only at the final call.
    ok = XML_ParseBuffer(parser, length, XML_FALSE) == XML_STATUS_OK;
  }
  XML_ParserFree(parser);
  return ok;
}

void VersionResponseParser::OnStart(void* data, const char* name, const char** attributes) {
  auto* self = static_cast<VersionResponseParser*>(data);
  if (std::strcmp(name, "record") != 0) return;
  // Attributes arrive as name and value pairs in document order, ended by a null name. A component
  // seen before its program therefore finds program_ empty and matches nothing.
  for (const char** a = attributes; a[0]; a += 2) {
    if (std::strcmp(a[0], "program") == 0) {
      self->program_ = a[1];
    } else if (std::strcmp(a[0], "component") == 0 && !self->program_.empty()) {
      for (auto it = self->unmatched_.begin(); it != self->unmatched_.end(); ++it) {
        if (it->ProgramText() == self->program_ && it->ComponentText() == a[1]) {
          // Copied before the erase below, which invalidates the iterator; the break then leaves
          // the loop at once. Taking the record out of unmatched_ is what makes a later reply
          // record of the same name find nothing.
          self->entries_.push_back({*it, std::string()});
          self->current_ = static_cast<int32_t>(self->entries_.size()) - 1;
          self->unmatched_.erase(it);
          break;
        }
      }
    }
  }
}

void VersionResponseParser::OnEnd(void* data, const char* name) {
  auto* self = static_cast<VersionResponseParser*>(data);
  if (std::strcmp(name, "record") != 0) return;
  // Without this reset the next record could match through the previous one's program, and text
  // between records would be added to the last entry.
  self->program_.clear();
  self->current_ = -1;
}

void VersionResponseParser::OnText(void* data, const char* text, int length) {
  auto* self = static_cast<VersionResponseParser*>(data);
  if (length <= 0 || self->current_ < 0) return;
  if (text[0] == '\r' || text[0] == '\n') return;
  // Expat hands a text over in pieces (at references and buffer ends): the
  // pieces of one record make its text.
  self->entries_[self->current_].text.append(text, size_t(length));
}

VersionQuery::VersionQuery()
    : reportError([](int32_t kind, const std::string& text, const std::string& additional) {
        Analytics::ReportError(kind, text, additional);
      }) {}

const VersionQuery::Fields* VersionQuery::Find(const char* program, const char* component) const {
  // Going through VersionRecord cuts and pads the codes just as for the stored keys. The returned
  // pointer is good until the next Run clears the map.
  VersionRecord key(program, component, "");
  auto it = results_.find(key.Key());
  return it == results_.end() ? nullptr : &it->second;
}

bool VersionQuery::Run(const std::vector<VersionRecord>& records, const std::string& url) {
  results_.clear();
  std::vector<VersionReplyEntry> entries;
  const bool ok = Post(url, records, &entries);
  if (ok) {
    for (const VersionReplyEntry& e : entries) {
      // Fields are appended, so if the same pair was requested twice and answered twice, both
      // replies end up in one list.
      Fields& fields = results_[e.record.Key()];
      for (std::string& f : SplitFields(e.text)) fields.push_back(std::move(f));
    }
  }
  return ok;
}

bool VersionQuery::Post(const std::string& url, const std::vector<VersionRecord>& records,
                        std::vector<VersionReplyEntry>* entries) {
  const std::string body = BuildVersionRequestBody(records);
  QueryCallback callback(body, quitRequested);
  bool ok = false;
  bool quit = false;
  attempts_ = 0;
  while (attempts_ < kVersionPostAttempts) {
    // Asked before every attempt, the first included, so a quit that is already set sends nothing
    // and leaves the attempt count at 0.
    if (quitRequested && quitRequested()) {
      quit = true;
      break;
    }
    ++attempts_;
    const bool started = Korvath::URL::PerformRequest(url.c_str(), &callback);
    // A request that did not start leaves the callback's result unset.
    lastResult_ = started ? callback.result : int32_t(Korvath::URL::RESULT_FAILURE);
    if (started && lastResult_ == Korvath::URL::RESULT_SUCCESS) {
      ok = true;
      if (!callback.replyText.empty()) {
        VersionResponseParser parser(records);
        // A reply that does not parse leaves entries empty but is not retried, because the post
        // itself succeeded.
        if (parser.Parse(callback.replyText)) *entries = parser.Entries();
      }
      break;
    }
    // One callback serves all attempts, so a failed attempt's partial reply has to go before the
    // next one appends to it.
    callback.replyText.clear();
    callback.bytesReceived = 0;
    // Makes the status non-zero, so a timeout on the last attempt is reported as
    // http_patch_status_-1.
    if (lastResult_ == Korvath::URL::RESULT_TIMEOUT) callback.httpStatus = -1;
  }
  if (!ok && !quit) {
    // An HTTP status takes precedence over the transfer result: 404 gives http_patch_status_404,
    // while status 0 with result 8 gives http_patch_error_8.
    const std::string text = callback.httpStatus != 0
                                 ? "http_patch_status_" + std::to_string(callback.httpStatus)
                                 : "http_patch_error_" + std::to_string(lastResult_);
    reportError(2, text, url);
  }
  std::string reply = callback.replyText;
  // Works on a copy to keep the logged reply on one line. After a failed query it is empty, since
  // each failed attempt clears the text.
  for (size_t at; (at = reply.find('\n')) != std::string::npos;) reply.erase(at, 1);
  ZORV_LOG(GetMainLog(), zorv::log::kDebug)
      << "Post to patch service " << (ok ? "succeeded" : "failed") << " after " << attempts_
      << " attempts."
      << " url=" << url << " status=" << lastResult_;
  ZORV_LOG(GetMainLog(), zorv::log::kDebug) << "Version query post data: " << body;
  ZORV_LOG(GetMainLog(), zorv::log::kDebug) << "Version query response: " << reply;
  return ok;
}

}  // namespace Bootstrapper
