/*
 * Runs the manager with its policy thread against a scripted agent, and checks the requests that
 * agent received and the events a listener logged. Fresh builds the world, the connection and the
 * recorders, Make puts a manager on top of them, and Start lets the queued calls go out. Requests
 * then show up in agent().Lines() and events in log(), both written while the test thread goes on,
 * so tests wait for a line before they compare positions. A check that something did not happen
 * needs a barrier, a stop or a later event first.
 */
#include "agent/agent_manager_impl.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/messages/payload_readers.h"
#include "agent/records/server_data.h"
#include "agent/tests/fake_launcher.h"
#include "agent/tests/recording_listener.h"
#include "agent/tests/scripted_agent.h"
#include "contrib/cajun/json/array.h"
#include "contrib/cajun/json/getters.h"
#include "core/time/time.h"

namespace Agent {
namespace {

using AgentTest::FakeLauncherWorld;
using AgentTest::LineLog;
using AgentTest::RecordingContext;
using AgentTest::RecordingListener;
using AgentTest::ScriptedAgent;
using AgentTest::ScriptedReply;

// Fresh serves this record for u4, so a test that wants the game not installed scripts another
// reply for /game/u4.
constexpr char kInstalledRecord[] =
    R"({"playable": true, "update_method": "vldp", "current_version": 7,
        "local_version": "1.0.0.7", "operations": []})";

// Monotonic microseconds that a test may move forward or hold still.
std::atomic<int64_t> g_offset{0};
// Zero means that time runs, so the clock cannot be held at 0. Atomic like g_offset, because the
// manager's policy handler reads the clock while the test changes it.
std::atomic<uint64_t> g_frozen{0};
// Loads the frozen value once, so a store between the check and the return cannot hand out a 0. A
// frozen value wins over g_offset.
uint64_t TestNow() {
  const uint64_t frozen = g_frozen.load();
  if (frozen) return frozen;
  return Korvath::Time::MonotonicMicroseconds() + g_offset.load();
}

// A text that does not parse fails the test but does not end it; the caller then goes on with
// whatever was parsed.
ParsedData Parsed(const std::string& text) {
  ParsedData parsed;
  EXPECT_TRUE(ParsePayload(text, parsed)) << text;
  return parsed;
}

// Fixture that owns all the objects a manager works with. Make only builds the manager, so a test
// can queue calls or prepare games before it calls Start.
class AgentManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A new agent, connection, log and listener; a running manager must have
  // been stopped and dropped first.
  void Fresh() {
    // The clock's globals outlive a test, so a time frozen by one would otherwise hold in the
    // next.
    g_offset = 0;
    g_frozen = 0;
    world_ = FakeLauncherWorld();
    agentHolder_.reset(new ScriptedAgent);
    logHolder_.reset(new LineLog);
    // Built on the raw pointer of the new log, so the log has to be replaced first.
    listenerHolder_.reset(new RecordingListener(logHolder_.get()));
    world_.InstallAgent(8, "0123456789abcdef0123456789abcdef");
    server_ = new AgentServer("C:/Setup/Setup.exe", "enUS", "default", TRANSPORT_HTTP, "s1");
    server_->launcher().platform = world_.Platform();
    agent().Attach(*server_);
    agent().On("GET", "/game", {{200, R"({"u4": {"link": "/game/u4"}})"}});
    agent().On("GET", "/game/u4", {{200, kInstalledRecord}});
    // The response_uri names the path that the version check asks next: POST /version leads to GET
    // /version/u4/1, which the wildcard below answers.
    agent().On("POST", "/version", {{200, R"({"response_uri": "/version/u4/1"})"}});
    agent().On("GET", "/version/*", {{200, R"({"state": 1004, "playable": true})"}});
  }

  // Leaves the manager stopped. The mode and the listener are set before Start, so the first
  // policy already sees the mode and no event of the thread is missed.
  void Make(bool passive = false) {
    AgentManagerPlatform platform;
    platform.now = &TestNow;
    platform.allowForeground = [this](int pid) { foregroundPid_ = pid; };
    manager_.reset(new AgentManagerImpl(server_, platform));
    manager_->SetPassiveMode(passive);
    manager_->AddListener(listenerHolder_.get());
  }

  // Works only when the game list and the record of each listed game get an answer, since the
  // event waits for them; a 404 counts as an answer.
  void StartAndWaitForGames() {
    manager_->Start();
    log().WaitFor("games-loaded");
  }

  // Runs a request through the queue and waits for it: every call queued
  // before it has run by then.
  void Barrier() {
    // Each barrier has a path of its own, so the wait cannot be met by an earlier one: the first
    // asks /barrier/1, the second /barrier/2. The reply is scripted before the request can go out.
    const std::string path = "/barrier/" + std::to_string(++barriers_);
    agent().On("GET", path, {{200, "{}"}});
    // An empty body makes SendRequest a GET, which is the method the wait below looks for.
    manager_->SendRequest(path, "", {});
    agent().WaitFor("GET " + path);
  }

  ScriptedAgent& agent() { return *agentHolder_; }
  LineLog& log() { return *logHolder_; }

  void TearDown() override {
    // Ends the thread while the agent, log and listener still exist. The pointer is null after
    // tests that drop their manager in a loop; others have already called Stop, and the destructor
    // calls it again, so Stop must bear being repeated.
    if (manager_) manager_->Stop();
  }

  FakeLauncherWorld world_;
  Scoped<AgentServer> server_;
  std::unique_ptr<ScriptedAgent> agentHolder_;
  std::unique_ptr<LineLog> logHolder_;
  std::unique_ptr<RecordingListener> listenerHolder_;
  // Declared after the agent, log and listener so that it is destroyed before them.
  std::unique_ptr<AgentManagerImpl> manager_;
  // Set by the allowForeground callback during a launch; -1 until then.
  std::atomic<int> foregroundPid_{-1};
  int barriers_ = 0;
};

