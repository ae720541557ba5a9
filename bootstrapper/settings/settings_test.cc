/*
 * Tests the settings in three ways. Tests that go through Settings::GetInstance use the
 * process-wide store, filled from the test program's own resource. Most others call the static
 * Read with a literal text and a fresh SettingsData, so they do not touch that store. Because the
 * store loads just once per process, the failing load runs in a child process with its own source.
 */
#include "bootstrapper/settings/settings.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

namespace Bootstrapper {
namespace {

// Holds the required keys and a resource map but no endpoints and no launch options. The
// missing-key test cuts a piece out of this text, so the spelling of ClientProductCode matters
// there.
const char kPlain[] =
    "{\"BaseSetupName\":\"Base\",\"ClientProductCode\":\"Cli\",\"ProductUid\":\"p1\","
    "\"SetupProductCode\":\"SPC\",\"DefaultLocale\":\"deDE\",\"DefaultRegion\":\"EU\","
    "\"DetermineLocaleType\":\"rxl\",\"HasLocaleSpecificUid\":true,\"IsHalvaneTool\":true,"
    "\"IsLauncher\":false,\"resource_map\":{\"A\":\"1\",\"B\":\"2\"}}";

// The smallest text that loads: just the four required keys. It ends in "}", which lets tests add
// members by inserting at size() - 1.
std::string Game(const char* uid) {
  return std::string("{\"BaseSetupName\":\"Setup ") + uid +
         "\",\"ClientProductCode\":\"C\",\"SetupProductCode\":\"S\",\"ProductUid\":\"" + uid +
         "\"}";
}

// The order matters: u4 stands first and is therefore the entry used when no game is given. The
// UID a_b contains '_' to show that only the last one is cut.
std::string Superstrapper() {
  return "{\"game_map\":{\"u4\":" + Game("u4") + ",\"g2\":" + Game("g2") +
         ",\"a_b\":" + Game("a_b") + "}}";
}

// Pins the values in the embedded resource, so a change to that resource has to be matched here.
TEST(SettingsTest, TheProductsResourceLoads) {
  Settings& settings = Settings::GetInstance();
  const SettingsData& data = settings.GetData();
  EXPECT_TRUE(data.loaded);
  EXPECT_TRUE(data.isLauncher);
  EXPECT_FALSE(data.hasLocaleSpecificUid);
  EXPECT_FALSE(data.isHalvaneTool);
  EXPECT_FALSE(data.isSuperstrapper);
  EXPECT_FALSE(data.hasInterstitialScreen);
  EXPECT_EQ(data.defaultLocale, "");
  EXPECT_EQ(data.defaultRegion, "");
  EXPECT_EQ(data.determineLocaleType, "");
  EXPECT_EQ(data.clientProductCode, "Qeb");
  EXPECT_EQ(settings.GetProductUid(), "u4");
  EXPECT_EQ(settings.GetSetupProductCode(), "KXTR");
  EXPECT_EQ(settings.GetExecutableName(), "Voidmarch Launcher.exe");
  EXPECT_EQ(data.resourceMap.size(), 7u);
  EXPECT_EQ(data.resourceMap.at("LaunchText_2"), "Launch Voidmarch: Ashen Tide");
  EXPECT_EQ(data.resourceMap.at("WindowTitle_Setup"), "{WindowTitle_QV}");
  EXPECT_TRUE(data.launchOptions.empty());
  EXPECT_EQ(data.redirectHelpPath, "/App/%s/setup/error/%s");
  EXPECT_EQ(data.redirectLicencePath, "/%s/%s/installer/eula");
  EXPECT_EQ(data.redirectGeoIpPath, "/geoip");
  EXPECT_EQ(data.agentPublisher, "Korvath Works");
  // For these endpoints the test asks only that the resource names them, not what their values
  // are.
  for (const std::string* endpoint :
       {&data.redirectHost, &data.patchHostSuffix, &data.analyticsBiHost,
        &data.analyticsCollectHost, &data.analyticsTrackingId, &data.analyticsDocumentHost}) {
    EXPECT_FALSE(endpoint->empty());
  }
  // The resource sets no locale type, so the choice falls to the product UID u4.
  InstalledLocaleChoice choice = settings.ChooseInstalledLocaleMethod();
  EXPECT_EQ(choice.method, InstalledLocaleMethod::kRegistry);
  EXPECT_EQ(choice.registryKey, "Voidmarch");
}

TEST(SettingsTest, MapResourceReplacesMappedNamesOnly) {
  Settings& settings = Settings::GetInstance();
  std::string name = "WINDOW_BACKGROUND";
  EXPECT_TRUE(settings.MapResource(name));
  EXPECT_EQ(name, "qv_background.png");
  name = "Btn_Close";
  EXPECT_FALSE(settings.MapResource(name));
  EXPECT_EQ(name, "Btn_Close");
}

TEST(SettingsTest, ReadsEveryKey) {
  TestSupport::LogCapture log;
  SettingsData data;
  // The flag is passed in as true because it comes from the resource lookup, not from the text.
  EXPECT_TRUE(Settings::Read(kPlain, "", true, data));
  EXPECT_TRUE(data.loaded);
  EXPECT_EQ(data.baseSetupName, "Base");
  EXPECT_EQ(data.clientProductCode, "Cli");
  EXPECT_EQ(data.productUid, "p1");
  EXPECT_EQ(data.setupProductCode, "SPC");
  EXPECT_EQ(data.defaultLocale, "deDE");
  EXPECT_EQ(data.defaultRegion, "EU");
  EXPECT_EQ(data.determineLocaleType, "rxl");
  EXPECT_TRUE(data.hasLocaleSpecificUid);
  EXPECT_TRUE(data.isHalvaneTool);
  EXPECT_FALSE(data.isLauncher);
  EXPECT_TRUE(data.hasInterstitialScreen);
  EXPECT_FALSE(data.isSuperstrapper);
  EXPECT_EQ(data.resourceMap.at("B"), "2");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"I [Main] Initializing settings",
                                                   "I [Main] Successfully initialized settings"}));
}

