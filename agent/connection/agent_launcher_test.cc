/*
 * Runs the launcher against a fake world of files, processes, queued replies and a clock, and
 * checks how it finds the agent, reads its port, shakes hands with it and starts it. A test sets
 * up world_, calls Make, drives one launcher method and then reads what the world recorded: URLs,
 * time-outs, launches and signature checks. The platform works on world_ live, so a change made
 * after Make shows in the next call. Table tests replace world_ for each row so that no reply or
 * record carries over. The scanner tests need no world, and one test uses real files in a
 * temporary folder.
 */
#include "agent/connection/agent_launcher.h"

#include <gtest/gtest.h>

#include "agent/tests/fake_launcher.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace Agent {
namespace {

using AgentTest::FakeLauncherWorld;

constexpr char kSetup[] = "C:/Users/u/Downloads/Setup.exe";
constexpr char kDefaultAgent[] = "C:/ProgramData/Gamvora/Agent/Agent.exe";

class LauncherTest : public ::testing::Test {
 protected:
  // Replaces the launcher of an earlier call, so a reference from that call must no longer be
  // used. The platform is assigned anew here; a test that swaps a callback or sets a field has to
  // do it after this call.
  AgentLauncher& Make(const std::string& agentPath = kSetup, int mode = kServerModeDefault,
                      const std::string& session = "") {
    launcher_.reset(new AgentLauncher(agentPath, "enUS", mode, session));
    launcher_->platform = world_.Platform();
    return *launcher_;
  }
  std::string Located() {
    std::string path = "<unset>";
    return launcher_->Locate(&path) ? path : "<none:" + path + ">";
  }

