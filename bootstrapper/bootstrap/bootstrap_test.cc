/*
 * Tests a whole Bootstrap against the fixture's fakes, from the choice of mode and first state
 * through the main loop and the exception policy to the error that Run posts at the end. Make
 * builds the object from options. Policy tests then set the current state by hand and call
 * HandleStateException or ConvertException directly, while loop tests call Run or RunMainLoop and
 * need a hook, an error or an exit state to make them end. The last test starts the real worker
 * thread and checks how the object is destroyed while that thread is still busy.
 */
#include "bootstrapper/bootstrap/bootstrap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "bootstrapper/errors/error_codes.h"
#include "bootstrapper/tests/bootstrap_fixture.h"
#include "core/file/file.h"
#include "core/util/scoped_handle.h"
#include "tests/support/log_capture.h"

namespace Bootstrapper {
namespace {

using namespace BootstrapTest;

using Fixture = BootstrapFixture;

// --- Mode and first state ---------------------------------------------------

struct ModeCase {
  std::vector<std::string> arguments;
  // The built-in setting, which decides only when neither --mode nor --processpath does.
  bool isLauncherSetting;
  bool setupMode;
};
// A stable name in test listings (the struct has padding bytes).
void PrintTo(const ModeCase&, std::ostream* out) { *out << "ModeCase"; }

class ModeTest : public BootstrapFixture, public ::testing::WithParamInterface<ModeCase> {};

// The mode also gives agentUpdateWanted its first value: true in setup mode, false in launcher
// mode.
TEST_P(ModeTest, DecidesSetupOrLauncher) {
  settings.isLauncher = GetParam().isLauncherSetting;
  Make(GetParam().arguments);
  EXPECT_EQ(GetParam().setupMode, bootstrap->IsSetupMode());
  EXPECT_EQ(GetParam().setupMode, bootstrap->GetFlags().agentUpdateWanted);
}

// The options win over the setting: "LAUNCHER" in any case means launcher mode and any other
// --mode value means setup. Without --mode, the file name in --processpath decides, also ignoring
// case, so "Voidmarch-SETUP.exe" gives setup mode and "Voidmarch.exe" launcher mode. The last two
// rows have no options and fall back to the setting.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeTest,
    ::testing::Values(ModeCase{{"--mode=LAUNCHER"}, false, false},
                      ModeCase{{"--mode=anything"}, true, true},
                      ModeCase{{"--processpath=C:/Downloads/Voidmarch-SETUP.exe"}, true, true},
                      ModeCase{{"--processpath=C:/Downloads/Voidmarch.exe"}, false, false},
                      ModeCase{{}, true, false}, ModeCase{{}, false, true}));

struct FirstStateCase {
  std::vector<std::string> arguments;
  // The state waiting to run straight after construction, before the loop starts.
  BootstrapState first;
};
// A stable name in test listings (the struct has padding bytes).
void PrintTo(const FirstStateCase&, std::ostream* out) { *out << "FirstStateCase"; }

class FirstStateTest : public BootstrapFixture,
                       public ::testing::WithParamInterface<FirstStateCase> {};

// Make alone is enough, because the first state is chosen during construction.
TEST_P(FirstStateTest, AsksForTheLanguageOnlyWhenItMust) {
  Make(GetParam().arguments);
  EXPECT_EQ(GetParam().first, bootstrap->GetNextState());
}

// A missing locale forces the question. With a locale, --selectlang asks for it, but --cmdver or
// --processpath on the same command line cancels that.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstStateTest,
    ::testing::Values(FirstStateCase{{"--locale=deDE"}, STATE_CHECK_ENVIRONMENT},
                      FirstStateCase{{"--locale=deDE", "--selectlang"}, STATE_SELECT_LANGUAGE},
                      FirstStateCase{{"--locale=deDE", "--selectlang", "--cmdver=1"},
                                     STATE_CHECK_ENVIRONMENT},
                      FirstStateCase{{"--locale=deDE", "--selectlang", "--processpath=C:/a/b.exe"},
                                     STATE_CHECK_ENVIRONMENT},
                      FirstStateCase{{}, STATE_SELECT_LANGUAGE}));

