/*
 * Runs both fill functions on short texts and compares the whole result, including texts that must
 * come back unchanged. FillTemplate is driven by a table of cases, ReplacePlaceholder by two
 * separate tests.
 */
#include "ui/strings/text_template.h"

#include <gtest/gtest.h>

namespace Bootstrapper {
namespace {

struct TemplateCase {
  const char* text;
  std::map<std::string, std::string> values;
  const char* expected;
};
// GoogleTest finds this by argument-dependent lookup and names a case by its text instead of
// dumping the bytes of the struct.
void PrintTo(const TemplateCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FillTemplateTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(FillTemplateTest, Fills) {
  std::string text = GetParam().text;
  EXPECT_TRUE(FillTemplate(text, GetParam().values));
  EXPECT_EQ(GetParam().expected, text);
}

// The case "{a} {b}" with swapped values shows the single pass: filling a first and b afterwards
// would give "{b} {b}" and then "{a} {a}".
INSTANTIATE_TEST_SUITE_P(
    Cases, FillTemplateTest,
    ::testing::Values(
        TemplateCase{
            "Need {size:bytes} on {drive}", {{"size", "3 GB"}, {"drive", "C:"}}, "Need 3 GB on C:"},
        TemplateCase{"{rate:bps} and {rate}", {{"rate", "9"}}, "9 and 9"},
        TemplateCase{"{sizeX} {size:kb} {Size}", {{"size", "1"}}, "{sizeX} {size:kb} {Size}"},
        TemplateCase{"left {size", {{"size", "1"}}, "left {size"},
        TemplateCase{"{size:bytes", {{"size", "1"}}, "{size:bytes"},
        TemplateCase{"{a}{a}{a}", {{"a", "x"}}, "xxx"},
        TemplateCase{"{a} {b}", {{"a", "{b}"}, {"b", "{a}"}}, "{b} {a}"},
        TemplateCase{"{{a}}", {{"a", "x"}}, "{x}"},
        TemplateCase{"no placeholders", {{"a", "x"}}, "no placeholders"},
        TemplateCase{"{missing}", {}, "{missing}"},
        TemplateCase{"\"{filename}\"", {{"filename", "C:/x y"}}, "\"C:/x y\""}));

TEST(ReplacePlaceholderTest, ValueHoldingItsOwnPlaceholderIsNotExpandedAgain) {
  std::string text = "[{size}] [{size}]";
  EXPECT_TRUE(ReplacePlaceholder(text, "size", "{size}"));
  EXPECT_EQ("[{size}] [{size}]", text);
}

TEST(ReplacePlaceholderTest, SkipsLongerNamesAndStopsAtTheEnd) {
  // One of each: a longer name that is stepped over, a placeholder with a suffix that is filled,
  // and a needle that ends the text with no room for a closing brace.
  std::string text = "{sizeX} {size:bps} {size";
  ReplacePlaceholder(text, "size", "5");
  EXPECT_EQ("{sizeX} 5 {size", text);
}

}  // namespace
}  // namespace Bootstrapper
