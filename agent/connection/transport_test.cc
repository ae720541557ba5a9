/*
 * Tests how an agent request is framed, checked and delivered over HTTP or a named pipe. The
 * framing, path and dispatcher tests work on bytes in memory. The tests that need a peer start a
 * server inside this process, send through SendHttp or SendPipe, and then compare the response
 * with what the server recorded; the recorded requests show that nothing was resent, redirected or
 * handed to the wrong process. The last test puts the real identity calls to work on this process,
 * which is then its own listener.
 */
#include "agent/connection/transport.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "agent/tests/loopback_server.h"
#include "agent/tests/pipe_server.h"

namespace Agent {
namespace {

using AgentTest::LoopbackServer;
using AgentTest::PipeServer;
using AgentTest::RawRequest;

// Takes the size explicitly because the expected frames contain NUL bytes, where a string built
// from the pointer alone would end.
std::string Bytes(const char* data, size_t size) { return std::string(data, size); }

// Fills in what the tests share; a test then adds its body or pipe names, or takes the host away.
// The pipe tests pass 1 as the port because they connect by name.
AgentRequest Request(const char* method, const char* path, int port) {
  AgentRequest request;
  request.method = method;
  request.path = path;
  request.host = "127.0.0.1";
  request.port = static_cast<uint16_t>(port);
  request.headers["Authorization"] = "T";
  request.headers["pid"] = "42";
  return request;
}

TEST(TransportFrame, RequestWithoutAndWithABody) {
  AgentRequest request = Request("GET", "/game", 1);
  // The 35 bytes are 4 for the method and 6 for the path with their NULs, 16 and 7 for the header
  // lines, 1 NUL that closes the headers and 1 that closes the empty body.
  EXPECT_EQ(Bytes("GET\0/game\0Authorization:T\npid:42\n\0\0", 35), FrameRequest(request));
  request.method = "POST";
  request.path = "/version";
  request.body = "{\"uid\":\"u4\"}";
  request.bodyLength = 12;
  // Here 5 + 9 + 16 + 7 + 1 = 38 bytes come first, then 12 of body and the closing NUL, 51 in all.
  EXPECT_EQ(Bytes("POST\0/version\0Authorization:T\npid:42\n\0{\"uid\":\"u4\"}\0", 51),
            FrameRequest(request));
}

TEST(TransportPaths, OnlyPlainAgentPathsFollowTheHost) {
  struct Case {
    const char* path;
    bool safe;
  } cases[] = {
      {"/game/u4", true},
      {"/install/u4/1?x=1", true},
      {"/", true},
      {nullptr, false},
      {"", false},
      {"game", false},
      {"@evil.example/x", false},
      {"/a@b", false},
      {"//evil.example/x", false},
      {"/a//b", false},
      {"/a\\b", false},
      {"/a\r\nHost: x", false},
      {"/a\tb", false},
      {"/a\x7f", false},
  };
  // The null case gets a printed name because streaming a null char pointer is undefined.
  for (const Case& c : cases)
    EXPECT_EQ(c.safe, IsSafeAgentPath(c.path)) << (c.path ? c.path : "null");
}

class DispatcherTest : public ::testing::Test {
 protected:
  AgentResponse response_;
  // Declared after `response_`, whose address it receives, so the response is constructed first
  // and destroyed last.
  Transport::ClientDispatcher dispatcher_{"\\\\.\\pipe\\x", "frame", &response_, nullptr};
};

TEST_F(DispatcherTest, HandsOutTheOneRequestOnce) {
  std::string out;
  dispatcher_.NextRequest(out);
  EXPECT_EQ("frame", out);
  // Cleared so that the next comparison shows what the second call alone puts there.
  out.clear();
  dispatcher_.NextRequest(out);
  EXPECT_EQ("", out);
  EXPECT_EQ("\\\\.\\pipe\\x", dispatcher_.PipeName());
}

TEST_F(DispatcherTest, AFourByteReplyIsAStatusWithAnEmptyBody) {
  // The status is the first four bytes, low byte first: 0x94 + 0x01 * 256 = 148 + 256 = 404.
  dispatcher_.OnReplyData("\x94\x01\x00\x00", 4, true);
  EXPECT_TRUE(dispatcher_.ReplyComplete());
  EXPECT_FALSE(dispatcher_.KeepRunning());
  EXPECT_EQ(404u, response_.status);
  EXPECT_EQ("", response_.body);
}

TEST_F(DispatcherTest, ATrailingNulIsDropped) {
  // The literal is split because a hex escape swallows all hex digits that follow it, and "a" and
  // "b" are hex digits. The 7 bytes are 4 of status, "ab" and the NUL.
  dispatcher_.OnReplyData(
      "\xc8\x00\x00\x00"
      "ab\0",
      7, true);
  EXPECT_EQ(200u, response_.status);
  EXPECT_EQ("ab", response_.body);
}

TEST_F(DispatcherTest, ALargeReplyInPieces) {
  std::string body(40000, 'x');
  // Changing letters make a lost, repeated or swapped piece visible, which a body of equal bytes
  // would hide.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  // These bytes read as 1 + 65536 = 65537, so a status cut down to 16 bits would show up as 1.
  const std::string reply = std::string("\x01\x00\x01\x00", 4) + body;
  dispatcher_.OnReplyData(reply.data(), 16384, false);
  // The status has arrived by now, but the exchange goes on until a piece is marked as the last.
  EXPECT_TRUE(dispatcher_.KeepRunning());
  dispatcher_.OnReplyData(reply.data() + 16384, 16384, false);
  // The remaining 40004 - 32768 = 7236 bytes carry the last mark.
  dispatcher_.OnReplyData(reply.data() + 32768, reply.size() - 32768, true);
  EXPECT_TRUE(dispatcher_.ReplyComplete());
  EXPECT_EQ(65537u, response_.status);
  EXPECT_EQ(body, response_.body);
}

TEST_F(DispatcherTest, AnEmptyOrShortReplyEndsTheExchangeUnanswered) {
  // Three bytes cannot hold the four-byte status. The exchange stops all the same, and
  // ReplyComplete staying false is what tells this end from an answered one.
  dispatcher_.OnReplyData("\xc8\x00\x00", 3, true);
  EXPECT_FALSE(dispatcher_.KeepRunning());
  EXPECT_FALSE(dispatcher_.ReplyComplete());
  AgentResponse response;
  Transport::ClientDispatcher empty("p", "f", &response, nullptr);
  empty.OnReplyData("", 0, true);
  EXPECT_FALSE(empty.KeepRunning());
  EXPECT_FALSE(empty.ReplyComplete());
}

// HTTP against a server in this process.

TEST(TransportHttp, HeadersInOrderWithTheAgentUserAgent) {
  LoopbackServer server([](const RawRequest&) { return LoopbackServer::Reply(201, "{\"a\":1}"); });
  AgentRequest request = Request("POST", "/install", server.Port());
  request.body = "{}";
  request.bodyLength = 2;
  AgentResponse response;
  // Old content must be replaced by the new body, not kept or appended to.
  response.body = "stale";
  ASSERT_TRUE(SendHttp(request, response, HttpSettings()));
  EXPECT_EQ(201u, response.status);
  EXPECT_EQ("{\"a\":1}", response.body);
  // SendHttp writes the URL it built back into the request.
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(server.Port()) + "/install", request.url);
  const std::vector<RawRequest> seen = server.Requests();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("POST /install HTTP/1.1", seen[0].RequestLine());
  EXPECT_EQ("halvane-agent/1.0", seen[0].Header("User-Agent"));
  EXPECT_EQ("{}", seen[0].body);
  // The HTTP client may add headers of its own, so the three that matter are picked out in the
  // order they arrived.
  std::vector<std::string> ours;
  for (const std::string& line : seen[0].HeaderLines()) {
    if (line.rfind("Authorization:", 0) == 0 || line.rfind("pid:", 0) == 0 ||
        line.rfind("Content-Type:", 0) == 0) {
      ours.push_back(line);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"Authorization: T", "pid: 42", "Content-Type: text/plain"}),
            ours);
}