TEST_F(Fixture, DetectedLocaleBecomesCurrent) {
  Make({"--locale=deDE"});
  EXPECT_EQ("deDE", bootstrap->GetLocator()->GetLocale());
}

// --- Main loop ---------------------------------------------------------------

TEST_F(Fixture, RecoveryIntoTheRunningStateRunsItAgain) {
  Make({"--locale=enUS"});
  int attempt = 0;
  // The first install throws agent error 2, which becomes code 92 and sends the loop back to
  // STATE_EXTRACT_AGENT, the state it is already in. The loop must still run it again, although
  // the state has not changed.
  record->install = [&attempt](bool) {
    if (++attempt == 1) throw AgentException(2);  // becomes 92: extract again
    return true;
  };
  // The quit ends the loop as soon as the retry has succeeded and the next state has begun.
  agent->hook = [this](const std::string& call) {
    if (call == "StartAgent") controller.RequestQuit();
  };
  // Skips the earlier states, which play no part in this recovery.
  bootstrap->SetNextState(STATE_EXTRACT_AGENT);
  bootstrap->RunMainLoop();
  ASSERT_EQ(2u, record->installs.size());
  // The recorded value is the argument passed to install, which is false at first and true after
  // the failure.
  EXPECT_FALSE(record->installs[0]);
  EXPECT_TRUE(record->installs[1]);  // the retry verifies
  EXPECT_EQ(STATE_START_AGENT, bootstrap->GetCurrentState());
}

TEST_F(Fixture, QuitEndsAnIdleLoop) {
  Make({});  // no locale: the language screen decides
  // The fifth wait asks to quit. By then the loop has shown that it idles on the language screen
  // without an error.
  platform.onSleep = [this] {
    if (platform.sleeps >= 5) controller.RequestQuit();
  };
  bootstrap->Run();
  EXPECT_TRUE(controller.workerFinished);
  EXPECT_TRUE(controller.errors.empty());
  ASSERT_FALSE(controller.states.empty());
  EXPECT_EQ(UISTATE_RUNNING_LANGUAGE_SELECTION, controller.states.back());
  // Run was called on the test's own thread, and must leave no worker marked as running.
  EXPECT_FALSE(bootstrap->IsWorkerRunning());
}

TEST_F(Fixture, LanguageScreenChoiceContinuesTheLoop) {
  Make({});
  // Stands in for the language screen: the third wait brings the choice as a new next state, and
  // the loop picks it up.
  platform.onSleep = [this] {
    if (platform.sleeps == 3) bootstrap->SetNextState(STATE_EXITING);
  };
  bootstrap->RunMainLoop();
  EXPECT_EQ(STATE_EXITING, bootstrap->GetCurrentState());
  // The loop also publishes the name of the state it is in, which is what the shared getter
  // returns.
  EXPECT_EQ("STATE_EXITING", GetCurrentStateName());
}

TEST_F(Fixture, UnknownStateEndsTheRunAsError2000) {
  Make({"--locale=enUS"});
  // 42 lies outside the enumeration, so the name lookup gives "Unknown" in the message checked
  // below.
  bootstrap->SetNextState(static_cast<BootstrapState>(42));
  // Start-up work runs first; the loop then meets the unknown state.
  bootstrap->Run();
  ASSERT_EQ(1u, controller.errors.size());
  // The code text ends in eight hexadecimal digits: 2000 is 000007D0.
  EXPECT_EQ("KWQGMVBTS000007D0", controller.errors[0].code);
  EXPECT_NE(std::string::npos,
            controller.errors[0].message.find("Invalid transition to state: Unknown"));
}

// --- Exception policy --------------------------------------------------------

struct PolicyCase {
  const char* name;
  BootstrapState state;
  // Changes the flags before the failure, to imitate what earlier states and earlier failures have
  // left behind.
  std::function<void(Bootstrap::Flags&)> setUp;
  // A function, so the exception is built when the case runs and not when the table is filled.
  std::function<BootstrapperException()> error;
  int32_t thrownCode;  // 0: recovered
  // Compared only when thrownCode is 0; rows that end with an exception leave it at the invalid
  // state.
  BootstrapState next;
};
// A stable name in test listings (the struct has padding bytes).
void PrintTo(const PolicyCase&, std::ostream* out) { *out << "PolicyCase"; }

