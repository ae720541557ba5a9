/*
 * Checks how a JSON answer becomes a session record, parsing small texts and comparing the fields
 * afterwards. The cases cover a full answer, pids of a wrong kind or unusual value, and launch
 * arguments read repeatedly into one record. Reusing that record shows that arguments accumulate.
 */
#include "agent/records/game_session.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/json_text.h"

namespace Agent {
namespace {

using AgentTest::Parse;
using Strings = std::vector<std::string>;

TEST(GameSession, ReadsARunningGame) {
  GameSession session;
  ASSERT_TRUE(ReadSession(Parse(R"({"pid": 4242, "launch_path": "C:/Games/Voidmarch/Voidmarch.exe",
                "launch_arguments": "-launch", "run64bit": true, "binary_type": "x64"})"),
                          session));
  EXPECT_EQ(4242, session.pid);
  EXPECT_EQ("C:/Games/Voidmarch/Voidmarch.exe", session.launchPath);
  EXPECT_EQ((Strings{"-launch"}), session.launchArguments);
  // Request-only members are not read from answers.
  EXPECT_FALSE(session.run64bit);
  EXPECT_EQ("", session.binaryType);
}

TEST(GameSession, APidThatIsNotANumberFailsTheRead) {
  for (const char* text : {"{}", "{\"pid\": \"4242\"}", "{\"pid\": null}", "{\"pid\": [1]}"}) {
    GameSession session;
    // A preset 7 shows that a failed read returns before the pid is assigned.
    session.pid = 7;
    EXPECT_FALSE(ReadSession(Parse(text), session)) << text;
    EXPECT_EQ(7, session.pid) << text;
  }
  // Other numbers are read; the caller keeps only sessions with a pid above 0.
  const struct {
    const char* text;
    int pid;
  } cases[] = {{"{\"pid\": 0}", 0},
               {"{\"pid\": -3}", -3},
               {"{\"pid\": 12.7}", 12},
               {"{\"pid\": 1e12}", -2147483647 - 1}};
  // The reader makes no range check: 12.7 loses its fraction, and 1e12, too large for 32 bits,
  // arrives as the lowest int. That int is written as a subtraction because 2147483648 does not
  // fit an int literal.
  for (const auto& c : cases) {
    GameSession session;
    EXPECT_TRUE(ReadSession(Parse(c.text), session)) << c.text;
    EXPECT_EQ(c.pid, session.pid) << c.text;
  }
}

TEST(GameSession, LaunchArgumentsAreAppendedAsOneStringOrAsAnArrayOfStrings) {
  GameSession session;
  session.launchArguments = {"first"};
  ASSERT_TRUE(ReadSession(Parse(R"({"pid": 1, "launch_arguments": "-a"})"), session));
  EXPECT_EQ((Strings{"first", "-a"}), session.launchArguments);
  // The number 3 is skipped while its string neighbours are kept in order.
  ASSERT_TRUE(ReadSession(Parse(R"({"pid": 1, "launch_arguments": ["-b", 3, "-c"]})"), session));
  EXPECT_EQ((Strings{"first", "-a", "-b", "-c"}), session.launchArguments);
  // None of these adds an argument, yet each read succeeds because the pid alone decides the
  // result.
  for (const char* text :
       {R"({"pid": 1, "launch_arguments": 5})", R"({"pid": 1, "launch_arguments": [1, 2]})",
        R"({"pid": 1, "launch_arguments": []})", R"({"pid": 1, "launch_path": 5})"}) {
    ASSERT_TRUE(ReadSession(Parse(text), session)) << text;
  }
  EXPECT_EQ((Strings{"first", "-a", "-b", "-c"}), session.launchArguments);
  EXPECT_EQ("", session.launchPath);
}

}  // namespace
}  // namespace Agent