TEST(TransportHttp, AGetHasNoContentType) {
  LoopbackServer server([](const RawRequest&) { return LoopbackServer::Reply(200, "{}"); });
  // A DELETE without a body: Content-Type goes with the body, so it must be missing here.
  AgentRequest request = Request("DELETE", "/agent", server.Port());
  AgentResponse response;
  ASSERT_TRUE(SendHttp(request, response, HttpSettings()));
  ASSERT_EQ(1u, server.Requests().size());
  EXPECT_EQ("DELETE /agent HTTP/1.1", server.Requests()[0].RequestLine());
  EXPECT_EQ("", server.Requests()[0].Header("Content-Type"));
}

// The result of SendHttp says whether an answer arrived; judging the status is left to the caller.
TEST(TransportHttp, AnyStatusIsASuccessOfTheTransport) {
  LoopbackServer server([](const RawRequest&) { return LoopbackServer::Reply(500, "oops"); });
  AgentRequest request = Request("GET", "/game", server.Port());
  AgentResponse response;
  ASSERT_TRUE(SendHttp(request, response, HttpSettings()));
  EXPECT_EQ(500u, response.status);
  EXPECT_EQ("oops", response.body);
}

TEST(TransportHttp, TheProxyOfTheEnvironmentIsNotUsed) {
  LoopbackServer server([](const RawRequest&) { return LoopbackServer::Reply(200, "{}"); });
  // Nothing accepts connections on this port, so a request that went through the proxy would fail
  // instead of reaching the server.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(AgentTest::RefusedPort());
  _putenv_s("http_proxy", proxy.c_str());
  _putenv_s("HTTP_PROXY", proxy.c_str());
  // Emptied so that an exception for the loopback address cannot hide the use of the proxy.
  _putenv_s("no_proxy", "");
  _putenv_s("NO_PROXY", "");
  AgentRequest request = Request("GET", "/game", server.Port());
  AgentResponse response;
  const bool sent = SendHttp(request, response, HttpSettings());
  // The environment belongs to the whole process, so it is cleared before the ASSERT, which would
  // leave the test on failure and let the proxy leak into later tests.
  _putenv_s("http_proxy", "");
  _putenv_s("HTTP_PROXY", "");
  ASSERT_TRUE(sent);
  EXPECT_EQ(200u, response.status);
  EXPECT_EQ(1u, server.Requests().size());
}

