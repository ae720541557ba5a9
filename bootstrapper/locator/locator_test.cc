/*
 * Checks the folders, locale, region, media and agent build that a Locator works out from its
 * options, the settings, the platform table and files on disk. Tests put values into the fixture's
 * `settings` and `platform` and write files below a temp folder, then call Make for a Locator to
 * question. A test that needs other options calls Make again. The tome tests run DetectMedia
 * before they ask about the media, and the agent builds are checked over a table of folder
 * layouts.
 */
#include "bootstrapper/locator/locator.h"

#include <gtest/gtest.h>

#include <fstream>

#include "archive/open/archive_record.h"
#include "bootstrapper/tests/locator_fixture.h"
#include "core/lock/lock.h"
#include "core/base/win32.h"

namespace Bootstrapper {
namespace {

using namespace BootstrapTest;

class LocatorTest : public LocatorFixture {
 protected:
  // Creates the folders on the way first, because the stream cannot create them.
  void Write(const std::string& relative, const std::string& text) {
    MakeFolders(relative);
    // Binary mode keeps "\r\n" and the exact length, on which the Setup.db and Launcher.db tests
    // rest. Opening also empties an existing file, so a test can rewrite it.
    std::ofstream out(TestSupport::TempFolder::ToWide(Path(relative)).c_str(), std::ios::binary);
    out << text;
  }
  // The added "\x" puts a separator behind the last folder so that MakeFolders creates it too; "x"
  // itself is never made.
  void MakeFolder(const std::string& relative) { MakeFolders(relative + "\\x"); }
  // Creates the parts that are followed by a backslash. For "Agent\Agent.5\Agent.exe" these are
  // Agent and then Agent\Agent.5, while the file name is left alone.
  void MakeFolders(const std::string& relative) {
    std::string partial = folder.Utf8();
    size_t start = 0;
    for (size_t sep; (sep = relative.find('\\', start)) != std::string::npos; start = sep + 1) {
      partial += "\\" + relative.substr(start, sep - start);
      // The result is ignored because the call fails for a folder that already exists, and paths
      // in one test often share parents.
      CreateDirectoryW(TestSupport::TempFolder::ToWide(partial).c_str(), nullptr);
    }
  }
};

TEST_F(LocatorTest, DefaultLayoutUnderTheCommonDataFolder) {
  auto locator = Make({});
  const std::string data = platform.commonAppData + "\\Gamvora";
  // The module path keeps its forward slashes, while the folder taken from it comes back with
  // backslashes.
  EXPECT_EQ("C:/Games/Voidmarch-Setup.exe", locator->GetModulePath());
  EXPECT_EQ("C:\\Games", locator->GetModuleFolder());
  EXPECT_EQ(data, locator->GetDataFolder());
  EXPECT_EQ(data + "\\Agent", locator->GetAgentFolder());
  EXPECT_EQ(data + "\\Setup", locator->GetSetupFolder());
  EXPECT_EQ(data + "\\Agent\\Agent.exe", locator->GetAgentExecutablePath());
  EXPECT_EQ(data + "\\Setup\\u4\\Voidmarch Launcher.exe", locator->GetTempCopyPath());
  EXPECT_FALSE(locator->IsLocalDataFolder());
  EXPECT_FALSE(locator->IsRespawned());
  const auto paths = locator->GetPermissionPaths();
  ASSERT_EQ(2u, paths.size());
  EXPECT_EQ(data, paths[0].path);
  EXPECT_EQ(-1, paths[0].depth);
  EXPECT_EQ(platform.commonAppData + "\\Korvath Works", paths[1].path);
  EXPECT_EQ(2, paths[1].depth);
}

// The switch is cleared first, so a value left by an earlier Locator in the same process cannot
// make the test pass.
TEST_F(LocatorTest, TurnsTheArchiveLibrarysRepairOff) {
  {
    // The inner block gives the lock back before Make, which creates the Locator that changes this
    // same config.
    Korvath::Lock::ScopedSection lock(System_TFile::GetConfigLock());
    System_TFile::GetConfig().noRepair = 0;
  }
  auto locator = Make({});
  Korvath::Lock::ScopedSection lock(System_TFile::GetConfigLock());
  EXPECT_EQ(1, System_TFile::GetConfig().noRepair);
}

// The copy goes into "super.strapper" directly below the setup folder, where an ordinary run uses
// a subfolder such as "u4".
TEST_F(LocatorTest, SuperstrapperCopiesIntoItsOwnFolder) {
  settings.superstrapper = true;
  auto locator = Make({"--setupdir=" + Path("S")});
  EXPECT_EQ(Path("S") + "\\super.strapper", locator->GetTempCopyFolder());
}

// The marker file lies beside the Gamvora folder, not in it. Running from that folder's Setup
// subfolder is enough to make it the data folder, with no option naming it.
TEST_F(LocatorTest, LocalDataFolderFromItsMarkerFile) {
  Write("Games\\Apps\\Gamvora.agent.db", "");
  MakeFolder("Games\\Apps\\Gamvora\\Setup");
  auto locator = Make({"--processpath=" + Path("Games\\Apps\\Gamvora\\Setup\\Setup.exe")});
  // The folder found this way is reported with forward slashes throughout, so the backslashes in
  // the temp folder's own path are turned as well.
  std::string expected = folder.Utf8() + "/Games/Apps/Gamvora";
  for (char& c : expected)
    if (c == '\\') c = '/';
  EXPECT_EQ(expected, locator->GetDataFolder());
  EXPECT_TRUE(locator->IsLocalDataFolder());
  EXPECT_TRUE(locator->IsRespawned());
  EXPECT_EQ("Setup.exe", locator->GetProcessFileName());
}

// The agent folder follows its own option, while the setup folder, which has none here, is placed
// below the --zorvdir folder.
TEST_F(LocatorTest, ZorvdirIsALocalDataFolder) {
  auto locator = Make({"--zorvdir=" + Path("Z"), "--agentdir=" + Path("A")});
  EXPECT_EQ(Path("Z"), locator->GetDataFolder());
  EXPECT_EQ(Path("A"), locator->GetAgentFolder());
  EXPECT_EQ(Path("Z") + "\\Setup", locator->GetSetupFolder());
  EXPECT_TRUE(locator->IsLocalDataFolder());
}

// An elevated run drops folders outside the common Gamvora data folder and falls back to the
// defaults.
TEST_F(LocatorTest, ElevatedRunTakesOnlyItsOwnFolders) {
  auto locator = Make({"--elevated", "--zorvdir=" + Path("Windows"), "--agentdir=" + Path("A")});
  EXPECT_EQ(platform.commonAppData + "\\Gamvora", locator->GetDataFolder());
  EXPECT_EQ(platform.commonAppData + "\\Gamvora\\Agent", locator->GetAgentFolder());
  EXPECT_FALSE(locator->IsLocalDataFolder());
  // The same folder in other letter case and with forward slashes is still accepted, and it is
  // reported as spelled in the option, trailing slash included.
  std::string own = platform.commonAppData + "/GAMVORA/";
  locator = Make({"--elevated", "--zorvdir=" + own, "--setupdir=" + own + "Setup"});
  EXPECT_EQ(own, locator->GetDataFolder());
  EXPECT_EQ(own + "Setup", locator->GetSetupFolder());
}

// The file is looked for in the folder of --processpath; x.exe itself need not exist. One extra
// space makes five bytes, and the content is then refused whole instead of being trimmed.
TEST_F(LocatorTest, LauncherDbOfExactlyFourBytesIsTheLocale) {
  Write("start\\Launcher.db", "deDE");
  auto locator = Make({"--processpath=" + Path("start\\x.exe")});
  EXPECT_EQ("deDE", locator->GetDetectedLocale());
  Write("start\\Launcher.db", "deDE ");
  locator = Make({"--processpath=" + Path("start\\x.exe")});
  EXPECT_EQ("", locator->GetDetectedLocale());
}

// "xxYY" has the shape of a locale, so its refusal shows that the value is checked against known
// locales and not by form alone.
TEST_F(LocatorTest, UnknownLocaleIsNotAdopted) {
  EXPECT_EQ("", Make({"--locale=xxYY"})->GetDetectedLocale());
  EXPECT_EQ("enUS", Make({"--locale=enUS"})->GetDetectedLocale());
}

// A fifth letter rejects the value; it is not cut down to "frFR".
TEST_F(LocatorTest, RegistryLocaleNeedsFourLetters) {
  platform.registryLocale = "frFR";
  EXPECT_EQ("frFR", Make({})->GetDetectedLocale());
  platform.registryLocale = "frFRx";
  EXPECT_EQ("", Make({})->GetDetectedLocale());
}

TEST_F(LocatorTest, InstalledGameLocaleComesBeforeTheRegistry) {
  // Both sources are set so that the result tells which one wins.
  platform.installedGameLocale = "deDE";
  platform.registryLocale = "frFR";
  EXPECT_EQ("deDE", Make({"--gamepath=" + Path("game")})->GetDetectedLocale());
  ASSERT_FALSE(platform.installedGameFolders.empty());
  // The --gamepath folder is the one handed to the installed game lookup.
  EXPECT_EQ(Path("game"), platform.installedGameFolders.back());
  platform.installedGameLocale.clear();
  EXPECT_EQ("frFR", Make({})->GetDetectedLocale());
  // A default locale beats the registry, which still says frFR. The empty folder list shows that
  // the installed game is not even asked.
  settings.defaultLocale = "itIT";
  platform.installedGameFolders.clear();
  EXPECT_EQ("itIT", Make({})->GetDetectedLocale());
  EXPECT_TRUE(platform.installedGameFolders.empty());
}

TEST_F(LocatorTest, DefaultLocaleSetting) {
  settings.defaultLocale = "itIT";
  EXPECT_EQ("itIT", Make({})->GetDetectedLocale());
}

TEST_F(LocatorTest, TomeKinds) {
  Write("media\\installer tome 1.tvke", "x");
  auto locator = Make({"--tomepath=" + Path("media\\installer tome 1.tvke")});
  locator->DetectMedia();
  EXPECT_FALSE(locator->IsPlainRun());
  EXPECT_EQ(2, locator->GetTomeKind());

  // A tome path that names no existing file leaves the run a plain one.
  locator = Make({"--tomepath=" + Path("media\\missing.TVK")});
  locator->DetectMedia();
  EXPECT_TRUE(locator->IsPlainRun());

  // With only a media folder given, the tome is found there by its file name.
  Write("disc\\Installer Tome 1.TVK", "x");
  locator = Make({"--mediadir=" + Path("disc")});
  locator->DetectMedia();
  EXPECT_FALSE(locator->IsPlainRun());
  EXPECT_EQ(1, locator->GetTomeKind());
  EXPECT_EQ(Path("disc") + "\\Installer Tome 1.TVK", locator->GetTomePath());

  // A disc.id without any tome is enough to end the plain run and count as a disc.
  Write("disc2\\disc.id", "x");
  locator = Make({"--mediadir=" + Path("disc2")});
  locator->DetectMedia();
  EXPECT_FALSE(locator->IsPlainRun());
  EXPECT_TRUE(locator->IsDiscPresent());
}

TEST_F(LocatorTest, SetupDbWithCrlfGivesNoTrailingReturn) {
  // The spaces around the equals sign and the "\r" must both go, which leaves "2".
  Write("m\\Setup.db", "name=x\r\nmajorinstallver = 2\r\nother=3\r\n");
  auto locator = Make({"--mediadir=" + Path("m")});
  EXPECT_EQ("2", locator->GetMajorInstallVersion());
  // The key "expansion" serves as well, and the last line needs no line end.
  Write("n\\Setup.db", "expansion=7");
  EXPECT_EQ("7", Make({"--mediadir=" + Path("n")})->GetMajorInstallVersion());
  EXPECT_EQ("", Make({"--mediadir=" + Path("none")})->GetMajorInstallVersion());
}

// The option wins over the region's host, and a change of locale must not bring the host back.
TEST_F(LocatorTest, PatchUrlOptionIsHonouredAcrossLocaleChanges) {
  auto locator = Make({"--patchurl=http://127.0.0.1:8080", "--region=EU"});
  locator->SetLocale("deDE");
  EXPECT_EQ("http://127.0.0.1:8080/patch", locator->GetPatchUrl("patch"));
  locator->SetLocale("frFR");
  EXPECT_EQ("http://127.0.0.1:8080/patch", locator->GetPatchUrl("patch"));
}

TEST_F(LocatorTest, PatchUrlFromTheRegion) {
  auto locator = Make({"--region=EU"});
  // The region is lower-cased for the host name, so EU gives "eu" before the suffix.
  EXPECT_EQ("http://eu" + settings.patchHostSuffix + ":1119/patch", locator->GetPatchUrl("patch"));
  // Without a --region option the geo-IP answer supplies the region.
  platform.geoIpRegion = "KR";
  EXPECT_EQ("http://kr" + settings.patchHostSuffix + ":1119/x", Make({})->GetPatchUrl("x"));
}

// The suffix is the lower-cased locale. The second SetLocale must start again from "u4", giving
// "u4_frfr" and not "u4_dede_frfr".
TEST_F(LocatorTest, GameUidFollowsTheLocale) {
  settings.hasLocaleSpecificUid = true;
  auto locator = Make({});
  locator->SetLocale("deDE");
  EXPECT_EQ("u4_dede", locator->GetGameUid());
  locator->SetLocale("frFR");
  EXPECT_EQ("u4_frfr", locator->GetGameUid());
}

TEST_F(LocatorTest, RegionSources) {
  EXPECT_EQ("EU", Make({"--region=EU"})->GetDetectedRegion());
  settings.defaultRegion = "US";
  EXPECT_EQ("US", Make({})->GetDetectedRegion());
  settings.defaultRegion.clear();
  // With the default cleared, neither a locale nor a process path leads to a region.
  EXPECT_EQ("", Make({"--locale=deDE", "--processpath=C:/a/b.exe"})->GetDetectedRegion());
}

struct BuildCase {
  std::vector<std::string> folders;  // each holding Agent.exe
  std::vector<std::string> empty;    // folders without Agent.exe
  // Chooses the kinds wanted. Of Agent.100, Agent.beta.120 and Agent.ptr.130, mask 1 gives 100, 2
  // gives 120 and -1 gives 130.
  int32_t mask;
  int32_t build;
};
// A stable name in test listings (the struct has padding bytes).
void PrintTo(const BuildCase&, std::ostream* out) { *out << "BuildCase"; }

class AgentBuildTest : public LocatorTest, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(AgentBuildTest, FindsTheHighestBuildOfTheKinds) {
  // The executable directly in the agent folder must exist, or the answer is -1 whatever the
  // numbered folders hold.
  Write("Agent\\Agent.exe", "x");
  for (const auto& f : GetParam().folders) Write("Agent\\" + f + "\\Agent.exe", "x");
  for (const auto& f : GetParam().empty) MakeFolder("Agent\\" + f);
  auto locator = Make({"--agentdir=" + Path("Agent")});
  EXPECT_EQ(GetParam().build, locator->GetInstalledAgentVersion(GetParam().mask));
}

// When the mask matches no build, the others count: mask 1 with only Agent.beta.120 gives 120. A
// folder without Agent.exe is passed over, so Agent.7 alone gives 0. Numbers above 2147483647 are
// skipped and not wrapped: 4294967396 is 2^32 + 100 and would read as 100 if cut to 32 bits, but
// the answer is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentBuildTest,
    ::testing::Values(
        BuildCase{{"Agent.100", "Agent.beta.120", "Agent.ptr.130"}, {}, 1, 100},
        BuildCase{{"Agent.100", "Agent.beta.120", "Agent.ptr.130"}, {}, 2, 120},
        BuildCase{{"Agent.100", "Agent.beta.120", "Agent.ptr.130"}, {}, -1, 130},
        BuildCase{{"Agent.beta.120"}, {}, 1, 120}, BuildCase{{}, {"Agent.7"}, -1, 0},
        BuildCase{{"Agent.5"}, {"Agent.7"}, 0, 5},
        BuildCase{{"Agent.2147483647"}, {}, 1, 2147483647},
        BuildCase{{"Agent.100", "Agent.2147483648", "Agent.99999999999999999999"}, {}, 1, 100},
        BuildCase{{"Agent.beta.4294967396"}, {}, -1, 0}));

// Build 100 is complete here, yet the missing top-level Agent.exe decides. This keeps -1 apart
// from 0, which means that the agent is there but no numbered build was found.
TEST_F(LocatorTest, MissingAgentExecutableIsMinusOne) {
  Write("Agent\\Agent.100\\Agent.exe", "x");
  EXPECT_EQ(-1, Make({"--agentdir=" + Path("Agent")})->GetInstalledAgentVersion(-1));
}

}  // namespace
}  // namespace Bootstrapper
