/*
 * Checks which program a restart starts, with which arguments, and which error code ends a restart
 * that cannot happen. Most tests set up the fixture, call Make with a command line, trigger a
 * reason and call Perform, then compare the launch recorded by the platform double. Settings and
 * the embedded block are filled before Make, while the record's overrides are set after it. Two
 * tests go through the state machine instead, and the last of them starts a real process and reads
 * back what it received.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "bootstrapper/tests/bootstrap_fixture.h"
#include "tests/support/log_capture.h"

namespace Bootstrapper {
namespace {

using namespace BootstrapTest;

using Arguments = std::vector<std::string>;

// Perform calls PerformRestart directly, without the main loop, and turns an exception into its
// code so that a test can compare one number. LastArguments needs at least one recorded launch, so
// tests assert that Perform returned 0 before using it.
class Restart : public BootstrapFixture {
 protected:
  // Performs the restart the Bootstrap asked for; the thrown code or 0.
  int32_t Perform() {
    try {
      bootstrap->PerformRestart();
      return 0;
    } catch (const BootstrapperException& e) {
      return e.GetCode();
    }
  }
  const Arguments& LastArguments() { return platform.launches.back().second.arguments; }
};

// With an empty command line, each argument comes from elsewhere: the locale from the default
// setting, the mode from isLauncher, the session from the embedded block, and the process path
// from the running file, because none was given.
TEST_F(Restart, FirstSetupRunRestartsFromTheTemporaryCopy) {
  settings.isLauncher = false;
  settings.defaultLocale = "deDE";
  block.session = "1234";
  Make({});
  TestSupport::LogCapture log;
  bootstrap->Run();
  EXPECT_TRUE(controller.errors.empty());
  EXPECT_EQ(STATE_EXITING, bootstrap->GetCurrentState());
  ASSERT_EQ(1u, platform.launches.size());
  EXPECT_EQ(bootstrap->GetLocator()->GetTempCopyPath(), platform.launches[0].first);
  const Arguments expected = {"--cmdver=1", "--locale=deDE", "--mode=setup",
                              "--processpath=C:/Games/Voidmarch-Setup.exe", "--session=1234"};
  EXPECT_EQ(expected, LastArguments());
  EXPECT_EQ(Korvath::Process::LAUNCH_NORMAL, platform.launches[0].second.elevationMode);
  EXPECT_EQ(nullptr, platform.launches[0].second.workingDirectory);
  EXPECT_TRUE(log.Contains(
      "I [Main] Respawning bootstrapper: path=" + bootstrap->GetLocator()->GetTempCopyPath() +
      " elevate=0 arguments={[0]=--cmdver=1, [1]=--locale=deDE, [2]=--mode=setup, "
      "[3]=--processpath=C:/Games/Voidmarch-Setup.exe, [4]=--session=1234}"));
}

// Known options come out sorted by name whatever order they were given in, so --zorvdir moves
// behind --processpath. Unrecognised arguments keep their own order at the end: "extra", then
// "--unknown=1".
TEST_F(Restart, GivenOptionsMergeInNameOrderAndUnknownArgumentsFollow) {
  Make({"extra", "--zorvdir=" + Path("d"), "--locale=enUS", "--unknown=1", "--mode=setup"});
  bootstrap->TriggerRestart(RESTART_RUN_SETUP);
  ASSERT_EQ(0, Perform());
  const Arguments expected = {"--cmdver=1",
                              "--locale=enUS",
                              "--mode=setup",
                              "--processpath=C:/Games/Voidmarch-Setup.exe",
                              "--zorvdir=" + Path("d"),
                              "extra",
                              "--unknown=1"};
  EXPECT_EQ(expected, LastArguments());
  EXPECT_EQ(STATE_EXITING, bootstrap->GetNextState());
}

// The given process path must survive instead of being replaced by the running file, and the given
// region must stay. No locale was given or set here, so none is expected.
TEST_F(Restart, LauncherModeFromTheSettingsIsPassedOn) {
  settings.isLauncher = true;
  Make({"--region=EU", "--processpath=C:/Start/Launcher.exe"});
  bootstrap->TriggerRestart(RESTART_RUN_SETUP);
  ASSERT_EQ(0, Perform());
  const Arguments expected = {"--cmdver=1", "--mode=launcher",
                              "--processpath=C:/Start/Launcher.exe", "--region=EU"};
  EXPECT_EQ(expected, LastArguments());
}

TEST_F(Restart, TomeRunPassesTheMediumOn) {
  CreateDirectoryW(TestSupport::TempFolder::ToWide(Path("media")).c_str(), nullptr);
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // restart looks for a medium next to the process path.
  std::ofstream(TestSupport::TempFolder::ToWide(Path("media\\Installer Tome 1.TVK")).c_str())
      << "x";
  Make({"--locale=enUS", "--processpath=" + Path("media\\Setup.exe")});
  bootstrap->TriggerRestart(RESTART_RUN_SETUP);
  ASSERT_EQ(0, Perform());
  const Arguments& args = LastArguments();
  // Only the two medium options are looked up, which leaves the test independent of the other
  // arguments.
  EXPECT_NE(args.end(), std::find(args.begin(), args.end(), "--mediadir=" + Path("media")));
  EXPECT_NE(args.end(), std::find(args.begin(), args.end(),
                                  "--tomepath=" + Path("media") + "\\Installer Tome 1.TVK"));
}

TEST_F(Restart, OriginalFileGetsTheOverrides) {
  Make({"--locale=enUS", "--processpath=C:/Start/Voidmarch-Setup.exe"});
  record->manifestOverride = "http://127.0.0.1/agent.mfil";
  // Zero is the telling value: it must still reach the command line as --latestversion=0 and not
  // be dropped as unset.
  record->latestOverride = 0;
  bootstrap->TriggerRestart(RESTART_RUN_ORIGINAL);
  ASSERT_EQ(0, Perform());
  EXPECT_EQ("C:/Start/Voidmarch-Setup.exe", platform.launches.back().first);
  const Arguments expected = {"--cmdver=1",    "--latestversion=0",
                              "--locale=enUS", "--mfilurl=http://127.0.0.1/agent.mfil",
                              "--mode=setup",  "--processpath=C:/Start/Voidmarch-Setup.exe"};
  EXPECT_EQ(expected, LastArguments());
}

// Elevation starts the running file, not the temporary copy, and adds no --processpath because
// none was given. The boolean option appears as a bare --elevated without a value.
TEST_F(Restart, ElevatedRestartStartsTheProgramItself) {
  Make({"--locale=enUS"});
  bootstrap->TriggerRestart(RESTART_ELEVATE);
  ASSERT_EQ(0, Perform());
  EXPECT_EQ("C:/Games/Voidmarch-Setup.exe", platform.launches.back().first);
  EXPECT_EQ(Korvath::Process::LAUNCH_ELEVATED, platform.launches.back().second.elevationMode);
  const Arguments expected = {"--cmdver=1", "--elevated", "--locale=enUS", "--mode=launcher"};
  EXPECT_EQ(expected, LastArguments());
  EXPECT_TRUE(controller.restartPending);
}

// One row of inputs and the code they must end in. The launchResult field matters only in rows
// that get as far as a launch, and name becomes the suffix of the test's name.
struct ElevationCase {
  const char* name;
  bool alreadyElevated;
  bool possible;
  bool secondaryLogon;
  bool halvane;
  bool launchResult;
  int32_t code;
};
// A stable name in test listings (the struct has padding bytes).
void PrintTo(const ElevationCase&, std::ostream* out) { *out << "ElevationCase"; }

class ElevationErrors : public Restart, public ::testing::WithParamInterface<ElevationCase> {};

// A restart that is already elevated, or cannot be elevated, must fail before anything is
// launched. The other rows do reach the launch and fail there, so the empty launch list is checked
// only for the first kind.
TEST_P(ElevationErrors, EndWithTheirCode) {
  const ElevationCase& c = GetParam();
  settings.isHalvaneTool = c.halvane;
  platform.elevationPossible = c.possible;
  platform.secondaryLogon = c.secondaryLogon;
  platform.launchResult = c.launchResult;
  Make(c.alreadyElevated ? Arguments{"--locale=enUS", "--elevated"} : Arguments{"--locale=enUS"});
  bootstrap->TriggerRestart(RESTART_ELEVATE);
  EXPECT_EQ(c.code, Perform());
  if (c.alreadyElevated || !c.possible) {
    EXPECT_TRUE(platform.launches.empty());
  }
}

// Code 37 is reached by two routes. ElevatedNoSecondaryLogon is refused up front, while
// DeclinedNoSecondaryLogon launches, gets false and then finds no secondary logon. Declined
// differs from the latter only in having secondary logon, and so ends in 91.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElevationErrors,
    ::testing::Values(ElevationCase{"ElevatedNoSecondaryLogon", true, true, false, false, true, 37},
                      ElevationCase{"ElevatedHalvane", true, true, true, true, true, 36},
                      ElevationCase{"ElevatedAgain", true, true, true, false, true, 35},
                      ElevationCase{"Impossible", false, false, true, false, true, 35},
                      ElevationCase{"DeclinedNoSecondaryLogon", false, true, false, false, false,
                                    37},
                      ElevationCase{"Declined", false, true, true, false, false, 91}),
    [](const ::testing::TestParamInfo<ElevationCase>& info) { return info.param.name; });

// Without elevation the secondary logon is not consulted, so a failed launch gives 91 directly.
TEST_F(Restart, FailedLaunchIsError91) {
  platform.launchResult = false;
  Make({"--locale=enUS"});
  bootstrap->TriggerRestart(RESTART_RUN_SETUP);
  EXPECT_EQ(91, Perform());
}

// The program's folder, where the build puts restart_echo.exe.
std::string OwnFolder() {
  wchar_t path[1024];
  GetModuleFileNameW(nullptr, path, 1024);
  std::wstring text(path);
  // The cut drops the last separator too, so callers add their own before a file name.
  return TestSupport::TempFolder::ToUtf8(text.substr(0, text.find_last_of(L"\\/")));
}

TEST_F(Restart, RealRestartStartsTheTemporaryCopyWithTheRebuiltArguments) {
  platform.modulePath = OwnFolder() + "\\restart_echo.exe";
  platform.realCopy = true;
  platform.realLaunch = true;
  const std::string echo = Path("echo.txt");
  // Set before the launch, so that the started program can learn from its environment where to
  // write.
  SetEnvironmentVariableW(L"RESTART_ECHO_FILE", TestSupport::TempFolder::ToWide(echo).c_str());
  // Spaces, inner quotes and a final backslash are the hard cases of Windows quoting: unless it is
  // doubled, a backslash before the closing quote would escape that quote. The text must arrive
  // unchanged.
  const std::string quoted = "say \"hi\" to C:\\dir\\";
  Make({"--locale=enUS", "--setupdir=" + Path("Setup"), quoted});
  const std::string copy = bootstrap->GetLocator()->GetTempCopyPath();
  CreateDirectoryW(TestSupport::TempFolder::ToWide(Path("Setup")).c_str(), nullptr);
  // The folder for the temporary copy is created here because this test makes a real copy.
  CreateDirectoryW(
      TestSupport::TempFolder::ToWide(bootstrap->GetLocator()->GetTempCopyFolder()).c_str(),
      nullptr);

  // Entering at this state skips the earlier ones and lets the loop itself make the copy, trigger
  // the restart and perform it.
  bootstrap->SetNextState(STATE_RUN_AS_TEMPORARY);
  // Requests a quit when the platform's sleep hook runs, so that a loop left waiting can end.
  platform.onSleep = [this] { controller.RequestQuit(); };
  bootstrap->RunMainLoop();
  EXPECT_EQ(STATE_EXITING, bootstrap->GetCurrentState());
  EXPECT_EQ(0, platform.holders);  // held while it started, released afterwards

  const std::wstring wideEcho = TestSupport::TempFolder::ToWide(echo);
  // The other process runs on its own time, so its file is polled for up to 400 times 25 ms, about
  // 10 seconds. If it never appears, no lines are read and the count below fails.
  for (int i = 0; i < 400 && GetFileAttributesW(wideEcho.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(25);
  std::ifstream in(wideEcho.c_str(), std::ios::binary);
  Arguments lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Two leading lines plus the six expected arguments.
  ASSERT_EQ(8u, lines.size());
  std::string module = platform.modulePath;
  // The process path is passed on with forward slashes, so the expected value is converted, while
  // --setupdir keeps its backslashes as given.
  for (char& c : module)
    if (c == '\\') c = '/';
  // lines[0] is the working folder, lines[1] the program as started.
  EXPECT_TRUE(lines[1].find("Voidmarch Launcher.exe") != std::string::npos) << lines[1];
  const Arguments expected = {"--cmdver=1",
                              "--locale=enUS",
                              "--mode=launcher",
                              "--processpath=" + module,
                              "--setupdir=" + Path("Setup"),
                              quoted};
  EXPECT_EQ(expected, Arguments(lines.begin() + 2, lines.end()));
  EXPECT_EQ(copy, platform.launches.back().first);
}

}  // namespace
}  // namespace Bootstrapper
