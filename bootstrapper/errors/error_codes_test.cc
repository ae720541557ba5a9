#include "bootstrapper/errors/error_codes.h"

#include <gtest/gtest.h>

namespace Bootstrapper {
namespace {

TEST(ErrorCodesTest, FormatsServiceCatalogAndHexCode) {
  EXPECT_EQ("KWQGMVBTS0000000C", FormatBootstrapperErrorCode(12));
  EXPECT_EQ("KWQGMVAGT00000A2A", FormatAgentErrorCode(2602));
  EXPECT_EQ("KWQGMVBTS000007D0", FormatBootstrapperErrorCode(2000));
  EXPECT_EQ("KWQGMVBTS000003E8", FormatBootstrapperErrorCode(1000));
  EXPECT_EQ("KWQGMVBTSFFFFFFFF", FormatBootstrapperErrorCode(-1));
  EXPECT_EQ("KWQGMVAGT80000000", FormatAgentErrorCode(INT32_MIN));
  EXPECT_EQ("KWQGMV XY00000001", FormatErrorCode("XY", 1));  // %3s pads on the left
  EXPECT_EQ(17u, FormatBootstrapperErrorCode(0x7fffffff).size());
}

TEST(ErrorCodesTest, BuildsTheHelpPageUrlFromTheHostAndThePathForm) {
  const std::string form = "/App/%s/setup/error/%s";
  EXPECT_EQ("http://127.0.0.1:8080/App/deDE/setup/error/KWQGMVBTS0000000C",
            GetErrorPageUrl("127.0.0.1:8080", form, "deDE", "KWQGMVBTS0000000C"));
  EXPECT_EQ("http://help.example/e?l=frFR&c=KWQGMVAGT00000A2A",
            GetErrorPageUrl("help.example", "/e?l=%s&c=%s", "frFR", "KWQGMVAGT00000A2A"));
  // A value is copied as it is, never read as a form.
  EXPECT_EQ("http://h/App/%s/setup/error/%d", GetErrorPageUrl("h", form, "%s", "%d"));
}

TEST(ErrorCodesTest, AMissingOrBadHelpSettingGivesNoUrl) {
  struct Case {
    const char* host;
    const char* form;
  } cases[] = {
      {"", "/App/%s/setup/error/%s"},    // no host
      {"h", ""},                         // no path
      {"h", "/App/%s/setup/error/"},     // one value short
      {"h", "/%s/%s/%s"},                // one value too many
      {"h", "/App/%d/setup/error/%s"},   // another directive
      {"h", "/App/%s/setup/error/%s%"},  // a lone '%'
  };
  for (const Case& c : cases)
    EXPECT_EQ("", GetErrorPageUrl(c.host, c.form, "enUS", "KWQGMVBTS0000000C")) << c.form;
}

}  // namespace
}  // namespace Bootstrapper