TEST(TransportHttp, ARedirectIsNotFollowed) {
  LoopbackServer elsewhere([](const RawRequest&) { return LoopbackServer::Reply(200, "{}"); });
  const std::string target = "http://127.0.0.1:" + std::to_string(elsewhere.Port()) + "/stolen";
  // The reply is built from `target` by reference, so `target` is declared before the server that
  // uses it.
  LoopbackServer server([&](const RawRequest&) {
    return LoopbackServer::Reply(302, "", "Location: " + target + "\r\n");
  });
  AgentRequest request = Request("GET", "/game", server.Port());
  AgentResponse response;
  ASSERT_TRUE(SendHttp(request, response, HttpSettings()));
  EXPECT_EQ(302u, response.status);
  EXPECT_EQ(1u, server.Requests().size());
  // The 302 itself is the answer; the server named in its Location header must not see a request.
  EXPECT_TRUE(elsewhere.Requests().empty());
}

// With no connection there is no status, so it stays 0.
TEST(TransportHttp, ARefusedPortFails) {
  AgentRequest request = Request("GET", "/game", AgentTest::RefusedPort());
  AgentResponse response;
  EXPECT_FALSE(SendHttp(request, response, HttpSettings()));
  EXPECT_EQ(0u, response.status);
}

TEST(TransportHttp, AStalledAgentEndsInTheTimeOutWithoutASecondDelivery) {
  LoopbackServer server([](const RawRequest&) { return std::string(LoopbackServer::kStall); });
  AgentRequest request = Request("POST", "/gamesession", server.Port());
  request.body = "{}";
  request.bodyLength = 2;
  AgentResponse response;
  HttpSettings settings;
  // Short, because the test has to wait the whole time out.
  settings.totalTimeoutMs = 300;
  EXPECT_FALSE(SendHttp(request, response, settings));
  // The server did receive the POST, so sending it again could carry out the same operation twice.
  EXPECT_EQ(1u, server.Requests().size());
}

TEST(TransportHttp, AReplyCutShortIsAFailureWithNothingKeptAndNoResend) {
  LoopbackServer server([](const RawRequest&) {
    // Promises 100 bytes but sends 5 and closes, so the reply ends in the middle of its body.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"par");
  });
  AgentRequest request = Request("POST", "/gamesession", server.Port());
  request.body = "{}";
  request.bodyLength = 2;
  AgentResponse response;
  EXPECT_FALSE(SendHttp(request, response, HttpSettings()));
  EXPECT_EQ("", response.body);
  // The status line did arrive as 200, yet a failed send must leave neither that status nor the
  // partial body behind.
  EXPECT_EQ(0u, response.status);
  EXPECT_EQ(1u, server.Requests().size());
}