// The constructor queues the beta opt-in, so POST /agent comes ahead of the test's own two calls.
// GET /game, the first policy's request, follows once the queue has run.
TEST_F(AgentManagerTest, CallsMadeBeforeStartRunInCallOrderBeforeTheFirstPolicy) {
  Make();
  manager_->SendRequest("/first", "{\"a\": 1}", {});
  manager_->SendRequest("/second", "", {});
  manager_->Start();
  agent().WaitFor("GET /game");
  const std::vector<std::string> lines = agent().Lines();
  // Stops the test here when lines are missing, because the checks below index the first four.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ("POST /agent", lines[0]);
  EXPECT_EQ("POST /first", lines[1]);
  EXPECT_EQ("GET /second", lines[2]);
  EXPECT_EQ("GET /game", lines[3]);
  const ParsedData optIn = Parsed(agent().Sent()[0].body);
  bool value = false;
  EXPECT_TRUE(json::TryGetBool(optIn.object, "opt_in_feedback", value));
  EXPECT_TRUE(value);
}

TEST_F(AgentManagerTest, GamesAreLoadedOnceEveryListedGameHasItsRecord) {
  struct Case {
    const char* list;
    const char* record;  // of u4
  };
  // One list mixes an installed game with one that answers 404, one has only a game that is not
  // installed, and one does not name u4 at all. All three must end in games-loaded.
  const Case cases[] = {
      {R"({"u4": {"link": "/game/u4"}, "client": {"link": "/game/client"}})", kInstalledRecord},
      {R"({"u4": {"link": "/game/u4"}})", nullptr},  // 404: not installed, still answered
      {R"({"voidmarch": {"link": "/game/voidmarch"}, "client": {"link": "/game/client"}})",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Fresh();
    agent().On("GET", "/game", {{200, c.list}});
    agent().On("GET", "/game/*", {{404, "{}"}});
    if (c.record) agent().On("GET", "/game/u4", {{200, c.record}});
    Make();
    StartAndWaitForGames();
    const std::vector<std::string> lines = log().Lines();
    EXPECT_LT(log().IndexOf(lines[0]), log().IndexOf("games-loaded"));
    // rfind with position 0 matches only at the start, so this is a prefix test: the list event
    // comes before anything else.
    EXPECT_EQ(0u, lines[0].rfind("list", 0)) << lines[0];
    // The next round's Fresh replaces the agent, log and listener, so the manager using them has
    // to be gone by then.
    manager_->Stop();
    manager_.reset();
  }
}

// Covers both grounds for refusal: the game is installed, or its uid already has a context. The
// manager is never started, so everything here happens on the test's thread.
TEST_F(AgentManagerTest, ASecondInstallContextOrAnInstalledGameIsRefusedUntouched) {
  Make();
  Scoped<GameResource> game = manager_->GetOrCreateGame("u4");
  game->gameData->details->installed = true;
  RecordingContext installed(&log(), "U4", "http://patch/");  // the same game, any case
  EXPECT_FALSE(manager_->SetInstallContext(&installed));
  // The refused context was asked for its uid and nothing else; no install was requested from it.
  EXPECT_EQ(std::vector<std::string>{"context uid"}, log().Lines());
  EXPECT_EQ(nullptr, manager_->FindInstallContext("u4"));

  RecordingContext first(&log(), "u5", "http://patch/");
  RecordingContext second(&log(), "u5", "http://patch/");
  EXPECT_TRUE(manager_->SetInstallContext(&first));
  EXPECT_FALSE(manager_->SetInstallContext(&second));
  EXPECT_EQ(&first, manager_->FindInstallContext("u5"));
  // Removal goes by the context and not just by its uid: second was never registered, so first
  // stays in place.
  manager_->RemoveInstallContext(&second);
  EXPECT_EQ(&first, manager_->FindInstallContext("u5"));
  manager_->RemoveInstallContext(&first);
  EXPECT_EQ(nullptr, manager_->FindInstallContext("u5"));
}

// Follows one install from the context through the form to the end. The reply to POST /install
// brings the form and a response_uri; the answers are posted to that path, and the progress is
// read from it with GET.
TEST_F(AgentManagerTest, AnInstallAsksTheFormTakesTheAnswersAndFinishes) {
  agent().On("GET", "/game/u4", {{404, "{}"}});
  agent().On("POST", "/install", {{201, R"({"response_uri": "/install/u4/1",
                       "form": {"eula": {"eula": false}, "finalized": false}})"}});
  agent().On("POST", "/install/u4/1", {{200, "{}"}});
  agent().On("GET", "/install/u4/1",
             {{200, R"({"state": 1001, "progress": 0.5})", true},
              {200, R"({"state": 1004, "progress": 1.0})"}});
  Make();
  RecordingContext context(&log(), "u4", "http://patch.example/voidmarch");
  context.onForm = [this](const Scoped<InstallForm>&) {
    manager_->SubmitInstallForm(
        "u4", Parsed(R"({"game_dir": "C:/Games/Voidmarch", "eula": true, "finalized": true})"));
  };
  manager_->Start();
  // Asserted, because without an accepted context no install starts and the waits below have
  // nothing to wait for.
  ASSERT_TRUE(manager_->SetInstallContext(&context));
  log().WaitFor("update-complete u4 fresh");
  log().WaitFor("op-status u4 1 0");

  // The first uid question belongs to the check in SetInstallContext; the second one opens the
  // gathering of the install's values.
  const std::vector<std::string> calls = {
      "context uid",     "context install-requested", "context uid",   "context patch-url",
      "context product", "context dataset",           "context extra", "context type"};
  std::vector<std::string> lines;
  for (const std::string& line : log().Lines()) {
    // Events of the listener share the log, so only the context's own lines are kept for the
    // comparison.
    if (line.rfind("context", 0) == 0) lines.push_back(line);
  }
  ASSERT_GE(lines.size(), calls.size());
  // Compares just the first eight lines, since the form's lines come after them.
  EXPECT_EQ(calls, std::vector<std::string>(lines.begin(), lines.begin() + calls.size()));
  EXPECT_LT(log().IndexOf("context form"), log().IndexOf("context form-finished"));
  EXPECT_LT(log().IndexOf("context form-finished"), log().IndexOf("form-accepted u4"));
  // The first poll's 0.5 is logged as 50 percent with its state 1001, and only after the form was
  // accepted.
  EXPECT_LT(log().IndexOf("form-accepted u4"), log().IndexOf("progress u4 1 1001 50"));
  EXPECT_LT(log().IndexOf("op-status u4 1 1"), log().IndexOf("update-complete u4 fresh"));
  EXPECT_FALSE(log().Has("context instructions"));

  std::string installBody, answersBody;
  int forms = 0;
  for (const AgentTest::SentRequest& sent : agent().Sent()) {
    if (sent.method == "POST" && sent.path == "/install") installBody = sent.body;
    if (sent.method == "POST" && sent.path == "/install/u4/1") {
      answersBody = sent.body;
      ++forms;
    }
  }
  // The polls that follow must not send the answers again.
  EXPECT_EQ(1, forms);
  const ParsedData install = Parsed(installBody);
  std::string text;
  EXPECT_TRUE(json::TryGetString(install.object, "instructions_patch_url", text));
  EXPECT_EQ("http://patch.example/voidmarch", text);
  auto dataset = install.object.Find("instructions_dataset");
  ASSERT_NE(install.object.End(), dataset);
  const json::Array& items = dataset->element.CastToArray();
  std::vector<std::string> values;
  for (const auto& item : items) values.push_back(item.CastToString().Value());
  EXPECT_EQ((std::vector<std::string>{"torrent", "win", "u4", "enUS"}), values);
  const ParsedData answers = Parsed(answersBody);
  EXPECT_TRUE(json::TryGetString(answers.object, "game_dir", text));
  EXPECT_EQ("C:/Games/Voidmarch", text);
}

// A status is logged only when it changes. The poll at 0.25 logs progress 25 and then status 1,
// the poll at 0.5 logs progress 50 alone, and the last one ends the operation with status 0.
TEST_F(AgentManagerTest, AnUpdateReportsItsProgressAndItsEnd) {
  agent().On("POST", "/update", {{200, R"({"response_uri": "/update/u4/1"})"}});
  agent().On("GET", "/update/u4/1",
             {{200, R"({"state": 1001, "progress": 0.25})", true},
              {200, R"({"state": 1001, "progress": 0.5})", true},
              {200, R"({"state": 1004, "progress": 1.0})"}});
  Make();
  StartAndWaitForGames();
  manager_->UpdateGame("u4", true);
  log().WaitFor("update-complete u4");
  // This line comes after update-complete, so without a second wait the order checks could run
  // before it is logged.
  log().WaitFor("op-status u4 1 0");
  // Each poll's report gives the progress first, then a changed status.
  EXPECT_LT(log().IndexOf("progress u4 1 1001 25"), log().IndexOf("op-status u4 1 1"));
  EXPECT_LT(log().IndexOf("op-status u4 1 1"), log().IndexOf("progress u4 1 1001 50"));
  EXPECT_LT(log().IndexOf("install-started u4"), log().IndexOf("update-complete u4"));
  EXPECT_LT(log().IndexOf("update-complete u4"), log().IndexOf("op-status u4 1 0"));
  const std::vector<AgentTest::SentRequest> sent = agent().Sent();
  for (const AgentTest::SentRequest& request : sent) {
    if (request.path == "/update") {
      EXPECT_EQ("POST", request.method);
      std::string uid;
      EXPECT_TRUE(json::TryGetString(Parsed(request.body).object, "uid", uid));
      EXPECT_EQ("u4", uid);
    }
  }
}

TEST_F(AgentManagerTest, ARepairEndsOnEachOfTheAgentsEndStates) {
  // Kept as text because each is spliced into the reply: "1009" gives {"state": 1009, "progress":
  // 1.0}. Every one of them must log repair-complete.
  for (const char* end : {"1004", "1009", "1100"}) {
    SCOPED_TRACE(end);
    Fresh();
    agent().On("POST", "/repair", {{200, R"({"response_uri": "/repair/u4/1"})"}});
    agent().On("GET", "/repair/u4/1",
               {{200, R"({"state": 1001, "progress": 0.3})", true},
                {200, std::string(R"({"state": )") + end + R"(, "progress": 1.0})"}});
    Make();
    StartAndWaitForGames();
    manager_->RepairGame("u4", true);
    log().WaitFor("repair-complete u4");
    log().WaitFor("op-status u4 4 0");
    EXPECT_LT(log().IndexOf("repair-started u4"), log().IndexOf("progress u4 4 1001 30"));
    EXPECT_LT(log().IndexOf("op-status u4 4 1"), log().IndexOf("repair-complete u4"));
    manager_->Stop();
    manager_.reset();
  }
}

TEST_F(AgentManagerTest, ALaunchPostsTheSessionAndChecksTheVersionAgain) {
  Make();
  StartAndWaitForGames();
  // Lets the version check that follows loading go out first, so that the second POST /version
  // below can only come from the launch.
  agent().WaitFor("GET /version/u4/1");
  // The second argument holds a space and quotes, and must still arrive as one item of an array of
  // two.
  manager_->LaunchGame("u4", "retail", {"-launch", "a \"b\""});
  agent().WaitFor("POST /version", 2);
  log().WaitFor("op-status u4 3 1");
  std::vector<std::string> lines = agent().Lines();
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "POST /gamesession"));
  EXPECT_EQ(static_cast<int>(AgentTest::kAgentPid), foregroundPid_.load());
  for (const AgentTest::SentRequest& sent : agent().Sent()) {
    if (sent.path != "/gamesession") continue;
    const ParsedData body = Parsed(sent.body);
    std::string type;
    EXPECT_TRUE(json::TryGetString(body.object, "binary_type", type));
    EXPECT_EQ("retail", type);
    auto arguments = body.object.Find("launch_arguments");
    ASSERT_NE(body.object.End(), arguments);
    ASSERT_EQ(2u, arguments->element.CastToArray().Size());
  }
}

