/*
 * Exercises the agent connection from name building through handshake, dispatch and shutdown, and
 * then the status request on its own. The AgentServerTest cases run against a fake launcher world:
 * queued replies answer handshakes, while the world records URLs and launches and lambdas record
 * what would be sent. With no reply queued the handshake fails, so a test that needs a connection
 * queues one before PrepareRequest or Connect. The loopback cases keep the fake files but put real
 * sockets and a real pipe behind them, with this process playing the agent.
 */
#include "agent/connection/agent_server.h"

#include <stdlib.h>

#include <atomic>

#include <gtest/gtest.h>

#include "agent/tests/fake_launcher.h"
#include "agent/tests/loopback_server.h"
#include "agent/tests/pipe_server.h"
#include "core/util/scoped_ref.h"
#include "tests/support/log_capture.h"

namespace Agent {
namespace {

using AgentTest::FakeLauncherWorld;
using AgentTest::LoopbackServer;
using AgentTest::RawRequest;

constexpr char kAgentExe[] = "C:/ProgramData/Gamvora/Agent/Agent.exe";

// The cast to int matches how the status request formats its PID header, so the two texts compare
// equal for any process id.
std::string OwnPid() { return std::to_string(static_cast<int>(GetCurrentProcessId())); }

// Matching ignores case, and an empty text falls back to retail rather than to the default mode.
TEST(AgentServerNames, ServerModeText) {
  EXPECT_EQ(kServerModeBeta, ServerModeFromText("BeTa"));
  EXPECT_EQ(kServerModePtr, ServerModeFromText("ptr"));
  EXPECT_EQ(kServerModeDefault, ServerModeFromText("Default"));
  EXPECT_EQ(kServerModeRetail, ServerModeFromText("retail"));
  EXPECT_EQ(kServerModeRetail, ServerModeFromText(""));
}

// The name is the pipe prefix plus the path without its drive, so "C:/P/..." becomes
// "\\.\pipe/P/...". The separator after the drive is kept as given, which is why the last case has
// a backslash there. The port is inserted before ".pipe" only when the flag is true.
TEST(AgentServerNames, PipeNames) {
  std::string name;
  BuildPipeName(name, "C:/P/Gamvora/Agent/Agent.exe", 1120, true);
  EXPECT_EQ("\\\\.\\pipe/P/Gamvora/Agent/Agent.exe.1120.pipe", name);
  BuildPipeName(name, "C:/P/Gamvora/Agent/Agent.exe", 1120, false);
  EXPECT_EQ("\\\\.\\pipe/P/Gamvora/Agent/Agent.exe.pipe", name);
  BuildPipeName(name, "C:\\ProgramData/Gamvora/Agent/Agent.exe", 4321, true);
  EXPECT_EQ("\\\\.\\pipe\\ProgramData/Gamvora/Agent/Agent.exe.4321.pipe", name);
}

// A connection over the fake launcher world, with senders that record.
class AgentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.InstallAgent();
    Make(TRANSPORT_HTTP);
  }
  // Replaces the server with a fresh, unconnected one. The senders capture the fixture and read
  // httpUp_ and pipeUp_ when called, so a test may change those flags after Make.
  void Make(int mode) {
    server_ = new AgentServer("C:/Setup/Setup.exe", "enUS", "default", mode, "sess");
    server_->launcher().platform = world_.Platform();
    server_->transports.sendHttp = [this](AgentRequest& request, AgentResponse& response) {
      // Recorded before the up check, so a failed attempt is still listed. The fallback cases
      // depend on that to see both attempts in order.
      sent_.push_back(std::string("http ") + request.method + " " + request.path);
      if (!httpUp_) return false;
      response.status = 200;
      return true;
    };
    server_->transports.sendPipe = [this](AgentRequest& request, AgentResponse& response) {
      sent_.push_back(std::string("pipe ") + request.method + " " + request.path);
      if (!pipeUp_) return false;
      response.status = 200;
      return true;
    };
  }
  AgentRequest Get(const char* path = "/game") {
    AgentRequest request;
    request.method = "GET";
    request.path = path;
    return request;
  }

  FakeLauncherWorld world_;
  Korvath::Lock::Scoped<AgentServer> server_;
  std::vector<std::string> sent_;
  bool httpUp_ = true;
  bool pipeUp_ = true;
};