TEST(TransportHttp, AnAbsoluteUrlWithoutAHostIsSentAsItIs) {
  LoopbackServer server([](const RawRequest&) { return LoopbackServer::Reply(200, "{}"); });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/abs?q=1";
  AgentRequest request = Request("GET", url.c_str(), 0);
  // Without a host the path is taken as the complete URL, and the port of 0 plays no part.
  request.host = nullptr;
  AgentResponse response;
  ASSERT_TRUE(SendHttp(request, response, HttpSettings()));
  ASSERT_EQ(1u, server.Requests().size());
  EXPECT_EQ("GET /abs?q=1 HTTP/1.1", server.Requests()[0].RequestLine());
}

// A complete URL brings its own scheme, so one other than http has to fail rather than open a
// local file.
TEST(TransportHttp, OnlyHttpIsSpoken) {
  AgentRequest request = Request("GET", "file:///C:/windows/win.ini", 0);
  request.host = nullptr;
  AgentResponse response;
  EXPECT_FALSE(SendHttp(request, response, HttpSettings()));
}

// The pipe against a server in this process.

std::string Reply(uint32_t status, const std::string& body) {
  std::string reply(4, '\0');
  for (int i = 0; i < 4; ++i) reply[i] = static_cast<char>((status >> (8 * i)) & 0xff);
  return reply + body;
}