// The patch URL contains quotes and text shaped like another member. Pasted in raw it would add
// "evil" to the body; written as a JSON string it comes back whole under its own name.
TEST_F(AgentManagerTest, RegisterInstallWritesItsValuesAsJsonStrings) {
  agent().On("POST", "/register", {{200, R"({"result_uri": "/game/u4"})"}});
  Make(true);
  manager_->Start();
  manager_->RegisterInstall("voidmarch", "http://patch/\", \"evil\": \"1", "enUS", "",
                            "C:\\Games\\Voidmarch\\", "u4");
  log().WaitFor("op-status u4 10 0");
  std::string body;
  for (const AgentTest::SentRequest& sent : agent().Sent()) {
    if (sent.path == "/register") body = sent.body;
  }
  const ParsedData parsed = Parsed(body);
  std::string text;
  EXPECT_TRUE(json::TryGetString(parsed.object, "instructions_patch_url", text));
  EXPECT_EQ("http://patch/\", \"evil\": \"1", text);
  EXPECT_EQ(parsed.object.End(), parsed.object.Find("evil"));
  EXPECT_TRUE(json::TryGetString(parsed.object, "install_dir", text));
  // Backslashes become slashes and the trailing one is dropped.
  EXPECT_EQ("C:/Games/Voidmarch", text);
  // The region hint was empty, and an empty hint is left out of the body instead of being sent as
  // "".
  EXPECT_EQ(parsed.object.End(), parsed.object.Find("patch_region_hint"));
  EXPECT_EQ(parsed.object.End(), parsed.object.Find("uid"));
}

