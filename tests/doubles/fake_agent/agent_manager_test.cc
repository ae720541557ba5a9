// The agent manager against the fake agent as a process: start and
// handshake, the games list, an install with its form, an update and a
// repair with their progress, a launch, a 401 and an agent that dies.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_manager_impl.h"
#include "agent/messages/payload_readers.h"
#include "agent/tests/recording_listener.h"
#include "contrib/cajun/json/getters.h"
#include "core/system/text.h"
#include "tests/doubles/fake_agent/tests/agent_harness.h"

namespace Agent {
namespace {

using AgentTest::LineLog;
using AgentTest::RecordingContext;
using AgentTest::RecordingListener;
using FakeAgentTest::ReadFileText;
using FakeAgentTest::RunningAgent;
using FakeAgentTest::StringMember;
using FakeAgentTest::TestProgramFolder;
using FakeAgentTest::WriteFileText;

// The requests of the record, "METHOD path status" in order.
std::vector<std::string> Requests(const RunningAgent& agent) {
  std::vector<std::string> out;
  for (const json::Object& line : agent.Record()) {
    // The record also holds other events, such as the exit of the agent, which have no method or
    // path.
    if (StringMember(line, "event") != "request") continue;
    int32_t status = 0;
    json::TryGetInt(line, "status", status);
    out.push_back(StringMember(line, "method") + " " + StringMember(line, "path") + " " +
                  std::to_string(status));
  }
  return out;
}

// Returns the body of the latest matching request, or an empty string if there was none. The path
// must match exactly, so "/install" does not pick up "/install/u4/1".
std::string BodyOf(const RunningAgent& agent, const std::string& method, const std::string& path) {
  std::string body;
  for (const json::Object& line : agent.Record()) {
    if (StringMember(line, "event") == "request" && StringMember(line, "method") == method &&
        StringMember(line, "path") == path)
      body = StringMember(line, "body");
  }
  return body;
}

// Runs a real manager against a fake agent in its own process. Commands go in through the manager,
// and results are read from two sides: the listener's log for what the client reported, and the
// agent's record for what arrived there. The order of the members matters: they are destroyed from
// the last to the first, so the manager goes before the listener, log, server and agent it works
// with.
class AgentManagerWithFakeAgentTest : public ::testing::Test {
 protected:
  // Starts the fake with the scenario file `file` (none: the default one)
  // and a manager whose connection finds it.
  void Begin(const wchar_t* file = nullptr, int transport = TRANSPORT_HTTP) {
    std::string scenario;
    if (file) scenario = ReadFileText(TestProgramFolder() + L"\\scenarios\\" + file);
    // A named scenario that reads as empty fails here, instead of letting the fake run its default
    // one. An ASSERT only leaves this function, which is why the tests wrap Begin in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(!file || !scenario.empty());
    ASSERT_TRUE(agent_.Start(scenario));
    ASSERT_GT(agent_.WaitForPort(), 0);
    const std::string folder = Korvath::System::ToUtf8(agent_.Folder());
    // The connection finds the fake through this override file, so it must exist before the
    // manager starts.
    ASSERT_TRUE(WriteFileText(agent_.FileBeside(L"Setup.DEBUG"), "agentdir=" + folder + "\n"));
    server_ = new AgentServer(folder + "\\Setup.exe", "enUS", "default", transport, "session-1");
    // A held exchange then outlasts the manager's wait for its thread:
    // only the stop can end it.
    if (transport == TRANSPORT_PIPE) server_->pipeIoTimeoutMs = 600000;
    manager_.reset(new AgentManagerImpl(server_));
    // The listener is added before Start so that it hears the first events too. Waiting for
    // "games-loaded" then lets each test begin with the games known.
    manager_->AddListener(&listener_);
    manager_->Start();
    log_.WaitFor("games-loaded");
  }

  // Stops the manager while a poll of the update is held unanswered.
  void StopWhileTheAgentHangs(int transport) {
    ASSERT_NO_FATAL_FAILURE(Begin(L"hangs-mid-update.json", transport));
    manager_->UpdateGame("u4", true);
    log_.WaitFor("progress u4 1 1001 30");
    // The next poll is held unanswered; the record shows it once it arrived.
    for (;;) {
      // The first poll brought the progress of 30 and the second is the held one. The fake writes
      // its record line before it answers, so a held request is listed too, with the status it
      // would have had.
      const std::vector<std::string> requests = Requests(agent_);
      if (std::count(requests.begin(), requests.end(), "GET /update/u4/1 200") >= 2) break;
      Sleep(20);  // looks again; the test runner's time-out bounds the wait
    }
    manager_->Stop();
    const std::vector<std::string> requests = Requests(agent_);
    // The stop has to abandon the held poll and still say goodbye to the agent as its last
    // request. Neither an error nor a completion may be reported for the update it cut off.
    EXPECT_EQ("DELETE /agent 200", requests.back());
    EXPECT_FALSE(log_.Has("error agent 2"));
    EXPECT_FALSE(log_.Has("update-complete u4"));
  }

