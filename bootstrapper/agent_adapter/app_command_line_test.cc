/*
 * Checks the exact argument lists built from small sets of facts. Two helpers supply a plain run
 * and a disc install, and each test changes just the facts whose effect it looks at. Whole lists
 * are compared in most tests, so an extra, missing or reordered argument fails as well as a wrong
 * value.
 */
#include "bootstrapper/agent_adapter/app_command_line.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace Bootstrapper {
namespace {

using Args = std::vector<std::string>;

// Has no install context and no gamepath option, so the start folder is used and no "--set..."
// option appears unless a test adds the facts.
AppLaunchFacts PlayFacts() {
  AppLaunchFacts f;
  f.gameUid = "u4";
  f.startFolder = "C:\\Start";
  f.locale = "enUS";
  return f;
}

// The media folder ends in a backslash and differs from the tome path, so the result shows both
// which one was chosen and that it was escaped.
AppLaunchFacts DiscFacts() {
  AppLaunchFacts f = PlayFacts();
  f.fromMedium = true;
  f.discFound = true;
  f.mediaFolder = "E:\\Media\\";
  f.tomePath = "E:\\Media\\Installer Tome 1.TVK";
  f.majorInstallVersion = "2";
  f.geoRegion = "EU";
  f.geoCountry = "DE";
  return f;
}

TEST(AppCommandLine, NothingIsWrittenUntilSet) {
  AppCommandLine line;
  Args out;
  line.Rebuild(out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(line.Values().install);
  EXPECT_EQ("", line.Values().gamepath);
}

TEST(AppCommandLine, PlainLaunchGivesGameAndEscapedGamepath) {
  TestSupport::LogCapture log;
  AppLaunchFacts f = PlayFacts();
  f.gamepathOption = "C:\\Games\\Voidmarch\\";
  EXPECT_EQ((Args{"--game=u4", "--gamepath=C:\\Games\\Voidmarch"}), BuildPlayArguments(f));
  EXPECT_TRUE(log.Contains("I [Main] Agent launching client to launch u4"));
}

TEST(AppCommandLine, PlayFallsBackToTheStartFolderAndSetsContextOptions) {
  AppLaunchFacts f = PlayFacts();
  f.hasInstallContext = true;
  f.detectedRegion = "EU";
  EXPECT_EQ((Args{"--game=u4", "--gamepath=C:\\Start", "--setlanguage=enUS", "--setregion=EU"}),
            BuildPlayArguments(f));
  // Without a region only "--setregion" goes; the locale still follows from the install context.
  f.detectedRegion.clear();
  EXPECT_EQ((Args{"--game=u4", "--gamepath=C:\\Start", "--setlanguage=enUS"}),
            BuildPlayArguments(f));
}

TEST(AppCommandLine, HalvaneToolGivesNeitherGameNorPath) {
  AppLaunchFacts f = PlayFacts();
  f.halvaneTool = true;
  EXPECT_TRUE(BuildPlayArguments(f).empty());
  // The geo answers are set outside the tool check, so the country is the one argument left.
  f.geoCountry = "DE";
  EXPECT_EQ((Args{"--detected-country=DE"}), BuildInstallArguments(f));
}

TEST(AppCommandLine, DiscInstallInNameOrder) {
  TestSupport::LogCapture log;
  // The order is by option name: "--detected-country" is set last but comes first.
  EXPECT_EQ(
      (Args{"--detected-country=DE", "--detected-region=EU", "--diskinstall", "--game=u4",
            "--install", "--installlocale=enUS", "--majorinstallver=2", "--tomepath=E:\\Media"}),
      BuildInstallArguments(DiscFacts()));
  EXPECT_TRUE(log.Contains("I [Main] Agent launching client to install u4"));
}

TEST(AppCommandLine, TomeInstallUsesTheTomePathAndMarksEncryption) {
  AppLaunchFacts f = DiscFacts();
  f.discFound = false;
  f.tomeKind = 2;
  f.majorInstallVersion.clear();
  f.geoRegion.clear();
  f.geoCountry.clear();
  // Gives "--installregion" but no "--setregion", because these facts have no install context.
  f.detectedRegion = "EU";
  EXPECT_EQ((Args{"--diskinstall", "--encrypted", "--game=u4", "--install", "--installlocale=enUS",
                  "--installregion=EU", "--tomepath=E:\\Media\\Installer Tome 1.TVK"}),
            BuildInstallArguments(f));
}

TEST(AppCommandLine, WebInstallIsATorrentInstall) {
  AppLaunchFacts f = PlayFacts();
  const Args out = BuildInstallArguments(f);
  EXPECT_EQ((Args{"--game=u4", "--install", "--installlocale=enUS", "--torrentinstall"}), out);
}

// Covers the root with no, one and two separators, then ordinary paths, where the trailing
// backslash goes and an apostrophe gains one in front.
TEST(AppCommandLine, DriveRootKeepsItsSeparator) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"D:\\", "D:\\"},
      {"D:", "D:\\"},
      {"d:\\\\", "d:\\"},
      {"D:\\Media\\", "D:\\Media"},
      {"C:\\O'Brien\\", "C:\\O\\'Brien"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    EscapePathArgument(s);
    EXPECT_EQ(c.out, s) << c.in;
  }
  AppLaunchFacts f = DiscFacts();
  f.mediaFolder = "D:";
  // "tomepath" sorts last among the options set here, and there are no leftovers or metadata
  // behind it, so back() finds it.
  EXPECT_EQ("--tomepath=D:\\", BuildInstallArguments(f).back());
}

TEST(AppCommandLine, SetupArgumentsPassOnOrOverride) {
  AppLaunchFacts f = PlayFacts();
  f.hasInstallContext = true;
  f.detectedRegion = "US";
  // One unknown option, one that overrides a computed value, and one bare word; the unknown two
  // follow the known options in the order given.
  f.setupUnparsed = {"--foo=1", "--setregion=EU", "bare"};
  EXPECT_EQ((Args{"--game=u4", "--gamepath=C:\\Start", "--setlanguage=enUS", "--setregion=EU",
                  "--foo=1", "bare"}),
            BuildPlayArguments(f));
}

TEST(AppCommandLine, MetadataIsTheEscapedLastArgument) {
  AppLaunchFacts f = PlayFacts();
  f.externalMetadata = "ab\"cd";
  f.setupUnparsed = {"--foo=1"};
  const Args out = BuildInstallArguments(f);
  // Four known options (game, install, installlocale, torrentinstall), then the leftover at index
  // 4 and the metadata at 5.
  ASSERT_EQ(6u, out.size());
  EXPECT_EQ("--foo=1", out[4]);
  EXPECT_EQ("Client.ExternalMetadata=ab\\\"cd", out[5]);
  f.externalMetadata.clear();
  EXPECT_EQ(5u, BuildInstallArguments(f).size());
}

}  // namespace
}  // namespace Bootstrapper
