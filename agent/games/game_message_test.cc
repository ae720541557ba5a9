/*
 * Runs the games list and the game record messages through the fixture's processor against
 * scripted replies. A test puts replies into `script_`, runs a message, and compares the event
 * lines, the requests sent and the state left in the game. Messages are rearmed between runs, so
 * state that must outlast a single run, such as the retry count or the loaded mark, is tested too.
 */
#include "agent/games/game_list_message.h"
#include "agent/games/game_message.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/message_fixture.h"

namespace Agent {
namespace {

using AgentTest::Reply;
using AgentTest::Strings;

// Records the hooks a game message calls, so tests can count version checks and see the operations
// that got through.
class TestGame : public GameResource {
 public:
  explicit TestGame(const std::string& uid) : GameResource(uid, false) {}
  bool AttachOperations(const OperationList& list) override {
    attached.push_back(list);
    // Reports no change, so a "data" event in these tests comes from the details or a first load.
    return false;
  }
  void TriggerVersionCheck() override { ++versionChecks; }

  std::vector<OperationList> attached;
  int versionChecks = 0;
};

class TestDirectory : public GameDirectory {
 public:
  Scoped<GameResource> GetOrCreateGame(const std::string& uid) override {
    // Creates an empty entry on first sight of a uid, filled on the next line; later calls return
    // the same game.
    Scoped<TestGame>& game = games[uid];
    if (!game) game = new TestGame(uid);
    return game;
  }
  std::map<std::string, Scoped<TestGame>> games;
};

using GameListMessageTest = AgentTest::MessageFixture;

TEST_F(GameListMessageTest, TheGamesList) {
  TestDirectory games;
  Scoped<GameListMessage> list(new GameListMessage(&games));
  script_ = {{200,
              "{\"client\": {\"link\": \"/game/client\"},"
              " \"voidmarch\": {\"link\": \"/game/voidmarch\"},"
              " \"number\": 3, \"nolink\": {}, \"badlink\": {\"link\": 7},"
              " \"elsewhere\": {\"link\": \"@evil.example/x\"},"
              " \"u4\": {\"link\": \"/game/u4/v2\"}}"}};
  processor_->RunMessage(list);
  EXPECT_EQ((Strings{"list voidmarch u4"}), events_.lines);
  EXPECT_EQ((Strings{"voidmarch", "u4"}), list->uids);
  // Counted before the lookups below, because operator[] would add a missing uid. Two games mean
  // that refused entries were not created either.
  ASSERT_EQ(2u, games.games.size());
  EXPECT_EQ("/game/u4/v2", games.games["u4"]->Link());
  EXPECT_EQ("/game/voidmarch", games.games["voidmarch"]->Link());

  // The game's record is read from the new link.
  Scoped<GameMessage> record(new GameMessage(games.games["u4"]));
  // The answer does not matter here, only the path that was asked for.
  script_ = {{404, ""}};
  processor_->RunMessage(record);
  EXPECT_EQ("http GET /game/u4/v2", SentLines().back());

  // The next list starts afresh.
  list->Rearm();
  script_ = {{200, "{\"u5\": {\"link\": \"/game/u5\"}}"}};
  processor_->RunMessage(list);
  EXPECT_EQ(Strings{"u5"}, list->uids);
}

TEST_F(GameListMessageTest, TheGamesListOn404AndOn400) {
  TestDirectory games;
  Scoped<GameListMessage> list(new GameListMessage(&games));
  script_ = {{404, ""}};
  processor_->RunMessage(list);
  EXPECT_TRUE(events_.lines.empty());
  list->Rearm();
  // The 200 stays unused: the list makes no second try after a 400, so both runs together send 2
  // requests.
  script_ = {{400, ""}, {200, "{}"}};
  processor_->RunMessage(list);
  EXPECT_EQ(Strings{"error agent 2300"}, events_.lines);
  EXPECT_EQ(2u, sent_.size());
}

// Game and message live through the whole test, so what one RunRecord leaves behind is the
// starting point of the next.
class GameMessageTest : public AgentTest::MessageFixture {
 protected:
  void SetUp() override {
    MessageFixture::SetUp();
    game_ = new TestGame("u4");
    message_ = new GameMessage(game_);
  }
  Strings RunRecord(std::deque<Reply> script) {
    script_ = std::move(script);
    // Cleared so that the result covers this run alone; `sent_` is not cleared here and adds up
    // over the runs.
    events_.lines.clear();
    message_->Rearm();
    processor_->RunMessage(message_);
    return events_.lines;
  }
  ServerFields Details() { return game_->gameData->details->Snapshot(); }

