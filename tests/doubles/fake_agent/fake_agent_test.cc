// Agent.exe as a process: started from a folder of its own, spoken to with
// raw sockets and a raw pipe client.
#include <gtest/gtest.h>

#include "contrib/cajun/json/getters.h"
#include "core/system/text.h"
#include "fake_agent_version.h"
#include "tests/doubles/fake_agent/record_log.h"
#include "tests/doubles/fake_agent/tests/agent_harness.h"

#include <winsock2.h>

namespace FakeAgentTest {
namespace {

using namespace std::string_literals;

// Sent without an Authorization header, so it is answered even when the scenario checks tokens.
// The raw body is returned because some tests look at its exact text. A bad status is only an
// EXPECT, so the caller goes on; a test that depends on the token must check it itself.
std::string Handshake(int port, std::string* token = nullptr) {
  HttpReply reply = RawHttpGet(port, "/agent", {"Host: 127.0.0.1", "PID: 77"});
  EXPECT_EQ(200, reply.status);
  if (token) *token = StringMember(ParseJson(reply.body), "authorization");
  return reply.body;
}

// The record lines of one event kind.
std::vector<json::Object> Events(const RunningAgent& agent, const char* event) {
  // The record is read afresh on each call, so call again after a step that adds lines; an earlier
  // result does not grow.
  std::vector<json::Object> out;
  for (auto& line : agent.Record())
    if (StringMember(line, "event") == event) out.push_back(line);
  return out;
}

// The agent path with every separator after the drive turned into '/', as a
// client that locates the agent with '/' separators builds it.
std::wstring WithForwardSlashes(std::wstring path) {
  for (auto& c : path)
    if (c == L'\\') c = L'/';
  return path;
}

// Dropping the first two characters removes the drive, because a pipe name has no room for the
// colon: C:\T\Agent.exe with the suffix .5000.pipe becomes \\.\pipe\T\Agent.exe.5000.pipe. The
// path must therefore begin with a drive letter.
std::wstring PipeOf(const std::wstring& agentPath, const std::wstring& suffix) {
  return L"\\\\.\\pipe" + agentPath.substr(2) + suffix;
}

// Four fields, each closed by a NUL, the last one too. The NUL is added as a char, since the
// string literal "\0" would append nothing. An empty field still leaves its NUL: GET, /game and
// two empty fields end in three NULs.
std::string PipeMessage(const std::string& method, const std::string& path,
                        const std::string& headers, const std::string& body) {
  return method + '\0' + path + '\0' + headers + '\0' + body + '\0';
}

// A pipe reply begins with its status as four bytes, lowest first: 91 01 00 00 is 0x191, or 401. A
// reply too short to hold them gives 0, which no test takes for a status. The top byte is widened
// to unsigned before the shift so that it cannot run into a sign bit.
uint32_t PipeStatus(const std::string& reply) {
  if (reply.size() < 4) return 0;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(reply.data());
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

TEST(FakeAgent, HandshakeReportsItsOwnProcessUserAndPort) {
  RunningAgent agent;
  ASSERT_TRUE(agent.Start());
  const int port = agent.WaitForPort();
  ASSERT_GT(port, 0);
  // The port file holds the decimal port and one line feed, nothing else.
  EXPECT_EQ(std::to_string(port) + "\n", ReadFileText(agent.FileBeside(L"Agent.dat")));
  EXPECT_TRUE(ProcessListed(L"Agent.exe", agent.Pid()));
  // The system lists the listener; Wine 8 leaves its owner 0, Windows names the fake.
  DWORD owner = 1;
  EXPECT_TRUE(FindListener(port, &owner));
  // The owner was preset to 1, so a lookup that finds the port but leaves the owner unset fails
  // here and does not pass as the tolerated 0.
  EXPECT_TRUE(owner == agent.Pid() || owner == 0) << owner;

  const std::string body = Handshake(port);
  json::Object handshake = ParseJson(body);
  int32_t pid = 0, state = 0;
  EXPECT_TRUE(json::TryGetInt(handshake, "pid", pid));
  EXPECT_EQ(static_cast<int32_t>(agent.Pid()), pid);
  EXPECT_EQ(OwnUserSid(), StringMember(handshake, "user_id"));
  // Without this, two empty strings would satisfy the comparison above.
  EXPECT_FALSE(OwnUserSid().empty());
  EXPECT_EQ(FAKE_AGENT_VERSION, StringMember(handshake, "version"));
  const std::string token = StringMember(handshake, "authorization");
  EXPECT_EQ(32u, token.size());
  // Finding no character outside the set means that the token is made of lower-case hex digits
  // only.
  EXPECT_EQ(std::string::npos, token.find_first_not_of("0123456789abcdef"));
  EXPECT_TRUE(json::TryGetInt(handshake, "state", state));
  EXPECT_EQ(1004, state);
  // A client that scans the text needs a blank after each colon.
  EXPECT_NE(std::string::npos, body.find("\"version\": \""));
  EXPECT_NE(std::string::npos, body.find("\"pid\": " + std::to_string(pid)));

  // Each run issues its own token.
  RunningAgent second;
  // The first agent is still running, so the second must find another port as well as another
  // token.
  ASSERT_TRUE(second.Start());
  const int secondPort = second.WaitForPort();
  ASSERT_GT(secondPort, 0);
  EXPECT_NE(port, secondPort);
  std::string secondToken;
  Handshake(secondPort, &secondToken);
  EXPECT_NE(token, secondToken);
}

TEST(FakeAgent, DefaultScenarioAnswersTheInstalledGameRoad) {
  RunningAgent agent;
  ASSERT_TRUE(agent.Start());
  const int port = agent.WaitForPort();
  ASSERT_GT(port, 0);
  std::string token;
  Handshake(port, &token);
  const std::vector<std::string> headers = {"Authorization: " + token, "pid: 77",
                                            "Content-Type: text/plain"};
  // One row for each request, sent in this order to the same agent. A null member means that only
  // the status, the framing headers and the JSON parse are exercised.
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* member;  // a member the answer must hold
  } cases[] = {
      {"POST", "/agent", "{\"opt_in_feedback\": true}", 200, nullptr},
      {"GET", "/game", "", 200, "u4"},
      {"GET", "/game/u4", "", 200, "update_method"},
      {"GET", "/game/other", "", 404, nullptr},
      {"POST", "/version", "{\"uid\":\"u4\"}", 200, "response_uri"},
      {"GET", "/version/u4/1", "", 200, "local_version"},
      {"POST", "/gamesession", "{\"uid\":\"u4\",\"launch_arguments\":[\"-x\"]}", 200,
       "response_uri"},
      {"POST", "/install", "{\"uid\":\"u4\"}", 201, "form"},
      {"POST", "/repair", "{\"uid\":\"u4\"}", 200, "response_uri"},
      {"DELETE", "/install/u4/1", "", 200, nullptr},
      {"POST", "/not/an/endpoint", "{}", 200, nullptr},
  };
  // An unknown game is a 404, while a POST to an unknown endpoint is still a 200. The
  // Content-Length is compared with the bytes that arrived, so a miscounted body shows up here.
  // The leading line break in the searched text ties the match to the start of a header line.
  for (const auto& c : cases) {
    HttpReply reply = RawHttp(port, HttpRequestText(c.method, c.path, headers, c.body));
    EXPECT_EQ(c.status, reply.status) << c.method << " " << c.path;
    EXPECT_NE(std::string::npos, reply.head.find("\r\nConnection: close"));
    EXPECT_NE(std::string::npos,
              reply.head.find("\r\nContent-Length: " + std::to_string(reply.body.size())));
    json::Object answer = ParseJson(reply.body);
    if (c.member) {
      EXPECT_NE(answer.End(), answer.Find(c.member)) << c.path << ": " << reply.body;
    }
  }
  // The game is installed and current: the record's last number is the current version.
  json::Object game = ParseJson(RawHttpGet(port, "/game/u4", {"Authorization: " + token}).body);
  int32_t current = 0;
  ASSERT_TRUE(json::TryGetInt(game, "current_version", current));
  EXPECT_GT(current, 0);
  const std::string local = StringMember(game, "local_version");
  EXPECT_EQ(std::to_string(current), local.substr(local.rfind('.') + 1));
}

TEST(FakeAgent, InstallRoadAsksThenEchoesThenAcceptsFinalAnswers) {
  RunningAgent agent;
  // The single rule makes the game look not installed. Every other path still falls through to the
  // default replies, which the rest of this test relies on.
  ASSERT_TRUE(agent.Start(R"({"rules": [{"method": "GET", "path": "/game/u4",
      "reply": {"status": 404}}]})"));
  const int port = agent.WaitForPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(404, RawHttpGet(port, "/game/u4").status);
  HttpReply asked = RawHttp(port, HttpRequestText("POST", "/install", {}, "{\"uid\":\"u4\"}"));
  EXPECT_EQ(201, asked.status);
  const std::string answerPath = StringMember(ParseJson(asked.body), "response_uri");
  EXPECT_EQ("/install/u4/1", answerPath);
  // The answer goes to the address that the first reply named. Without "finalized" the agent keeps
  // asking: the status stays 201 and the values sent come back in the body.
  HttpReply echoed = RawHttp(
      port, HttpRequestText("POST", answerPath, {}, "{\"game_dir\" : \"C:/G\", \"eula\" : true}"));
  EXPECT_EQ(201, echoed.status);
  EXPECT_NE(std::string::npos, echoed.body.find("\"C:/G\""));
  // The same path and folder with "finalized" set to true turn the 201 into a 200.
  HttpReply accepted = RawHttp(
      port,
      HttpRequestText("POST", answerPath, {}, "{\"game_dir\" : \"C:/G\", \"finalized\" : true}"));
  EXPECT_EQ(200, accepted.status);
  int32_t state = 0;
  // A GET on the address that took the answers reports the progress, and it is already finished at
  // the first poll.
  EXPECT_TRUE(json::TryGetInt(ParseJson(RawHttpGet(port, answerPath).body), "state", state));
  EXPECT_EQ(1004, state);
}

