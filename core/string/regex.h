// A compiled PCRE2 expression over 8-bit text. Compiling happens once, in the
// constructor; each Match makes its own match data, so one Regex may serve
// several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Korvath {
namespace String {

class RegexMatch {
 public:
  // The number of groups the match set, counting the whole match as 0.
  int Count() const { return static_cast<int>(groups_.size()); }
  // False for a group beyond Count() or one that took no part.
  bool Has(int group) const { return group >= 0 && group < Count() && set_[group]; }
  // The text of `group`, empty when it is not set.
  std::string Group(int group) const { return Has(group) ? groups_[group] : std::string(); }

 private:
  friend class Regex;
  std::vector<std::string> groups_;
  std::vector<bool> set_;
};

class Regex {
 public:
  enum Options : uint32_t {
    kCaseless = 1u << 0,
    // "\r", "\n" and "\r\n" all end a line (for "^", "$" and ".").
    kAnyCrlf = 1u << 1,
  };

  explicit Regex(const std::string& pattern, uint32_t options = 0);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // False when the pattern did not compile; such a Regex matches nothing.
  bool IsValid() const { return code_ != nullptr; }
  // Searches `subject` for the first match; `match` (optional) gets its groups.
  bool Match(const char* subject, size_t length, RegexMatch* match = nullptr) const;
  bool Match(const std::string& subject, RegexMatch* match = nullptr) const {
    return Match(subject.data(), subject.size(), match);
  }

 private:
  void* code_ = nullptr;  // pcre2_code
};

}  // namespace String
}  // namespace Korvath
