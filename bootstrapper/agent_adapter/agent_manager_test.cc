/*
 * Drives a real AgentManager through a fake agent client and checks what reaches the controller,
 * the client and the caller. The fixture starts the adapter, which hands over its listener; a test
 * then plays the agent by calling that listener from the client's hooks or from a second thread,
 * and its results land in the slots the adapter waits on. Time is a counter that moves only when
 * read, so a silent agent is simulated by a large clock step instead of minutes of waiting. Hooks
 * run inside the adapter's own call, so an answer that has to wait for the adapter needs its own
 * thread.
 */
#include "bootstrapper/agent_adapter/agent_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "agent/records/install_form.h"
#include "agent/records/install_progress.h"
#include "bootstrapper/agent_adapter/app_command_line.h"
#include "bootstrapper/base/combine_path.h"
#include "bootstrapper/agent_adapter/simple_install_context.h"
#include "bootstrapper/tests/bootstrap_fakes.h"
#include "bootstrapper/tests/fake_agent_client.h"
#include "tests/support/log_capture.h"

namespace Bootstrapper {
namespace {

using namespace BootstrapTest;

using Agent::AgentErrorData;

// The controller with the install form and the waiting flag recorded.
class RecordingController : public FakeController {
 public:
  // Locked with the mutex of the base class, because tests poll these records while the adapter's
  // call is still running on another thread.
  void SetInstallLocationInfo(const InstallLocationInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex);
    forms.push_back(info);
  }
  void SetWaitingForAgent(bool value) override {
    std::lock_guard<std::mutex> lock(mutex);
    waiting.push_back(value);
  }
  // Takes the lock so that the agent's thread can watch the count grow while the worker is adding
  // to it.
  size_t ProgressCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return progress.size();
  }
  std::vector<InstallLocationInfo> forms;
  std::vector<bool> waiting;
};