TEST_F(AgentServerTest, PrepareConnectsAndFillsTheTransportFields) {
  world_.replies.push_back(FakeLauncherWorld::Handshake(
      ", \"authorization\": \"0123456789abcdef0123456789abcdef\", \"session\": \"s2\""));
  AgentRequest request = Get();
  // SendHttp builds a URL only when this field is empty, so a leftover value would send the
  // request to the old address. PrepareRequest therefore has to clear it.
  request.url = "http://stale/";
  server_->PrepareRequest(request);
  EXPECT_STREQ("127.0.0.1", request.host);
  EXPECT_EQ(4321, request.port);
  EXPECT_EQ("", request.url);
  EXPECT_EQ((std::map<std::string, std::string>{
                {"Authorization", "0123456789abcdef0123456789abcdef"}, {"pid", OwnPid()}}),
            request.headers);
  // Both names are filled in because SendPipe switches from one to the other when its first
  // attempt fails.
  EXPECT_EQ("\\\\.\\pipe/ProgramData/Gamvora/Agent/Agent.exe.4321.pipe", request.pipeName);
  EXPECT_EQ("\\\\.\\pipe/ProgramData/Gamvora/Agent/Agent.exe.pipe", request.pipeNamePortless);
  EXPECT_EQ(TRANSPORT_HTTP, request.transportMode);
  EXPECT_TRUE(server_->IsConnected());
  EXPECT_EQ("1.0.0.42", server_->GetVersion());
  // The session in the handshake reply replaces the "sess" given to the constructor.
  EXPECT_EQ("s2", server_->GetSession());
  EXPECT_EQ(AgentTest::kUserSid, server_->GetUserId());
  EXPECT_EQ(static_cast<int>(AgentTest::kAgentPid), server_->GetAgentPid());
  EXPECT_EQ(kAgentExe, server_->GetAgentExePath());
  // Connected: no second handshake.
  server_->PrepareRequest(request);
  EXPECT_EQ(1u, world_.urls.size());
  // Dropping the connected state makes the next PrepareRequest shake hands again, so a second
  // reply must be queued first.
  server_->MarkDisconnected();
  world_.replies.push_back(FakeLauncherWorld::Handshake());
  server_->PrepareRequest(request);
  EXPECT_EQ(2u, world_.urls.size());
}

// An empty authorization in the reply does not remove the header; a fixed 32-character text goes
// out in its place.
TEST_F(AgentServerTest, WithoutATokenThePlaceholderIsSent) {
  world_.replies.push_back(FakeLauncherWorld::Handshake(", \"authorization\": \"\""));
  AgentRequest request = Get();
  server_->PrepareRequest(request);
  EXPECT_EQ(std::string(32, '0'), request.headers["Authorization"]);
}

// No reply is queued, so the agent is launched once and still does not answer. The exception
// carries the path of the executable that was tried.
TEST_F(AgentServerTest, AnUnreachableAgentThrowsWithItsPath) {
  AgentRequest request = Get();
  try {
    server_->PrepareRequest(request);
    FAIL() << "no exception";
  } catch (const AgentLaunchException& e) {
    EXPECT_STREQ(kAgentExe, e.what());
  }
  EXPECT_EQ(1u, world_.launches.size());
  EXPECT_FALSE(server_->IsConnected());
  EXPECT_EQ(0, server_->GetPort());
  // The exception leaves before the transport fields are filled in, so the host keeps its null
  // default.
  EXPECT_EQ(nullptr, request.host);
}

// With no files there is no executable to find, and the connection fails before any launch. The
// empty text tells this case apart from an agent that was found but did not answer.
TEST_F(AgentServerTest, AnAgentThatCannotBeLocatedThrowsAnEmptyPath) {
  world_.files.clear();
  try {
    server_->Connect();
    FAIL() << "no exception";
  } catch (const AgentLaunchException& e) {
    EXPECT_STREQ("", e.what());
  }
  EXPECT_TRUE(world_.launches.empty());
}

