/*
 * Lets tests find the doubles and understand what they recorded. A double's port comes from a
 * small file in a folder named by the environment, and DoubleBase builds the local address from
 * it. The parsing helpers work on text alone and share no state.
 */
#include "tests/support/doubles.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/win32.h"

namespace TestSupport {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Backslash-n and backslash-r become control characters; any other escaped character stands for
// itself. A lone backslash at the end is kept.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[++i];
      out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

int DoublePort(const char* name) {
  const char* dir = std::getenv("VOIDMARCH_DOUBLES_DIR");
  if (!dir) return 0;
  std::ifstream in(std::string(dir) + "/" + name + ".port");
  // Stays 0 when the file cannot be opened.
  int port = 0;
  in >> port;
  return port;
}

std::string DoubleBase(const char* name) {
  return "http://127.0.0.1:" + std::to_string(DoublePort(name));
}

std::string UniqueClientId() {
  static std::atomic<int> counter(0);
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string id = info ? std::string(info->test_suite_name()) + "." + info->name() : "t";
  // Suite "A" with test "B" in process 12 gives "A-B-12-1" on the first call. Outside a test the
  // id starts with "t".
  for (char& c : id)
    if (!isalnum(static_cast<unsigned char>(c))) c = '-';
  return id + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

std::vector<RecordedHit> ParseHitListing(const std::string& text) {
  std::vector<RecordedHit> hits;
  std::istringstream lines(text);
  std::string line;
  // Set again after each emplace_back, since growing the vector may move its elements.
  RecordedHit* hit = nullptr;
  while (std::getline(lines, line)) {
    if (line == "hit") {
      hits.emplace_back();
      hit = &hits.back();
      continue;
    }
    if (line == "end" || !hit) continue;
    // Only the first space splits, so values may contain spaces. A line without one becomes a key
    // with an empty value.
    const size_t space = line.find(' ');
    hit->fields.emplace_back(line.substr(0, space),
                             space == std::string::npos ? "" : Unescape(line.substr(space + 1)));
  }
  return hits;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  // Takes two digits at a time, so an odd last digit is dropped: "4a6" gives just "J".
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<std::string> HeaderValues(const std::vector<std::string>& headers,
                                      const std::string& name) {
  std::vector<std::string> values;
  for (const auto& h : headers) {
    const size_t colon = h.find(": ");
    if (colon != std::string::npos && Lower(h.substr(0, colon)) == Lower(name))
      values.push_back(h.substr(colon + 2));
  }
  return values;
}

}  // namespace TestSupport