// A bootstrapper error with a code and no details, as opposed to one made from an AgentException.
BootstrapperException Plain(int32_t code) { return BootstrapperException(code); }

class PolicyTest : public BootstrapFixture, public ::testing::WithParamInterface<PolicyCase> {};

// Feeds the error to HandleStateException as if the given state had thrown it. The policy either
// picks a next state to recover or throws the error that ends the run.
TEST_P(PolicyTest, RecoversOrEnds) {
  const PolicyCase& c = GetParam();
  Make({"--locale=enUS", "--mode=setup"});
  bootstrap->SetCurrentStateForTest(c.state);
  // Cleared so that the state read afterwards must have been chosen by the policy.
  bootstrap->SetNextState(STATE_INVALID_PROGRESS_STATE);
  if (c.setUp) c.setUp(bootstrap->GetFlags());
  if (c.thrownCode) {
    try {
      bootstrap->HandleStateException(c.error());
      // Coming back normally means the policy recovered although the row expects the run to end.
      FAIL() << "recovered";
    } catch (const BootstrapperException& e) {
      EXPECT_EQ(c.thrownCode, e.GetCode());
    }
  } else {
    bootstrap->HandleStateException(c.error());
    EXPECT_EQ(c.next, bootstrap->GetNextState());
  }
}

auto None = std::function<void(Bootstrap::Flags&)>();

