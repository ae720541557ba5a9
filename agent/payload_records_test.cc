/*
 * Pins the default field values, the exact matching of method names and the state of a newly built
 * GameData.
 */
#include "agent/payload_records.h"

#include <gtest/gtest.h>

namespace Agent {
namespace {

TEST(ServerDataTest, FreshRecordHoldsTheDefaults) {
  ServerData record;
  EXPECT_FALSE(record.installed);
  EXPECT_EQ(kUpdateUnknown, record.updateMethod);
  EXPECT_EQ("0.0.0.0", record.localVersion);
  EXPECT_EQ(0u, record.lastPlayed);
  EXPECT_FALSE(record.loaded);
}

TEST(ServerDataTest, UpdateMethodNamesMapExactly) {
  const struct {
    const char* name;
    // Plain numbers rather than enumerators, so renumbering UpdateMethod fails here.
    int method;
  } cases[] = {
      {"patch on demand", 1}, {"vldp", 2}, {"containerless vldp", 3},
      {"client update", 4},   {"VLDP", 5}, {"", 5},
      {"vldp ", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(c.method, UpdateMethodFromName(c.name)) << c.name;
}

TEST(GameDataTest, MadeWithItsKeyAndFreshRecords) {
  Scoped<GameData> game(new GameData("u4"));
  EXPECT_EQ("game data u4", game->key.text);
  // Key equality ignores letter case, though `text` keeps its own.
  EXPECT_TRUE(game->key == PolicyKey("GAME DATA U4"));
  ASSERT_TRUE(game->details);
  ASSERT_TRUE(game->answers);
  EXPECT_EQ("0.0.0.0", game->details->localVersion);
  EXPECT_TRUE(game->answers->gameDir.empty());
  // `old` adds a second reference; replacing `details` drops the game's, leaving a count of 1.
  Scoped<ServerData> old = game->details;
  game->details = new ServerData;
  EXPECT_EQ(1, old->RefCount());
}

}  // namespace
}  // namespace Agent