// Polls (never a time-out of its own: the test runner's catches a hang).
template <typename Condition>
void WaitFor(Condition condition) {
  while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The file name detail lets a test check that the details travel with the code into the slot and
// the exception.
AgentErrorData Error(const std::string& target, int code) {
  AgentErrorData error;
  error.target = target;
  error.code = code;
  error.details["filename"] = "C:/Agent/Agent.exe";
  return error;
}

class AdapterTest : public ::testing::Test {
 protected:
  // Starts the agent as its last step, so every test of the fixture begins with server, listener
  // and client filled in by makeManager.
  AdapterTest() : platform(folder) {
    line = MakeCommandLine({});
    locator = std::make_shared<Locator>(line->Options(), GetProductSettings());
    AgentManagerPlatform parts;
    parts.makeManager = [this](const Agent::Scoped<Agent::AgentServer>& made,
                               Agent::AgentListener* added) {
      server = made;
      listener = added;
      std::unique_ptr<FakeAgentClient> fake(new FakeAgentClient);
      // The adapter owns the fake; this raw pointer is valid only as long as the adapter lives.
      client = fake.get();
      return std::unique_ptr<Agent::AgentManager>(std::move(fake));
    };
    parts.registerSecret = [this](const std::string& secret) { secrets.push_back(secret); };
    // Each reading advances the clock by clockStep. With a step of 0 no time-out can pass; with
    // 10000, the 120000 ms answer limit is reached after about twelve readings.
    parts.nowMs = [this] { return now += clockStep; };
    parts.queryGeoIp = [] { return GeoIpResult{"EU", "DE"}; };
    AgentManagerSettings settings;
    settings.agentPublisher = "Korvath Works";
    adapter.reset(new AgentManager(&controller, locator, *line, settings, parts));
    adapter->StartAgent(2, "hash");
  }
  // The adapter goes first because it keeps the controller's address and a reference to the
  // command line, and its destructor stops the client.
  ~AdapterTest() override { adapter.reset(); }

  const std::string& Uid() const { return adapter->GetGameUid(); }

  // The order of the members matters: platform is built from folder, and adapter comes last
  // because it uses the ones above it.
  TestSupport::TempFolder folder;
  FakePlatform platform;
  RecordingController controller;
  std::unique_ptr<InstallerCommandLine> line;
  std::shared_ptr<Locator> locator;
  Agent::Scoped<Agent::AgentServer> server;
  Agent::AgentListener* listener = nullptr;
  FakeAgentClient* client = nullptr;
  std::vector<std::string> secrets;
  // Atomic, since the worker reads the clock while the agent's thread or the test may be running.
  std::atomic<uint64_t> now{1000000};
  std::atomic<uint64_t> clockStep{0};
  std::unique_ptr<AgentManager> adapter;
};

// The publisher from the settings must arrive in the launcher, and a secret registered through the
// launcher must come out at the adapter's own registerSecret. The exact call list also shows that
// the session is asked for after the start.
TEST_F(AdapterTest, StartAgentBuildsTheConnectionForThePublisherAndKeepsTheTokenSecret) {
  ASSERT_TRUE(server);
  EXPECT_EQ("Korvath Works", server->launcher().publisher);
  ASSERT_TRUE(server->launcher().platform.registerSecret);
  server->launcher().platform.registerSecret("0123456789abcdef");
  EXPECT_EQ(std::vector<std::string>{"0123456789abcdef"}, secrets);
  EXPECT_EQ("u4", Uid());
  EXPECT_EQ("4711", adapter->GetAgentSession());
  EXPECT_EQ("S-1-5-21-1-2-3-1000", adapter->GetAgentUserId());
  EXPECT_EQ((std::vector<std::string>{"Start", "GetAgentSession"}), client->calls);
  // A second start makes no second client.
  FakeAgentClient* first = client;
  adapter->StartAgent(2, "hash");
  EXPECT_EQ(first, client);
}

// The target "agent" stands for the connection and fills both slots, since neither operation can
// go on without it. A uid fills only its own slot and is matched without regard to case, as "U4"
// shows; other targets change nothing.
TEST_F(AdapterTest, ErrorsReachTheSlotsOfTheirTarget) {
  struct Case {
    std::string target;
    bool agent, game;
  } cases[] = {
      {"agent", true, true},        {"U4", false, true},  {"Korvath_Update_Agent", true, false},
      {"__system__", false, false}, {"u5", false, false},
  };
  for (const Case& c : cases) {
    adapter->AgentSlot().Reset();
    adapter->GameSlot().Reset();
    listener->OnError(Error(c.target, 2200));
    EXPECT_EQ(c.agent ? 2200 : 0, adapter->AgentSlot().Code()) << c.target;
    EXPECT_EQ(c.game ? 2200 : 0, adapter->GameSlot().Code()) << c.target;
    const std::map<std::string, std::string> details = adapter->GameSlot().Details();
    const auto filename = details.find("filename");
    EXPECT_EQ(c.game ? "C:/Agent/Agent.exe" : "<none>",
              filename == details.end() ? "<none>" : filename->second)
        << c.target;
  }
}

// Clearing names the code it clears: with 5 in the slot, clearing 4 leaves it there and clearing 5
// resets it to 0.
TEST_F(AdapterTest, StatusesAndClearedErrorsOfTheGame) {
  listener->OnError(Error("u4", 5));
  listener->OnErrorCleared("u4", 4);
  EXPECT_EQ(5, adapter->GameSlot().Code());
  listener->OnErrorCleared("u4", 5);
  EXPECT_EQ(0, adapter->GameSlot().Code());

  // The two operations end at opposite statuses: a launch is done once the game is running, a
  // registration once it is no longer running. A registration may also be reported under
  // "qeb_undetermined_", which counts as the game here.
  struct Case {
    const char* uid;
    Agent::AgentOpType type;
    Agent::OperationStatus status;
    bool done;
  } cases[] = {
      {"u4", Agent::kOpExecute, Agent::kStatusRunning, true},
      {"u4", Agent::kOpExecute, Agent::kStatusNotRunning, false},
      {"qeb_undetermined_", Agent::kOpRegister, Agent::kStatusNotRunning, true},
      {"u4", Agent::kOpRegister, Agent::kStatusRunning, false},
      {"u5", Agent::kOpExecute, Agent::kStatusRunning, false},
  };
  for (const Case& c : cases) {
    adapter->GameSlot().Reset();
    listener->OnOperationStatus(c.uid, c.type, c.status);
    EXPECT_EQ(c.done, adapter->GameSlot().Done()) << c.uid << " " << c.type;
  }
  listener->OnStatusCode("u4", 1008);
  EXPECT_EQ(1008, adapter->GameSlot().Status());
}

// Code 2 lies outside the impediment range of 800 to 810, so it is thrown with its details, and
// the step after the update, SetBetaOptIn, is not reached.
TEST_F(AdapterTest, AnErrorOfTheAgentConnectionEndsTheAgentUpdate) {
  client->hooks["UpdateAgent"] = [this] { listener->OnError(Error("agent", 2)); };
  try {
    adapter->UpdateAgent(controller);
    FAIL() << "no exception";
  } catch (const AgentException& e) {
    EXPECT_EQ(2, e.GetAgentCode());
    EXPECT_EQ("C:/Agent/Agent.exe", e.GetDetails().at("filename"));
  }
  EXPECT_FALSE(client->Called("SetBetaOptIn"));
}

TEST_F(AdapterTest, ImpedimentsAreLoggedOnceAndNeverThrown) {
  // The agent answers once the update was asked for, after the adapter
  // reset its slot.
  std::thread agent;
  client->hooks["UpdateAgent"] = [this, &agent] {
    // A thread of its own is needed: the hook runs inside UpdateAgent, and waiting there for
    // progress would block the very worker that reports it.
    agent = std::thread([this] {
      for (int code : {805, 805, 0}) {
        const size_t seen = controller.ProgressCount();
        listener->OnError(Error("korvath_update_agent", code));
        // Holds each code until progress was reported again. Sent back to back, the codes could
        // overwrite one another in the slot before the worker looked at it.
        WaitFor([&] { return controller.ProgressCount() > seen; });
      }
      listener->OnUpdateComplete("korvath_update_agent", false);
    });
  };
  TestSupport::LogCapture log;
  adapter->UpdateAgent(controller);
  agent.join();
  int received = 0, resolved = 0;
  for (const std::string& l : log.Lines()) {
    if (l == "W [BSAgentManager] Impediment received, but not handled: 805") ++received;
    // Only the start is compared, because the line ends in a varying duration.
    if (l.rfind("W [BSAgentManager] Agent update impedimente resolved in ", 0) == 0) ++resolved;
  }
  EXPECT_EQ(1, received);
  EXPECT_EQ(1, resolved);
  EXPECT_TRUE(client->Called("SetBetaOptIn"));
  EXPECT_EQ(ZONE_UPDATEAGENT, controller.progress.back().second);
}

TEST_F(AdapterTest, UpToDateComparesTheLocalBuildWithTheCurrentVersion) {
  struct Case {
    const char* local;
    int current;
    bool upToDate;
  } cases[] = {
      {"1.2.3.45", 45, true},
      {"1.2.3.44", 45, false},
      {"12345", 12345, false},
      {"1.2.3.0", 0, false},
  };
  for (const Case& c : cases) {
    Agent::ServerFields fields;
    fields.loaded = true;
    fields.localVersion = c.local;
    fields.currentVersion = c.current;
    client->SetDetails("u4", fields);
    // Wakes the waiting adapter without changing the record, so the version stays 0 and only the
    // clock ends the wait. The answer is then false, not an exception.
    client->hooks["CheckVersion"] = [this] { listener->OnGameDataUpdated("u4", {}); };
    clockStep = c.current == 0 ? 10000 : 0;  // a check that never ends, on the clock
    EXPECT_EQ(c.upToDate, adapter->IsClientUpToDate(controller)) << c.local;
    EXPECT_EQ(c.current == 0, client->Called("CheckVersion")) << c.local;
  }
}

TEST_F(AdapterTest, AVersionOfZeroIsCheckedFirst) {
  Agent::ServerFields fields;
  fields.loaded = true;
  fields.localVersion = "1.0.0.77";
  client->SetDetails("u4", fields);
  client->hooks["CheckVersion"] = [this, fields]() mutable {
    fields.currentVersion = 77;
    client->SetDetails("u4", fields);
    listener->OnGameDataUpdated("u4", {});
  };
  EXPECT_TRUE(adapter->IsClientUpToDate(controller));
  EXPECT_TRUE(client->Called("CheckVersion"));
}

// The answer comes from the record's installed flag, and both values are tried because a loaded
// record alone must not count as installed.
TEST_F(AdapterTest, InstalledIsAnsweredOnceTheRecordIsLoaded) {
  Agent::ServerFields fields;
  fields.loaded = true;
  fields.installed = true;
  client->SetDetails("u4", fields);
  EXPECT_TRUE(adapter->IsClientInstalled(controller));
  fields.installed = false;
  client->SetDetails("u4", fields);
  EXPECT_FALSE(adapter->IsClientInstalled(controller));
}

// An agent that dies or stays silent never ends a wait as a success.
TEST_F(AdapterTest, WaitsEndOnTheAgentsErrorOrSilence) {
  client->SetDetails("u4", Agent::ServerFields());  // never loaded
  // Raised before the call on purpose: the wait must notice an error that is already in the slot,
  // not only one that arrives later.
  listener->OnError(Error("agent", 2));
  try {
    adapter->IsClientInstalled(controller);
    FAIL();
  } catch (const AgentException& e) {
    EXPECT_EQ(2, e.GetAgentCode());
  }
  // Without this the old error 2 would end the next wait, and the silence would not be tested.
  adapter->GameSlot().Reset();
  clockStep = 10000;
  EXPECT_THROW(adapter->IsClientInstalled(controller), AgentException);
  EXPECT_THROW(adapter->UpdateClient(controller), AgentException);
}

// A quit is no error: the update is still requested, then cancelled, and the call returns
// normally. RepairClient returns true in this case. The moving clock lets any bound measured on it
// run out.
TEST_F(AdapterTest, AQuitEndsTheUpdateAndCancelsItAtTheAgent) {
  controller.quit = true;
  clockStep = 1000;
  adapter->UpdateClient(controller);
  EXPECT_TRUE(client->Called("UpdateGame"));
  EXPECT_TRUE(client->Called("CancelUpdate"));
  EXPECT_TRUE(adapter->RepairClient(controller));
  EXPECT_TRUE(client->Called("CancelRepair"));
}

// A conflict, 2410, becomes error 94 and the other failures 93, including an agent that never
// answers. Code 500 does not fail a launch that is reported as running.
TEST_F(AdapterTest, LaunchResultsMapToTheSetupsErrors) {
  struct Case {
    int code;
    bool done;
    int error;  // 0: success
  } cases[] = {
      {2410, false, 94}, {2200, false, 93}, {1, false, 93}, {2, false, 93},
      {3003, false, 93}, {0, true, 0},      {500, true, 0}, {0, false, 93},
  };
  for (const Case& c : cases) {
    client->hooks["LaunchGame"] = [this, c] {
      if (c.code) listener->OnError(Error("u4", c.code));
      if (c.done) listener->OnOperationStatus("u4", Agent::kOpExecute, Agent::kStatusRunning);
    };
    clockStep = c.code == 0 && !c.done ? 10000 : 0;  // an agent that never answers
    int error = 0;
    try {
      adapter->LaunchClient(false, "retail");
    } catch (const BootstrapperException& e) {
      error = e.GetCode();
    }
    EXPECT_EQ(c.error, error) << c.code;
  }
  EXPECT_EQ("retail", client->launchType);
}

TEST_F(AdapterTest, ThePlayLaunchCarriesTheGameAndItsFolder) {
  client->hooks["LaunchGame"] = [this] {
    listener->OnOperationStatus("u4", Agent::kOpExecute, Agent::kStatusRunning);
  };
  adapter->LaunchClient(false, "");
  // The expected folder gets the same escaping as the adapter's argument; EscapePathArgument
  // changes the string in place.
  std::string folder = locator->GetStartFolder();
  EscapePathArgument(folder);
  EXPECT_EQ((std::vector<std::string>{"--game=u4", "--gamepath=" + folder}),
            client->launchArguments);
}

TEST_F(AdapterTest, TheInstallLaunchCarriesTheInstallAndTheGeoIpAnswer) {
  client->hooks["LaunchGame"] = [this] {
    listener->OnOperationStatus("u4", Agent::kOpExecute, Agent::kStatusRunning);
  };
  adapter->LaunchClient(true, "");
  const std::vector<std::string>& list = client->launchArguments;
  // Looks for single arguments, so the test does not depend on their order or on further ones in
  // the list.
  auto has = [&](const std::string& a) {
    return std::find(list.begin(), list.end(), a) != list.end();
  };
  EXPECT_TRUE(has("--detected-country=DE"));
  EXPECT_TRUE(has("--detected-region=EU"));
  EXPECT_TRUE(has("--install"));
  EXPECT_TRUE(has("--game=u4"));
  EXPECT_TRUE(has("--installlocale=" + locator->GetLocale()));
}

// With the default folder nothing waits for the user: the answers go out
// final, and the install follows.
TEST_F(AdapterTest, ADefaultFolderInstallAnswersAtOnceAndASecondInstallIsRefused) {
  // Plays the agent: it ignores answers that are not final, then closes the form and reports the
  // install as complete, which lets InstallClient return.
  client->hooks["SetInstallAnswers"] = [this] {
    if (!client->sentAnswers.back().finalized) return;
    client->installContext->OnInstallFormFinished();
    listener->OnUpdateComplete("u4", true);
  };
  adapter->InstallClient(controller, "http://patch/u4", "enUS", "eu", true, "");
  ASSERT_TRUE(adapter->HasInstallContext());
  ASSERT_FALSE(client->sentAnswers.empty());
  const Agent::LocalRequestInfo& sent = client->sentAnswers.back();
  EXPECT_EQ(CombinePath(locator->GetDataFolder(), "Gamvora"), sent.gameDir);
  EXPECT_EQ("all", sent.shortcut);
  EXPECT_TRUE(sent.finalized);
  EXPECT_EQ(std::vector<std::string>{"enUS"}, sent.languages);
  EXPECT_EQ("enUS", sent.primaryLanguage);
  EXPECT_EQ(0, sent.tomeMode);
  EXPECT_EQ(2, adapter->GetInstallMode());
  // Runs what was posted for the GUI thread; the form would show up here if the default folder had
  // not made it unnecessary.
  controller.RunClosures();
  EXPECT_TRUE(controller.forms.empty());
  EXPECT_EQ(std::vector<UIState>{UISTATE_RUNNING_INSTALL_PROGRESS}, controller.states);

  // The context of the first install is kept after it ends, so the same adapter refuses another
  // one with 2600.
  try {
    adapter->InstallClient(controller, "http://patch/u4", "enUS", "eu", true, "");
    FAIL();
  } catch (const AgentException& e) {
    EXPECT_EQ(2600, e.GetAgentCode());
  }
}

// The agent's form reaches the GUI; the user's folder, shortcut choice and
// confirmation reach the agent.
TEST_F(AdapterTest, TheFormIsShownAndTheUsersAnswersAreSent) {
  client->hooks["SetInstallAnswers"] = [this] {
    if (!client->sentAnswers.back().finalized) return;
    client->installContext->OnInstallFormFinished();
    listener->OnUpdateComplete("u4", true);
  };
  // InstallClient blocks until the form is confirmed, so it runs on a worker while the test thread
  // plays both the GUI and the agent.
  std::thread worker(
      [this] { adapter->InstallClient(controller, "http://patch/u4", "enUS", "eu", false, ""); });
  WaitFor([this] { return adapter->HasInstallContext(); });
  // The context exists before the client has received it, and client->installContext is used
  // below, so both moments are awaited.
  WaitFor([this] { return client->Called("SetInstallContext"); });
  Agent::Scoped<Agent::InstallForm> form(new Agent::InstallForm);
  form->gameDir.gameDir = "C:\\Program Files\\Voidmarch";
  form->gameDir.dirname = "Voidmarch";
  form->gameDir.requiredSpace = 1234;
  form->gameDir.error = 7;
  form->eula.eula = true;
  form->language.language = {"enUS"};
  client->installContext->OnInstallFormRequested(form);
  // The lock is taken only after RunClosures, because the closure ends in SetInstallLocationInfo,
  // which locks the same non-recursive mutex.
  WaitFor([this] {
    controller.RunClosures();
    std::lock_guard<std::mutex> lock(controller.mutex);
    return !controller.forms.empty();
  });
  const InstallLocationInfo shown = controller.forms.front();
  EXPECT_EQ("C:\\Program Files\\Voidmarch", shown.installPath);
  EXPECT_EQ("C:\\Program Files\\Voidmarch", shown.displayPath);
  EXPECT_EQ("Voidmarch", shown.folderName);
  EXPECT_EQ(1234u, shown.requiredBytes);
  EXPECT_EQ(7, shown.validationCode);

  // Folder and shortcut are set before the form is finalized, since the final answers make the
  // hook end the install.
  adapter->SetGameDir("D:\\Games\\Voidmarch");
  adapter->SetShortcut(false);
  adapter->FinalizeInstallForm();
  // Joined before the answers are read, so the worker can no longer add to sentAnswers.
  worker.join();
  const Agent::LocalRequestInfo& sent = client->sentAnswers.back();
  EXPECT_EQ("D:\\Games\\Voidmarch", sent.gameDir);
  EXPECT_EQ("none", sent.shortcut);
  EXPECT_TRUE(sent.finalized);
}

// Uses the context directly, without the adapter. With no folder in the form, the default one is
// joined with the folder name, "C:\Games\" and "Voidmarch" giving "C:\Games\Voidmarch". The form's
// default languages win over the context's "enUS", and the first, "deDE", becomes the primary one.
TEST_F(AdapterTest, AFormWithOpenQuestionsIsAnsweredWithoutTheUser) {
  SimpleInstallContext context(controller, "u4", "http://patch/u4", "u4", "enUS", "eu", "", *client,
                               [] { return uint64_t(0); });
  Agent::Scoped<Agent::InstallForm> form(new Agent::InstallForm);
  form->gameDir.defaultDir = "C:\\Games\\";
  form->gameDir.dirname = "Voidmarch";
  form->language.defaults = {"deDE", "enUS"};
  form->tomePath.tomeTorrent = "magnet:x";
  context.OnInstallFormRequested(form);
  const Agent::LocalRequestInfo answers = context.AnswersCopy();
  EXPECT_EQ("C:\\Games\\Voidmarch", answers.gameDir);
  EXPECT_TRUE(answers.eula);
  EXPECT_EQ((std::vector<std::string>{"deDE", "enUS"}), answers.languages);
  EXPECT_EQ("deDE", answers.primaryLanguage);
  EXPECT_EQ(0, answers.tomeMode);
  EXPECT_EQ("magnet:x", answers.tome);
  EXPECT_TRUE(controller.closures.empty());
  // Folder names differing only in case are the same folder.
  context.SetGameDir("c:\\games\\voidmarch");
  EXPECT_EQ("C:\\Games\\Voidmarch", context.AnswersCopy().gameDir);
}

TEST_F(AdapterTest, ARegistrationThatWaitsShowsItOnTheStatusLine) {
  // The agent answers once the registration was asked for, after the
  // adapter reset its slot.
  std::thread agent;
  client->hooks["RegisterInstall"] = [this, &agent] {
    agent = std::thread([this] {
      listener->OnStatusCode("u4", 1008);
      // The registration is not ended until the waiting flag has been seen; otherwise the wait
      // could finish before status 1008 was ever shown.
      WaitFor([this] {
        std::lock_guard<std::mutex> lock(controller.mutex);
        return !controller.waiting.empty();
      });
      listener->OnOperationStatus("u4", Agent::kOpRegister, Agent::kStatusNotRunning);
    });
  };
  adapter->RegisterInstall(controller);
  agent.join();
  // The first entry must switch the waiting display on and the last one off, however many come
  // between them.
  ASSERT_GE(controller.waiting.size(), 2u);
  EXPECT_TRUE(controller.waiting.front());
  EXPECT_FALSE(controller.waiting.back());
  EXPECT_EQ(locator->GetPatchUrl("patch"), client->registerPatchUrl);
}

// The keys are compared letter for letter, exactly as spelled here, and their positions in the
// text must rise, so both the names and the order are fixed.
TEST_F(AdapterTest, AnExistingInstallIsRegisteredWithTheNamesTheAgentReads) {
  client->hooks["RegisterExistingInstall"] = [this] {
    listener->OnOperationStatus("u4", Agent::kOpRegister, Agent::kStatusNotRunning);
  };
  adapter->RegisterExistingInstall(controller, "C:\\Games\\Voidmarch");
  const std::string& text = client->registerInstructions;
  const size_t dir = text.find("\"install_dir\"");
  const size_t url = text.find("\"instuctions_patch_url\"");
  const size_t product = text.find("\"instruction_product\"");
  const size_t hint = text.find("\"primary_locale_hint\"");
  ASSERT_NE(std::string::npos, dir) << text;
  EXPECT_LT(dir, url);
  EXPECT_LT(url, product);
  EXPECT_LT(product, hint);
  EXPECT_NE(std::string::npos, text.find("\"VLDP\""));
}

// The form has one folder for two fields: gameDir fills both the install path and the display
// path.
TEST(InstallLocationInfo, IsMadeFromTheGameDirSection) {
  Agent::InstallForm form;
  form.gameDir.gameDir = "E:\\V";
  form.gameDir.dirname = "V";
  form.gameDir.requiredSpace = 99;
  form.gameDir.error = 3;
  const InstallLocationInfo info = InstallLocationInfo::FromInstallForm(form);
  EXPECT_EQ("E:\\V", info.installPath);
  EXPECT_EQ("E:\\V", info.displayPath);
  EXPECT_EQ("V", info.folderName);
  EXPECT_EQ(99u, info.requiredBytes);
  EXPECT_EQ(3, info.validationCode);
}

}  // namespace
}  // namespace Bootstrapper