// The flags keep recovery from going round for ever. A launch failure first updates the client,
// then updates the agent, then extracts the agent again, and ends once these are used up or the
// client update has failed. In other states a ready agent makes the same error final, as in
// Code92WithReadyAgentEnds. The unregistered check counts its retries: with 3 behind it there is
// one more, with 4 it ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyTest,
    ::testing::Values(
        PolicyCase{"Code92RetriesTheAgent", STATE_CHECK_AGENT, [](Bootstrap::Flags&) {},
                   [] { return Plain(92); }, 0, STATE_EXTRACT_AGENT},
        PolicyCase{"Code92WithReadyAgentEnds", STATE_CHECK_AGENT,
                   [](Bootstrap::Flags& f) { f.agentReady = true; }, [] { return Plain(92); }, 92,
                   STATE_INVALID_PROGRESS_STATE},
        PolicyCase{"Code92InExtractRetries", STATE_EXTRACT_AGENT, [](Bootstrap::Flags&) {},
                   [] { return Plain(92); }, 0, STATE_EXTRACT_AGENT},
        PolicyCase{"ExtractIsFatal", STATE_EXTRACT_AGENT, [](Bootstrap::Flags&) {},
                   [] { return Plain(50); }, 50, STATE_INVALID_PROGRESS_STATE},
        PolicyCase{"FirstAgentUpdateFailureIsPassedOver", STATE_UPDATE_AGENT,
                   [](Bootstrap::Flags&) {}, [] { return Plain(50); }, 0, STATE_CHECK_CLIENT},
        PolicyCase{"SecondAgentUpdateFailureRetriesTheAgent", STATE_UPDATE_AGENT,
                   [](Bootstrap::Flags& f) { f.agentUpdateFailed = true; },
                   [] { return Plain(50); }, 0, STATE_EXTRACT_AGENT},
        PolicyCase{"CheckClientRetriesTheAgent", STATE_CHECK_CLIENT, [](Bootstrap::Flags&) {},
                   [] { return Plain(50); }, 0, STATE_EXTRACT_AGENT},
        PolicyCase{"CheckClientWithReadyAgentEnds", STATE_CHECK_CLIENT,
                   [](Bootstrap::Flags& f) { f.agentReady = true; }, [] { return Plain(50); }, 50,
                   STATE_INVALID_PROGRESS_STATE},
        PolicyCase{"UpdateClientIsFatal", STATE_UPDATE_CLIENT, [](Bootstrap::Flags&) {},
                   [] { return Plain(50); }, 50, STATE_INVALID_PROGRESS_STATE},
        PolicyCase{"LaunchFailureUpdatesTheClientFirst", STATE_LAUNCH_CLIENT,
                   [](Bootstrap::Flags&) {}, [] { return Plain(93); }, 0, STATE_UPDATE_CLIENT},
        PolicyCase{"LaunchFailureAfterFailedClientUpdateEnds", STATE_LAUNCH_CLIENT,
                   [](Bootstrap::Flags& f) { f.clientUpdateDone = f.clientUpdateFailed = true; },
                   [] { return Plain(93); }, 93, STATE_INVALID_PROGRESS_STATE},
        PolicyCase{"LaunchFailureThenUpdatesTheAgent", STATE_LAUNCH_CLIENT,
                   [](Bootstrap::Flags& f) {
                     // The client update is behind us, so the agent is next in turn.
                     f.clientUpdateDone = true;
                     // Setup mode starts with this flag true, and then the same failure ends the
                     // run, as LaunchFailureFinallyEnds shows. Clearing it leaves the agent update
                     // still to be tried.
                     f.agentUpdateWanted = false;
                   },
                   [] { return Plain(93); }, 0, STATE_UPDATE_AGENT},
        PolicyCase{"LaunchFailureThenRetriesTheAgent", STATE_LAUNCH_CLIENT,
                   [](Bootstrap::Flags& f) { f.clientUpdateDone = f.agentUpdateFailed = true; },
                   [] { return Plain(93); }, 0, STATE_EXTRACT_AGENT},
        PolicyCase{"LaunchFailureFinallyEnds", STATE_LAUNCH_CLIENT,
                   [](Bootstrap::Flags& f) { f.clientUpdateDone = true; }, [] { return Plain(93); },
                   93, STATE_INVALID_PROGRESS_STATE},
        PolicyCase{"UnregisteredRetriedFourTimes", STATE_CHECK_UNREGISTERED_CLIENT,
                   [](Bootstrap::Flags& f) { f.unregisteredRetries = 3; }, [] { return Plain(50); },
                   0, STATE_CHECK_CLIENT},
        PolicyCase{"UnregisteredFifthEnds", STATE_CHECK_UNREGISTERED_CLIENT,
                   [](Bootstrap::Flags& f) { f.unregisteredRetries = 4; }, [] { return Plain(50); },
                   50, STATE_INVALID_PROGRESS_STATE},
        PolicyCase{"OtherStatesAreFatal", STATE_RUN_AS_TEMPORARY, [](Bootstrap::Flags&) {},
                   [] { return Plain(91); }, 91, STATE_INVALID_PROGRESS_STATE},
        PolicyCase{"AgentCode2205Shows74", STATE_EXTRACT_AGENT, [](Bootstrap::Flags&) {},
                   [] { return BootstrapperException(AgentException(2205)); }, 74,
                   STATE_INVALID_PROGRESS_STATE},
        PolicyCase{"AgentCode805StaysAgentError", STATE_CHECK_CLIENT, [](Bootstrap::Flags&) {},
                   [] { return BootstrapperException(AgentException(805)); }, 1000,
                   STATE_INVALID_PROGRESS_STATE},
        PolicyCase{"AgentCode2602Shows13", STATE_CHECK_CLIENT, [](Bootstrap::Flags&) {},
                   [] { return BootstrapperException(AgentException(2602)); }, 13,
                   STATE_INVALID_PROGRESS_STATE}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return info.param.name; });

// A launch failure that would otherwise recover by updating the client ends with code 37 when
// secondary logon is not available.
TEST_F(Fixture, LaunchFailureWithoutSecondaryLogonIs37) {
  Make({"--locale=enUS"});
  platform.secondaryLogon = false;
  bootstrap->SetCurrentStateForTest(STATE_LAUNCH_CLIENT);
  try {
    bootstrap->HandleStateException(BootstrapperException(93));
    FAIL();
  } catch (const BootstrapperException& e) {
    EXPECT_EQ(37, e.GetCode());
  }
}