  void TearDown() override {
    // Runs after a failed assertion as well, when Begin may not have got as far as creating the
    // manager. Several tests have already stopped it themselves, so a second Stop must do no harm.
    if (manager_) manager_->Stop();
  }

  RunningAgent agent_;
  Scoped<AgentServer> server_;
  LineLog log_;
  RecordingListener listener_{&log_};
  std::unique_ptr<AgentManagerImpl> manager_;
};

TEST_F(AgentManagerWithFakeAgentTest, StartsHandshakesAndLoadsTheGames) {
  ASSERT_NO_FATAL_FAILURE(Begin());
  // Index 0 means that the games list was the very first thing reported.
  EXPECT_EQ(0, log_.IndexOf("list u4"));
  EXPECT_EQ("1.0.0.42", manager_->GetAgentVersion());
  EXPECT_FALSE(manager_->GetAgentUserId().empty());
  manager_->Stop();
  const std::vector<std::string> requests = Requests(agent_);
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ("GET /agent 200", requests[0]);   // the handshake
  EXPECT_EQ("POST /agent 200", requests[1]);  // the beta opt-in
  EXPECT_EQ("DELETE /agent 200", requests.back());
}

TEST_F(AgentManagerWithFakeAgentTest, InstallsWithTheFormsAnswers) {
  ASSERT_NO_FATAL_FAILURE(Begin(L"install.json"));
  RecordingContext context(&log_, "u4", "http://127.0.0.1/patch/voidmarch");
  // The form is answered from inside the callback, so the handler must be in place before
  // SetInstallContext hands the context over.
  context.onForm = [this](const Scoped<InstallForm>&) {
    ParsedData answers;
    ASSERT_TRUE(ParsePayload(
        R"({"game_dir": "C:/Games/Voidmarch", "eula": true, "primary_language": "enUS",
            "shortcut": "all", "finalized": true})",
        answers));
    manager_->SubmitInstallForm("u4", answers);
  };
  ASSERT_TRUE(manager_->SetInstallContext(&context));
  log_.WaitFor("update-complete u4 fresh");
  EXPECT_LT(log_.IndexOf("context form"), log_.IndexOf("form-accepted u4"));
  EXPECT_LT(log_.IndexOf("form-accepted u4"), log_.IndexOf("progress u4 1 1001 10"));
  EXPECT_LT(log_.IndexOf("progress u4 1 1001 40"), log_.IndexOf("progress u4 1 1003 80"));
  EXPECT_LT(log_.IndexOf("install-started u4 fresh"), log_.IndexOf("update-complete u4 fresh"));
  EXPECT_FALSE(log_.Has("error u4 2300"));

  ParsedData sent;
  // The bodies are parsed rather than compared as text, so the order and spacing of their members
  // do not matter.
  ASSERT_TRUE(ParsePayload(BodyOf(agent_, "POST", "/install/u4/1"), sent));
  std::string text;
  EXPECT_TRUE(json::TryGetString(sent.object, "game_dir", text));
  EXPECT_EQ("C:/Games/Voidmarch", text);
  EXPECT_TRUE(json::TryGetString(sent.object, "shortcut", text));
  EXPECT_EQ("all", text);
  ASSERT_TRUE(ParsePayload(BodyOf(agent_, "POST", "/install"), sent));
  EXPECT_TRUE(json::TryGetString(sent.object, "instructions_patch_url", text));
  EXPECT_EQ("http://127.0.0.1/patch/voidmarch", text);
  // The context lives on this test's stack, so the manager must let go of it before the function
  // returns.
  manager_->RemoveInstallContext(&context);
}

TEST_F(AgentManagerWithFakeAgentTest, UpdatesWithProgress) {
  ASSERT_NO_FATAL_FAILURE(Begin(L"update.json"));
  manager_->UpdateGame("u4", true);
  log_.WaitFor("update-complete u4");
  // This line may come after the completion. Once both are there the log can be checked without
  // further waiting.
  log_.WaitFor("op-status u4 1 0");
  for (const char* line : {"progress u4 1 1001 25", "progress u4 1 1001 50",
                           "progress u4 1 1001 75", "op-status u4 1 1"}) {
    EXPECT_TRUE(log_.Has(line)) << line;
  }
  EXPECT_LT(log_.IndexOf("progress u4 1 1001 75"), log_.IndexOf("update-complete u4"));
}

