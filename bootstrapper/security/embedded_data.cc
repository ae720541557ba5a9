/*
 * Finds the JSON block in a program's certificate table, parses it once on construction and hands
 * out its string members and its text. ReadEmbeddedData picks the block from the table, and Parse
 * fills the JSON object and settles whether the block has expired. The getters rely on that stored
 * verdict, while IsExpired asks the clock anew on each call.
 */
#include "bootstrapper/security/embedded_data.h"

#include <string.h>

#include "bootstrapper/security/certificate_table.h"
#include "bootstrapper/base/main_log.h"
#include "bootstrapper/security/pe_format.h"
#include "contrib/cajun/json/reader.h"
#include "core/process/process.h"
#include "core/base/win32.h"
#include "core/util/base64.h"

namespace Bootstrapper {
namespace {

// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
// Room for any MAX_PATH program path in UTF-8.
constexpr size_t kProgramPathSize = MAX_PATH * 3 + 1;

// "expires_at" as 100-nanosecond units; false when it is not a whole decimal
// number or its limit is beyond what 64 bits hold (the block then never
// expires).
bool ParseLimit(const std::string& text, uint64_t* limit) {
  // Without this an empty text would give the limit 0, which any clock time has reached, and the
  // block would count as expired.
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap: after 1844674407370955161 a digit 5 still
    // fits, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // Microseconds become 100-nanosecond units by a factor of 10, so 1844674407370955161 is the
  // largest value accepted.
  if (value > UINT64_MAX / 10) return false;
  *limit = value * 10;
  return true;
}

}  // namespace

std::string ReadEmbeddedData() {
  char path[kProgramPathSize];
  if (!Korvath::Process::GetModuleFileName(path, sizeof path)) return std::string();
  return ReadEmbeddedData(path);
}

std::string ReadEmbeddedData(const std::string& path) {
  CertificateTable table;
  // True once one entry was read, so a table damaged further on is still searched and its error
  // text is not logged.
  if (!table.ReadFromFile(path)) {
    std::string reason = table.ErrorText();
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    ZORV_LOG(GetMainLog(), zorv::log::kDebug)
        << "Failed to extract certificate information. reason=" << reason;
    return std::string();
  }
  for (const CertificateRecord& record : table.Records()) {
    if (record.type != PeFormat::kCertificateTypeEmbeddedData) continue;
    // The first entry of the type decides, even when empty; later ones are not tried.
    if (record.data.empty()) return std::string();
    const char* text = reinterpret_cast<const char*>(record.data.data());
    // Bounded by the entry: data without a zero byte ends with the entry.
    return std::string(text, strnlen(text, record.data.size()));
  }
  return std::string();
}

uint64_t EmbeddedData::SystemClock() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // A clock set before 1970 gives 0, as the unsigned difference would wrap to a huge time.
  return ticks > kUnixEpochAsFileTime ? ticks - kUnixEpochAsFileTime : 0;
}

// `clock_` has to be set before Parse runs, because Parse calls IsExpired.
EmbeddedData::EmbeddedData() : clock_(SystemClock) { Parse(ReadEmbeddedData()); }

EmbeddedData::EmbeddedData(const std::string& text, Clock clock)
    : clock_(clock ? clock : SystemClock) {
  Parse(text);
}

void EmbeddedData::Parse(const std::string& text) {
  if (text.empty()) return;
  try {
    json::Reader::Read(text, object_);
  } catch (const std::exception&) {
    // Drops members stored before the reader threw; GetString would otherwise hand them out, since
    // `expired_` is still false.
    object_.Clear();
    return;
  }
  if (IsExpired())
    expired_ = true;
  else
    rawText_ = text;
}

std::string EmbeddedData::GetString(const std::string& key) const {
  if (expired_) return std::string();
  const auto it = object_.Find(key);
  if (it == object_.End() || !it->element.IsString()) return std::string();
  return it->element.CastToString();
}

std::string EmbeddedData::GetRawText() const {
  if (expired_ || rawText_.empty()) return std::string();
  std::string encoded(Korvath::Util::Base64EncodedSize(rawText_.size()), '\0');
  // Goes in as the room in the buffer; the string is cut to its value after the call.
  size_t size = encoded.size();
  if (!Korvath::Util::Base64Encode(&encoded[0], size, rawText_.data(), rawText_.size()))
    return std::string();
  encoded.resize(size);
  return encoded;
}

bool EmbeddedData::IsExpired() const {
  const auto it = object_.Find("expires_at");
  if (it == object_.End() || !it->element.IsString()) return false;
  uint64_t limit = 0;
  if (!ParseLimit(it->element.CastToString(), &limit)) return false;
  return clock_() >= limit;
}

}  // namespace Bootstrapper