TEST_F(Fixture, LaunchFailureResetsTheAgentResultBeforeAnAgentUpdate) {
  // In launcher mode agentUpdateWanted starts false, so finding it true below proves that the
  // policy set it.
  Make({"--locale=enUS", "--mode=launcher"});
  bootstrap->SetCurrentStateForTest(STATE_LAUNCH_CLIENT);
  bootstrap->GetFlags().clientUpdateDone = true;
  bootstrap->HandleStateException(BootstrapperException(93));
  EXPECT_TRUE(bootstrap->GetFlags().agentUpdateWanted);
  ASSERT_EQ(1u, agent->calls.size());
  // The agent's earlier result is dropped, and no other agent call is made by the policy itself.
  EXPECT_EQ("ResetAgentResult", agent->calls[0]);
}

// One error handed to ConvertException, with the three possible outcomes: converted, returned as
// it was, or thrown.
struct ConversionCase {
  // Chooses between an error made from an AgentException and a plain bootstrapper error.
  bool agent;
  int32_t code;
  bool setupMode;
  // An agent error that has no bootstrapper code of its own shows up as 1000.
  int32_t result;  // code of the result
  // The second half of the returned pair. It is not looked at for rows that throw.
  bool converted;
  bool thrown;
};
// A stable name in test listings (the struct has padding bytes).
void PrintTo(const ConversionCase&, std::ostream* out) { *out << "ConversionCase"; }

class ConversionTest : public BootstrapFixture,
                       public ::testing::WithParamInterface<ConversionCase> {};

// The exception carries one detail, so the test can also see that a thrown error keeps its
// details.
TEST_P(ConversionTest, ConvertsByCode) {
  const ConversionCase& c = GetParam();
  Make({"--locale=enUS", c.setupMode ? "--mode=setup" : "--mode=launcher"});
  const BootstrapperException e = c.agent
                                      ? BootstrapperException(AgentException(c.code, {{"k", "v"}}))
                                      : BootstrapperException(c.code, {{"k", "v"}});
  if (c.thrown) {
    try {
      bootstrap->ConvertException(e);
      FAIL();
    } catch (const BootstrapperException& thrown) {
      EXPECT_EQ(c.result, thrown.GetCode());
      EXPECT_EQ("v", thrown.GetDetails().at("k"));
    }
    // A throwing row is finished here; calling again below would throw out of the test.
    return;
  }
  const auto r = bootstrap->ConvertException(e);
  EXPECT_EQ(c.converted, r.second);
  EXPECT_EQ(c.result, r.first.GetCode());
}

// Agent errors 1 and 2 become 92, and 2200 and 2299 become 74, while 2300 is already outside and
// stays 1000. 800, 810 and 2602 end the run at once by being thrown. The last two rows show that
// plain code 75 becomes 77 in launcher mode only.
INSTANTIATE_TEST_SUITE_P(Cases, ConversionTest,
                         ::testing::Values(ConversionCase{true, 1, true, 92, true, false},
                                           ConversionCase{true, 2, true, 92, true, false},
                                           ConversionCase{true, 2200, true, 74, true, false},
                                           ConversionCase{true, 2299, true, 74, true, false},
                                           ConversionCase{true, 2300, true, 1000, false, false},
                                           ConversionCase{true, 800, true, 1000, false, true},
                                           ConversionCase{true, 810, true, 1000, false, true},
                                           ConversionCase{true, 2602, true, 13, false, true},
                                           ConversionCase{false, 75, false, 77, true, false},
                                           ConversionCase{false, 75, true, 75, false, false}));

struct DiskCase {
  uint64_t freeSpace;
  // 0 means that the policy recovered and threw nothing.
  int32_t thrownCode;
};
// A stable name in test listings (the struct has padding bytes).
void PrintTo(const DiskCase&, std::ostream* out) { *out << "DiskCase"; }

class DiskTest : public BootstrapFixture, public ::testing::WithParamInterface<DiskCase> {};

// Code 50 in STATE_CHECK_CLIENT normally recovers by extracting the agent again, so an exception
// here can only come from the disk check.
TEST_P(DiskTest, LowDiskSpaceShowsError12) {
  Make({"--locale=enUS"});
  platform.freeSpace = GetParam().freeSpace;
  bootstrap->SetCurrentStateForTest(STATE_CHECK_CLIENT);
  try {
    bootstrap->HandleStateException(BootstrapperException(50));
    EXPECT_EQ(0, GetParam().thrownCode);
  } catch (const BootstrapperException& e) {
    EXPECT_EQ(GetParam().thrownCode, e.GetCode());
  }
}

