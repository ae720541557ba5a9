/*
 * Checks that the exception types carry their codes, details and fatal flag, keep the agent code
 * when copied into the base type, and print exactly as the log form requires.
 */
#include "bootstrapper/errors/exceptions.h"

#include <sstream>

#include <gtest/gtest.h>

namespace Bootstrapper {
namespace {

std::string LogForm(const BootstrapperException& e) {
  std::ostringstream out;
  PrintException(out, e);
  return out.str();
}

TEST(ExceptionsTest, CarryCodeAgentCodeDetailsAndFatal) {
  const BootstrapperException plain(14, {{"filename", "C:/ProgramData/Gamvora"}});
  EXPECT_EQ(14, plain.GetCode());
  EXPECT_EQ(0, plain.GetAgentCode());
  EXPECT_FALSE(plain.IsFatal());
  EXPECT_FALSE(plain.IsAgentError());

  const AgentException agent(2602, {{"filename", "x.exe"}});
  EXPECT_EQ(1000, agent.GetCode());
  EXPECT_EQ(2602, agent.GetAgentCode());
  EXPECT_TRUE(agent.IsAgentError());

  const NativeException native(16, {}, true);
  EXPECT_EQ(16, native.GetCode());
  EXPECT_TRUE(native.IsFatal());
}

TEST(ExceptionsTest, CopiesKeepTheAgentCode) {
  BootstrapperException copy(0);
  try {
    throw AgentException(2410);
  } catch (const BootstrapperException& e) {
    // The assignment slices the AgentException down to its base. Nothing is lost, because the
    // agent code is a field of the base class.
    copy = e;
  }
  EXPECT_EQ(1000, copy.GetCode());
  EXPECT_EQ(2410, copy.GetAgentCode());
  // 2410 is 0x96A, printed as eight upper-case hex digits.
  EXPECT_EQ("AgentException(code=KWQGMVAGT0000096A, details={})", LogForm(copy));
}

TEST(ExceptionsTest, PrintsTheLogForm) {
  EXPECT_EQ(
      "BootstrapperException(code=KWQGMVBTS0000000E, details={filename=C:/ProgramData/Gamvora})",
      LogForm(BootstrapperException(14, {{"filename", "C:/ProgramData/Gamvora"}})));
  EXPECT_EQ("BootstrapperException(code=KWQGMVBTS0000000C, details={})",
            LogForm(BootstrapperException(12)));
  // The details go in as b, a and come out as a, b, because the map sorts its keys.
  EXPECT_EQ("BootstrapperException(code=KWQGMVBTS00000001, details={a=1,b=2})",
            LogForm(BootstrapperException(1, {{"b", "2"}, {"a", "1"}})));
  // Code 1000 without an agent code is the setup's own.
  EXPECT_EQ("BootstrapperException(code=KWQGMVBTS000003E8, details={})",
            LogForm(BootstrapperException(1000)));
  std::ostringstream out;
  out << AgentException(2602, {{"filename", "Game.exe"}});
  EXPECT_EQ("AgentException(code=KWQGMVAGT00000A2A, details={filename=Game.exe})", out.str());
}

TEST(ExceptionsTest, OrdersDetailsByBytes) {
  std::ostringstream out;
  // 'B' (0x42) sorts before 'a' (0x61), and the lead byte 0xC3 after both, since std::string
  // compares its characters as unsigned bytes.
  PrintExceptionDetails(out, {{"b", "1"}, {"B", "2"}, {"\xc3\xa9", "3"}, {"a", "4"}});
  EXPECT_EQ("{B=2,a=4,b=1,\xc3\xa9=3}", out.str());
}

}  // namespace
}  // namespace Bootstrapper