TEST(FakeAgent, ScenarioComesFromTheOptionThenTheEnvironmentThenBesideIt) {
  const char* kEnvironment = "VOIDMARCH_FAKE_AGENT_SCENARIO";
  // Each source gets its own version number, so the version in the handshake tells which scenario
  // was loaded.
  auto scenarioWith = [](const char* version) {
    return std::string(R"({"version": ")") + version + "\"}";
  };
  auto versionOf = [](RunningAgent& agent) {
    const int port = agent.WaitForPort();
    EXPECT_GT(port, 0);
    return StringMember(ParseJson(RawHttpGet(port, "/agent").body), "version");
  };
  TestSupport::TempFolder scenarios;
  const std::wstring fromOption = scenarios.Wide() + L"\\option.json";
  const std::wstring fromEnvironment = scenarios.Wide() + L"\\environment.json";
  ASSERT_TRUE(WriteFileText(fromOption, scenarioWith("3.0.0.1")));
  ASSERT_TRUE(WriteFileText(fromEnvironment, scenarioWith("3.0.0.2")));

  // A child process takes a copy of the environment when it is created. The variable must
  // therefore be set before the first two starts and removed before the third, or that one would
  // read the environment's file as well.
  SetEnvironmentVariableA(kEnvironment, Korvath::System::ToUtf8(fromEnvironment).c_str());
  RunningAgent byOption, byEnvironment;
  ASSERT_TRUE(byOption.Start(scenarioWith("3.0.0.3"), {L"--scenario=" + fromOption}));
  ASSERT_TRUE(byEnvironment.Start(scenarioWith("3.0.0.3")));
  SetEnvironmentVariableA(kEnvironment, nullptr);
  RunningAgent beside;
  ASSERT_TRUE(beside.Start(scenarioWith("3.0.0.3")));

  EXPECT_EQ("3.0.0.1", versionOf(byOption));
  EXPECT_EQ("3.0.0.2", versionOf(byEnvironment));
  EXPECT_EQ("3.0.0.3", versionOf(beside));
}