  Scoped<TestGame> game_;
  Scoped<GameMessage> message_;
};

constexpr char kInstalled[] =
    "{\"update_method\": \"vldp\", \"current_version\": 42, \"local_version\": \"1.0.0.42\","
    " \"playable\": false}";

TEST_F(GameMessageTest, TheFirstAnswerLoadsTheGame) {
  EXPECT_EQ((Strings{"data u4", "loaded u4"}), RunRecord({{200, kInstalled}}));
  EXPECT_EQ("http GET /game/u4", SentLines().back());
  // The first load with a known update method starts the check; the repeated answer below must not
  // start another.
  EXPECT_EQ(1, game_->versionChecks);
  EXPECT_TRUE(Details().installed);
  EXPECT_TRUE(Details().loaded);
  EXPECT_EQ(42, Details().currentVersion);
  // The same answer again changes nothing.
  EXPECT_TRUE(RunRecord({{200, kInstalled}}).empty());
  EXPECT_EQ(1, game_->versionChecks);
}

TEST_F(GameMessageTest, AnUnknownUpdateMethodStartsNoVersionCheck) {
  // The game is playable from its first answer, yet no "playable-changed" appears, because it was
  // not installed before.
  EXPECT_EQ((Strings{"data u4", "loaded u4"}), RunRecord({{200, "{\"playable\": true}"}}));
  EXPECT_EQ(0, game_->versionChecks);
}

TEST_F(GameMessageTest, PlayableChanges) {
  RunRecord({{200, kInstalled}});
  EXPECT_EQ((Strings{"data u4", "playable-changed u4"}),
            RunRecord({{200,
                        "{\"update_method\": \"vldp\", \"current_version\": 42,"
                        " \"local_version\": \"1.0.0.42\", \"playable\": true}"}}));
  EXPECT_TRUE(Details().playable);
  // Losing playability is a change of the record.
  EXPECT_EQ(Strings{"data u4"}, RunRecord({{200, kInstalled}}));
  EXPECT_FALSE(Details().playable);
}

TEST_F(GameMessageTest, NotFoundTwiceRemovesTheGameOnce) {
  RunRecord({{200, kInstalled}});
  EXPECT_EQ(Strings{"removed u4"}, RunRecord({{404, ""}}));
  EXPECT_FALSE(Details().installed);
  EXPECT_TRUE(Details().loaded);
  // The first 404 left a default record, so the second finds nothing installed, sets no bits and
  // ends without a report.
  EXPECT_TRUE(RunRecord({{404, ""}}).empty());
}

TEST_F(GameMessageTest, NotFoundFirstReportsTheLoad) {
  EXPECT_EQ(Strings{"loaded u4"}, RunRecord({{404, ""}}));
  EXPECT_TRUE(Details().loaded);
  EXPECT_FALSE(Details().installed);
  // The first real answer is then no longer a first load.
  EXPECT_EQ(Strings{"data u4"}, RunRecord({{200, kInstalled}}));
  // The 404 already marked the record as loaded, so the later answer counts as a change but starts
  // no version check.
  EXPECT_EQ(0, game_->versionChecks);
}

TEST_F(GameMessageTest, OneRetryOverTheMessagesLife) {
  EXPECT_EQ((Strings{"data u4", "loaded u4"}), RunRecord({{400, ""}, {200, kInstalled}}));
  EXPECT_EQ(2u, sent_.size());
  // The retry was used up in the first run and Rearm does not give it back, so this run sends one
  // request, 3 in total, and its 200 stays unused.
  EXPECT_EQ(Strings{"error agent 2300"}, RunRecord({{400, ""}, {200, kInstalled}}));
  EXPECT_EQ(3u, sent_.size());
}

TEST_F(GameMessageTest, TheListedOperations) {
  // Of six entries two remain. "x" is ignored because only an object's first member counts; the
  // others fall away for a number as path, for not being an object, for being empty and for a path
  // that begins with "//".
  RunRecord({{200,
              "{\"operations\": [{\"version\": \"/version/1\", \"x\": \"/y\"},"
              " {\"install\": 5}, 7, {}, {\"repair\": \"//evil/x\"},"
              " {\"gamesession\": \"/gamesession/2\"}]}"}});
  ASSERT_EQ(1u, game_->attached.size());
  EXPECT_EQ((OperationList{{"version", "/version/1"}, {"gamesession", "/gamesession/2"}}),
            game_->attached[0]);
}

TEST_F(GameMessageTest, AnErrorBodyIsNoGamesRecord) {
  EXPECT_EQ(Strings{"error __system__ 2100"}, RunRecord({{200, "{\"error\": 2100}"}}));
  // ParseResponse marks the record as loaded, so an unloaded record shows that the error body
  // never got that far.
  EXPECT_FALSE(Details().loaded);
}

TEST_F(GameMessageTest, ARecordThatIsNotJsonEndsQuietly) {
  // The misspelled "tru" makes the whole body unreadable, so nothing of it is taken over and no
  // event is raised.
  EXPECT_TRUE(RunRecord({{200, "{\"playable\": tru}"}}).empty());
  EXPECT_FALSE(Details().loaded);
  EXPECT_TRUE(RunRecord({{503, ""}}).empty());
}

}  // namespace
}  // namespace Agent