TEST_F(AgentManagerTest, AnExistingInstallIsRegisteredWithItsUidAndAShortcutAsked) {
  Make(true);
  manager_->Start();
  manager_->RegisterExistingInstall("u4", R"({"instuctions_patch_url": "http://p/"})");
  manager_->CreateShortcut("u4", "Voidmarch");
  log().WaitFor("op-status u4 10 0");
  agent().WaitFor("POST /createshortcut");
  for (const AgentTest::SentRequest& sent : agent().Sent()) {
    if (sent.path != "/register") continue;
    const ParsedData body = Parsed(sent.body);
    // The caller's member name goes through exactly as given, and the uid is added after it.
    EXPECT_EQ((std::vector<std::string>{"instuctions_patch_url", "uid"}), body.memberNames);
  }
}

TEST_F(AgentManagerTest, UninstallDeletesTheInstallResourceUnlessPassive) {
  for (bool passive : {false, true}) {
    SCOPED_TRACE(passive);
    Fresh();
    agent().On("DELETE", "/game/u4", {{200, "{}"}});
    Make(passive);
    manager_->Start();
    manager_->UninstallGame("u4");
    agent().WaitFor("DELETE /game/u4");
    // The wait above can return while the reply to that DELETE is still being handled. Two more
    // round trips pass before the lines are read, so in passive mode a missing request is really
    // absent and not merely late.
    Barrier();
    Barrier();
    const std::vector<std::string> lines = agent().Lines();
    EXPECT_EQ(!passive, std::find(lines.begin(), lines.end(), "DELETE /install/u4") != lines.end());
    manager_->Stop();
    manager_.reset();
  }
}

TEST_F(AgentManagerTest, A401IsAnsweredByANewHandshakeAndTheRequestGoesOn) {
  agent().On("GET", "/game", {{401, "{}", true}, {200, R"({"u4": {"link": "/game/u4"}})"}});
  Make();
  StartAndWaitForGames();
  // Ends the policy thread before world_.urls is read here.
  manager_->Stop();
  EXPECT_GE(world_.urls.size(), 2u);  // the first handshake and the one after the 401
  const std::vector<std::string> lines = agent().Lines();
  // The refused request and its repeat after the handshake; the listener hears of no error.
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "GET /game"));
  EXPECT_FALSE(log().Has("error agent 2"));
}