// Single modes try one sender. Combined modes try the second only after the first fails, and
// report failure when both do. A mode outside the known set is reported as such and reaches no
// sender.
TEST_F(AgentServerTest, DispatchByTransportMode) {
  struct Case {
    int mode;
    bool httpUp, pipeUp;
    int result;
    std::vector<std::string> sent;
  } cases[] = {
      {TRANSPORT_HTTP, true, true, DISPATCH_SENT, {"http GET /game"}},
      {TRANSPORT_HTTP, false, true, DISPATCH_FAILED, {"http GET /game"}},
      {TRANSPORT_PIPE, true, true, DISPATCH_SENT, {"pipe GET /game"}},
      {TRANSPORT_PIPE, true, false, DISPATCH_FAILED, {"pipe GET /game"}},
      {TRANSPORT_HTTP_THEN_PIPE, true, true, DISPATCH_SENT, {"http GET /game"}},
      {TRANSPORT_HTTP_THEN_PIPE, false, true, DISPATCH_SENT, {"http GET /game", "pipe GET /game"}},
      {TRANSPORT_HTTP_THEN_PIPE,
       false,
       false,
       DISPATCH_FAILED,
       {"http GET /game", "pipe GET /game"}},
      {TRANSPORT_PIPE_THEN_HTTP, true, true, DISPATCH_SENT, {"pipe GET /game"}},
      {TRANSPORT_PIPE_THEN_HTTP, true, false, DISPATCH_SENT, {"pipe GET /game", "http GET /game"}},
      {TRANSPORT_PIPE_THEN_HTTP,
       false,
       false,
       DISPATCH_FAILED,
       {"pipe GET /game", "http GET /game"}},
      {7, true, true, DISPATCH_UNKNOWN_MODE, {}},
      {-1, true, true, DISPATCH_UNKNOWN_MODE, {}},
  };
  for (const Case& c : cases) {
    // Each row builds a new server that has to connect, even for an unknown mode, so each needs
    // its own reply.
    world_.replies.push_back(FakeLauncherWorld::Handshake());
    Make(c.mode);
    // The list belongs to the fixture and would otherwise still hold the previous row's attempts.
    sent_.clear();
    httpUp_ = c.httpUp;
    pipeUp_ = c.pipeUp;
    AgentRequest request = Get();
    server_->PrepareRequest(request);
    AgentResponse response;
    EXPECT_EQ(c.result, server_->Dispatch(request, response)) << c.mode << c.httpUp << c.pipeUp;
    EXPECT_EQ(c.sent, sent_) << c.mode << c.httpUp << c.pipeUp;
    // A fallback does not change the mode: HTTP-then-pipe that succeeded over the pipe will start
    // with HTTP again next time.
    EXPECT_EQ(c.mode, server_->GetTransportMode());
  }
}

// From pipe the toggle goes to HTTP; from the other modes tried here, the unknown 7 included, it
// goes to pipe. Four toggles give four warnings, and the capture has to exist before the first of
// them.
TEST_F(AgentServerTest, ToggleAlternatesBetweenPipeAndHttpAndSaysSo) {
  TestSupport::LogCapture log;
  Make(TRANSPORT_HTTP_THEN_PIPE);
  server_->ToggleTransport();
  EXPECT_EQ(TRANSPORT_PIPE, server_->GetTransportMode());
  server_->ToggleTransport();
  EXPECT_EQ(TRANSPORT_HTTP, server_->GetTransportMode());
  server_->ToggleTransport();
  EXPECT_EQ(TRANSPORT_PIPE, server_->GetTransportMode());
  Make(7);
  server_->ToggleTransport();
  EXPECT_EQ(TRANSPORT_PIPE, server_->GetTransportMode());
  EXPECT_EQ(
      (std::vector<std::string>{
          "W [Main] Transport changed to NAMEDPIPE", "W [Main] Transport changed to CURL",
          "W [Main] Transport changed to NAMEDPIPE", "W [Main] Transport changed to NAMEDPIPE"}),
      log.Lines());
}

TEST_F(AgentServerTest, APathFromTheAgentThatWouldLeaveTheHostIsNotSent) {
  world_.replies.push_back(FakeLauncherWorld::Handshake());
  AgentRequest request = Get("@evil.example/x");
  server_->PrepareRequest(request);
  AgentResponse response;
  // The refusal counts as an answered request with status 400, not as a failed dispatch, and
  // neither sender is called.
  EXPECT_EQ(DISPATCH_SENT, server_->Dispatch(request, response));
  EXPECT_EQ(400u, response.status);
  EXPECT_TRUE(sent_.empty());
}

// Shutdown on a server that never connected must not start a handshake just to say goodbye.
TEST_F(AgentServerTest, ShutdownSaysGoodbyeOnlyToAConnectedAgent) {
  server_->Shutdown();
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(world_.urls.empty());

  Make(TRANSPORT_HTTP);
  world_.replies.push_back(FakeLauncherWorld::Handshake());
  server_->Connect();
  // Stays null unless the sender ran. It points at a copy because the request passed to the sender
  // need not outlive Shutdown.
  AgentRequest* seen = nullptr;
  AgentRequest copy;
  server_->transports.sendHttp = [&](AgentRequest& request, AgentResponse& response) {
    sent_.push_back(std::string(request.method) + " " + request.path);
    copy = request;
    seen = &copy;
    return true;
  };
  server_->Shutdown();
  EXPECT_EQ(std::vector<std::string>{"DELETE /agent"}, sent_);
  ASSERT_NE(nullptr, seen);
  EXPECT_EQ(0u, seen->bodyLength);
  EXPECT_EQ(OwnPid(), seen->headers["pid"]);
  // A stopped connection does not launch the agent again.
  server_->MarkDisconnected();
  EXPECT_THROW(server_->Connect(), AgentLaunchException);
  EXPECT_TRUE(world_.launches.empty());
}

