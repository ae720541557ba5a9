/*
 * Checks how game-record JSON is read into a ServerData, how later answers update it, and what a
 * new GameData holds. Parse supplies the object, ReadServerData fills the record and
 * UpdateServerData reports whether something changed. Short answers stand for polls that carry
 * only some members, so the tests look both at what changed and at what had to stay.
 */
#include "agent/records/server_data.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/records/game_data.h"
#include "agent/tests/json_text.h"

namespace Agent {
namespace {

using AgentTest::Parse;
using Strings = std::vector<std::string>;

// Each value differs from its default, so a member that is skipped shows up. last_played needs
// more than 32 bits, and "operations" is a member the record has no field for, which must do no
// harm to the rest.
const char kFullRecord[] = R"({
  "playable": true, "download_complete": true, "patch_application_complete": true,
  "background_download_complete": true, "background_download_available": true,
  "needs_rebase": true, "update_method": "containerless vldp", "update_progress": 0.25,
  "install_dir": "C:/Games/Voidmarch", "local_version": "1.2.3.45", "current_version": 45,
  "supports_multibox": true, "selected_locale": "deDE",
  "display_locales": ["enUS", "deDE"], "installed_locales": ["deDE"],
  "last_played": 1700000000123, "operations": []
})";

TEST(ServerData, AFreshRecordHoldsTheDefaults) {
  Scoped<ServerData> record(new ServerData);
  EXPECT_FALSE(record->installed);
  EXPECT_FALSE(record->playable);
  EXPECT_FALSE(record->needsRebase);
  EXPECT_EQ(kUpdateUnknown, record->updateMethod);
  EXPECT_EQ(0.0, record->updateProgress);
  EXPECT_EQ("", record->installDir);
  EXPECT_EQ("0.0.0.0", record->localVersion);
  EXPECT_EQ(0, record->currentVersion);
  EXPECT_TRUE(record->displayLocales.empty());
  EXPECT_EQ(0u, record->lastPlayed);
  EXPECT_FALSE(record->loaded);
}

TEST(ServerData, ReadsEveryMemberOfAGameRecord) {
  ServerData record;
  ReadServerData(Parse(kFullRecord), record);
  EXPECT_TRUE(record.playable);
  EXPECT_TRUE(record.downloadComplete);
  EXPECT_TRUE(record.patchApplicationComplete);
  EXPECT_TRUE(record.backgroundDownloadComplete);
  EXPECT_TRUE(record.backgroundDownloadAvailable);
  EXPECT_TRUE(record.needsRebase);
  EXPECT_EQ(kUpdateContainerlessVldp, record.updateMethod);
  EXPECT_EQ(0.25, record.updateProgress);
  EXPECT_EQ("C:/Games/Voidmarch", record.installDir);
  EXPECT_EQ("1.2.3.45", record.localVersion);
  EXPECT_EQ(45, record.currentVersion);
  EXPECT_TRUE(record.supportsMultibox);
  EXPECT_EQ("deDE", record.selectedLocale);
  EXPECT_EQ((Strings{"enUS", "deDE"}), record.displayLocales);
  EXPECT_EQ((Strings{"deDE"}), record.installedLocales);
  EXPECT_EQ(1700000000123ull, record.lastPlayed);
  // Set by the caller only.
  EXPECT_FALSE(record.installed);
  EXPECT_FALSE(record.loaded);
}

TEST(ServerData, MembersOfAnotherKindOrRangeLeaveTheDefaults) {
  ServerData record;
  ReadServerData(Parse(R"({
    "playable": 1, "download_complete": "true", "needs_rebase": null,
    "update_method": 2, "update_progress": "0.5", "install_dir": ["C:/"],
    "local_version": 1.2, "current_version": "45", "supports_multibox": {},
    "selected_locale": false, "display_locales": "enUS", "installed_locales": [1, 2],
    "last_played": -5
  })"),
                 record);
  const ServerFields defaults;
  const ServerFields read = record.Snapshot();
  EXPECT_EQ(defaults.playable, read.playable);
  EXPECT_EQ(defaults.downloadComplete, read.downloadComplete);
  EXPECT_EQ(defaults.needsRebase, read.needsRebase);
  EXPECT_EQ(kUpdateUnknown, read.updateMethod);
  EXPECT_EQ(0.0, read.updateProgress);
  EXPECT_EQ("", read.installDir);
  EXPECT_EQ("0.0.0.0", read.localVersion);
  EXPECT_EQ(0, read.currentVersion);
  EXPECT_FALSE(read.supportsMultibox);
  EXPECT_EQ("", read.selectedLocale);
  EXPECT_TRUE(read.displayLocales.empty());
  EXPECT_TRUE(read.installedLocales.empty());
  EXPECT_EQ(0u, read.lastPlayed);
}

