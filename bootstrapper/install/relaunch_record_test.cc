/*
 * Runs RelaunchRecord's agent installation against a scripted platform, with streaming, patch
 * service and signature check answered by FakeInstallPlatform. The fixture builds a small archive,
 * hands it to the fake and makes records over a command line that points at a temporary agent
 * folder. InstallAgent then pulls the archive through the fake's table, which writes the file,
 * logs the fetches and injects failures or a quit. The tests compare those logs, the files left on
 * disk and the thrown codes. A fake made inside a test takes over from the fixture's one while it
 * lives. The last test leaves the fakes aside and runs the default platform's signature check.
 */
#include "bootstrapper/install/relaunch_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/tests/tvk_fixture_builder.h"
#include "bootstrapper/tests/agent_archive.h"
#include "bootstrapper/errors/exceptions.h"
#include "bootstrapper/settings/settings.h"
#include "bootstrapper/tests/bootstrap_fakes.h"
#include "core/file/file.h"
#include "core/util/scoped_override.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace Bootstrapper {
namespace {

using namespace BootstrapTest;

using ArchiveTest::Bytes;

// Binary mode keeps the bytes as they are on disk, so the result can be compared with archive
// contents. A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(TestSupport::TempFolder::ToWide(path).c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An ofstream creates no folders, so the parent folder has to exist already. If it does not, the
// open fails and the result is false, which initializeStreaming passes on as a failed start.
bool WriteText(const std::string& path, const Bytes& bytes) {
  std::ofstream out(TestSupport::TempFolder::ToWide(path).c_str(),
                    std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool Exists(const std::string& path) {
  return Korvath::File::GetFileType(path.c_str()) != Korvath::File::FILE_TYPE_MISSING;
}

// The streaming layer, the patch service and the signature check of one
// test. Initialising "streams" the archive by writing it where the real
// layer would keep its partial file; fetches are recorded.
struct FakeInstallPlatform {
  // The table's lambdas capture nothing and find their fake through this slot. It is returned by
  // reference so that the scoped override can replace the pointer.
  static FakeInstallPlatform*& Current() {
    static FakeInstallPlatform* current = nullptr;
    return current;
  }

  std::string archivePath;
  Bytes archive;
  // When false, the start is still recorded in inits but no archive file is written.
  bool initResult = true;
  std::vector<std::pair<std::string, std::string>> inits;
  int shutdowns = 0;
  // Pieces at these offsets count as local from the start.
  std::vector<uint64_t> localOffsets;
  std::vector<std::pair<uint64_t, uint64_t>> fetches;
  int64_t failFetchAt = -1;  // the fetch of this offset fails
  int64_t quitAtFetch = -1;  // the user quits during the fetch of this offset
  // Must be set before quitAtFetch names a fetched offset, because the fetch lambda calls through
  // it.
  FakeController* controller = nullptr;
  // An empty list means that the check accepts, so tests that do not care about signatures leave
  // it alone.
  std::vector<bool> signatures;  // answers of the signature check, in turn
  std::vector<std::string> signedPaths;
  std::string publisher;
  int queries = 0;
  std::string replyManifest = "http://127.0.0.1:1/agent/agent.mfil";
  // Matches the Agent.120 folder that the fixture puts into its archive.
  int32_t replyBuild = 120;

  // Both overrides last as long as the object. A second fake made while this one is alive becomes
  // Current(), so calls through the table are recorded in the newer one.
  FakeInstallPlatform()
      : current_(Current(), this), platform_(GetAgentInstallPlatform(), FakeTable()) {}

 private:
  // The current table with the entries this fake answers replaced.
  static AgentInstallPlatform FakeTable() {
    // Starting from a copy keeps the entries that are not replaced below as they were.
    AgentInstallPlatform p = GetAgentInstallPlatform();
    p.initializeStreaming = [](const char* manifest, const char* data) {
      FakeInstallPlatform* f = Current();
      f->inits.push_back({manifest, data});
      if (!f->initResult) return false;
      // The whole archive is on disk at once, so the later fetches move no data. They only record
      // which ranges were asked for and decide whether each one succeeds.
      return WriteText(f->archivePath, f->archive);
    };
    p.shutdownStreaming = [] { ++Current()->shutdowns; };
    p.isRangeLocal = [](Korvath::File::StreamRecord*, uint64_t offset, uint64_t) -> int32_t {
      // Only the start offset is compared. A range that begins inside a local piece counts as
      // missing.
      for (uint64_t o : Current()->localOffsets)
        if (o == offset) return 1;
      return 0;
    };
    p.fetchRangeBlocking = [](Korvath::File::StreamRecord*, uint64_t offset, uint64_t length,
                              const Korvath::Streaming::QuitCheck& quit) {
      FakeInstallPlatform* f = Current();
      f->fetches.push_back({offset, length});
      if (static_cast<int64_t>(offset) == f->quitAtFetch) {
        // The quit is raised before the passed check is asked, so the fetch reports failure only
        // if that check really sees the controller's quit.
        f->controller->RequestQuit();
        return !quit();
      }
      return static_cast<int64_t>(offset) != f->failFetchAt;
    };
    p.getAgentInfo = [](const std::string&, std::string* manifest, int32_t* build) {
      FakeInstallPlatform* f = Current();
      ++f->queries;
      *manifest = f->replyManifest;
      *build = f->replyBuild;
    };
    p.isSignedBy = [](const std::string& path, const std::string& publisher) {
      FakeInstallPlatform* f = Current();
      f->signedPaths.push_back(path);
      f->publisher = publisher;
      // Answers are used up from the front: {false, true} refuses the first attempt and accepts
      // the second, and from then on the empty list accepts.
      if (f->signatures.empty()) return true;
      const bool answer = f->signatures.front();
      f->signatures.erase(f->signatures.begin());
      return answer;
    };
    return p;
  }

  // Declared before platform_, so the pointer is in place before the table that needs it and is
  // released after it.
  Korvath::Util::ScopedOverride<FakeInstallPlatform*> current_;
  Korvath::Util::ScopedOverride<AgentInstallPlatform> platform_;
};

const char kAgentBytes[] = "MZ the agent program";

class RelaunchRecordTest : public ::testing::Test {
 protected:
  RelaunchRecordTest() : platform(folder) {
    agentFolder = folder.Utf8() + "\\Agent";
    fake.archivePath = agentFolder + "\\SetupWin.tvk";
    fake.controller = &controller;
    // Over two pieces, so that the walk has more than one step.
    const Bytes noise = ArchiveTest::NoiseBytes(40000, 3);
    agentExe = std::string(kAgentBytes) + std::string(noise.begin(), noise.end());
    // Both entries hold the same bytes, so one expected string serves for the launcher and for the
    // copy in the build's folder.
    fake.archive = BuildArchive({{"Agent.exe", agentExe}, {"Agent.120\\Agent.exe", agentExe}});
  }

  // A record over a command line of `arguments` (the agent folder added).
  std::unique_ptr<RelaunchRecord> Make(std::vector<std::string> arguments = {}) {
    arguments.push_back("--agentdir=" + agentFolder);
    // Each call replaces line and locator, over which the newest record is built. The tests stop
    // using a record once they make the next one.
    line = MakeCommandLine(arguments);
    locator = std::make_shared<Locator>(line->Options(), GetProductSettings());
    return std::unique_ptr<RelaunchRecord>(
        new RelaunchRecord(&controller, locator, line->Options(), "Test Publisher"));
  }

  // Runs InstallAgent and returns the code it threw, or -1 for none.
  int32_t InstallCode(RelaunchRecord& record, bool verify, bool* result = nullptr) {
    // A throw leaves *result untouched, so callers preset it to the opposite of what they expect.
    // Exceptions of other types pass through and fail the test.
    try {
      const bool r = record.InstallAgent(verify);
      if (result) *result = r;
      return -1;
    } catch (const BootstrapperException& e) {
      return e.GetCode();
    }
  }

  void InstallAgent(const std::string& build) {
    // Lays out an installed agent as a launcher next to an Agent.<build> folder. The files hold
    // just the first four bytes of kAgentBytes, so the folder name is the only place where the
    // build number appears.
    Korvath::File::CreateDirectory((agentFolder + "\\Agent." + build).c_str(), true);
    WriteText(agentFolder + "\\Agent.exe", Bytes(kAgentBytes, kAgentBytes + 4));
    WriteText(agentFolder + "\\Agent." + build + "\\Agent.exe",
              Bytes(kAgentBytes, kAgentBytes + 4));
  }

  // Comes first because platform is constructed from it, and so it is also destroyed last.
  TestSupport::TempFolder folder;
  FakePlatform platform;
  FakeInstallPlatform fake;
  FakeController controller;
  std::string agentFolder;
  std::string agentExe;
  std::unique_ptr<InstallerCommandLine> line;
  std::shared_ptr<Locator> locator;
};

TEST_F(RelaunchRecordTest, StreamsExtractsAndChecksTheAgent) {
  fake.localOffsets = {0};  // a piece of an earlier run is not fetched again
  auto record = Make();
  record->CheckForAgentUpdate("", 0);
  bool installed = false;
  ASSERT_EQ(-1, InstallCode(*record, true, &installed));
  EXPECT_TRUE(installed);

  ASSERT_EQ(1u, fake.inits.size());
  EXPECT_EQ(fake.replyManifest, fake.inits[0].first);
  EXPECT_EQ(agentFolder, fake.inits[0].second);
  // Every piece but the local one, in 16 KB steps, the last one shorter.
  const uint64_t total = fake.archive.size();
  // The walk starts at the second piece because offset 0 is local. With 16384-byte pieces, an
  // archive of 40000 bytes would give {16384, 16384} and {32768, 7232}.
  std::vector<std::pair<uint64_t, uint64_t>> expected;
  for (uint64_t o = kAgentDownloadPiece; o < total; o += kAgentDownloadPiece)
    expected.push_back({o, std::min<uint64_t>(kAgentDownloadPiece, total - o)});
  EXPECT_EQ(expected, fake.fetches);

  EXPECT_EQ(agentExe, ReadText(agentFolder + "\\Agent.exe"));
  EXPECT_EQ(agentExe, ReadText(agentFolder + "\\Agent.120\\Agent.exe"));
  // Just the launcher is checked, and once; the copy in the build's folder is not passed to the
  // signature check.
  EXPECT_EQ(std::vector<std::string>{agentFolder + "\\Agent.exe"}, fake.signedPaths);
  EXPECT_EQ("Test Publisher", fake.publisher);
  // The attempt's clean-up: streaming off, the archive file gone.
  EXPECT_EQ(1, fake.shutdowns);
  EXPECT_FALSE(Exists(fake.archivePath));
  ASSERT_FALSE(controller.progress.empty());
  EXPECT_EQ(std::make_pair(1.0f, ZONE_INSTALLAGENT), controller.progress.back());
}

TEST_F(RelaunchRecordTest, FailuresRaiseTheirErrorsAndStillCleanUp) {
  struct Case {
    const char* label;
    std::function<void(FakeInstallPlatform&)> arrange;
    int32_t code;
    const char* logLine;
  };
  // The fake would accept an empty manifest reference, so in the second case code 82 has to come
  // from the record's own refusal. A null logLine means that no message is checked for that case.
  const std::vector<Case> cases = {
      {"streaming cannot start", [](FakeInstallPlatform& f) { f.initResult = false; }, 82,
       "E [UpdateHandler] Failed to initialize streaming from manifest: "
       "http://127.0.0.1:1/agent/agent.mfil"},
      {"no manifest reference", [](FakeInstallPlatform& f) { f.replyManifest.clear(); }, 82,
       "E [UpdateHandler] Failed to initialize streaming from manifest: "},
      {"a range cannot be fetched",
       [](FakeInstallPlatform& f) { f.failFetchAt = kAgentDownloadPiece; }, 79,
       "E [UpdateHandler] Failed to download archive from mfil: "
       "http://127.0.0.1:1/agent/agent.mfil"},
      {"not an archive", [](FakeInstallPlatform& f) { f.archive = Bytes(50000, 'z'); }, 80,
       nullptr},
      {"an archive without files", [](FakeInstallPlatform& f) { f.archive = BuildArchive({}); }, 81,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new fake for each case starts with empty logs and zero counts, so one case's calls cannot
    // satisfy the next one's expectations.
    FakeInstallPlatform fresh;
    fresh.archivePath = fake.archivePath;
    fresh.archive = fake.archive;
    fresh.controller = &controller;
    // Has to follow the assignments above, since they would overwrite an archive replaced by the
    // case.
    c.arrange(fresh);
    // CheckForAgentUpdate is not called first here, so InstallAgent must obtain the manifest
    // reference itself.
    auto record = Make();
    TestSupport::LogCapture log;
    EXPECT_EQ(c.code, InstallCode(*record, true));
    if (c.logLine) {
      EXPECT_TRUE(log.Contains(c.logLine));
    }
    // Streaming is shut down once even in the cases where it never started.
    EXPECT_EQ(1, fresh.shutdowns);
    EXPECT_FALSE(Exists(fake.archivePath));
    EXPECT_FALSE(Exists(agentFolder + "\\Agent.exe"));
    // Errors are not retried.
    EXPECT_LE(fresh.inits.size(), 1u);
  }
}

TEST_F(RelaunchRecordTest, AQuitDuringTheDownloadEndsTheAttemptWithoutAnError) {
  for (bool duringFetch : {false, true}) {
    SCOPED_TRACE(duringFetch ? "quit while a fetch waits" : "quit between pieces");
    // The first pass leaves the quit set and the fake is shared by both passes, so the flag and
    // the logs are reset by hand.
    controller.quit = false;
    fake.fetches.clear();
    fake.shutdowns = 0;
    if (duringFetch) {
      fake.quitAtFetch = kAgentDownloadPiece;
    } else {
      fake.quitAtFetch = -1;
      controller.quit = true;
    }
    auto record = Make();
    bool installed = true;
    EXPECT_EQ(-1, InstallCode(*record, false, &installed));
    EXPECT_FALSE(installed);
    // A quit raised beforehand stops the walk before its first fetch. Otherwise offset 0 is
    // fetched and the quit comes during the fetch at kAgentDownloadPiece, which makes two.
    EXPECT_EQ(duringFetch ? 2u : 0u, fake.fetches.size());
    EXPECT_EQ(1, fake.shutdowns);
    EXPECT_FALSE(Exists(agentFolder + "\\Agent.exe"));
    EXPECT_FALSE(Exists(fake.archivePath));
  }
}

TEST_F(RelaunchRecordTest, OnlyAFailedVerificationIsRetriedThreeTimes) {
  fake.archive = BuildArchive({{"Agent.exe", agentExe}}, {true, true, /*wrongMd5s=*/true});
  auto record = Make();
  TestSupport::LogCapture log;
  bool installed = true;
  // Running out of verification attempts gives a false result, not an exception, unlike a refused
  // signature.
  EXPECT_EQ(-1, InstallCode(*record, true, &installed));
  EXPECT_FALSE(installed);
  EXPECT_EQ(3u, fake.inits.size());
  EXPECT_EQ(3, fake.shutdowns);
  // Each failed attempt logs its own count: three starts give 1, 2 and 3, and the closing message
  // follows.
  for (int i = 1; i <= 3; ++i)
    EXPECT_TRUE(
        log.Contains("W [UpdateHandler] Agent verification failed. Retrying Agent "
                     "download/extract. retryCount=" +
                     std::to_string(i)));
  EXPECT_TRUE(
      log.Contains("W [UpdateHandler] Agent verification failed. Could not verify that the "
                   "Agent download/extraction was successful."));

  // Without verification the same archive installs at once.
  FakeInstallPlatform again;
  // The archive with the wrong MD5s is reused on purpose: the only change from the run above is
  // that verification is off.
  again.archivePath = fake.archivePath;
  again.archive = fake.archive;
  auto second = Make();
  EXPECT_EQ(-1, InstallCode(*second, false, &installed));
  EXPECT_TRUE(installed);
  EXPECT_EQ(1u, again.inits.size());
}

TEST_F(RelaunchRecordTest, AnAgentNotSignedByThePublisherIsRetriedThenRemovedAndRefused) {
  fake.signatures = {false, true};
  auto record = Make();
  bool installed = false;
  // Verification is off here, yet the first answer still forces a second attempt, so the signature
  // check does not depend on that argument.
  EXPECT_EQ(-1, InstallCode(*record, false, &installed));
  EXPECT_TRUE(installed);
  EXPECT_EQ(2u, fake.inits.size());

  FakeInstallPlatform untrusted;
  untrusted.archivePath = fake.archivePath;
  untrusted.archive = fake.archive;
  // One refusal for each of the three attempts. With fewer, the emptied list would accept and the
  // install would succeed.
  untrusted.signatures = {false, false, false};
  auto second = Make();
  TestSupport::LogCapture log;
  EXPECT_EQ(kErrorAgentArchiveEmpty, InstallCode(*second, true));
  EXPECT_EQ(3u, untrusted.inits.size());
  EXPECT_TRUE(
      log.Contains("W [UpdateHandler] Agent signature check failed. Retrying Agent "
                   "download/extract. retryCount=3"));
  // The first half of the test left an installed Agent.exe in this folder, so its absence shows
  // that the refused agent was removed.
  EXPECT_FALSE(Exists(agentFolder + "\\Agent.exe"));
}

TEST_F(RelaunchRecordTest, UpdateIsNeededWhenTheRemoteBuildIsNewer) {
  InstallAgent("100");
  auto record = Make();
  TestSupport::LogCapture log;
  EXPECT_TRUE(record->IsAgentUpdateNeeded());
  EXPECT_TRUE(log.Contains(
      "D [UpdateHandler] Installed Agent is version 100, remote Agent is version 120"));
  // The service is asked once per record.
  record->CheckForAgentUpdate("", 0);
  EXPECT_TRUE(record->IsAgentUpdateNeeded());
  EXPECT_EQ(1, fake.queries);

  // An equal build is not newer. A new record is needed because the first one keeps the answer it
  // already has.
  fake.replyBuild = 100;
  EXPECT_FALSE(Make()->IsAgentUpdateNeeded());
}

TEST_F(RelaunchRecordTest, OverridesOfTheCommandLineSkipThePatchService) {
  InstallAgent("100");
  // With an agent installed, the check that comes first still honours them.
  auto record = Make({"--latestversion=130", "--mfilurl=http://127.0.0.1:1/m.mfil"});
  // False although 130 is above the installed 100: the override is kept apart from the remote
  // build, which stays 0 because the service is not asked.
  EXPECT_FALSE(record->IsAgentUpdateNeeded());
  EXPECT_EQ(0, fake.queries);
  EXPECT_EQ(0, record->GetRemoteBuild());
  EXPECT_EQ(130, record->GetLatestVersionOverride());
  EXPECT_EQ("http://127.0.0.1:1/m.mfil", record->GetManifestUrlOverride());
  // The manifest override is what the download streams from.
  bool installed = false;
  EXPECT_EQ(-1, InstallCode(*record, false, &installed));
  ASSERT_EQ(1u, fake.inits.size());
  EXPECT_EQ("http://127.0.0.1:1/m.mfil", fake.inits[0].first);

  // A latest-version override alone leaves no manifest to stream from.
  FakeInstallPlatform none;
  auto bare = Make({"--latestversion=130"});
  // The new fake has a usable manifest in its default reply, so the error shows that the service
  // was skipped and not that it answered with nothing.
  EXPECT_EQ(kErrorAgentStreamingInit, InstallCode(*bare, false));
  EXPECT_EQ(0, none.queries);
}

TEST(AgentInstallPlatform, TrustsOnlyAnAgentItsPublisherSigned) {
  const std::string publisher = Settings::GetInstance().GetData().agentPublisher;
  // Taken from the default table and not the current one, so a fake's answers cannot stand in for
  // the real check.
  const AgentInstallPlatform& real = DefaultAgentInstallPlatform();
  EXPECT_TRUE(real.isSignedBy(VOIDMARCH_FAKE_AGENT_EXE_PATH, publisher));
  EXPECT_FALSE(real.isSignedBy(VOIDMARCH_FAKE_AGENT_UNSIGNED_PATH, publisher));
  // Extending the expected name is enough for a refusal, so a signer that merely begins like the
  // expected publisher does not pass.
  EXPECT_FALSE(real.isSignedBy(VOIDMARCH_FAKE_AGENT_EXE_PATH, publisher + " Ltd"));
}

}  // namespace
}  // namespace Bootstrapper