// The first poll gets 0.25 and the next one comes back with status 0. The listener must hear the
// error before the operation's end, so that the end is not taken for a finished update.
TEST_F(AgentManagerTest, AnAgentThatDiesDuringAnUpdateEndsItWithAnErrorNeverASuccess) {
  agent().On("POST", "/update", {{200, R"({"response_uri": "/update/u4/1"})"}});
  agent().On("GET", "/update/u4/1",
             {{200, R"({"state": 1001, "progress": 0.25})", true}, {0, "", false, true}});
  Make();
  StartAndWaitForGames();
  // From now on no handshake answers: the agent is gone.
  agent().WaitFor("POST /version");
  manager_->UpdateGame("u4", true);
  log().WaitFor("op-status u4 1 0");
  EXPECT_TRUE(log().Has("error agent 2"));
  EXPECT_LT(log().IndexOf("error agent 2"), log().IndexOf("op-status u4 1 0"));
  EXPECT_FALSE(log().Has("update-complete u4"));
  EXPECT_FALSE(log().Has("update-complete u4 fresh"));
}

TEST_F(AgentManagerTest, StopEndsARequestTheAgentNeverAnswers) {
  std::atomic<bool> held{false};
  // Captures the local flag by reference, so the thread has to be ended by Stop inside the test
  // body.
  agent().beforeReply = [this, &held](const AgentTest::SentRequest& sent) {
    if (sent.path != "/game") return;
    // Tells the test that the list request is in flight; a Stop before that would not exercise the
    // wait.
    held = true;
    // Played like the HTTP sender: the request in flight ends on the stop.
    while (!server_->httpSettings.stop || !server_->httpSettings.stop->load()) {
      std::this_thread::yield();
    }
  };
  Make();
  manager_->Start();
  while (!held) std::this_thread::yield();
  manager_->Stop();
  const std::vector<std::string> lines = agent().Lines();
  ASSERT_FALSE(lines.empty());
  // Even after a request was cut short, Stop still releases the connection, and that is the last
  // thing the agent hears.
  EXPECT_EQ("DELETE /agent", lines.back());
  EXPECT_FALSE(log().Has("games-loaded"));
}

