// The client's messages against the fake agent as a process: the games list
// and a game record over HTTP and over the named pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "agent/connection/agent_server.h"
#include "agent/games/game_list_message.h"
#include "agent/games/game_message.h"
#include "agent/messages/message_processor.h"
#include "agent/tests/recording_events.h"
#include "contrib/cajun/json/getters.h"
#include "core/system/text.h"
#include "tests/doubles/fake_agent/tests/agent_harness.h"

namespace Agent {
namespace {

using FakeAgentTest::RunningAgent;
using FakeAgentTest::StringMember;
using FakeAgentTest::WriteFileText;

// Counts the version checks asked of it instead of making them, so the test can tell that a loaded
// record triggers exactly one.
class CountingGame : public GameResource {
 public:
  explicit CountingGame(const std::string& uid) : GameResource(uid, false) {}
  void TriggerVersionCheck() override { ++versionChecks; }
  int versionChecks = 0;
};

// Creates its game for the first uid and returns that same game from then on, whatever uid is
// asked for. The test keeps access to it through the public member.
class OneGameDirectory : public GameDirectory {
 public:
  Scoped<GameResource> GetOrCreateGame(const std::string& uid) override {
    if (!game) game = new CountingGame(uid);
    return game;
  }
  Scoped<CountingGame> game;
};

// The transports that reached the fake agent, for the requests on `path`.
std::vector<std::string> TransportsOf(const RunningAgent& agent, const std::string& path) {
  // Holds one entry for each request, in order, so comparing it with a single name also proves
  // that the path was asked for only once.
  std::vector<std::string> out;
  for (const json::Object& line : agent.Record()) {
    if (StringMember(line, "event") == "request" && StringMember(line, "path") == path)
      out.push_back(StringMember(line, "transport"));
  }
  return out;
}

class AgentMessagesTest : public ::testing::TestWithParam<int> {};

TEST_P(AgentMessagesTest, GamesListAndGameRecord) {
  const int mode = GetParam();
  RunningAgent agent;
  // With check_token the fake answers 401 to a request without the issued token, the first
  // handshake excepted, so the messages only succeed if the client passes the token on.
  ASSERT_TRUE(agent.Start(R"({"check_token": true})"));
  ASSERT_GT(agent.WaitForPort(), 0);
  // The setup beside the agent names the agent's folder in its override file.
  const std::string folder = Korvath::System::ToUtf8(agent.Folder());
  ASSERT_TRUE(WriteFileText(agent.FileBeside(L"Setup.DEBUG"), "agentdir=" + folder + "\n"));

  Scoped<AgentServer> server(new AgentServer(folder + "\\Setup.exe", "enUS", "default", mode, ""));
  AgentTest::RecordingEvents events;
  std::atomic<bool> stopping{false};
  // The processor is given plain pointers, so the server, the events and the flag are declared
  // before it and outlive it.
  MessageProcessor processor(server.Get(), &events, &stopping);
  std::vector<uint32_t> pauses;
  // Takes the place of real waiting and notes each pause. The list must be empty at the end, which
  // shows that neither message had to wait.
  processor.pause = [&pauses](uint32_t ms) {
    pauses.push_back(ms);
    return true;
  };

  OneGameDirectory games;
  Scoped<GameListMessage> list(new GameListMessage(&games));
  processor.RunMessage(list);
  ASSERT_EQ(std::vector<std::string>{"list u4"}, events.lines);
  ASSERT_TRUE(games.game);
  EXPECT_EQ("/game/u4", games.game->Link());

  Scoped<GameMessage> record(new GameMessage(games.game));
  // Cleared so that the next comparison sees the second message's events alone.
  events.lines.clear();
  processor.RunMessage(record);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((std::vector<std::string>{"data u4", "loaded u4"}), events.lines);
  EXPECT_EQ(1, games.game->versionChecks);
  ServerFields details = games.game->gameData->details->Snapshot();
  EXPECT_TRUE(details.installed);
  EXPECT_GT(details.currentVersion, 0);
  EXPECT_NE(kUpdateUnknown, details.updateMethod);
  EXPECT_TRUE(pauses.empty());

  const std::string transport = mode == TRANSPORT_PIPE ? "pipe" : "http";
  EXPECT_EQ(std::vector<std::string>{transport}, TransportsOf(agent, "/game"));
  EXPECT_EQ(std::vector<std::string>{transport}, TransportsOf(agent, "/game/u4"));
}

INSTANTIATE_TEST_SUITE_P(Transports, AgentMessagesTest,
                         ::testing::Values(TRANSPORT_HTTP, TRANSPORT_PIPE));

}  // namespace
}  // namespace Agent
