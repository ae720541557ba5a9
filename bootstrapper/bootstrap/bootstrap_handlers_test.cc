/*
 * Runs the handler methods of the bootstrap state machine one at a time, called directly and not
 * through the main loop. A test sets up the fixture's fakes, builds a Bootstrap with Make from
 * command line options, calls one handler, and checks the next state, the flags and the calls the
 * fakes recorded. A wait inside a handler ends through the onSleep hook, which plays the part of
 * the user. Handlers that refuse to go on throw a BootstrapperException, so those tests compare
 * its code and sometimes the state left behind.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "bootstrapper/tests/bootstrap_fixture.h"

namespace Bootstrapper {
namespace {

using namespace BootstrapTest;

// Adds real files under the fixture's temporary folder, for tests whose outcome depends on an
// agent being on disk.
class Handlers : public BootstrapFixture {
 protected:
  // Creates the folders named before each backslash of relative, then the file itself. Only a
  // backslash separates folders here, so a path written with '/' would not get its folders made.
  void Touch(const std::string& relative) {
    std::string partial = folder.Utf8();
    size_t start = 0;
    // CreateDirectoryW makes one level at a time, so parents come first:
    // "Agent\Agent.100\Agent.exe" splits at 5 and 15, which makes "Agent" and then
    // "Agent\Agent.100". The result is ignored because a folder left by an earlier Touch may exist
    // already.
    for (size_t sep; (sep = relative.find('\\', start)) != std::string::npos; start = sep + 1) {
      partial += "\\" + relative.substr(start, sep - start);
      CreateDirectoryW(TestSupport::TempFolder::ToWide(partial).c_str(), nullptr);
    }
    std::ofstream out(TestSupport::TempFolder::ToWide(Path(relative)).c_str());
    // The stream closes when it goes out of scope, so the file is complete on disk when Touch
    // returns.
    out << "x";
  }
};

// --- CheckEnvironment ----------------------------------------------------------

struct EnvironmentCase {
  // Becomes the last part of the test name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> arguments;
  // Also sets elevationNeeded to its opposite: a user who is not an administrator can be asked to
  // elevate.
  bool admin;
  int otherInstances;
  bool countFails;
  // Whether the handler is expected to count other running instances at all.
  bool counted;
  BootstrapState next;
  // 0 when the handler must return normally. With any other value the test compares only the code
  // and countedName, not the next state.
  int32_t thrownCode;
};
// A stable name in test listings (the struct has padding bytes).
void PrintTo(const EnvironmentCase&, std::ostream* out) { *out << "EnvironmentCase"; }

class EnvironmentTest : public Handlers, public ::testing::WithParamInterface<EnvironmentCase> {};

// Runs one row of the table: the fakes are set before Make, then the handler either returns with a
// next state or throws.
TEST_P(EnvironmentTest, DecidesTheWayOn) {
  const EnvironmentCase& c = GetParam();
  platform.admin = c.admin;
  platform.elevationNeeded = !c.admin;
  platform.otherInstances = c.otherInstances;
  platform.countFails = c.countFails;
  std::vector<std::string> arguments = c.arguments;
  // With a locale given, the case does not depend on the language question.
  arguments.push_back("--locale=enUS");
  Make(arguments);
  try {
    bootstrap->CheckEnvironment();
    // Reached only when nothing was thrown, so a row that expects a code fails here.
    EXPECT_EQ(0, c.thrownCode);
    EXPECT_EQ(c.next, bootstrap->GetNextState());
  } catch (const BootstrapperException& e) {
    EXPECT_EQ(c.thrownCode, e.GetCode());
  }
  // The file name is counted, not the path.
  EXPECT_EQ(c.counted ? "Voidmarch-Setup.exe" : "", platform.countedName);
  // A restart state alone does not say how to restart, so the reason is checked with it.
  if (c.next == STATE_TRIGGER_RESTART) {
    EXPECT_EQ(RESTART_ELEVATE, bootstrap->GetRestartReason());
  }
}

// The three rows that skip the count still report one other instance. A handler that counted
// anyway would fill countedName, and the test would see it. A failed count ends the run through
// STATE_EXITING without an exception, while a second instance throws 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentTest,
    ::testing::Values(
        EnvironmentCase{
            "AdminGoesOn", {"--mode=setup"}, true, 0, false, true, STATE_RUN_AS_TEMPORARY, 0},
        EnvironmentCase{"StandardUserRestartsElevated",
                        {"--mode=setup"},
                        false,
                        0,
                        false,
                        true,
                        STATE_TRIGGER_RESTART,
                        0},
        EnvironmentCase{
            "CountFailureEnds", {"--mode=setup"}, true, 0, true, true, STATE_EXITING, 0},
        EnvironmentCase{"SecondInstanceIsError11",
                        {"--mode=setup"},
                        true,
                        1,
                        false,
                        true,
                        STATE_CHECK_ENVIRONMENT,
                        11},
        EnvironmentCase{"LauncherSkipsTheCount",
                        {"--mode=launcher"},
                        false,
                        1,
                        false,
                        false,
                        STATE_RUN_AS_TEMPORARY,
                        0},
        EnvironmentCase{"ElevatedSkipsTheCount",
                        {"--mode=setup", "--elevated"},
                        true,
                        1,
                        false,
                        false,
                        STATE_RUN_AS_TEMPORARY,
                        0},
        EnvironmentCase{"RespawnSkipsTheCount",
                        {"--mode=setup", "--processpath=C:/x/Voidmarch-Setup.exe"},
                        false,
                        1,
                        false,
                        false,
                        STATE_RUN_AS_TEMPORARY,
                        0}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& info) { return info.param.name; });

// The counterpart of SecondInstanceIsError11: with --zorvdir on the command line, the same other
// instance leads to STATE_EXITING and no exception.
TEST_F(Handlers, SecondInstanceInTheServiceFolderEndsQuietly) {
  platform.otherInstances = 1;
  Make({"--locale=enUS", "--mode=setup", "--zorvdir=" + Path("data")});
  bootstrap->CheckEnvironment();
  EXPECT_EQ(STATE_EXITING, bootstrap->GetNextState());
}

TEST_F(Handlers, PermissionProblemRestartsElevated) {
  platform.fullAccess = false;  // and the repair cannot mend it
  // Makes the repair report failure, so elevation is the only way left to get access.
  Korvath::Util::ScopedOverride<decltype(RepairPlatform::repairFileAccess)> noRepair(
      GetRepairPlatform().repairFileAccess, [](const char*) { return false; });
  platform.elevationNeeded = true;
  Make({"--locale=enUS", "--mode=launcher"});
  // CreateDirectoryW does not make missing parents, so the common folder comes before the data
  // folder. Both follow Make because the data folder's path comes from the locator of the new
  // Bootstrap.
  CreateDirectoryW(TestSupport::TempFolder::ToWide(platform.commonAppData).c_str(), nullptr);
  CreateDirectoryW(
      TestSupport::TempFolder::ToWide(bootstrap->GetLocator()->GetDataFolder()).c_str(), nullptr);
  bootstrap->CheckEnvironment();
  EXPECT_EQ(STATE_TRIGGER_RESTART, bootstrap->GetNextState());
  EXPECT_EQ(RESTART_ELEVATE, bootstrap->GetRestartReason());
}

// --- RunAsTemporary ------------------------------------------------------------

TEST_F(Handlers, TheTemporaryCopyGoesOnWithoutCopying) {
  // This first Bootstrap only serves to learn the path of the temporary copy. The second one is
  // then built as if it had been started from there.
  Make({"--locale=enUS"});
  std::string copy = bootstrap->GetLocator()->GetTempCopyPath();
  // The path is put in upper case to show that the comparison ignores case. The cast matters
  // because toupper is undefined for negative char values.
  for (char& c : copy) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  platform.modulePath = copy;  // upper case and '\' separators
  Make({"--locale=enUS"});
  bootstrap->RunAsTemporary();
  EXPECT_EQ(STATE_EXTRACT_AGENT, bootstrap->GetNextState());
  EXPECT_TRUE(platform.copies.empty());
}

// Started from its ordinary place, the program copies itself once and asks for a restart, with
// RESTART_RUN_SETUP as the reason.
TEST_F(Handlers, CopiesThenRestartsFromTheCopy) {
  Make({"--locale=enUS"});
  bootstrap->RunAsTemporary();
  ASSERT_EQ(1u, platform.copies.size());
  EXPECT_EQ("C:/Games/Voidmarch-Setup.exe", platform.copies[0].first);
  EXPECT_EQ(STATE_TRIGGER_RESTART, bootstrap->GetNextState());
  EXPECT_EQ(RESTART_RUN_SETUP, bootstrap->GetRestartReason());
}

// The copy itself succeeds here but cannot be held, which gives the same code as a failed copy.
TEST_F(Handlers, CopyThatCannotBeHeldEndsWithError91) {
  platform.holdResult = false;
  Make({"--locale=enUS"});
  try {
    bootstrap->RunAsTemporary();
    FAIL();
  } catch (const BootstrapperException& e) {
    EXPECT_EQ(91, e.GetCode());
  }
}

TEST_F(Handlers, FailedCopyEndsWithError91) {
  platform.copyResult = false;
  Make({"--locale=enUS"});
  // Remembered so that the end of the test can show that a failed copy chooses no next state.
  const BootstrapState before = bootstrap->GetNextState();
  try {
    bootstrap->RunAsTemporary();
    // FAIL records the failure and returns from the test. It throws nothing, so the catch below
    // does not see it.
    FAIL();
  } catch (const BootstrapperException& e) {
    EXPECT_EQ(91, e.GetCode());
  }
  EXPECT_EQ(before, bootstrap->GetNextState());
}

// --- ExtractAgent ----------------------------------------------------------------

TEST_F(Handlers, MissingAgentIsDownloaded) {
  // The agent folder is named but never created, so the handler finds no agent and has to install
  // one.
  Make({"--locale=enUS", "--mode=launcher", "--agentdir=" + Path("Agent")});
  bootstrap->ExtractAgent();
  EXPECT_EQ(1, record->checks);
  // ASSERT rather than EXPECT stops the test when the number of installs is wrong.
  ASSERT_EQ(1u, record->installs.size());
  EXPECT_TRUE(bootstrap->GetFlags().agentReady);
  EXPECT_TRUE(bootstrap->GetFlags().agentUpdateWanted);
  EXPECT_EQ(STATE_START_AGENT, bootstrap->GetNextState());
}

// An update is reported as needed, yet launcher mode keeps the agent that is there and marks it
// ready. The next test has the same files in setup mode and does install.
TEST_F(Handlers, InstalledAgentIsKeptInLauncherMode) {
  Touch("Agent\\Agent.exe");
  Touch("Agent\\Agent.100\\Agent.exe");
  platform.hasFileVersion = true;
  Make({"--locale=enUS", "--mode=launcher", "--agentdir=" + Path("Agent")});
  record->updateNeeded = true;
  bootstrap->ExtractAgent();
  EXPECT_TRUE(record->installs.empty());
  EXPECT_TRUE(bootstrap->GetFlags().agentReady);
}

TEST_F(Handlers, NewerRemoteAgentIsDownloadedInSetupMode) {
  Touch("Agent\\Agent.exe");
  Touch("Agent\\Agent.100\\Agent.exe");
  platform.hasFileVersion = true;
  Make({"--locale=enUS", "--mode=setup", "--agentdir=" + Path("Agent")});
  record->updateNeeded = true;
  // The flag agentReady follows what the install returns, not the fact that it was tried: false
  // here leaves the agent not ready.
  record->install = [](bool) { return false; };
  bootstrap->ExtractAgent();
  EXPECT_EQ(1u, record->installs.size());
  EXPECT_FALSE(bootstrap->GetFlags().agentReady);
}

// A debugger override that stays in place leads to elevation only while elevation can still help.
TEST_F(Handlers, DebuggerOverrideThatCannotGoRestartsElevated) {
  platform.debuggerRemoved = false;
  platform.elevationNeeded = true;
  Make({"--locale=enUS", "--mode=launcher"});
  bootstrap->ExtractAgent();
  EXPECT_EQ(STATE_TRIGGER_RESTART, bootstrap->GetNextState());
  EXPECT_EQ(RESTART_ELEVATE, bootstrap->GetRestartReason());
  // An administrator whose removal failed goes on.
  platform.elevationNeeded = false;
  // Make builds a new Bootstrap, so the restart chosen in the first half does not carry over into
  // this one.
  Make({"--locale=enUS", "--mode=launcher"});
  bootstrap->ExtractAgent();
  EXPECT_EQ(STATE_START_AGENT, bootstrap->GetNextState());
}

// --- CheckAgent ------------------------------------------------------------------

TEST_F(Handlers, AgentOfAnotherUserEndsWithError10) {
  Make({"--locale=enUS"});
  agent->userId = "S-1-5-21-9-9-9-1001";
  try {
    bootstrap->CheckAgent();
    FAIL();
  } catch (const BootstrapperException& e) {
    EXPECT_EQ(10, e.GetCode());
  }
  // The next state is set before the exception leaves the handler, so it can be read here although
  // the call threw.
  EXPECT_EQ(STATE_EXITING, bootstrap->GetNextState());
  // The same Bootstrap is asked again with a matching user, and the new answer replaces
  // STATE_EXITING.
  agent->userId = platform.userSid;
  bootstrap->CheckAgent();
  EXPECT_EQ(STATE_UPDATE_AGENT, bootstrap->GetNextState());
}

// --- CheckClient -------------------------------------------------------------------

struct ClientCase {
  // The first two are what the agent reports; the third says whether the search for an
  // unregistered client has been done.
  bool installed, upToDate, unregisteredChecked;
  BootstrapState next;
  // The expected clientWorkPending flag, which is true just for the rows that go on to update or
  // install.
  bool workPending;
};
// A stable name in test listings (the struct has padding bytes).
void PrintTo(const ClientCase&, std::ostream* out) { *out << "ClientCase"; }

class ClientTest : public Handlers, public ::testing::WithParamInterface<ClientCase> {};

// Sets the flag and the agent's answers after Make, then lets CheckClient choose from the three
// values.
TEST_P(ClientTest, ChoosesTheClientWork) {
  Make({"--locale=enUS"});
  agent->installed = GetParam().installed;
  agent->upToDate = GetParam().upToDate;
  bootstrap->GetFlags().unregisteredChecked = GetParam().unregisteredChecked;
  bootstrap->CheckClient();
  EXPECT_EQ(GetParam().next, bootstrap->GetNextState());
  EXPECT_EQ(GetParam().workPending, bootstrap->GetFlags().clientWorkPending);
}

// The last two rows differ only in unregisteredChecked. CheckUnregisteredClient sets that flag and
// returns to STATE_CHECK_CLIENT, so a client that is still missing on the second visit is
// installed instead of searched for again.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientTest,
    ::testing::Values(ClientCase{true, true, false, STATE_LAUNCH_CLIENT, false},
                      ClientCase{true, false, false, STATE_UPDATE_CLIENT, true},
                      ClientCase{false, false, false, STATE_CHECK_UNREGISTERED_CLIENT, false},
                      ClientCase{false, false, true, STATE_INSTALL_CLIENT, true}));

TEST_F(Handlers, CurrentClientShowsTheCompletedBar) {
  Make({"--locale=enUS"});
  bootstrap->CheckClient();
  // The handler hands its UI work over as closures, so they are run before the recorded states and
  // progress are checked.
  controller.RunClosures();
  ASSERT_EQ(1u, controller.states.size());
  EXPECT_EQ(UISTATE_RUNNING_INSTALL_PROGRESS, controller.states[0]);
  ASSERT_EQ(1u, controller.progress.size());
  // The value is a fraction, with 1.0 as the full bar.
  EXPECT_EQ(1.0f, controller.progress[0].first);
  EXPECT_EQ(ZONE_CLIENT_COMPLETE, controller.progress[0].second);
}

// --- UpdateClient ---------------------------------------------------------------------

TEST_F(Handlers, QuitOnTheUpdateScreenStartsNoUpdate) {
  Make({"--locale=enUS"});
  bootstrap->GetFlags().clientWorkPending = true;
  // The quit arrives during the handler's first wait, before the user has accepted the update.
  platform.onSleep = [this] { controller.RequestQuit(); };
  bootstrap->UpdateClient();
  controller.RunClosures();
  EXPECT_EQ(1, controller.updateScreens);
  EXPECT_TRUE(agent->calls.empty());
  EXPECT_FALSE(bootstrap->GetFlags().clientUpdateDone);
}

// Acceptance also arrives from within the wait, so UpdateClient sees it without a second thread.
TEST_F(Handlers, UpdateRunsOnceAfterTheUserAccepts) {
  Make({"--locale=enUS"});
  bootstrap->GetFlags().clientWorkPending = true;
  platform.onSleep = [this] { bootstrap->SetUpdateAccepted(true); };
  bootstrap->UpdateClient();
  EXPECT_EQ(std::vector<std::string>{"UpdateClient"}, agent->calls);
  EXPECT_EQ(STATE_LAUNCH_CLIENT, bootstrap->GetNextState());
  ASSERT_FALSE(platform.registryWrites.empty());
  // The locale is the first value written, under a key that holds the product name and "u4".
  EXPECT_EQ((std::vector<std::string>{"Aldrune Launcher\\u4", "Locale", "enUS"}),
            platform.registryWrites[0]);
  bootstrap->UpdateClient();
  EXPECT_EQ(1u, agent->calls.size());  // already updated: skipped
}

// --- LaunchClient ---------------------------------------------------------------------

TEST_F(Handlers, LaunchZeroEndsWithoutWaiting) {
  // No launch was requested, and the zero sleeps show that the handler did not wait for one.
  Make({"--locale=enUS", "--launch=0"});
  bootstrap->LaunchClient();
  EXPECT_EQ(STATE_EXITING, bootstrap->GetNextState());
  EXPECT_EQ(0, platform.sleeps);
}

// With both requests pending, the repair goes first and sends the machine back to
// STATE_UPDATE_CLIENT. The launch request is kept, so the second call launches with type "x64"
// without being asked again.
TEST_F(Handlers, UpdateRequestRepairsBeforeALaunch) {
  Make({"--locale=enUS"});
  bootstrap->SetUpdateRequested(true);
  bootstrap->SetLaunchRequested("x64");
  bootstrap->LaunchClient();
  EXPECT_EQ(std::vector<std::string>{"RepairClient"}, agent->calls);
  EXPECT_EQ(STATE_UPDATE_CLIENT, bootstrap->GetNextState());
  bootstrap->LaunchClient();
  EXPECT_EQ("LaunchClient", agent->calls.back());
  EXPECT_EQ("x64", agent->launchType);
  EXPECT_EQ(STATE_EXITING, bootstrap->GetNextState());
}

// Both halves make the same request and differ only in the mode. An empty launch type still counts
// as a request, since the launch takes place.
TEST_F(Handlers, LaunchInstallsOnlyInSetupModeWithoutSuperstrapper) {
  Make({"--locale=enUS", "--mode=setup"});
  bootstrap->SetLaunchRequested("");
  bootstrap->LaunchClient();
  EXPECT_TRUE(agent->launchInstall);
  Make({"--locale=enUS", "--mode=launcher"});
  bootstrap->SetLaunchRequested("");
  bootstrap->LaunchClient();
  EXPECT_FALSE(agent->launchInstall);
}

TEST_F(Handlers, QuitWhileWaitingToLaunchLeavesTheState) {
  Make({"--locale=enUS"});
  // Set by hand so that the check below can tell an untouched state from a newly chosen one.
  bootstrap->SetNextState(STATE_LAUNCH_CLIENT);
  platform.onSleep = [this] { controller.RequestQuit(); };
  bootstrap->LaunchClient();
  EXPECT_EQ(STATE_LAUNCH_CLIENT, bootstrap->GetNextState());
  EXPECT_TRUE(agent->calls.empty());
}

// --- CheckUnregisteredClient and InstallClient --------------------------------------

TEST_F(Handlers, UnregisteredInstallsByMode) {
  Make({"--locale=enUS", "--mode=setup"});
  bootstrap->CheckUnregisteredClient();
  EXPECT_EQ(std::vector<std::string>{"RegisterInstall"}, agent->calls);
  EXPECT_TRUE(bootstrap->GetFlags().unregisteredChecked);
  EXPECT_EQ(STATE_CHECK_CLIENT, bootstrap->GetNextState());

  Make({"--locale=enUS", "--mode=launcher", "--zorvdir=" + Path("data")});
  bootstrap->CheckUnregisteredClient();
  EXPECT_EQ(Path("data") + "\\Gamvora", agent->registeredFolder);

  Make({"--locale=enUS", "--mode=launcher", "--zorvdir=" + Path("data"),
        "--clientdir=" + Path("client")});
  bootstrap->CheckUnregisteredClient();
  EXPECT_EQ(Path("client"), agent->registeredFolder);
}

// Shows how the options reach the agent: "/patch" is appended to the URL, the region "EU" arrives
// as "eu", and an option that was not given arrives as an empty string.
TEST_F(Handlers, InstallUsesThePatchUrlOption) {
  Make({"--locale=enUS", "--patchurl=http://127.0.0.1:9/svc", "--region=EU"});
  bootstrap->InstallClient();
  EXPECT_EQ("http://127.0.0.1:9/svc/patch", agent->installPatchUrl);
  EXPECT_EQ("eu", agent->installRegion);
  EXPECT_EQ("", agent->installTome);
  EXPECT_EQ(STATE_LAUNCH_CLIENT, bootstrap->GetNextState());
}

}  // namespace
}  // namespace Bootstrapper
