// The fake agent's record: one compact JSON object per line, appended to a
// file that tests read while the fake runs. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace FakeAgent {

// Builds one compact JSON object; member names are the program's own texts.
class JsonLine {
 public:
  JsonLine& String(const char* name, std::string_view value);
  JsonLine& Integer(const char* name, long long value);
  JsonLine& Bool(const char* name, bool value);
  JsonLine& Strings(const char* name, const std::vector<std::string>& values);
  // An array of [name, value] pairs, in the given order.
  JsonLine& Pairs(const char* name, const std::vector<std::pair<std::string, std::string>>& pairs);
  std::string Text() const { return text_ + "}"; }

 private:
  void Name(const char* name);
  std::string text_ = "{";
};

// JSON string literal of `value`: quotes, backslash and control characters
// escaped (\n \r \t \b \f, others as \u00XX); other bytes as they are.
std::string Quote(std::string_view value);
// Lower-case hexadecimal of the bytes.
std::string Hex(std::string_view bytes);
// UTC time as 2026-01-31T12:34:56.789Z.
std::string UtcTimeText();

class RecordLog {
 public:
  // An empty path records nothing.
  explicit RecordLog(std::wstring path) : path_(std::move(path)) {}
  // Appends the line with a line feed, in one write. False when it failed.
  bool Append(const JsonLine& line);

 private:
  std::mutex lock_;
  std::wstring path_;
};

}  // namespace FakeAgent