// Time is simulated. The stop is requested at the first sleep that ends more than 500 ms after the
// start value 1000000, and Connect has to give up before 1000 ms have passed.
TEST_F(AgentServerTest, ARequestedStopEndsAWaitingHandshake) {
  world_.agentRunning = false;  // launched, but never answers
  server_->launcher().platform.sleepMs = [&](uint32_t ms) {
    // This lambda replaces the world's own sleep, so it must advance the clock itself; the
    // condition below depends on it.
    world_.nowMs += ms;
    if (world_.nowMs > 1000000 + 500) server_->RequestStop();
  };
  EXPECT_THROW(server_->Connect(), AgentLaunchException);
  EXPECT_LT(world_.nowMs, 1000000u + 1000u);
}

// The handshake and requests against an agent played by this process.
class AgentServerLoopbackTest : public ::testing::Test {
 protected:
  // Makes this process pass for the agent: it is named as the owner of the listening port. The
  // process id in the path also goes into the pipe name built from it, which keeps test processes
  // running side by side apart.
  void SetUp() override {
    exe_ = "C:/vm-agent-" + OwnPid() + "/Agent.exe";
    world_.files[exe_] = "";
    world_.commonAppData = "C:/nowhere";
    world_.listenerOwner = GetCurrentProcessId();
  }
  // Agent.dat carries the port as text, so the loopback server must be listening before this is
  // called. The returned pointer is borrowed from server_ and ends with the next Make.
  AgentServer* Make(int port, int mode) {
    world_.files["C:/vm-agent-" + OwnPid() + "/Agent.dat"] = std::to_string(port);
    server_ = new AgentServer("C:/x/Setup.exe", "enUS", "default", mode, "");
    LauncherPlatform platform = world_.Platform();
    // The real status request replaces the fake one, so the handshake travels over a socket while
    // files and process data stay simulated.
    platform.statusRequest = DefaultLauncherPlatform().statusRequest;
    platform.identity.processImage = [this](uint32_t pid, std::string* path) {
      *path = exe_;
      // Other process ids are reported as failed lookups, so only this process can match the
      // agent's path.
      return pid == GetCurrentProcessId();
    };
    // The agent debug file points at our Agent.exe.
    world_.files["C:/x/Setup.DEBUG"] = "agentdir=C:/vm-agent-" + OwnPid();
    server_->launcher().platform = platform;
    return server_.Get();
  }

  static std::string Handshake(const std::string& authorization) {
    return LoopbackServer::Reply(200, "{\"version\": \"1.0.0.42\", \"pid\": " + OwnPid() +
                                          ", \"authorization\": \"" + authorization + "\"}");
  }

  FakeLauncherWorld world_;
  std::string exe_;
  Korvath::Lock::Scoped<AgentServer> server_;
};

TEST_F(AgentServerLoopbackTest, TheHandshakeAndARequestOverHttp) {
  LoopbackServer agent([](const RawRequest& request) {
    if (request.RequestLine() == "GET /agent HTTP/1.1") return Handshake("");
    return LoopbackServer::Reply(200, "{\"u4\": {}}");
  });
  // Nothing listens on this port. If the handshake or the request honoured http_proxy, it would be
  // refused there instead of reaching the loopback server. Clearing no_proxy keeps an inherited
  // exemption for local addresses from hiding that.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(AgentTest::RefusedPort());
  _putenv_s("http_proxy", proxy.c_str());
  _putenv_s("no_proxy", "");
  AgentServer* server = Make(agent.Port(), TRANSPORT_HTTP);
  AgentRequest request;
  request.method = "GET";
  request.path = "/game";
  server->PrepareRequest(request);
  AgentResponse response;
  const int result = server->Dispatch(request, response);
  // The variable is process-wide, so it is removed before the assertions, one of which can leave
  // the test early.
  _putenv_s("http_proxy", "");
  EXPECT_EQ(DISPATCH_SENT, result);
  EXPECT_EQ(200u, response.status);
  EXPECT_EQ("{\"u4\": {}}", response.body);

  const std::vector<RawRequest> seen = agent.Requests();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("GET /agent HTTP/1.1", seen[0].RequestLine());
  EXPECT_EQ(OwnPid(), seen[0].Header("PID"));
  // The two user agents show which client sent what: the URL downloader makes the handshake,
  // libcurl the request that follows.
  EXPECT_EQ("Korvath Web Client", seen[0].Header("User-Agent"));
  EXPECT_EQ("", seen[0].Header("Authorization"));
  EXPECT_EQ("GET /game HTTP/1.1", seen[1].RequestLine());
  EXPECT_EQ(std::string(32, '0'), seen[1].Header("Authorization"));
  EXPECT_EQ(OwnPid(), seen[1].Header("pid"));
  EXPECT_EQ("halvane-agent/1.0", seen[1].Header("User-Agent"));
}

