/*
 * Builds the text of one JSON object member by member and appends it as a line to a file. Each
 * value method of JsonLine first calls Name, which places the comma and the quoted name, then adds
 * the value and returns the line so that calls chain. Text adds the closing brace to a copy, so a
 * line can still be extended after it was read. RecordLog::Append opens and closes the file for
 * each line under its lock, so no handle stays open between lines.
 */
#include "tests/doubles/fake_agent/record_log.h"

#include <stdio.h>

#include "core/base/win32.h"

namespace FakeAgent {

// The text starts as a lone "{", so a size above 1 means that a member is already there and a
// comma is due.
void JsonLine::Name(const char* name) {
  if (text_.size() > 1) text_ += ',';
  text_ += Quote(name);
  text_ += ':';
}

JsonLine& JsonLine::String(const char* name, std::string_view value) {
  Name(name);
  text_ += Quote(value);
  return *this;
}

JsonLine& JsonLine::Integer(const char* name, long long value) {
  Name(name);
  text_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Bool(const char* name, bool value) {
  Name(name);
  text_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::Strings(const char* name, const std::vector<std::string>& values) {
  Name(name);
  text_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text_ += ',';
    text_ += Quote(values[i]);
  }
  text_ += ']';
  return *this;
}

JsonLine& JsonLine::Pairs(const char* name,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
  Name(name);
  text_ += '[';
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) text_ += ',';
    text_ += '[' + Quote(pairs[i].first) + ',' + Quote(pairs[i].second) + ']';
  }
  text_ += ']';
  return *this;
}

std::string Quote(std::string_view value) {
  std::string out = "\"";
  // The bytes are taken as unsigned: as a signed char, a byte from 0x80 up would be negative and
  // end in the control character branch below.
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string UtcTimeText() {
  SYSTEMTIME t;
  GetSystemTime(&t);
  char buf[40];
  snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay,
           t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return buf;
}

bool RecordLog::Append(const JsonLine& line) {
  if (path_.empty()) return true;
  const std::string text = line.Text() + "\n";
  std::lock_guard<std::mutex> guard(lock_);
  // FILE_APPEND_DATA without general write access puts each write at the current end of the file.
  // The share modes let others read, write, rename or delete the file meanwhile.
  HANDLE file = CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

}  // namespace FakeAgent
