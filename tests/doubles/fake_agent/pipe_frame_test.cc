/*
 * Pins down the bytes of pipe requests and replies and the spelling of the pipe names. The
 * messages are std::string literals with the s suffix, since a plain C string would end at its
 * first NUL.
 */
#include "tests/doubles/fake_agent/pipe_frame.h"

#include <gtest/gtest.h>

namespace FakeAgent {
namespace {

using namespace std::string_literals;

TEST(FakeAgentPipeFrame, RequestsWithAndWithoutBody) {
  PipeRequest r;
  ASSERT_TRUE(ParsePipeRequest("GET\0/game\0Authorization:T\npid:42\n\0\0"s, r));
  EXPECT_EQ("GET", r.method);
  EXPECT_EQ("/game", r.path);
  // ASSERT, because the checks below index into the headers.
  ASSERT_EQ(2u, r.headers.size());
  EXPECT_EQ("Authorization", r.headers[0].first);
  EXPECT_EQ("T", r.headers[0].second);
  EXPECT_EQ("pid", r.headers[1].first);
  EXPECT_EQ("42", r.headers[1].second);
  EXPECT_EQ("", r.body);

  ASSERT_TRUE(ParsePipeRequest("POST\0/version\0pid:1\n\0{\"uid\":\"u4\"}\0"s, r));
  EXPECT_EQ("POST", r.method);
  EXPECT_EQ("{\"uid\":\"u4\"}", r.body);
  // A body may hold NULs of its own: it runs to the closing one.
  ASSERT_TRUE(ParsePipeRequest("POST\0/a\0\0x\0y\0"s, r));
  EXPECT_EQ("x\0y"s, r.body);
}

TEST(FakeAgentPipeFrame, MalformedRequestsAreRefused) {
  // The first four lack one of the three separating NULs, the next two lack the closing one, and
  // the last has a header line without ':'.
  const std::string bad[] = {""s,
                             "GET"s,
                             "GET\0/a"s,
                             "GET\0/a\0"s,
                             "GET\0/a\0pid:1\n\0"s,
                             "GET\0/a\0\0body"s,
                             "GET\0/a\0novalue\n\0\0"s};
  for (const auto& m : bad) {
    PipeRequest r;
    // Prints the length, which differs for each entry and so tells which one failed.
    EXPECT_FALSE(ParsePipeRequest(m, r)) << m.size();
  }
}

TEST(FakeAgentPipeFrame, RepliesCarryTheStatusLittleEndianAndAClosingNul) {
  EXPECT_EQ("\xc8\0\0\0ab\0"s, FormatPipeReply(200, "ab"));
  // Four different bytes, so that any swapped order would show.
  EXPECT_EQ("\x01\x02\x03\x04\0"s, FormatPipeReply(0x04030201u, ""));
}

TEST(FakeAgentPipeFrame, NamesReplaceTheDriveByThePipePrefix) {
  EXPECT_EQ(L"\\\\.\\pipe/P/Gamvora/Agent/Agent.exe.1120.pipe",
            PipeName(L"C:/P/Gamvora/Agent/Agent.exe", 1120));
  // Slashes of both kinds stay as they were given.
  EXPECT_EQ(L"\\\\.\\pipe\\ProgramData/Gamvora/Agent/Agent.exe.pipe",
            PortlessPipeName(L"C:\\ProgramData/Gamvora/Agent/Agent.exe"));
}

}  // namespace
}  // namespace FakeAgent