  // Declared before launcher_ so that it is destroyed after it: the launcher's platform callbacks
  // work on this object.
  FakeLauncherWorld world_;
  std::unique_ptr<AgentLauncher> launcher_;
};

TEST_F(LauncherTest, DebugOverrideChoosesAgentdirAndNeverFallsToZorvdirWhenItIsMissing) {
  // The override's name is the setup path with ".exe" replaced by ".DEBUG". An agentdir value gets
  // "/Agent.exe" added, a zorvdir value "/Agent/Agent.exe".
  world_.files["C:/Users/u/Downloads/Setup.DEBUG"] = "agentdir=C:/A\nzorvdir=C:/B\n";
  // This file exists from the start, so a fall from agentdir to zorvdir would show as
  // "C:/B/Agent/Agent.exe" instead of the default agent.
  world_.files["C:/B/Agent/Agent.exe"] = "";
  world_.files[kDefaultAgent] = "";
  Make();
  EXPECT_EQ(kDefaultAgent, Located());  // agentdir names a missing file: defaults follow
  world_.files["C:/A/Agent.exe"] = "";
  EXPECT_EQ("C:/A/Agent.exe", Located());
}

// Calls ReadDebugOverride itself rather than Locate, so that a default folder cannot stand in for
// an override that was not read.
TEST_F(LauncherTest, DebugOverrideCases) {
  // A row writes content under overrideName and creates one agent file at existing. The rows cover
  // a value without a line end, CR LF line ends, other lines around the key and a trailing slash
  // that must not be doubled. For "C:/j.doe/Setup", which has no extension, neither "C:/j.DEBUG"
  // nor "C:/j.doe/Setup.DEBUG" is taken. In the long row the folder has 3 + 250 characters, and
  // the 10 of "/Agent.exe" would make 263.
  struct Case {
    const char* agentPath;
    const char* overrideName;
    std::string content;
    const char* existing;
    const char* expected;
  } cases[] = {
      {kSetup, "C:/Users/u/Downloads/Setup.DEBUG", "zorvdir=C:/B", "C:/B/Agent/Agent.exe",
       "C:/B/Agent/Agent.exe"},
      {kSetup, "C:/Users/u/Downloads/Setup.DEBUG", "x=1\r\nagentdir=C:/A\r\nmore", "C:/A/Agent.exe",
       "C:/A/Agent.exe"},
      {kSetup, "C:/Users/u/Downloads/Setup.DEBUG", "zorvdir=C:/B/\n", "C:/B/Agent/Agent.exe",
       "C:/B/Agent/Agent.exe"},
      // The dot of a folder name is not an extension.
      {"C:/j.doe/Setup", "C:/j.DEBUG", "agentdir=C:/A", "C:/A/Agent.exe", "<none>"},
      {"C:/j.doe/Setup", "C:/j.doe/Setup.DEBUG", "agentdir=C:/A", "C:/A/Agent.exe", "<none>"},
      {"C:/x/Setup.exe", "C:/x/Setup.DEBUG", "nothing here", "C:/A/Agent.exe", "<none>"},
      // A value that cannot hold "/Agent.exe" within a path's length gives
      // way to zorvdir.
      {kSetup, "C:/Users/u/Downloads/Setup.DEBUG",
       "agentdir=C:/" + std::string(250, 'a') + "\nzorvdir=C:/B", "C:/B/Agent/Agent.exe",
       "C:/B/Agent/Agent.exe"},
  };
  for (const Case& c : cases) {
    world_ = FakeLauncherWorld();
    world_.files[c.overrideName] = c.content;
    world_.files[c.existing] = "";
    Make(c.agentPath);
    std::string path = "<unset>";
    const bool found = launcher_->ReadDebugOverride(&path);
    EXPECT_EQ(c.expected, found ? path : "<none>") << c.agentPath << " / " << c.content;
    // A failed read has to clear the caller's path, so "<unset>" may not survive either.
    if (!found) {
      EXPECT_EQ("", path);
    }
  }
}

TEST_F(LauncherTest, AValueThatFitsWithAgentExeIsUsed) {
  // The counterpart of the long row above: 3 characters of "C:/", 246 letters and 10 of
  // "/Agent.exe" give a path of exactly 259 characters, which is still accepted.
  const std::string folder = "C:/" + std::string(259 - 3 - 10, 'a');
  world_.files["C:/x/Setup.DEBUG"] = "agentdir=" + folder;
  world_.files[folder + "/Agent.exe"] = "";
  Make("C:/x/Setup.exe");
  EXPECT_EQ(folder + "/Agent.exe", Located());
}

// A setup inside an "/Apps/Gamvora" folder leads to the Agent folder within it, matched without
// regard to case or slash direction and returned in the fixed spelling. For another setup,
// "/Apps/Gamvora/Agent/Agent.exe" is added to its own folder: "C:/G/Apps/Gamvorax/Setup.exe" gives
// "C:/G/Apps/Gamvorax/Apps/Gamvora/Agent/Agent.exe". The common application data folder comes
// last.
TEST_F(LauncherTest, DefaultFoldersBesideTheSetupThenCommonAppData) {
  struct Case {
    const char* agentPath;
    // False leaves the path out of the fake's files, so that it is taken as a folder and its last
    // part is kept.
    bool agentPathIsFile;
    const char* existing;
    const char* expected;
  } cases[] = {
      {"C:/Program Files/Apps/Gamvora/Setup/x.exe", true,
       "C:/Program Files/Apps/Gamvora/Agent/Agent.exe",
       "C:/Program Files/Apps/Gamvora/Agent/Agent.exe"},
      {"C:\\Games\\apps\\GAMVORA\\Setup.exe", true, "C:/Games/Apps/Gamvora/Agent/Agent.exe",
       "C:/Games/Apps/Gamvora/Agent/Agent.exe"},
      // A setup directly in the folder, given as a folder.
      {"C:/Games/Apps/Gamvora", false, "C:/Games/Apps/Gamvora/Agent/Agent.exe",
       "C:/Games/Apps/Gamvora/Agent/Agent.exe"},
      // "/Apps/Gamvorax" is another folder.
      {"C:/G/Apps/Gamvorax/Setup.exe", true, "C:/G/Apps/Gamvorax/Apps/Gamvora/Agent/Agent.exe",
       "C:/G/Apps/Gamvorax/Apps/Gamvora/Agent/Agent.exe"},
      {"C:/Games/Setup.exe", true, kDefaultAgent, kDefaultAgent},
      {"C:/Games/Setup.exe", true, "C:/Elsewhere/Agent.exe", "<none:>"},
  };
  for (const Case& c : cases) {
    world_ = FakeLauncherWorld();
    if (c.agentPathIsFile) world_.files[c.agentPath] = "";
    world_.files[c.existing] = "";
    Make(c.agentPath);
    EXPECT_EQ(c.expected, Located()) << c.agentPath;
  }
}

TEST_F(LauncherTest, WithoutCommonAppDataNothingIsLocated) {
  world_.commonAppData = "";
  // The agent's file is there, yet it may not be found: its folder is known only through the
  // platform's answer, not from a fixed path in the launcher.
  world_.files[kDefaultAgent] = "";
  Make();
  EXPECT_EQ("<none:>", Located());
}

// The file is opened without sharing, so the handle must be closed before the launcher can read
// it. A failed ASSERT leaves only this helper; the calling test goes on.
void WriteTestFile(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD put = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
  CloseHandle(file);
}

// Keeps the launcher's own platform, apart from one callback, so that the override, the agent and
// the port file are read through real file calls.
TEST(LauncherFiles, OverrideAndAgentAreReadFromARealFolder) {
  TestSupport::TempFolder folder;
  const std::string base = folder.Utf8();
  CreateDirectoryW((folder.Wide() + L"\\A").c_str(), nullptr);
  // The CR LF must not become part of the folder name.
  WriteTestFile(folder.Wide() + L"\\Setup.DEBUG", "agentdir=" + base + "\\A\r\n");
  WriteTestFile(folder.Wide() + L"\\A\\Agent.exe", "MZ");
  WriteTestFile(folder.Wide() + L"\\A\\Agent.dat", "4321\n");
  WriteTestFile(folder.Wide() + L"\\Setup.exe", "MZ");
  AgentLauncher launcher(base + "\\Setup.exe", "enUS", kServerModeDefault, "");
  // Keeps an agent installed on the test machine from being found in place of the one in the
  // temporary folder.
  launcher.platform.commonAppData = [](std::string* path) {
    *path = "C:/nowhere-at-all";
    return true;
  };
  std::string path;
  ASSERT_TRUE(launcher.Locate(&path));
  // The folder keeps the backslashes it had in the override, and the launcher joins the file name
  // with a forward slash.
  EXPECT_EQ(base + "\\A/Agent.exe", path);
  EXPECT_EQ(4321, launcher.ReadPort());
}

// Leading white space and a plus sign are skipped and digits are read up to the first other
// character, so "\t77x" gives 77. A result outside 1 to 65535 gives the default 1120, and the row
// of twenty nines shows that a huge number does not wrap round into a valid port.
TEST_F(LauncherTest, PortFileValues) {
  struct Case {
    const char* content;  // null: no file
    int port;
  } cases[] = {
      {nullptr, 1120},
      {"", 1120},
      {"4000\n", 4000},
      {" +42", 42},
      {"\t77x", 77},
      {"x", 1120},
      {"0", 1120},
      {"-5", 1120},
      {"70000", 1120},
      {"65535", 65535},
      {"99999999999999999999", 1120},
  };
  for (const Case& c : cases) {
    world_ = FakeLauncherWorld();
    // The agent must be locatable in each row, because ReadPort looks for Agent.dat beside it and
    // would otherwise return 1120 whatever the file says.
    world_.files[kDefaultAgent] = "";
    if (c.content) world_.files["C:/ProgramData/Gamvora/Agent/Agent.dat"] = c.content;
    Make();
    EXPECT_EQ(c.port, launcher_->ReadPort()) << (c.content ? c.content : "(missing)");
  }
}

TEST_F(LauncherTest, PortIsTheDefaultWhenTheAgentIsNotLocated) {
  Make();
  EXPECT_EQ(1120, launcher_->ReadPort());
}

// The value is returned raw: an escaped quote does not end it, and its backslash stays in the
// result. A missing key, a value without quotes and a missing closing quote all fail.
TEST(LauncherScanners, StringValues) {
  struct Case {
    const char* body;
    // Counts like a buffer with room for a terminating null: with 32, the value of 31 characters
    // passes and the one of 32 fails rather than being cut.
    size_t size;
    const char* expected;  // null: fails
  } cases[] = {
      {"{\"version\":\"1.0\",\"pid\":12}", 32, "1.0"},
      {"{\"version\" : \"1.0\"}", 32, "1.0"},
      {"{\"version\": \"a\\\"b\"}", 32, "a\\\"b"},
      {"{\"version\": \"\"}", 32, ""},
      {"{\"version\": 12}", 32, nullptr},
      {"{\"other\": \"1\"}", 32, nullptr},
      {"{\"version\": \"unterminated}", 32, nullptr},
      {"{\"version\"", 32, nullptr},
      {"{\"version\": \"0123456789012345678901234567890\"}", 32, "0123456789012345678901234567890"},
      {"{\"version\": \"01234567890123456789012345678901\"}", 32, nullptr},
  };
  for (const Case& c : cases) {
    std::string out = "<unset>";
    const bool found = ScanStringValue(c.body, "version", &out, c.size);
    EXPECT_EQ(c.expected != nullptr, found) << c.body;
    if (c.expected && found) {
      EXPECT_EQ(c.expected, out) << c.body;
    }
  }
}

// A number in quotes is accepted, and a minus sign without digits counts as 0. A number beyond the
// int range fails instead of wrapping: 2147483647 is read, 99999999999 is not. The value column of
// a failing row is not compared.
TEST(LauncherScanners, IntValues) {
  struct Case {
    const char* body;
    bool found;
    int value;
  } cases[] = {
      {"{\"pid\":12}", true, 12},
      {"{\"pid\" : 4242, \"x\": 1}", true, 4242},
      {"{\"pid\": -5}", true, -5},
      {"{\"pid\": \"77\"}", true, 77},
      {"{\"pid\": -}", true, 0},
      {"{\"pid\": .5}", false, 0},
      {"{\"pid\": }", false, 0},
      {"{\"version\": 1}", false, 0},
      {"{\"pid\": 99999999999}", false, 0},
      {"{\"pid\": 2147483647}", true, 2147483647},
  };
  for (const Case& c : cases) {
    int value = -99;
    EXPECT_EQ(c.found, ScanIntValue(c.body, &value)) << c.body;
    if (c.found) {
      EXPECT_EQ(c.value, value) << c.body;
    }
  }
}

TEST_F(LauncherTest, ProbeTakesTheHandshakeOfTheLocatedAgentOfThisUser) {
  world_.files[kDefaultAgent] = "";
  world_.files["C:/ProgramData/Gamvora/Agent/Agent.dat"] = "4321";
  world_.replies.push_back(FakeLauncherWorld::Handshake(
      ", \"authorization\": \"0123456789abcdef0123456789abcdef\", \"session\": \"abc\""));
  AgentLauncher& launcher = Make();
  std::vector<std::string> secrets;
  // Set after Make, which installs a fresh platform, and before Probe, which reports the token
  // while it runs.
  launcher.platform.registerSecret = [&](const std::string& s) { secrets.push_back(s); };
  ASSERT_TRUE(launcher.Probe(30000));
  // The token is a secret from the moment it lands.
  EXPECT_EQ(std::vector<std::string>{"0123456789abcdef0123456789abcdef"}, secrets);
  // The port in the URL is the 4321 of Agent.dat, so the probe located the agent and read its port
  // file before sending.
  ASSERT_EQ(1u, world_.urls.size());
  EXPECT_EQ("http://127.0.0.1:4321/agent", world_.urls[0]);
  EXPECT_EQ(30000u, world_.timeouts[0]);
  EXPECT_EQ(1, launcher.connected);
  EXPECT_EQ(0, launcher.lastError);
  EXPECT_EQ(4321, launcher.port);
  EXPECT_EQ(4321, launcher.lastGoodPort);
  EXPECT_EQ("1.0.0.42", launcher.version);
  EXPECT_EQ(static_cast<int>(AgentTest::kAgentPid), launcher.agentPid);
  EXPECT_EQ("0123456789abcdef0123456789abcdef", launcher.authorization);
  EXPECT_EQ("abc", launcher.session);
  // The user is the one the system reports for the agent's process.
  EXPECT_EQ(AgentTest::kUserSid, launcher.userId);
}

TEST_F(LauncherTest, ProbeReusesTheLastGoodUrlUntilAProbeFails) {
  world_.files[kDefaultAgent] = "";
  world_.files["C:/ProgramData/Gamvora/Agent/Agent.dat"] = "4321";
  world_.replies.push_back(FakeLauncherWorld::Handshake());
  world_.replies.push_back(FakeLauncherWorld::Handshake());
  AgentLauncher& launcher = Make();
  ASSERT_TRUE(launcher.Probe(30000));
  // The port file changes while the last good port is still 4321; the second probe must not
  // notice.
  world_.files["C:/ProgramData/Gamvora/Agent/Agent.dat"] = "5555";
  ASSERT_TRUE(launcher.Probe(1000));
  EXPECT_EQ("http://127.0.0.1:4321/agent", world_.urls[1]);
  // Both queued replies are used up, so this request fails and lastGoodPort drops to 0. That makes
  // the next probe read Agent.dat again and find 5555.
  EXPECT_FALSE(launcher.Probe(1000));  // no reply: the port file is read again next time
  EXPECT_EQ(0, launcher.lastGoodPort);
  EXPECT_EQ(kAgentErrorHandshaking, launcher.lastError);
  world_.replies.push_back(FakeLauncherWorld::Handshake());
  ASSERT_TRUE(launcher.Probe(1000));
  EXPECT_EQ("http://127.0.0.1:5555/agent", world_.urls.back());
  EXPECT_EQ(5555, launcher.port);
}

// Each row spoils one part of an otherwise good handshake: the status, the body, the version
// length, the process behind the port, its image or its user. An answer with status 201 is refused
// too, and a version of 32 characters is one over the limit of 31.
TEST_F(LauncherTest, FailedProbes) {
  struct Case {
    const char* what;
    StatusReply reply;
    // The process id that the system reports as listening on the port; 0 means that it is not
    // known, and then the pid claimed in the reply is checked instead.
    uint32_t owner;
    std::string image;
    std::string sid;
  } cases[] = {
      {"status 201",
       [] {
         auto r = FakeLauncherWorld::Handshake();
         r.status = 201;
         return r;
       }(),
       AgentTest::kAgentPid, "", AgentTest::kUserSid},
      {"no pid",
       [] {
         auto r = FakeLauncherWorld::Handshake();
         r.body = "{\"version\": \"1\"}";
         return r;
       }(),
       AgentTest::kAgentPid, "", AgentTest::kUserSid},
      {"version of 32", FakeLauncherWorld::Handshake("", std::string(32, '1')),
       AgentTest::kAgentPid, "", AgentTest::kUserSid},
      {"port of another process", FakeLauncherWorld::Handshake(), 777, "", AgentTest::kUserSid},
      {"owner unknown, claimed pid of another image", FakeLauncherWorld::Handshake(), 0,
       "C:/Evil/Agent.exe", AgentTest::kUserSid},
      {"another image", FakeLauncherWorld::Handshake(), AgentTest::kAgentPid, "C:/Evil/Agent.exe",
       AgentTest::kUserSid},
      {"another user", FakeLauncherWorld::Handshake(), AgentTest::kAgentPid, "", "S-1-5-18"},
  };
  for (const Case& c : cases) {
    world_ = FakeLauncherWorld();
    world_.files[kDefaultAgent] = "";
    world_.replies.push_back(c.reply);
    world_.listenerOwner = c.owner;
    world_.image = c.image;
    world_.userSid = c.sid;
    AgentLauncher& launcher = Make();
    EXPECT_FALSE(launcher.Probe(30000)) << c.what;
    EXPECT_EQ(0, launcher.connected) << c.what;
    EXPECT_EQ(kAgentErrorHandshaking, launcher.lastError) << c.what;
    // With no good port remembered, the following probe goes back to the port file.
    EXPECT_EQ(0, launcher.lastGoodPort) << c.what;
  }
}

TEST_F(LauncherTest, NothingListeningOnThePortFailsTheProbe) {
  world_.files[kDefaultAgent] = "";
  // A well-formed reply is queued, yet the probe must fail: the reply counts only when a listener
  // is found on the port.
  world_.listening = false;
  world_.replies.push_back(FakeLauncherWorld::Handshake());
  EXPECT_FALSE(Make().Probe(30000));
}

// Wine lists listeners without their owners: the claimed process is checked.
TEST_F(LauncherTest, AListenerOfUnknownOwnerIsTheClaimedProcessWhenThatIsTheAgent) {
  world_.files[kDefaultAgent] = "";
  // The same unknown owner as in the failing row of FailedProbes, but here the claimed process
  // does run the located agent, so the probe passes.
  world_.listenerOwner = 0;
  world_.replies.push_back(FakeLauncherWorld::Handshake());
  EXPECT_TRUE(Make().Probe(30000));
}

TEST_F(LauncherTest, ImagePathsCompareIgnoringCaseAndSeparators) {
  world_.files[kDefaultAgent] = "";
  // The system may report an image with the "\\?\" prefix, backslashes and other capitals. All
  // three differences have to be ignored, or the right agent would be refused.
  world_.image = "\\\\?\\c:\\programdata\\GAMVORA\\Agent\\agent.EXE";
  world_.replies.push_back(FakeLauncherWorld::Handshake());
  EXPECT_TRUE(Make().Probe(30000));
}

TEST_F(LauncherTest, ALongAuthorizationOrSessionKeepsThePreviousValue) {
  world_.files[kDefaultAgent] = "";
  // The two limits differ: a token of 32 characters is taken in the handshake test above and 33 is
  // too long, while a session may have 31 and 32 is too long. Neither field is required, so the
  // probe still succeeds and the old values stay.
  world_.replies.push_back(
      FakeLauncherWorld::Handshake(", \"authorization\": \"" + std::string(33, 'a') +
                                   "\", \"session\": \"" + std::string(32, 's') + "\""));
  AgentLauncher& launcher = Make(kSetup, kServerModeDefault, "given");
  launcher.authorization = "previous";
  ASSERT_TRUE(launcher.Probe(30000));
  EXPECT_EQ("previous", launcher.authorization);
  EXPECT_EQ("given", launcher.session);
}

TEST_F(LauncherTest, ProbeWithoutARunningAgentSendsNothing) {
  world_.files[kDefaultAgent] = "";
  world_.agentRunning = false;
  world_.replies.push_back(FakeLauncherWorld::Handshake());
  AgentLauncher& launcher = Make();
  EXPECT_FALSE(launcher.Probe(30000));
  EXPECT_TRUE(world_.urls.empty());
  // Having no agent process is not a handshake error: the probe returns before it sends anything
  // and leaves lastError alone.
  EXPECT_EQ(0, launcher.lastError);
}

// The parts are separated by line feeds in a fixed order: locale, session if there is one, then
// the mode's switch. The default mode adds no switch, and the unlisted mode 0 is treated like
// retail.
TEST_F(LauncherTest, LaunchTextByModeAndSession) {
  struct Case {
    int mode;
    const char* session;
    const char* text;
  } cases[] = {
      {kServerModeDefault, "", "--locale=enUS"},
      {kServerModeDefault, "abc", "--locale=enUS\n--session=abc"},
      {kServerModeRetail, "", "--locale=enUS\n--switcherretail"},
      {0, "abc", "--locale=enUS\n--session=abc\n--switcherretail"},
      {kServerModeBeta, "abc", "--locale=enUS\n--session=abc\n--switcherbeta"},
      {kServerModePtr, "", "--locale=enUS\n--switcherptr"},
  };
  for (const Case& c : cases) {
    world_ = FakeLauncherWorld();
    world_.files[kDefaultAgent] = "";
    AgentLauncher& launcher = Make(kSetup, c.mode, c.session);
    ASSERT_TRUE(launcher.Launch());
    // Asserted, not just expected, because the next lines index the first launch.
    ASSERT_EQ(1u, world_.launches.size());
    EXPECT_EQ(kDefaultAgent, world_.launches[0].first);
    EXPECT_EQ(c.text, world_.launches[0].second);
  }
}

TEST_F(LauncherTest, TheSessionIsCutTo31Characters) {
  // The same 31 characters that a session from the handshake may have, but a longer one given to
  // the constructor is cut instead of ignored.
  EXPECT_EQ(std::string(31, 's'), Make(kSetup, 1, std::string(40, 's')).session);
}

// The two errors tell the stages apart: without a located file the platform is not asked to start
// anything, and with one the start itself fails. The second error replaces the first.
TEST_F(LauncherTest, LaunchFailures) {
  AgentLauncher& launcher = Make();
  EXPECT_FALSE(launcher.Launch());
  EXPECT_EQ(kAgentErrorNotLocated, launcher.lastError);
  EXPECT_TRUE(world_.launches.empty());
  world_.files[kDefaultAgent] = "";
  world_.launchSucceeds = false;
  EXPECT_FALSE(launcher.Launch());
  EXPECT_EQ(kAgentErrorLaunchFailed, launcher.lastError);
}

TEST_F(LauncherTest, EnsureRunningSucceedsAtOnceWhenTheAgentAnswers) {
  world_.files[kDefaultAgent] = "";
  world_.replies.push_back(FakeLauncherWorld::Handshake());
  EXPECT_TRUE(Make().EnsureRunning());
  EXPECT_TRUE(world_.launches.empty());
  // The first probe gets the full 30 seconds, and its success ends the call before any launch.
  EXPECT_EQ(std::vector<uint32_t>{30000}, world_.timeouts);
}

TEST_F(LauncherTest, EnsureRunningDoublesTheProbeTimeOutThenTriesOnceMore) {
  world_.files[kDefaultAgent] = "";
  world_.requestsAdvanceClock = true;  // a stalled agent: every probe waits its time-out
  EXPECT_FALSE(Make().EnsureRunning());
  EXPECT_EQ(1u, world_.launches.size());
  // The first 30000 is the probe before the launch. The waiting probes then take 1000 + 2000 +
  // 4000 + 8000 = 15000 ms, still inside the 30 seconds, so one of 16000 follows and passes the
  // limit. The last 30000 is the final try.
  EXPECT_EQ((std::vector<uint32_t>{30000, 1000, 2000, 4000, 8000, 16000, 30000}), world_.timeouts);
}

TEST_F(LauncherTest, EnsureRunningConnectsWhenTheLaunchedAgentAnswers) {
  world_.files[kDefaultAgent] = "";
  AgentLauncher& launcher = Make();
  int calls = 0;
  // A copy of the fake's sender, taken before the member is replaced; without it the new callback
  // would end up calling itself.
  auto request = launcher.platform.statusRequest;
  launcher.platform.statusRequest = [&](const std::string& url, uint32_t timeoutMs,
                                        StatusReply* reply, const std::atomic<bool>* stop) {
    // The fourth request is the one with 4000 ms: one probe before the launch, then 1000 and 2000.
    // The reply is queued before the call is forwarded, so that same request receives it.
    if (++calls == 4) world_.replies.push_back(FakeLauncherWorld::Handshake());
    return request(url, timeoutMs, reply, stop);
  };
  EXPECT_TRUE(launcher.EnsureRunning());
  EXPECT_EQ((std::vector<uint32_t>{30000, 1000, 2000, 4000}), world_.timeouts);
  EXPECT_EQ(1, launcher.connected);
}

TEST_F(LauncherTest, AnAgentThatRefusesAtOnceIsProbedEvery100MsFor30Seconds) {
  world_.files[kDefaultAgent] = "";
  // No reply is queued and a failing request takes no time here, so just the pauses move the
  // clock. The 303 probes are one before the launch, 301 around the 300 pauses and the final one.
  EXPECT_FALSE(Make().EnsureRunning());
  // 300 pauses of 100 ms, then one more probe; the time-out doubles each pass.
  EXPECT_EQ(303u, world_.timeouts.size());
  EXPECT_EQ(30000u, world_.timeouts.back());
  EXPECT_EQ(1000u, world_.timeouts[1]);
  EXPECT_EQ(8000u, world_.timeouts[4]);
}

TEST_F(LauncherTest, AStopEndsTheWaitWithoutAnotherProbe) {
  world_.files[kDefaultAgent] = "";
  AgentLauncher& launcher = Make();
  // Stops from inside a pause, after the probes of 30000, 1000 and 2000 ms. The replacement must
  // still advance the clock, since the wait is measured by it.
  launcher.platform.sleepMs = [&](uint32_t ms) {
    world_.nowMs += ms;
    if (world_.timeouts.size() == 3) launcher.RequestStop();
  };
  EXPECT_FALSE(launcher.EnsureRunning());
  EXPECT_EQ(3u, world_.timeouts.size());
  // A later attempt launches nothing.
  EXPECT_FALSE(launcher.EnsureRunning());
  // The stop stays in force: the one launch recorded is that of the first attempt.
  EXPECT_EQ(1u, world_.launches.size());
}

TEST_F(LauncherTest, EnsureRunningFailsWithTheLaunchError) {
  AgentLauncher& launcher = Make();
  EXPECT_FALSE(launcher.EnsureRunning());
  EXPECT_EQ(kAgentErrorNotLocated, launcher.lastError);
  world_.files[kDefaultAgent] = "";
  world_.launchSucceeds = false;
  EXPECT_FALSE(launcher.EnsureRunning());
  EXPECT_EQ(kAgentErrorLaunchFailed, launcher.lastError);
  // The fake records a start even when it is told to fail. The first attempt found no file and
  // never got that far, hence one record and not two.
  EXPECT_EQ(1u, world_.launches.size());
}

}  // namespace
}  // namespace Agent