TEST(FakeAgent, ScenarioSequenceUsesOnceRepliesInOrderAndDelays) {
  RunningAgent agent;
  // The first two replies are used up after one request each; the last has no "once" and serves
  // every later request. Its body is written as a string because a bare ${pid} is not valid JSON
  // until it has been replaced.
  ASSERT_TRUE(agent.Start(R"({"rules": [{"method": "GET", "path": "/game/${uid}", "replies": [
      {"status": 503, "body": "busy", "once": true},
      {"status": 200, "body": {"n": 1}, "delay_ms": 40, "once": true},
      {"status": 200, "body": "{\"n\": 2, \"pid\": ${pid}, \"port\": ${port}}"}]}]})"));
  const int port = agent.WaitForPort();
  ASSERT_GT(port, 0);
  HttpReply first = RawHttpGet(port, "/game/u4");
  EXPECT_EQ(503, first.status);
  EXPECT_EQ("busy", first.body);
  // The tick count moves in steps of roughly 10 to 16 ms, so a delay of 40 ms can measure somewhat
  // less. The bound of 30 below leaves room for that.
  const ULONGLONG before = GetTickCount64();
  HttpReply second = RawHttpGet(port, "/game/u4");
  const ULONGLONG elapsed = GetTickCount64() - before;
  EXPECT_EQ(200, second.status);
  int32_t n = 0;
  EXPECT_TRUE(json::TryGetInt(ParseJson(second.body), "n", n));
  EXPECT_EQ(1, n);
  EXPECT_GE(elapsed, 30u);  // a lower bound only: the delay was served
  for (int i = 0; i < 2; ++i) {
    // Two rounds show that the last reply repeats and that its placeholders are filled in each
    // time.
    json::Object third = ParseJson(RawHttpGet(port, "/game/u4").body);
    int32_t pid = 0, p = 0;
    EXPECT_TRUE(json::TryGetInt(third, "n", n));
    EXPECT_EQ(2, n);
    EXPECT_TRUE(json::TryGetInt(third, "pid", pid));
    EXPECT_EQ(static_cast<int32_t>(agent.Pid()), pid);
    EXPECT_TRUE(json::TryGetInt(third, "port", p));
    EXPECT_EQ(port, p);
  }
  // Other paths still get the defaults.
  EXPECT_EQ(200, RawHttpGet(port, "/game").status);
  // The record must show the same order as the replies: 503, then 200 for the delayed one, then
  // 200 twice from the loop. The request for /game is skipped by its path. A line without a status
  // would count as 0 and fail the comparison.
  std::vector<int32_t> statuses;
  for (const auto& line : Events(agent, "request")) {
    if (StringMember(line, "path") != "/game/u4") continue;
    int32_t s = 0;
    json::TryGetInt(line, "status", s);
    statuses.push_back(s);
  }
  EXPECT_EQ((std::vector<int32_t>{503, 200, 200, 200}), statuses);
}