TEST_F(AgentManagerTest, WithoutAnAgentTheSessionQueryReportsOnTheCallersThread) {
  // With no files and no replies in the world the connection cannot be made. The manager was not
  // started, so the error is in the log as soon as the call returns and no wait is needed.
  world_.files.clear();
  world_.replies.clear();
  Make();
  EXPECT_EQ("", manager_->GetAgentSession());
  EXPECT_EQ(std::vector<std::string>{"error agent 1"}, log().Lines());
}

TEST_F(AgentManagerTest, RefreshGamesWithinAHundredMillisecondsOfTheListAsksNothing) {
  Make();
  // Taken while time still runs, then held. The list and both refreshes fall on the same instant,
  // 0 ms apart and so within the 100 ms limit.
  g_frozen = TestNow();
  manager_->Start();
  agent().WaitFor("GET /game");
  manager_->RefreshGames();
  manager_->RefreshGames();
  Barrier();
  Barrier();
  std::vector<std::string> lines = agent().Lines();
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "GET /game"));
  // Microseconds: 200000 is 200 ms after the list, past the limit of 100 ms, so this refresh asks
  // again.
  g_frozen = g_frozen + 200000;
  manager_->RefreshGames();
  agent().WaitFor("GET /game", 2);
}

TEST_F(AgentManagerTest, AnUpdateCancelsTheBackgroundDownloadsOfOtherGamesButNotTheFamilys) {
  Make();
  // u5 stands for any other game, while "voidmarch" is the uid that the cancelling passes over.
  for (const char* uid : {"u5", "voidmarch"}) {
    Scoped<GameResource> game = manager_->GetOrCreateGame(uid);
    game->gameData->details->installed = true;
    // The operations are put into their polling state by hand before Start, while no policy thread
    // can touch them.
    Scoped<Operation> backfill = game->GetOrCreateOperation(kOpBackfill);
    backfill->state = kOperationPoll;
    backfill->currentPath = std::string("/backfill/") + uid + "/1";
    // Polling, as a running download is; a cancel goes out with the next poll.
    manager_->policyHandler()->SetPeriod(backfill->GetPolicyKey(), 100);
  }
  manager_->Start();
  agent().WaitFor("GET /backfill/u5/1");
  manager_->UpdateGame("u4", false);
  agent().WaitFor("DELETE /backfill/u5/1");
  // Gives a cancel for the other download time to show up before its absence is checked.
  Barrier();
  const std::vector<std::string> lines = agent().Lines();
  EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "DELETE /backfill/voidmarch/1"));
}

}  // namespace
}  // namespace Agent
