/*
 * Pins the exact code texts and the help page address, including negative codes, a short catalog
 * id and a replaced host function.
 */
#include "bootstrapper/error_codes.h"

#include <gtest/gtest.h>

namespace Bootstrapper {
namespace {

TEST(ErrorCodesTest, FormatsServiceCatalogAndHexCode) {
  EXPECT_EQ("KWQGMVBTS0000000C", FormatBootstrapperErrorCode(12));
  EXPECT_EQ("KWQGMVAGT00000A2A", FormatAgentErrorCode(2602));
  EXPECT_EQ("KWQGMVBTS000007D0", FormatBootstrapperErrorCode(2000));
  EXPECT_EQ("KWQGMVBTS000003E8", FormatBootstrapperErrorCode(1000));
  // The cast to uint32_t makes -1 print as eight F digits, so the text keeps its 17 characters.
  EXPECT_EQ("KWQGMVBTSFFFFFFFF", FormatBootstrapperErrorCode(-1));
  EXPECT_EQ("KWQGMVAGT80000000", FormatAgentErrorCode(INT32_MIN));
  EXPECT_EQ("KWQGMV XY00000001", FormatErrorCode("XY", 1));  // %3s pads on the left
  EXPECT_EQ(17u, FormatBootstrapperErrorCode(0x7fffffff).size());
}

std::string TestHost() { return "127.0.0.1:8080"; }

TEST(ErrorCodesTest, BuildsTheHelpPageUrl) {
  // The host pointer is a global shared by the whole program, so the old one is put back for later
  // tests.
  auto saved = g_redirectServiceHost;
  g_redirectServiceHost = &TestHost;
  EXPECT_EQ("http://127.0.0.1:8080/App/deDE/setup/error/KWQGMVBTS0000000C",
            GetErrorPageUrl("deDE", "KWQGMVBTS0000000C"));
  g_redirectServiceHost = saved;
}

}  // namespace
}  // namespace Bootstrapper