TEST(FakeAgent, WrongOrMissingTokenIsAnswered401WhenTheScenarioChecksIt) {
  RunningAgent agent;
  ASSERT_TRUE(agent.Start(R"({"check_token": true})"));
  const int port = agent.WaitForPort();
  ASSERT_GT(port, 0);
  std::string token;
  Handshake(port, &token);  // no token needed for the handshake
  ASSERT_EQ(32u, token.size());
  EXPECT_EQ(401, RawHttpGet(port, "/game").status);
  // This token has the right length but the wrong digits, so a check of the length alone would not
  // pass.
  EXPECT_EQ(401, RawHttpGet(port, "/game", {"Authorization: " + std::string(32, '0')}).status);
  EXPECT_EQ(200, RawHttpGet(port, "/game", {"Authorization: " + token}).status);
  // The update poll on /agent carries the token and is checked too.
  EXPECT_EQ(401, RawHttpGet(port, "/agent", {"Authorization: wrong"}).status);

  std::string reply;
  const std::wstring pipe = PipeOf(agent.ExePath(), L"." + std::to_wstring(port) + L".pipe");
  // Pipe headers are lines of name, colon and value, each ended by a line feed. The token check
  // must apply to this transport as it does over HTTP.
  ASSERT_TRUE(
      RawPipe(pipe, PipeMessage("GET", "/game", "Authorization:wrong\npid:1\n", ""), reply));
  EXPECT_EQ(401u, PipeStatus(reply));
  ASSERT_TRUE(RawPipe(pipe, PipeMessage("GET", "/game", "Authorization:" + token + "\npid:1\n", ""),
                      reply));
  EXPECT_EQ(200u, PipeStatus(reply));
}

