/*
 * Checks the signature reader against a table of accepted and rejected formats, then the
 * comparison of two formats that is built on it.
 */
#include "ui/strings/format_signature.h"

#include <gtest/gtest.h>

namespace Bootstrapper {
namespace {

struct SignatureCase {
  const char* format;
  bool accepted;
  const char* signature;
};
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << '"' << c.format << '"'; }

class FormatSignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(FormatSignatureTest, ReadsTheArguments) {
  // Starts non-empty, so the rejected cases also prove that the output is cleared.
  std::string signature = "junk";
  EXPECT_EQ(GetParam().accepted, GetFormatSignature(GetParam().format, &signature));
  EXPECT_EQ(GetParam().signature, signature);
}

// Letters follow argument order, not text order: "%2$s-%1$d" gives "ip" because its integer is
// argument 1. "%1$s %1$d" fails since one argument cannot be both a text and an integer.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatSignatureTest,
    ::testing::Values(SignatureCase{"plain", true, ""}, SignatureCase{"%s bytes", true, "p"},
                      SignatureCase{"Installing... (%d%%)", true, "i"},
                      SignatureCase{"%s Required, %s Available", true, "pp"},
                      SignatureCase{"%2$s-%1$d", true, "ip"},
                      SignatureCase{"%-8.2f|%lld|%I64u|%x", true, "dlli"},
                      SignatureCase{"%2$s %s", false, ""},  // argument 1 unused
                      SignatureCase{"%1$s %1$d", false, ""}, SignatureCase{"%ld", false, ""},
                      SignatureCase{"%*d", false, ""}, SignatureCase{"%0$d", false, ""},
                      SignatureCase{"50%", false, ""}, SignatureCase{"%q", false, ""}));

TEST(FormatSignaturesMatchTest, ComparesArgumentsNotText) {
  EXPECT_TRUE(FormatSignaturesMatch("%s Byte", "%s bytes"));
  EXPECT_TRUE(FormatSignaturesMatch("%2$s, %1$s", "%s, %s"));
  EXPECT_FALSE(FormatSignaturesMatch("%s (%d%%)", "(%d%%)"));
  EXPECT_FALSE(FormatSignaturesMatch("%d", "%s"));
  // Even identical texts do not match when the formatter rejects them.
  EXPECT_FALSE(FormatSignaturesMatch("%", "%"));
}

}  // namespace
}  // namespace Bootstrapper