TEST(TransportPipe, OneMessageOutOneReplyIn) {
  const std::string name = AgentTest::UniquePipeName();
  std::string big(40000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  // With 4 bytes of status and the closing NUL the reply is 40005 bytes long; the NUL must be gone
  // from the body.
  PipeServer server(name, [&](const std::string&) { return Reply(200, big + '\0'); });
  ASSERT_TRUE(server.IsListening());
  AgentRequest request = Request("POST", "/version", 1);
  request.body = "{}";
  request.bodyLength = 2;
  request.pipeName = name;
  // No server listens under this name, so a success can only come from the first one.
  request.pipeNamePortless = name + ".none";
  AgentResponse response;
  ASSERT_TRUE(SendPipe(request, response, PipeSettings()));
  EXPECT_EQ(200u, response.status);
  EXPECT_EQ(big, response.body);
  EXPECT_FALSE(request.usePortlessPipe);
  ASSERT_EQ(1u, server.Requests().size());
  // The pipe carries exactly the bytes of FrameRequest, in one message.
  EXPECT_EQ(FrameRequest(request), server.Requests()[0]);
}

TEST(TransportPipe, TheSecondAttemptUsesThePortlessName) {
  const std::string name = AgentTest::UniquePipeName();
  PipeServer server(name, [&](const std::string&) { return Reply(201, "{}"); });
  AgentRequest request = Request("GET", "/game", 1);
  // No server has this name, so the first attempt fails and the second goes to the portless one.
  // The request remembers that in `usePortlessPipe`.
  request.pipeName = name + ".1120.pipe";
  request.pipeNamePortless = name;
  AgentResponse response;
  ASSERT_TRUE(SendPipe(request, response, PipeSettings()));
  EXPECT_EQ(201u, response.status);
  EXPECT_TRUE(request.usePortlessPipe);
}

TEST(TransportPipe, AShortReplyOrNoPipeFails) {
  const std::string name = AgentTest::UniquePipeName();
  PipeServer server(
      name, [&](const std::string&) { return std::string("\xc8\x00", 2); }, 2);
  AgentRequest request = Request("GET", "/game", 1);
  request.pipeName = name;
  // Both names lead to the same server, so the two attempts show up there as 2 requests. Each gets
  // 2 bytes, too few for a status.
  request.pipeNamePortless = name;
  AgentResponse response;
  EXPECT_FALSE(SendPipe(request, response, PipeSettings()));
  EXPECT_EQ(2u, server.Requests().size());
  // A fresh name without a server covers the case where no connection is made at all.
  request.pipeName = request.pipeNamePortless = AgentTest::UniquePipeName();
  EXPECT_FALSE(SendPipe(request, response, PipeSettings()));
}

TEST(TransportPipe, AServerThatIsNotTheAgentIsRefusedBeforeTheRequest) {
  const std::string name = AgentTest::UniquePipeName();
  PipeServer server(
      name, [&](const std::string&) { return Reply(200, "{}"); }, 2);
  IdentityPlatform identity;
  uint32_t seenPid = 0;
  // The fake reports a different image path while the user SIDs below agree, so the path alone is
  // the ground for refusal.
  identity.processImage = [&](uint32_t pid, std::string* path) {
    seenPid = pid;
    *path = "C:/Squatter/Agent.exe";
    return true;
  };
  identity.processUserSid = [](uint32_t, std::string* sid) {
    *sid = "S-1";
    return true;
  };
  identity.currentUserSid = [] { return std::string("S-1"); };
  PipeSettings settings;
  settings.agentExePath = "C:/ProgramData/Gamvora/Agent/Agent.exe";
  settings.identity = &identity;
  AgentRequest request = Request("GET", "/game", 1);
  request.pipeName = request.pipeNamePortless = name;
  AgentResponse response;
  EXPECT_FALSE(SendPipe(request, response, settings));
  // A connection that is dropped early may be recorded as an empty entry, so the test asks for
  // empty text rather than for no entries.
  for (const std::string& seen : server.Requests()) EXPECT_EQ("", seen);
  // A pid of 0 means the identity check never got a process to look up, so the comparison below
  // would say nothing.
  if (seenPid == 0) GTEST_SKIP() << "the system does not name the pipe's server process";
  // The pipe server runs in this process, so its pid is our own.
  EXPECT_EQ(GetCurrentProcessId(), seenPid);
}

TEST(TransportPipe, ANameWithForwardSlashesReachesTheServerOfTheSameName) {
  const std::string name = AgentTest::UniquePipeName("/") + "/Gamvora/Agent.exe.1120.pipe";
  PipeServer server(name, [&](const std::string&) { return Reply(200, "{}"); });
  ASSERT_TRUE(server.IsListening());
  AgentRequest request = Request("GET", "/game", 1);
  request.pipeName = request.pipeNamePortless = name;
  AgentResponse response;
  EXPECT_TRUE(SendPipe(request, response, PipeSettings()));
}

// Whether the system treats '/' after the pipe prefix as '\' (Windows does).
TEST(TransportPipe, ForwardAndBackSlashNamesOfAPipe) {
  const std::string name = AgentTest::UniquePipeName("/") + "/a/b.pipe";
  std::string backslashed = name;
  // The first eight characters are left as they are, and the slashes from there on are turned.
  for (size_t i = 8; i < backslashed.size(); ++i)
    if (backslashed[i] == '/') backslashed[i] = '\\';
  PipeServer server(name, [&](const std::string&) { return Reply(200, "{}"); });
  ASSERT_TRUE(server.IsListening());
  AgentRequest request = Request("GET", "/game", 1);
  request.pipeName = request.pipeNamePortless = backslashed;
  AgentResponse response;
  const bool reached = SendPipe(request, response, PipeSettings());
  // Either outcome is acceptable, so the answer is recorded and a system that tells the names
  // apart skips the test instead of failing it.
  RecordProperty("backslash_name_reaches_slash_server", reached ? "yes" : "no");
  if (!reached) GTEST_SKIP() << "this system keeps '/' in pipe names";
  EXPECT_EQ(200u, response.status);
}

// The real identity calls, on this process's own listener.
TEST(AgentIdentityPlatform, TheSystemNamesThisProcessAsItsOwnListener) {
  LoopbackServer server([](const RawRequest&) { return LoopbackServer::Reply(200, "{}"); });
  const IdentityPlatform platform = DefaultIdentityPlatform();
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::string self;
  ASSERT_TRUE(platform.processImage(GetCurrentProcessId(), &self));
  std::string modulePath;
  for (const wchar_t* c = module; *c; ++c) modulePath += static_cast<char>(*c);  // ASCII test path
  // Compared as file paths, since two sources may spell the same file differently.
  EXPECT_TRUE(SameFilePath(modulePath, self)) << modulePath << " / " << self;
  std::string sid;
  ASSERT_TRUE(platform.processUserSid(GetCurrentProcessId(), &sid));
  EXPECT_EQ(platform.currentUserSid(), sid);
  EXPECT_FALSE(sid.empty());
  std::string reason;
  EXPECT_TRUE(IsAgentProcess(platform, GetCurrentProcessId(), self, nullptr, &reason)) << reason;
  // Starts at 1 so that a 0 further down has to come from a lookup, where it stands for an unknown
  // owner.
  uint32_t owner = 1;
  ASSERT_TRUE(platform.listenerOwner(static_cast<uint16_t>(server.Port()), &owner));
  EXPECT_TRUE(IsAgentListener(platform, static_cast<uint16_t>(server.Port()), GetCurrentProcessId(),
                              self, nullptr, &reason))
      << reason;
  EXPECT_FALSE(platform.listenerOwner(static_cast<uint16_t>(AgentTest::RefusedPort()), &owner));
  if (owner == 0) GTEST_SKIP() << "the system does not name the owners of listening sockets";
  EXPECT_EQ(GetCurrentProcessId(), owner);
}

}  // namespace
}  // namespace Agent