TEST(FakeAgent, TokenAndUserCanBePlayedByTheScenario) {
  RunningAgent agent;
  // An empty token given by the scenario must be kept as it is and not be replaced by a generated
  // one.
  ASSERT_TRUE(agent.Start(R"({"user_id": "S-1-5-21-1-2-3-1001", "authorization": ""})"));
  const int port = agent.WaitForPort();
  ASSERT_GT(port, 0);
  json::Object handshake = ParseJson(Handshake(port));
  EXPECT_EQ("S-1-5-21-1-2-3-1001", StringMember(handshake, "user_id"));
  auto token = handshake.Find("authorization");
  // Presence is asserted first, so that a handshake which leaves the member out is not mistaken
  // for one that reports an empty token.
  ASSERT_NE(handshake.End(), token);
  EXPECT_EQ("", StringMember(handshake, "authorization"));
}

TEST(FakeAgent, RecordHoldsTheCommandLineAndEveryRequestAsSent) {
  RunningAgent agent;
  ASSERT_TRUE(agent.Start("", {L"--locale=enUS", L"--session=abc"}));
  const int port = agent.WaitForPort();
  ASSERT_GT(port, 0);
  json::Object handshake = ParseJson(Handshake(port));
  EXPECT_EQ("abc", StringMember(handshake, "session"));
  // Tabs, line feeds and quotes have to be escaped in the record; the comparison below shows that
  // they come back unchanged.
  const std::string body = "{\n\t\"uid\" : \"u4\"\n}";
  ASSERT_EQ(200,
            RawHttp(port, HttpRequestText(
                              "POST", "/version",
                              {"Authorization: T", "pid: 77", "Content-Type: text/plain"}, body))
                .status);
  const std::string frame =
      PipeMessage("POST", "/gamesession", "Authorization:T\npid:77\n", "{\"uid\":\"u4\"}");
  std::string reply;
  ASSERT_TRUE(RawPipe(PipeOf(agent.ExePath(), L".pipe"), frame, reply));

  auto starts = Events(agent, "start");
  ASSERT_EQ(1u, starts.size());
  EXPECT_NE(std::string::npos,
            StringMember(starts[0], "command_line").find("--locale=enUS --session=abc"));
  auto requests = Events(agent, "request");
  // The handshake, the HTTP POST and the pipe message, in that order. The fixed indexes 1 and 2
  // below depend on it.
  ASSERT_EQ(3u, requests.size());

  const json::Object& http = requests[1];
  EXPECT_EQ("http", StringMember(http, "transport"));
  EXPECT_EQ("POST", StringMember(http, "method"));
  EXPECT_EQ("/version", StringMember(http, "path"));
  EXPECT_EQ(body, StringMember(http, "body"));
  // The recorded headers are an array of objects with one member each, so their order survives and
  // can be compared. The member's name is the header's name, with its case as sent. Content-Length
  // comes last although the test did not pass it: the request builder adds it.
  std::vector<std::string> names;
  for (const auto& pair : http.Find("headers")->element.CastToArray())
    names.push_back(pair.CastToArray().Begin()->CastToString().Value());
  EXPECT_EQ((std::vector<std::string>{"Authorization", "pid", "Content-Type", "Content-Length"}),
            names);
  EXPECT_NE(http.End(), http.Find("time"));
  EXPECT_NE(http.End(), http.Find("tick_ms"));

  const json::Object& pipe = requests[2];
  EXPECT_EQ("pipe", StringMember(pipe, "transport"));
  EXPECT_EQ("/gamesession", StringMember(pipe, "path"));
  EXPECT_EQ("{\"uid\":\"u4\"}", StringMember(pipe, "body"));
  // The raw message contains NULs, so the record holds it as hex, and the test encodes its own
  // copy in the same way.
  EXPECT_EQ(FakeAgent::Hex(frame), StringMember(pipe, "frame"));
}