// The limit is exactly 100000000: one less gives error 12, while the limit itself is enough.
INSTANTIATE_TEST_SUITE_P(Cases, DiskTest,
                         ::testing::Values(DiskCase{99999999, 12}, DiskCase{0, 12},
                                           DiskCase{100000000, 0}));

TEST_F(Fixture, TenthFailureEndsUnchanged) {
  Make({"--locale=enUS"});
  bootstrap->SetCurrentStateForTest(STATE_CHECK_UNREGISTERED_CLIENT);
  // Nine failures are already counted, so the one below is the tenth.
  bootstrap->GetFlags().exceptionCount = 9;
  try {
    bootstrap->HandleStateException(AgentException(2));
    FAIL();
  } catch (const BootstrapperException& e) {
    // Agent error 2 would normally become 92 and be retried. At the limit it is passed on
    // unconverted, with the general code 1000 outside and the agent's 2 inside.
    EXPECT_EQ(1000, e.GetCode());
    EXPECT_EQ(2, e.GetAgentCode());
  }
  ASSERT_EQ(1u, analytics->errors.size());
  EXPECT_EQ("Exceeded maximum exception count", analytics->errors[0].first);
  // The report carries the agent form of the code text, with AGT where bootstrapper errors have
  // BTS.
  EXPECT_EQ("KWQGMVAGT00000002", analytics->errors[0].second);
}

// Agent error 1 is logged twice, first as it came in and then after conversion to 92, which is 5C
// in hexadecimal.
TEST_F(Fixture, PolicyLogsItsSteps) {
  Make({"--locale=enUS"});
  bootstrap->SetCurrentStateForTest(STATE_CHECK_CLIENT);
  TestSupport::LogCapture log;
  bootstrap->HandleStateException(AgentException(1));
  EXPECT_TRUE(
      log.Contains("E [Main] Handling exception in state STATE_CHECK_CLIENT: "
                   "AgentException(code=KWQGMVAGT00000001, details={})"));
  EXPECT_TRUE(
      log.Contains("W [Main] Exception converted to: BootstrapperException(code=KWQGMVBTS0000005C, "
                   "details={})"));
}

// --- Run: start-up and the final error ----------------------------------------

TEST_F(Fixture, ForcedError12IsPostedWithItsCodeText) {
  Make({"--locale=enUS", "--error=12"});
  TestSupport::LogCapture log;
  bootstrap->Run();
  ASSERT_EQ(1u, controller.errors.size());
  EXPECT_EQ("KWQGMVBTS0000000C", controller.errors[0].code);
  EXPECT_FALSE(controller.errors[0].message.empty());
  // An ordinary error is not marked fatal, unlike the one in SuperstrapperWithoutGameIsFatal16.
  EXPECT_FALSE(controller.errors[0].fatal);
  EXPECT_TRUE(
      log.Contains("E [Main] Posting exception to controller: "
                   "BootstrapperException(code=KWQGMVBTS0000000C, details={})"));
  // The worker's end is reported to the controller after an error too.
  EXPECT_TRUE(controller.workerFinished);
}

// An agent error keeps its own number and prefix on the way to the user, not the general 1000:
// 2410 is 96A in hexadecimal.
TEST_F(Fixture, ForcedAgentErrorShowsTheAgentCode) {
  Make({"--locale=enUS", "--agenterror=2410"});
  bootstrap->Run();
  ASSERT_EQ(1u, controller.errors.size());
  EXPECT_EQ("KWQGMVAGT0000096A", controller.errors[0].code);
}

struct PathCase {
  std::string path;
  // 90 when the path is too long. Otherwise it is 5, the error forced by the test.
  int32_t code;
};
// A stable name in test listings (the struct has padding bytes).
void PrintTo(const PathCase&, std::ostream* out) { *out << "PathCase"; }

class PathLengthTest : public BootstrapFixture, public ::testing::WithParamInterface<PathCase> {};