TEST(SettingsTest, MissingRequiredKeyFailsButKeepsWhatWasRead) {
  TestSupport::LogCapture log;
  SettingsData data;
  std::string text = kPlain;
  // 26 is the length of the removed member with its comma: 19 for the quoted key, 1 for the colon,
  // 5 for the quoted value and 1 for the comma.
  text.replace(text.find("\"ClientProductCode\":\"Cli\","), 26, "");
  EXPECT_FALSE(Settings::Read(text, "", false, data));
  EXPECT_FALSE(data.loaded);
  EXPECT_EQ(data.baseSetupName, "Base");
  EXPECT_EQ(data.productUid, "p1");
  EXPECT_EQ(data.defaultRegion, "EU");
  // The maps are read after the required keys, so both entries being here shows that reading went
  // on past the missing one.
  EXPECT_EQ(data.resourceMap.size(), 2u);
  // The missing key is logged at info level and only the final outcome as an error.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"I [Main] Initializing settings",
                                                   "I [Main] Missing Setting: ClientProductCode",
                                                   "E [Main] Failed to parse settings"}));
}

TEST(SettingsTest, MapsAreReadAndLaterEntriesReplace) {
  SettingsData data;
  // Put in before the read to show that reading merges into the map and does not replace it.
  data.resourceMap["Old"] = "kept";
  std::string text = Game("m1");
  text.insert(
      text.size() - 1,
      ",\"resource_map\":{\"X\":\"1\"},\"launch_options\":{\"z\":\"last\",\"a\":\"first\"}");
  ASSERT_TRUE(Settings::Read(text, "", false, data));
  EXPECT_EQ(data.resourceMap.at("X"), "1");
  EXPECT_EQ(data.resourceMap.at("Old"), "kept");
  ASSERT_EQ(data.launchOptions.size(), 2u);
  // launchOptions is an ordered map, so "a" comes first although the text names "z" first.
  EXPECT_EQ(data.launchOptions.begin()->first, "a");
  EXPECT_EQ(data.launchOptions.at("z"), "last");

  // The same data object is read into again, so "X" must change from "1" to "2".
  ASSERT_TRUE(
      Settings::Read("{\"BaseSetupName\":\"b\",\"ClientProductCode\":\"c\",\"ProductUid\":\"p\","
                     "\"SetupProductCode\":\"s\",\"resource_map\":{\"X\":\"2\"}}",
                     "", false, data));
  EXPECT_EQ(data.resourceMap.at("X"), "2");
}