TEST(FakeAgent, PipeServesBothNamesWithAnySeparatorAndLongReplies) {
  // Large enough that the reply cannot reach the client in one read.
  const std::string big(40000, 'x');
  RunningAgent agent;
  ASSERT_TRUE(agent.Start(R"({"rules": [{"path": "/big", "reply": {"body": ")" + big + R"("}}]})"));
  const int port = agent.WaitForPort();
  ASSERT_GT(port, 0);
  const std::wstring path = agent.ExePath();
  // The same agent is reached by four spellings: with and without the port in the name, and with
  // either separator in the path.
  const std::wstring names[] = {
      PipeOf(path, L"." + std::to_wstring(port) + L".pipe"),
      PipeOf(path, L".pipe"),
      // '/' after "\\.\pipe", as a client derives it from a path with '/'.
      PipeOf(WithForwardSlashes(path), L"." + std::to_wstring(port) + L".pipe"),
      PipeOf(WithForwardSlashes(path), L".pipe"),
  };
  for (const auto& name : names) {
    std::string reply;
    DWORD error = 0;
    ASSERT_TRUE(RawPipe(name, PipeMessage("GET", "/game", "pid:1\n", ""), reply, &error))
        << Korvath::System::ToUtf8(name) << " error " << error;
    EXPECT_EQ(200u, PipeStatus(reply));
    // The body of a pipe reply is closed by a NUL, which counts towards the length of the reply.
    EXPECT_EQ('\0', reply.back());
    EXPECT_NE(std::string::npos, reply.find("\"link\": \"/game/u4\""));
  }
  std::string reply;
  int pieces = 0;
  DWORD server = 0;
  ASSERT_TRUE(
      RawPipe(names[0], PipeMessage("GET", "/big", "", ""), reply, nullptr, &pieces, &server));
  EXPECT_EQ(agent.Pid(), server);
  EXPECT_EQ(200u, PipeStatus(reply));
  // Four bytes of status, 40000 of body and the closing NUL make 40005.
  EXPECT_EQ(4 + big.size() + 1, reply.size());
  EXPECT_EQ(big, reply.substr(4, big.size()));
  // A client must go on reading after a partial piece; this one needed three reads for the 40005
  // bytes.
  EXPECT_EQ(3, pieces);
  // Several clients in turn: an instance is always listening again.
  for (int i = 0; i < 8; ++i) {
    // Alternating between the first two names, so each is opened four times and neither may be
    // left without a listening instance.
    ASSERT_TRUE(RawPipe(names[i % 2], PipeMessage("GET", "/agent", "", ""), reply));
    EXPECT_EQ(200u, PipeStatus(reply));
  }
  // A malformed message is answered 400, not left unanswered.
  ASSERT_TRUE(RawPipe(names[0], "GET\0/game"s, reply));
  // The message had only a method and an unclosed path. The s suffix on its literal keeps the NUL
  // inside; as a plain C string it would have ended after GET.
  EXPECT_EQ(400u, PipeStatus(reply));
}

TEST(FakeAgent, RefusesToStartWhenItsPortIsTaken) {
  EnsureWinsock();
  SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(INVALID_SOCKET, holder);
  // Port 0 stays in the address, so the system picks a free port for the holder and getsockname
  // reads it back. A fixed number could already be in use on the test machine.
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
  // The holder listens on the loopback address, where the agent will try to bind, and stays open
  // until the agent has ended.
  ASSERT_EQ(0, listen(holder, 1));
  int length = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  RunningAgent agent;
  ASSERT_TRUE(agent.Start("", {L"--port=" + std::to_wstring(port)}));
  // A taken port is an orderly end with code 0, unlike a bad scenario with 2; only the recorded
  // reason tells it from other orderly ends.
  EXPECT_EQ(0, agent.WaitForExit());
  closesocket(holder);
  // No port may be published, or a client would talk to whoever holds it.
  EXPECT_EQ("", ReadFileText(agent.FileBeside(L"Agent.dat")));
  auto exits = Events(agent, "exit");
  ASSERT_EQ(1u, exits.size());
  EXPECT_EQ("port taken", StringMember(exits[0], "reason"));
}