TEST_F(AgentManagerWithFakeAgentTest, Repairs) {
  ASSERT_NO_FATAL_FAILURE(Begin(L"repair.json"));
  manager_->RepairGame("u4", true);
  log_.WaitFor("repair-complete u4");
  // The repair's lines carry 4 where those of an update carry 1 and those of a launch 3.
  log_.WaitFor("op-status u4 4 0");
  EXPECT_LT(log_.IndexOf("repair-started u4"), log_.IndexOf("progress u4 4 1001 60"));
}

TEST_F(AgentManagerWithFakeAgentTest, LaunchesTheGameWithItsArguments) {
  ASSERT_NO_FATAL_FAILURE(Begin());
  manager_->LaunchGame("u4", "retail", {"--launcherlogin", "--locale=enUS"});
  log_.WaitFor("op-status u4 3 1");
  ParsedData sent;
  ASSERT_TRUE(ParsePayload(BodyOf(agent_, "POST", "/gamesession"), sent));
  std::string type;
  EXPECT_TRUE(json::TryGetString(sent.object, "binary_type", type));
  EXPECT_EQ("retail", type);
  auto arguments = sent.object.Find("launch_arguments");
  // Checked with ASSERT because the end iterator must not be dereferenced. The size of 2 shows
  // that the arguments travel as separate elements, not as one joined command line.
  ASSERT_NE(sent.object.End(), arguments);
  EXPECT_EQ(2u, arguments->element.CastToArray().Size());
}

TEST_F(AgentManagerWithFakeAgentTest, AnUpdateTheUserCancelsIsDeletedAtTheAgent) {
  ASSERT_NO_FATAL_FAILURE(Begin(L"slow-update.json"));
  manager_->UpdateGame("u4", true);
  // Waits until the update is running at the agent, so that the cancel has something to delete
  // there.
  log_.WaitFor("progress u4 1 1001 10");
  manager_->CancelUpdate("u4");
  log_.WaitFor("op-status u4 1 2");
  const std::vector<std::string> requests = Requests(agent_);
  EXPECT_NE(requests.end(), std::find(requests.begin(), requests.end(), "DELETE /update/u4/1 200"));
  EXPECT_FALSE(log_.Has("update-complete u4"));
}

TEST_F(AgentManagerWithFakeAgentTest, StopEndsAnHttpRequestToAnAgentThatHangs) {
  StopWhileTheAgentHangs(TRANSPORT_HTTP);
}

TEST_F(AgentManagerWithFakeAgentTest, StopEndsAPipeExchangeWithAnAgentThatHangs) {
  StopWhileTheAgentHangs(TRANSPORT_PIPE);
}

TEST_F(AgentManagerWithFakeAgentTest, A401IsFollowedByANewHandshakeAndTheRequestAgain) {
  ASSERT_NO_FATAL_FAILURE(Begin(L"unauthorized-once.json"));
  log_.WaitFor("data u4");
  manager_->Stop();
  const std::vector<std::string> requests = Requests(agent_);
  int handshakes = 0, refused = -1, answered = -1;
  // Keeps the last refused request but the first answered one. That refused is smaller than
  // answered therefore means that the game was not answered until after the final 401.
  for (int i = 0; i < static_cast<int>(requests.size()); ++i) {
    if (requests[i] == "GET /agent 200") ++handshakes;
    if (requests[i] == "GET /game/u4 401") refused = i;
    if (requests[i] == "GET /game/u4 200" && answered < 0) answered = i;
  }
  // One handshake at the start and one more after the 401; a third would mean that the new token
  // was not accepted.
  EXPECT_EQ(2, handshakes);
  ASSERT_GE(refused, 0);
  EXPECT_LT(refused, answered);
  EXPECT_FALSE(log_.Has("error agent 2"));
}

TEST_F(AgentManagerWithFakeAgentTest, AnAgentThatDiesDuringAnUpdateIsAnErrorNeverASuccess) {
  ASSERT_NO_FATAL_FAILURE(Begin(L"dies-mid-update.json"));
  manager_->UpdateGame("u4", true);
  // The client starts the agent again, which stays dead: the handshake
  // gives up and the update ends.
  log_.WaitFor("op-status u4 1 0");
  // The agent is started again and may add exits of its own, so only the first one is compared.
  // "died" is the reason the fake records just before it ends itself as in a crash.
  std::vector<std::string> exits;
  for (const json::Object& line : agent_.Record()) {
    if (StringMember(line, "event") == "exit") exits.push_back(StringMember(line, "reason"));
  }
  ASSERT_FALSE(exits.empty());
  EXPECT_EQ("died", exits[0]);
  EXPECT_TRUE(log_.Has("error agent 2"));
  // The error has to be reported before the operation ends, so a listener that sees the end
  // already knows of the failure.
  EXPECT_LT(log_.IndexOf("error agent 2"), log_.IndexOf("op-status u4 1 0"));
  EXPECT_FALSE(log_.Has("update-complete u4"));
}

}  // namespace
}  // namespace Agent