// One game option and its expected outcome; productUid is empty where no entry is reached.
struct SuperstrapperCase {
  const char* game;
  bool loads;
  const char* productUid;  // read from the chosen entry
};

// GoogleTest finds this overload by argument-dependent lookup and prints the game in place of the
// raw bytes of the struct.
void PrintTo(const SuperstrapperCase& c, std::ostream* os) { *os << "game=" << c.game; }

class SettingsSuperstrapperTest : public ::testing::TestWithParam<SuperstrapperCase> {};

TEST_P(SettingsSuperstrapperTest, TheGameOptionChoosesTheEntry) {
  const SuperstrapperCase& c = GetParam();
  TestSupport::LogCapture log;
  SettingsData data;
  EXPECT_EQ(Settings::Read(Superstrapper(), c.game, false, data), c.loads);
  // Holds for the failing case too, because the flag is set before the entry is looked up.
  EXPECT_TRUE(data.isSuperstrapper);
  EXPECT_EQ(data.productUid, c.productUid);
  // Only an empty option logs this error; the unknown game "x" fails without it.
  EXPECT_EQ(log.Contains("E [Main] No required UID specified for settings"), *c.game == '\0');
}

// "g2_dede" is cut to g2, "g2" has nothing to cut, and "a_b_c" becomes a_b. "x" matches no entry
// and fails, while the empty option falls back to u4, the first entry.
INSTANTIATE_TEST_SUITE_P(Games, SettingsSuperstrapperTest,
                         ::testing::Values(SuperstrapperCase{"g2_dede", true, "g2"},
                                           SuperstrapperCase{"g2", true, "g2"},
                                           SuperstrapperCase{"u4_enus", true, "u4"},
                                           SuperstrapperCase{"a_b_c", true, "a_b"},
                                           SuperstrapperCase{"x", false, ""},
                                           SuperstrapperCase{"", true, "u4"}),
                         [](const ::testing::TestParamInfo<SuperstrapperCase>& info) {
                           std::string name = info.param.game;
                           // GoogleTest does not accept an empty parameter name, so the case
                           // without a game needs one of its own.
                           return name.empty() ? std::string("NoGame") : name;
                         });

// With no option and no first entry there is nothing to choose, so the read must return false
// before it touches Begin().
TEST(SettingsTest, EmptyGameMapWithoutGameFails) {
  SettingsData data;
  EXPECT_FALSE(Settings::Read("{\"game_map\":{}}", "", false, data));
  EXPECT_TRUE(data.isSuperstrapper);
}

TEST(SettingsTest, WrongKindsOfTheTenKeysAreIgnored) {
  SettingsData data;
  std::string text = Game("k1");
  // The string "true" is not converted to a bool, nor the number 5 to a string; both fields keep
  // their defaults and the read still succeeds.
  text.insert(text.size() - 1, ",\"IsLauncher\":\"true\",\"DefaultLocale\":5");
  EXPECT_TRUE(Settings::Read(text, "", false, data));
  EXPECT_FALSE(data.isLauncher);
  EXPECT_EQ(data.defaultLocale, "");

  // A required key of the wrong kind is as good as missing.
  TestSupport::LogCapture log;
  // A fresh object, so that nothing from the successful read above can stand in for the bad key.
  SettingsData other;
  EXPECT_FALSE(
      Settings::Read("{\"BaseSetupName\":1,\"ClientProductCode\":\"c\",\"ProductUid\":\"p\","
                     "\"SetupProductCode\":\"s\"}",
                     "", false, other));
  EXPECT_TRUE(log.Contains("I [Main] Missing Setting: BaseSetupName"));
}