TEST(FakeAgent, EndsOnDeleteAgentOnlyWhenTheScenarioSaysSo) {
  RunningAgent keeps;
  ASSERT_TRUE(keeps.Start());
  const int keepsPort = keeps.WaitForPort();
  ASSERT_GT(keepsPort, 0);
  // Both agents answer the DELETE with 200, so the reply does not show whether the agent ends. The
  // next request does.
  EXPECT_EQ(200, RawHttp(keepsPort, HttpRequestText("DELETE", "/agent", {})).status);
  EXPECT_EQ(200, RawHttpGet(keepsPort, "/game").status);

  RunningAgent ends;
  ASSERT_TRUE(ends.Start(R"({"exit_on_delete": true})"));
  const int port = ends.WaitForPort();
  ASSERT_GT(port, 0);
  HttpReply reply = RawHttp(port, HttpRequestText("DELETE", "/agent", {"Authorization: T"}));
  // The client still gets its full answer, because the agent ends only after this reply has been
  // sent.
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ(0, ends.WaitForExit());
  auto exits = Events(ends, "exit");
  ASSERT_EQ(1u, exits.size());
  EXPECT_EQ("DELETE /agent", StringMember(exits[0], "reason"));
}

TEST(FakeAgent, EndsOnItsStopFileAndAfterItsIdleTime) {
  RunningAgent stopped;
  ASSERT_TRUE(stopped.Start());
  ASSERT_GT(stopped.WaitForPort(), 0);
  // The file is empty: its existence is the signal, not its content.
  ASSERT_TRUE(WriteFileText(stopped.FileBeside(L"Agent.stop"), ""));
  EXPECT_EQ(0, stopped.WaitForExit());
  auto exits = Events(stopped, "exit");
  ASSERT_EQ(1u, exits.size());
  EXPECT_EQ("stop file", StringMember(exits[0], "reason"));

  // A stop file of an earlier run is removed before the port is written.
  RunningAgent restarted;
  // Written before the start, to stand for a file left over by an earlier run.
  ASSERT_TRUE(WriteFileText(restarted.FileBeside(L"Agent.stop"), ""));
  ASSERT_TRUE(restarted.Start());
  const int port = restarted.WaitForPort();
  ASSERT_GT(port, 0);
  // Waiting for the port first makes this check free of a race, because the removal comes before
  // the port file is written. The request that follows shows that the old file did not stop the
  // agent.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
            GetFileAttributesW(restarted.FileBeside(L"Agent.stop").c_str()));
  EXPECT_EQ(200, RawHttpGet(port, "/game").status);

  RunningAgent idle;
  // No request is ever sent, so the idle time runs from the start of the agent.
  ASSERT_TRUE(idle.Start(R"({"idle_timeout_ms": 200})"));
  EXPECT_EQ(0, idle.WaitForExit());
  exits = Events(idle, "exit");
  ASSERT_EQ(1u, exits.size());
  EXPECT_EQ("idle time-out", StringMember(exits[0], "reason"));
}

TEST(FakeAgent, DropsAConnectionWhenTheScenarioSaysSo) {
  RunningAgent agent;
  // The rule has a single reply that can be used once. When it is spent, the path falls back to
  // the default reply, which the second request receives.
  ASSERT_TRUE(
      agent.Start(R"({"rules": [{"path": "/game", "replies": [{"drop": true, "once": true}]}]})"));
  const int port = agent.WaitForPort();
  ASSERT_GT(port, 0);
  // A status of 0 stands for a connection that closed without a reply.
  EXPECT_EQ(0, RawHttpGet(port, "/game").status);
  EXPECT_EQ(200, RawHttpGet(port, "/game").status);
}

