// The data block that a downloaded copy of the program carries in its
// certificate table: a JSON object in an entry of type 5, padded with zero
// bytes, with the members "session", "client_id" and "expires_at" (decimal
// microseconds since 1970-01-01 UTC, as a string). The block is data of the
// download, not a check of the program: it is never verified, and every
// failure to read it simply yields empty values.
#pragma once

#include <stdint.h>

#include <string>

#include "contrib/cajun/json/elements.h"

namespace Bootstrapper {

// The data of the first type-5 entry of the program's own file, up to its
// first zero byte; "" when there is none or the table cannot be read (then
// logged at level D on "Main").
std::string ReadEmbeddedData();
// The same for the program file at the UTF-8 `path`.
std::string ReadEmbeddedData(const std::string& path);

class EmbeddedData {
 public:
  // The current time in 100-nanosecond units since 1970-01-01 UTC.
  using Clock = uint64_t (*)();
  static uint64_t SystemClock();

  // Reads, parses and checks the program's own block.
  EmbeddedData();
  // Parses and checks the block text `text` against `clock` (the reader of
  // a given block; tests pass their own clock).
  EmbeddedData(const std::string& text, Clock clock);

  // The member's text when the block is valid and the member is a JSON
  // string; otherwise "".
  std::string GetString(const std::string& key) const;
  // The block's JSON text in standard base64 when the block is valid; else "".
  std::string GetRawText() const;
  // Whether "expires_at" (a string of decimal digits) lies at or before the
  // clock's time. A missing, non-string, non-decimal or out-of-range value
  // never expires.
  bool IsExpired() const;

 private:
  void Parse(const std::string& text);

  bool expired_ = false;
  std::string rawText_;
  json::Object object_;
  Clock clock_;
};

}  // namespace Bootstrapper