// The forced error gives every run an end. Seeing 5 means that the path check came first and let
// the path pass.
TEST_P(PathLengthTest, LongProgramPathsEndTheRun) {
  platform.modulePath = GetParam().path;
  Make({"--locale=enUS", "--error=5"});
  bootstrap->Run();
  ASSERT_EQ(1u, controller.errors.size());
  EXPECT_EQ(FormatBootstrapperErrorCode(GetParam().code), controller.errors[0].code);
}

// Builds a path of asciiLetters + 2 * twoByteLetters bytes. asciiLetters includes the 3 of the
// drive prefix and the 4 of ".exe", so it must be at least 7 or the unsigned subtraction wraps
// round.
std::string PathOf(size_t asciiLetters, size_t twoByteLetters) {
  std::string path = "C:\\";
  // One letter that takes two bytes in UTF-8.
  for (size_t i = 0; i < twoByteLetters; ++i) path += "\xC3\xA9";
  path += std::string(asciiLetters - 3 - 4, 'a') + ".exe";
  return path;
}

// 259 bytes pass and 260 do not. The last row has only 200 characters, but 140 + 2 * 60 gives 260
// bytes, so the length is measured in bytes.
INSTANTIATE_TEST_SUITE_P(Cases, PathLengthTest,
                         ::testing::Values(PathCase{PathOf(259, 0), 5},
                                           PathCase{PathOf(260, 0), 90},
                                           PathCase{PathOf(140, 60), 90}));

TEST_F(Fixture, StandardExceptionBecomesError2000) {
  Make({"--locale=enUS", "--mode=launcher"});
  // Throws something other than a BootstrapperException from inside a handler, to show that it
  // does not escape from Run.
  agent->hook = [](const std::string& call) {
    if (call == "StartAgent") throw std::runtime_error("boom");
  };
  bootstrap->SetNextState(STATE_START_AGENT);
  bootstrap->Run();
  ASSERT_EQ(1u, controller.errors.size());
  EXPECT_EQ("KWQGMVBTS000007D0", controller.errors[0].code);
  // The text of the standard exception is added to the general message.
  EXPECT_EQ("Whoops! Looks like something broke. boom", controller.errors[0].message);
}

// 16 is 10 in hexadecimal. No forced error is needed, because the missing game ends the run by
// itself.
TEST_F(Fixture, SuperstrapperWithoutGameIsFatal16) {
  settings.superstrapper = true;
  Make({"--locale=enUS"});
  bootstrap->Run();
  ASSERT_EQ(1u, controller.errors.size());
  EXPECT_EQ("KWQGMVBTS00000010", controller.errors[0].code);
  EXPECT_TRUE(controller.errors[0].fatal);
}

// Three sources in turn: the embedded block supplies the session in setup mode, launcher mode
// ignores the block and generates one, and --session is taken as given. Only a generated one is
// flagged, and analytics is told of it.
TEST_F(Fixture, SessionHashSources) {
  block.session = "777";
  Make({"--locale=enUS", "--mode=setup", "--error=5"});
  bootstrap->Run();
  EXPECT_EQ("777", bootstrap->GetSessionHash());
  EXPECT_FALSE(bootstrap->IsSessionGenerated());

  Make({"--locale=enUS", "--mode=launcher", "--error=5"});
  bootstrap->Run();
  EXPECT_NE("777", bootstrap->GetSessionHash());
  EXPECT_TRUE(bootstrap->IsSessionGenerated());
  EXPECT_TRUE(analytics->sessionGenerated);
  // A generated session hash consists of decimal digits only.
  EXPECT_EQ(std::string::npos, bootstrap->GetSessionHash().find_first_not_of("0123456789"));

  Make({"--locale=enUS", "--session=abc", "--error=5"});
  bootstrap->Run();
  EXPECT_EQ("abc", bootstrap->GetSessionHash());
  EXPECT_FALSE(bootstrap->IsSessionGenerated());
}

// Without the option, the block's data goes to the locator and its client id to analytics. With
// --metadata, the option's text is used instead of the block's.
TEST_F(Fixture, EmbeddedDataOptionWinsOverTheBlock) {
  block.base64 = "QkxPQ0s=";
  block.clientId = "client-1";
  Make({"--locale=enUS", "--error=5"});
  bootstrap->Run();
  EXPECT_EQ("QkxPQ0s=", bootstrap->GetLocator()->GetExternalMetadata());
  EXPECT_EQ("client-1", analytics->clientId);
  Make({"--locale=enUS", "--metadata=T1BU", "--error=5"});
  bootstrap->Run();
  EXPECT_EQ("T1BU", bootstrap->GetEmbeddedData());
}