TEST(FakeAgent, AnExitReplyKillsTheAgentUnansweredAndStayDeadKeepsItDown) {
  // Both rounds die in the same way and differ only in what the restart does.
  for (bool stayDead : {false, true}) {
    SCOPED_TRACE(stayDead);
    RunningAgent agent;
    // The first request under /update/ is answered and spends its reply; the second meets the
    // "exit" reply and kills the process.
    ASSERT_TRUE(agent.Start(std::string("{\"stay_dead\": ") + (stayDead ? "true" : "false") +
                            R"(, "rules": [{"path": "/update/*", "replies": [
                                 {"body": "{\"state\": 1001}", "once": true}, {"exit": true}]}]})"));
    const int port = agent.WaitForPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(200, RawHttpGet(port, "/update/u4/1").status);
    EXPECT_EQ(0, RawHttpGet(port, "/update/u4/1").status);
    // This is kDiedExitCode, which sets a played crash apart from the orderly ends with 0.
    EXPECT_EQ(4, agent.WaitForExit());
    std::vector<json::Object> exits = Events(agent, "exit");
    ASSERT_EQ(1u, exits.size());
    EXPECT_EQ("died", StringMember(exits[0], "reason"));

    // Started again beside it, as a client would relaunch it.
    DeleteFileW(agent.FileBeside(L"Agent.dat").c_str());
    // The port file was deleted first, since the dead agent's port would otherwise still be there
    // for WaitForPort to read.
    ASSERT_TRUE(agent.Restart());
    if (stayDead) {
      // The restarted agent finds the mark of the earlier death and ends by itself, with a code of
      // its own. The record is continued across the restart, so the second end is at index 1.
      EXPECT_EQ(3, agent.WaitForExit());
      exits = Events(agent, "exit");
      ASSERT_EQ(2u, exits.size());
      EXPECT_EQ("stays dead", StringMember(exits[1], "reason"));
    } else {
      const int again = agent.WaitForPort();
      ASSERT_GT(again, 0);
      // A new process begins the reply sequence again, so the reply marked "once" is available for
      // a second time.
      EXPECT_EQ(200, RawHttpGet(again, "/update/u4/1").status);
    }
  }
}

TEST(FakeAgent, StalledReplyHoldsTheConnectionUntilItsLimit) {
  RunningAgent agent;
  // The limit is short so that the test does not wait long. As the stalled reply is spent after
  // one use, the next request gets the default reply.
  ASSERT_TRUE(agent.Start(R"({"stall_limit_ms": 300,
      "rules": [{"path": "/game", "replies": [{"stall": true, "once": true}]}]})"));
  const int port = agent.WaitForPort();
  ASSERT_GT(port, 0);
  // The stalled request is never answered: its connection closes at the limit.
  EXPECT_EQ(0, RawHttpGet(port, "/game").status);
  EXPECT_EQ(200, RawHttpGet(port, "/game").status);
}

TEST(FakeAgent, AnswersExpectContinueBeforeTheBody) {
  RunningAgent agent;
  ASSERT_TRUE(agent.Start());
  const int port = agent.WaitForPort();
  ASSERT_GT(port, 0);
  EnsureWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  DWORD timeout = 30000;
  // Without a receive time-out, an agent that never sends the interim reply would hang the whole
  // test run.
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address));
  // The body is held back until the interim reply has arrived. An agent that waited for it in
  // silence would run into the time-out.
  const std::string body(2000, ' ');
  const std::string head =
      "POST /register HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nExpect: 100-continue\r\n\r\n";
  send(s, head.data(), static_cast<int>(head.size()), 0);
  char buffer[4096];
  int n = recv(s, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  // The buffer must hold the interim reply and nothing else, as the agent cannot give its final
  // answer before it has the body.
  EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", std::string(buffer, static_cast<size_t>(n)));
  send(s, body.data(), static_cast<int>(body.size()), 0);
  // The agent closes the connection after its reply, so reading until recv returns 0 collects all
  // of it without looking at Content-Length.
  std::string rest;
  while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) rest.append(buffer, static_cast<size_t>(n));
  closesocket(s);
  EXPECT_EQ(0u, rest.find("HTTP/1.1 200 OK\r\n"));
  auto requests = Events(agent, "request");
  ASSERT_EQ(1u, requests.size());
  // A body of nothing but blanks must be recorded in full, with no trimming.
  EXPECT_EQ(body, StringMember(requests[0], "body"));
}

TEST(FakeAgent, BadScenarioEndsWithCode2AndSaysWhy) {
  RunningAgent agent;
  // A rule with an empty list of replies can never answer, so the scenario is refused when it is
  // loaded.
  ASSERT_TRUE(agent.Start(R"({"rules": [{"path": "/a", "replies": []}]})"));
  EXPECT_EQ(2, agent.WaitForExit());
  auto exits = Events(agent, "exit");
  ASSERT_EQ(1u, exits.size());
  EXPECT_EQ("bad scenario", StringMember(exits[0], "reason"));
  // The detail has to name the path of the faulty rule, so that the author of a scenario can find
  // it.
  EXPECT_NE(std::string::npos, StringMember(exits[0], "detail").find("/a"));
}

}  // namespace
}  // namespace FakeAgentTest