TEST(ServerData, NumbersAreTruncatedTowardZero) {
  // The same number is written to both members. -2.9 gives -2, where rounding down would give -3.
  // 1e10 fits the 64-bit last_played but not an int, for which the lowest int is expected; it is
  // written as a subtraction because 2147483648 does not fit an int literal.
  const struct {
    const char* json;
    int version;
    uint64_t lastPlayed;
  } cases[] = {
      {"2.9", 2, 2},
      {"-2.9", -2, 0},  // a negative "last_played" is refused
      {"1e10", -2147483647 - 1, 10000000000ull},
  };
  for (const auto& c : cases) {
    ServerData record;
    ReadServerData(Parse(std::string("{\"current_version\": ") + c.json +
                         ", \"last_played\": " + c.json + "}"),
                   record);
    EXPECT_EQ(c.version, record.currentVersion) << c.json;
    EXPECT_EQ(c.lastPlayed, record.lastPlayed) << c.json;
  }
}

// The plain numbers pin the values of the enum, so renumbering it fails here. The last four texts
// differ from a known one in case, by a trailing space, or by being empty or only a part, and each
// gives 5.
TEST(ServerData, UpdateMethodTextsMapExactly) {
  const struct {
    const char* text;
    int method;
  } cases[] = {
      {"patch on demand", 1},
      {"vldp", 2},
      {"containerless vldp", 3},
      {"client update", 4},
      {"VLDP", 5},
      {"vldp ", 5},
      {"", 5},
      {"patch", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(c.method, UpdateMethodFromText(c.text)) << c.text;
}

TEST(ServerData, AnUpdateMethodChangeCountsOnceAndOtherTextsMeanUnknown) {
  ServerData record;
  EXPECT_TRUE(UpdateServerData(Parse("{\"update_method\": \"vldp\"}"), record));
  EXPECT_EQ(kUpdateVldp, record.updateMethod);
  EXPECT_FALSE(UpdateServerData(Parse("{\"update_method\": \"vldp\"}"), record));
  // A poll answer without the member keeps the method.
  EXPECT_FALSE(UpdateServerData(Parse("{\"state\": 1004}"), record));
  EXPECT_EQ(kUpdateVldp, record.updateMethod);
  // 3 is the value of kUpdateContainerlessVldp, but only text is accepted, so a number leaves the
  // method as it was.
  EXPECT_FALSE(UpdateServerData(Parse("{\"update_method\": 3}"), record));
  EXPECT_EQ(kUpdateVldp, record.updateMethod);
  // Unlike a missing member, a text that is not known does replace the method: 2 becomes 5 and
  // counts as a change.
  EXPECT_TRUE(UpdateServerData(Parse("{\"update_method\": \"ftp\"}"), record));
  EXPECT_EQ(kUpdateUnknown, record.updateMethod);
}

TEST(ServerData, AnEmptyListEmptiesAndAListWithoutStringsIsIgnored) {
  ServerData record;
  record.displayLocales = {"enUS", "frFR"};
  // A list that has elements but no string among them is refused, so it cannot wipe the stored
  // locales.
  EXPECT_FALSE(UpdateServerData(Parse("{\"display_locales\": [1, 2]}"), record));
  EXPECT_EQ((Strings{"enUS", "frFR"}), record.displayLocales);
  // The 3 is skipped, and the remaining enUS, frFR equal the stored list, so nothing changed.
  EXPECT_FALSE(UpdateServerData(Parse("{\"display_locales\": [\"enUS\", 3, \"frFR\"]}"), record));
  // Order is part of the value: the same two locales the other way round count as a change.
  EXPECT_TRUE(UpdateServerData(Parse("{\"display_locales\": [\"frFR\", \"enUS\"]}"), record));
  EXPECT_EQ((Strings{"frFR", "enUS"}), record.displayLocales);
  EXPECT_TRUE(UpdateServerData(Parse("{\"display_locales\": [\"frFR\"]}"), record));
  EXPECT_TRUE(UpdateServerData(Parse("{\"display_locales\": []}"), record));
  EXPECT_TRUE(record.displayLocales.empty());
  EXPECT_FALSE(UpdateServerData(Parse("{\"display_locales\": []}"), record));
}

TEST(ServerData, EachMemberThatDiffersIsAssignedAndCounted) {
  const char* changes[] = {
      "{\"playable\": false}",
      "{\"download_complete\": false}",
      "{\"patch_application_complete\": false}",
      "{\"background_download_complete\": false}",
      "{\"background_download_available\": false}",
      "{\"needs_rebase\": false}",
      "{\"update_method\": \"vldp\"}",
      "{\"update_progress\": 0.75}",
      "{\"install_dir\": \"D:/\"}",
      "{\"local_version\": \"1.2.3.46\"}",
      "{\"current_version\": 46}",
      "{\"supports_multibox\": false}",
      "{\"selected_locale\": \"enUS\"}",
      "{\"display_locales\": [\"enUS\"]}",
      "{\"installed_locales\": [\"deDE\", \"enUS\"]}",
      "{\"last_played\": 1}",
  };
  for (const char* change : changes) {
    ServerData record;
    ReadServerData(Parse(kFullRecord), record);
    // Both flags are set by hand, as a caller would, to show at the end of the round that none of
    // the updates reset them.
    record.installed = true;
    record.loaded = true;
    // Reading the same record again must report nothing; otherwise the true expected from the next
    // call would not prove that the single change was noticed.
    EXPECT_FALSE(UpdateServerData(Parse(kFullRecord), record)) << change;
    EXPECT_TRUE(UpdateServerData(Parse(change), record)) << change;
    EXPECT_FALSE(UpdateServerData(Parse(change), record)) << change;
    EXPECT_TRUE(UpdateServerData(Parse(kFullRecord), record)) << change;
    EXPECT_TRUE(record.installed);
    EXPECT_TRUE(record.loaded);
  }
}

TEST(ServerData, ASnapshotIsACopyOfTheValues) {
  Scoped<ServerData> record(new ServerData);
  ReadServerData(Parse(kFullRecord), *record);
  ServerFields copy = record->Snapshot();
  // Both a string and a list are changed after the copy was taken, so a copy that shared storage
  // with the record would show the new values.
  UpdateServerData(Parse("{\"install_dir\": \"D:/\", \"display_locales\": []}"), *record);
  EXPECT_EQ("C:/Games/Voidmarch", copy.installDir);
  EXPECT_EQ((Strings{"enUS", "deDE"}), copy.displayLocales);
  EXPECT_EQ("D:/", record->installDir);
}

TEST(GameData, IsKeyedByTheUidAndStartsWithFreshRecords) {
  Scoped<GameData> game(new GameData("u4"));
  EXPECT_EQ("game data u4", game->key.text);
  EXPECT_EQ(PolicyKey("game data u4"), game->key);
  // ASSERT ends the test here when details is null, because the next lines go through the pointer.
  // The same holds for answers below.
  ASSERT_TRUE(game->details);
  EXPECT_FALSE(game->details->installed);
  EXPECT_EQ("0.0.0.0", game->details->localVersion);
  ASSERT_TRUE(game->answers);
  EXPECT_EQ(0, game->answers->tomeMode);
  // The game holds the only reference to its details; a count of 2 would mean that the record
  // outlives the game.
  EXPECT_EQ(1, game->details->RefCount());
}

}  // namespace
}  // namespace Agent