TEST_F(AgentServerLoopbackTest, WithTheHttpPortRefusedTheRequestGoesOverThePipe) {
  LoopbackServer handshakeOnly([](const RawRequest&) { return Handshake("tok"); });
  AgentServer* server = Make(handshakeOnly.Port(), TRANSPORT_HTTP_THEN_PIPE);
  server->Connect();
  // The HTTP side goes away; the pipe of the same agent stays.
  std::string pipeName;
  BuildPipeName(pipeName, exe_, server->GetPort(), true);
  // The reply is a four-byte little-endian status, 0xc8 or 200, followed by the body "{}". The
  // explicit length 6 is needed because the text contains NUL bytes.
  AgentTest::PipeServer pipe(
      pipeName, [](const std::string&) { return std::string("\xc8\x00\x00\x00{}", 6); });
  ASSERT_TRUE(pipe.IsListening());
  AgentRequest request;
  request.method = "GET";
  request.path = "/game";
  server->PrepareRequest(request);
  // Has to follow PrepareRequest, which fills in the port. With the URL empty, SendHttp builds it
  // from this refused port, fails to connect and leaves the request to the pipe.
  request.port = static_cast<uint16_t>(AgentTest::RefusedPort());
  AgentResponse response;
  EXPECT_EQ(DISPATCH_SENT, server->Dispatch(request, response));
  EXPECT_EQ(200u, response.status);
  EXPECT_EQ("{}", response.body);
  ASSERT_EQ(1u, pipe.Requests().size());
  // The 32 bytes are "GET" and "/game" with a NUL each (10), "Authorization:tok" with its line
  // feed (18) and "pid:" (4). The map puts "Authorization" first because capitals sort before
  // small letters. The last two NULs end the headers and the empty body.
  EXPECT_EQ(std::string("GET\0/game\0Authorization:tok\npid:", 32) + OwnPid() + "\n" +
                std::string("\0\0", 2),
            pipe.Requests()[0]);
  EXPECT_EQ(TRANSPORT_HTTP_THEN_PIPE, server->GetTransportMode());
}

// The wait is bounded by 200 + 200 ms. Either the downloader's own time-out or the caller's bound
// may come first, so the test only requires that no success is reported.
TEST(AgentStatusCheck, AnAgentThatNeverAnswersIsGivenUpOnAfterTheBound) {
  LoopbackServer agent([](const RawRequest&) { return std::string(LoopbackServer::kStall); });
  const std::string url = "http://127.0.0.1:" + std::to_string(agent.Port()) + "/agent";
  StatusReply reply;
  ASSERT_TRUE(AsyncStatusCheck::Perform(url, 200, &reply, nullptr, 200));
  EXPECT_NE(200, reply.status);
  EXPECT_NE(0, reply.result);
}

// The flag is already set, but it is read after the first wait slice, so the call takes about 100
// ms instead of 30 seconds. The result keeps its initial -1.
TEST(AgentStatusCheck, AStopEndsTheWait) {
  LoopbackServer agent([](const RawRequest&) { return std::string(LoopbackServer::kStall); });
  const std::string url = "http://127.0.0.1:" + std::to_string(agent.Port()) + "/agent";
  std::atomic<bool> stop{true};
  StatusReply reply;
  ASSERT_TRUE(AsyncStatusCheck::Perform(url, 30000, &reply, &stop));
  EXPECT_EQ(-1, reply.result);
}

TEST(AgentStatusCheck, ARefusedPortCompletesWithoutAStatus) {
  const std::string url = "http://127.0.0.1:" + std::to_string(AgentTest::RefusedPort()) + "/agent";
  StatusReply reply;
  // A refusal may show up as a request that does not start or as one that completes with an error.
  // Both are accepted, and only the second has a result to check.
  if (AsyncStatusCheck::Perform(url, 5000, &reply)) {
    EXPECT_NE(0, reply.result);
    EXPECT_EQ(0, reply.status);
  }
}

}  // namespace
}  // namespace Agent
