// The patch service's version query: the XML request naming the queried
// components, the POST with its retries, and the reply's parser.
//
// Request: <version program="CLNT"> followed by one
// <record program=".." component=".." version=".." /> per record and
// </version>, with nothing between the elements. Reply: any XML; each
// "record" element (at any depth) whose "program" then "component"
// attributes name a requested record carries that record's reply text, a
// list of fields separated by ';'.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Bootstrapper {

// Attempts of one post, made back to back.
constexpr int32_t kVersionPostAttempts = 10;
// The program the request is made for.
constexpr char kVersionClientProgram[] = "CLNT";

// One queried component. Codes are up to four characters, padded with zero
// bytes; they compare as the big-endian number of their four bytes.
struct VersionRecord {
  char program[5] = {};
  char component[5] = {};
  std::string extra;
  std::string version;

  VersionRecord() = default;
  // Codes longer than four characters are cut to four.
  VersionRecord(const char* programCode, const char* componentCode, const std::string& version);

  std::string ProgramText() const;
  std::string ComponentText() const;
  // (program, component) as big-endian numbers: the ordering key.
  std::pair<uint32_t, uint32_t> Key() const;
  bool operator<(const VersionRecord& other) const { return Key() < other.Key(); }
};

// A code's big-endian number.
uint32_t CodeNumber(const char code[5]);

// The request body for `records`.
std::string BuildVersionRequestBody(const std::vector<VersionRecord>& records);

// Skips leading blanks, cuts at every ';' and skips blanks after each; every
// piece, the last and empty ones too, is a field. Trailing blanks stay.
std::vector<std::string> SplitFields(const std::string& text);

struct VersionReplyEntry {
  VersionRecord record;
  std::string text;
};

// Matches reply records to the request records; each request record
// matches at most one reply record, the first one naming it.
class VersionResponseParser {
 public:
  explicit VersionResponseParser(const std::vector<VersionRecord>& requested);
  // Parses the whole reply in one call; false on an XML error (including
  // invalid UTF-8). A document cut short is accepted with the records seen.
  bool Parse(const std::string& reply);
  const std::vector<VersionReplyEntry>& Entries() const { return entries_; }

 private:
  static void OnStart(void* self, const char* name, const char** attributes);
  static void OnEnd(void* self, const char* name);
  static void OnText(void* self, const char* text, int length);

  std::string program_;
  int32_t current_ = -1;  // index into entries_, -1: none
  std::vector<VersionRecord> unmatched_;
  std::vector<VersionReplyEntry> entries_;
};

// What a post reports besides its result; the default is the analytics
// error report. Tests replace it.
using VersionErrorReporter =
    std::function<void(int32_t kind, const std::string& text, const std::string& additional)>;

class VersionQuery {
 public:
  using Fields = std::vector<std::string>;
  using ResultMap = std::map<std::pair<uint32_t, uint32_t>, Fields>;

  VersionQuery();

  // Posts `records` to `url` and fills the result map; true when a post
  // succeeded.
  bool Run(const std::vector<VersionRecord>& records, const std::string& url);

  int32_t LastResult() const { return lastResult_; }
  int32_t Attempts() const { return attempts_; }
  // The fields of (program, component), or null.
  const Fields* Find(const char* program, const char* component) const;

  // When set and true, ends the attempts and the transfer under way; a
  // query ended so fails without an analytics error. Any thread may flip it.
  std::function<bool()> quitRequested;
  VersionErrorReporter reportError;

 private:
  bool Post(const std::string& url, const std::vector<VersionRecord>& records,
            std::vector<VersionReplyEntry>* entries);

  int32_t lastResult_ = 1;
  int32_t attempts_ = 0;
  ResultMap results_;
};

}  // namespace Bootstrapper
