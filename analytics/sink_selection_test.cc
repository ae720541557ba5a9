#include "analytics/sink_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qeb {
namespace analytics {
namespace {

struct RedactCase {
  std::vector<std::string> secrets;
  std::string text;
  std::string redacted;
};

// Every secret ends the redaction, also one that occurs inside the mask
// itself, and a mask is never masked again.
TEST(RedactSecrets, EndsForEverySecretAndMasksEachPlaceOnce) {
  const RedactCase cases[] = {
      {{"tok-1"}, "a tok-1 b tok-1", "a [redacted] b [redacted]"},
      {{"red"}, "red alert", "[redacted] alert"},
      {{"e"}, "see", "s[redacted][redacted]"},
      {{"[redacted]"}, "x [redacted] y", "x [redacted] y"},
      {{"d]", "[re"}, "[red]", "[redacted][redacted]"},
      {{"abc", "abcdef"}, "abcdefabc", "[redacted][redacted]"},
      {{"aa"}, "aaaaa", "[redacted][redacted]a"},
      {{"nothing"}, "", ""},
      {{}, "plain text", "plain text"},
  };
  for (const RedactCase& c : cases) {
    ClearSecrets();
    for (const std::string& secret : c.secrets) RegisterSecret(secret);
    EXPECT_EQ(c.redacted, RedactSecrets(c.text)) << c.text;
  }
  ClearSecrets();
}

TEST(RedactSecrets, AnEmptySecretIsIgnored) {
  ClearSecrets();
  RegisterSecret("");
  EXPECT_EQ("text", RedactSecrets("text"));
}

}  // namespace
}  // namespace analytics
}  // namespace qeb