// The first texts fail because they are not a JSON object, and the game_map ones because a cast to
// an object throws. The last three start from a complete game, so the bad map alone makes them
// fail.
TEST(SettingsTest, UnreadableTextsFail) {
  const std::string game = Game("f1");
  const std::string texts[] = {
      "",
      "not json",
      "[1]",
      "{\"game_map\":[1]}",
      "{\"game_map\":{\"u4\":\"text\"}}",
      game.substr(0, game.size() - 1) + ",\"resource_map\":{\"A\":1}}",
      game.substr(0, game.size() - 1) + ",\"resource_map\":[]}",
      game.substr(0, game.size() - 1) + ",\"launch_options\":{\"a\":true}}",
  };
  for (const std::string& text : texts) {
    TestSupport::LogCapture log;
    SettingsData data;
    // The option "u4" matters for the text entry: it is found in the map, and the failure then
    // comes from casting it to an object.
    EXPECT_FALSE(Settings::Read(text, "u4", false, data)) << text;
    EXPECT_FALSE(data.loaded);
    EXPECT_TRUE(log.Contains("E [Main] Failed to parse settings")) << text;
  }
}

// The port stays part of the host text; Read stores the string whole and does not split it.
TEST(SettingsTest, EndpointsCanPointAtTheLoopback) {
  std::string text = Game("t1");
  text.insert(text.size() - 1,
              ",\"RedirectHost\":\"127.0.0.1:18080\",\"PatchHostSuffix\":\".127.0.0.1\","
              "\"AnalyticsBiHost\":\"127.0.0.1\",\"AnalyticsCollectHost\":\"127.0.0.1:18081\","
              "\"AgentPublisher\":\"Voidmarch Test Signer\"");
  SettingsData data;
  ASSERT_TRUE(Settings::Read(text, "", false, data));
  EXPECT_EQ(data.redirectHost, "127.0.0.1:18080");
  EXPECT_EQ(data.analyticsCollectHost, "127.0.0.1:18081");
  EXPECT_EQ(data.agentPublisher, "Voidmarch Test Signer");
  EXPECT_EQ(data.redirectHelpPath, "");  // not named: left empty
}

TEST(SettingsTest, InstalledLocaleMethodFollowsTheSettings) {
  struct Case {
    const char* type;
    const char* uid;
    InstalledLocaleMethod method;
    const char* key;
  };
  // The "qv2" and "rxl" rows use u4 to prove that the type wins over a product that would match.
  // The row with "QV2" and "U4" differs only in letter case and must find nothing.
  const Case cases[] = {
      {"qv2", "u4", InstalledLocaleMethod::kProductThenAssets, ""},
      {"rxl", "u4", InstalledLocaleMethod::kConfigFile, ""},
      {"", "u4", InstalledLocaleMethod::kRegistry, "Voidmarch"},
      {"", "g2", InstalledLocaleMethod::kRegistry, "Grimhollow II"},
      {"", "i3", InstalledLocaleMethod::kRegistry, "Ironvale III"},
      {"QV2", "U4", InstalledLocaleMethod::kNone, ""},
      {"", "x9", InstalledLocaleMethod::kNone, ""},
  };
  for (const Case& c : cases) {
    InstalledLocaleChoice choice = ChooseInstalledLocaleMethod(c.type, c.uid);
    EXPECT_EQ(choice.method, c.method) << c.type << c.uid;
    EXPECT_EQ(choice.registryKey, c.key) << c.type << c.uid;
  }
}

// A failing load in a process of its own: the text is read once however
// often and from however many threads the store is asked for.
std::atomic<int> g_textReads{0};

// Needs its own process, since another test may already have loaded the store of this one. The
// result is the number of text reads, or 100 if any thread saw wrong data.
TEST_CHILD(SettingsFailedLoadOnce) {
  // Set before the threads start, because the source is read without a lock.
  Settings::SetSource({[] {
                         ++g_textReads;
                         // This text parses but lacks three required keys, so the load fails after
                         // productUid has been stored. The literal lives as long as the process,
                         // as the source requires.
                         return std::string_view("{\"ProductUid\":\"half\"}");
                       },
                       [] { return false; }});
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Four threads with 200 calls each make 800 requests, of which just one may reach the source.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const SettingsData& data = Settings::GetInstance().GetData();
        // A thread that got the store before the load was done would see an empty productUid and
        // be counted here.
        if (data.loaded || data.productUid != "half") ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return wrong != 0 ? 100 : g_textReads.load();
}

TEST(SettingsTest, AFailedLoadIsNotRepeated) {
  // 1 means one text read and no wrong data; a load repeated on each call would give a higher
  // count.
  EXPECT_EQ(TestSupport::RunChild("SettingsFailedLoadOnce"), 1);
}

}  // namespace
}  // namespace Bootstrapper