namespace Agent {
namespace {

// Every start (the default folder, the ".DEBUG" override, a second start
// after the agent went away) is checked against the publisher first; a
// refused file is never started and the log says why.
TEST_F(LauncherTest, EveryStartIsCheckedAgainstThePublisherAndARefusedFileIsNeverStarted) {
  // The default agent exists too, so the checks below also prove that the override's file is the
  // one examined and started.
  world_.files[kDefaultAgent] = "";
  world_.files["C:/Users/u/Downloads/Setup.DEBUG"] = "agentdir=C:/Debug";
  world_.files["C:/Debug/Agent.exe"] = "";
  AgentLauncher& launcher = Make();
  launcher.publisher = "Korvath Works";
  ASSERT_TRUE(launcher.Launch());
  ASSERT_TRUE(launcher.Launch());
  // Two starts give two checks: an accepted file is checked again the next time.
  ASSERT_EQ(2u, world_.signatureChecks.size());
  for (const auto& check : world_.signatureChecks) {
    EXPECT_EQ("C:/Debug/Agent.exe", check.first);
    EXPECT_EQ("Korvath Works", check.second);
  }
  EXPECT_EQ(2u, world_.launches.size());

  // The text given here is the reason that the log line below must end with.
  world_.refusedFiles["C:/Debug/Agent.exe"] = "it carries no Authenticode signature (0x800B0100)";
  TestSupport::LogCapture log;
  EXPECT_FALSE(launcher.Launch());
  EXPECT_EQ(kAgentErrorLaunchFailed, launcher.lastError);
  EXPECT_EQ(2u, world_.launches.size());
  EXPECT_TRUE(
      log.Contains("E [Main] Agent not started (error 2115): C:/Debug/Agent.exe is "
                   "refused because it carries no Authenticode signature (0x800B0100)"))
      << (log.Lines().empty() ? "" : log.Lines().back());

  // EnsureRunning ends at the refusal without probing a second time.
  world_.agentRunning = false;
  EXPECT_FALSE(launcher.EnsureRunning());
  EXPECT_EQ(2u, world_.launches.size());
}

// Without a configured publisher nothing is started.
TEST_F(LauncherTest, NoPublisherStartsNothing) {
  world_.files[kDefaultAgent] = "";
  AgentLauncher& launcher = Make();
  // Swaps the fake's check for the default platform's own, so the refusal comes from the real code
  // while files and starts remain fake. No publisher is set on this launcher.
  launcher.platform.checkSignature = DefaultLauncherPlatform().checkSignature;
  EXPECT_FALSE(launcher.Launch());
  EXPECT_TRUE(world_.launches.empty());
  EXPECT_EQ(kAgentErrorLaunchFailed, launcher.lastError);
}

}  // namespace
}  // namespace Agent