TEST_F(Fixture, ServiceDataFolderThatIsAFileIsError14) {
  Make({"--locale=enUS", "--zorvdir=" + Path("data.bin")});
  // Puts a file where start-up needs a folder. It is closed before Run, so the failure comes from
  // its being there and not from an open handle.
  FILE* f = _wfopen(TestSupport::TempFolder::ToWide(Path("data.bin")).c_str(), L"wb");
  fclose(f);
  bootstrap->Run();
  ASSERT_EQ(1u, controller.errors.size());
  EXPECT_EQ("KWQGMVBTS0000000E", controller.errors[0].code);
}

// The forced error stops the run after start-up, by which time the folders must exist on the real
// disk.
TEST_F(Fixture, StartUpCreatesTheFoldersAndTheLogFile) {
  Make({"--locale=enUS", "--mode=setup", "--error=5"});
  bootstrap->Run();
  const std::string logs = bootstrap->GetLogDirectory();
  EXPECT_EQ(bootstrap->GetLocator()->GetSetupFolder() + "\\u4\\Logs", logs);
  EXPECT_TRUE(Korvath::File::IsDirectory(bootstrap->GetLocator()->GetDataFolder().c_str()));
  EXPECT_TRUE(Korvath::File::IsDirectory(logs.c_str()));
}

// The worker's thread, and whether the process was ended and how.
std::atomic<DWORD> g_workerThreadId{0};
// The worker waits until this is set. These values are globals because the lambdas that share them
// capture nothing, and atomic because two threads use them.
std::atomic<bool> g_releaseWorker{false};
// -1 means that the process was not ended, which differs from being ended with code 0.
std::atomic<int> g_endedWith{-1};

// A worker that does not end within the wait: the process is ended before
// the Bootstrap frees anything the worker still uses.
TEST_F(Fixture, AWorkerThatOutlivesTheWaitEndsTheProcessFirst) {
  // With no time to wait, a worker that is still busy counts as too slow at once.
  workerJoinMilliseconds = 0;
  g_releaseWorker = false;
  g_endedWith = -1;
  g_workerThreadId = 0;
  // Runs on the worker thread: it makes its id known, then stays here until released, so the
  // worker is certain to be busy when the Bootstrap is destroyed.
  onReadEmbeddedData = [] {
    g_workerThreadId = GetCurrentThreadId();
    while (!g_releaseWorker) Sleep(1);
  };
  Make({"--mode=launcher", "--locale=enUS"});
  // Records the exit code instead of ending the test process. It has to stay in place until the
  // Bootstrap has been reset below.
  Korvath::Util::ScopedOverride<decltype(BootstrapPlatform::endProcess)> endProcess(
      GetBootstrapPlatform().endProcess, [](uint32_t code) {
        g_endedWith = static_cast<int>(code);
        // The stand-in lets the worker finish while everything is still alive.
        const Korvath::Util::ScopedHandle worker(OpenThread(SYNCHRONIZE, FALSE, g_workerThreadId));
        // Released only after the handle is open, since a thread that had already finished might
        // no longer be found by its id.
        g_releaseWorker = true;
        // Waiting here means the worker is done before the destructor goes on to free what it
        // uses.
        if (worker) WaitForSingleObject(worker.Get(), INFINITE);
      });
  // The loop after this waits until the worker has reached the callback, as the destructor would
  // otherwise race with its start.
  ASSERT_TRUE(bootstrap->StartWorkerThread());
  while (g_workerThreadId == 0) Sleep(1);
  // Destroys the Bootstrap while the worker is held, which must lead to endProcess.
  bootstrap.reset();
  // The process is ended with code 0, and the flag below shows that the replacement ran far enough
  // to free the worker.
  EXPECT_EQ(0, g_endedWith);
  EXPECT_TRUE(g_releaseWorker);
}

}  // namespace
}  // namespace Bootstrapper
