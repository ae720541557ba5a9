/*
 * Checks how scenarios are read and replies chosen, without any pipe or running agent. Most tests
 * parse a text with ParseScenario and put requests to a ReplyTable built from its rules; the last
 * two call MatchPattern and ExpandNames directly. Take changes the table's state, so the order of
 * the calls within a test is part of what is checked. Where a parse should succeed it is asserted
 * fatally, because a failed one leaves the scenario without rules.
 */
#include "tests/doubles/fake_agent/scenario.h"

#include <gtest/gtest.h>

namespace FakeAgent {
namespace {

// The empty text stands for the default scenario, so everything here is answered by the built-in
// rules.
TEST(FakeAgentScenario, DefaultsAnswerTheInstalledGameRoad) {
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario("", scenario, error)) << error;
  EXPECT_EQ("u4", scenario.uid);
  ReplyTable table(scenario.rules);
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* bodyPart;
  } cases[] = {
      {"GET", "/agent", 200, ""},
      {"GET", "/game", 200, "\"u4\": {\"link\": \"/game/u4\"}"},
      {"GET", "/game/u4", 200, "\"update_method\": \"patch on demand\""},
      {"GET", "/game/zz", 404, "{}"},
      {"POST", "/version", 200, "\"response_uri\": \"/version/u4/1\""},
      {"GET", "/version/u4/1", 200, "\"state\": 1004"},
      {"POST", "/install", 201, "\"form\""},
      {"POST", "/gamesession", 200, "\"response_uri\": \"/gamesession/u4/1\""},
      {"POST", "/somewhere/new", 200, "{}"},
      {"DELETE", "/install/u4/1", 200, "{}"},
  };
  for (const auto& c : cases) {
    auto reply = table.Take(c.method, c.path);
    ASSERT_TRUE(reply) << c.method << " " << c.path;
    EXPECT_EQ(c.status, reply->status) << c.method << " " << c.path;
    EXPECT_NE(std::string::npos, reply->body.find(c.bodyPart)) << reply->body;
  }
  // The handshake rule has no body of its own and Take returns the plain "{}", so the flag is the
  // one thing that shows the right rule was hit.
  EXPECT_TRUE(table.Take("GET", "/agent")->handshake);
}

// The first rule's index goes 0, 1, 2 over the first two requests and then stays at 2, because the
// third reply is not marked "once".
TEST(FakeAgentScenario, OnceRepliesAreUsedUpThenTheStickyOneRepeats) {
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(R"({"uid": "g1", "defaults": false, "rules": [
      {"method": "GET", "path": "/game/${uid}", "replies": [
        {"status": 503, "once": true},
        {"status": 200, "body": "A", "delay_ms": 20, "once": true},
        {"status": 200, "body": {"b": 1}}]},
      {"path": "/x*", "reply": {"status": 400, "once": true}}]})",
                            scenario, error))
      << error;
  ReplyTable table(scenario.rules);
  auto first = table.Take("GET", "/game/g1");
  auto second = table.Take("GET", "/game/g1");
  auto third = table.Take("GET", "/game/g1");
  auto fourth = table.Take("GET", "/game/g1");
  ASSERT_TRUE(first && second && third && fourth);
  EXPECT_EQ(503, first->status);
  EXPECT_EQ("A", second->body);
  EXPECT_EQ(20u, second->delayMs);
  // Looks for the key alone, as this body was given as an object and its spacing is up to the JSON
  // writer.
  EXPECT_NE(std::string::npos, third->body.find("\"b\""));
  EXPECT_EQ(third->body, fourth->body);
  // Wrong method, then a used-up rule: no match without the defaults.
  EXPECT_FALSE(table.Take("POST", "/game/g1"));
  // This rule has no method and uses the single "reply" form, so the call covers both: POST fits,
  // and the 400 comes from a list of one.
  EXPECT_EQ(400, table.Take("POST", "/xyz")->status);
  EXPECT_FALSE(table.Take("POST", "/xyz"));
}

// The rule with "after" stands first on purpose: it is skipped while the mark is missing and takes
// over from the plain 404 rule once it is set. In the opposite order the 404 rule would always
// win.
TEST(FakeAgentScenario, RulesAfterAMarkMatchOnceAReplyWithItWasSent) {
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(R"({"defaults": false, "rules": [
      {"path": "/game/u4", "after": "installed", "replies": [{"body": "yes"}]},
      {"path": "/game/u4", "replies": [{"status": 404}]},
      {"path": "/install/*", "replies": [{"body": "1", "once": true},
                                         {"body": "2", "mark": "installed"}]},
      {"path": "/die", "replies": [{"exit": true}]}],
      "stay_dead": true})",
                            scenario, error))
      << error;
  EXPECT_TRUE(scenario.stayDead);
  ReplyTable table(scenario.rules);
  EXPECT_EQ(404, table.Take("GET", "/game/u4")->status);
  EXPECT_EQ("1", table.Take("GET", "/install/u4/1")->body);
  // Still 404: the first install reply carries no mark, so one poll is not enough.
  EXPECT_EQ(404, table.Take("GET", "/game/u4")->status);
  EXPECT_EQ("2", table.Take("GET", "/install/u4/1")->body);
  EXPECT_EQ("yes", table.Take("GET", "/game/u4")->body);
  EXPECT_EQ("yes", table.Take("GET", "/game/u4")->body);
  // Take just hands back the flag and does not act on it, so the test process lives on.
  EXPECT_TRUE(table.Take("GET", "/die")->exit);
}

// The scenario's rule answers the first request and is then used up, so the second reaches the
// built-in rule for the same path and gets its 200.
TEST(FakeAgentScenario, ScenarioRulesComeBeforeTheDefaults) {
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(
      R"({"rules": [{"method": "GET", "path": "/game/u4", "reply": {"status": 404, "once": true}}]})",
      scenario, error));
  ReplyTable table(scenario.rules);
  EXPECT_EQ(404, table.Take("GET", "/game/u4")->status);
  EXPECT_EQ(200, table.Take("GET", "/game/u4")->status);
}

TEST(FakeAgentScenario, SettingsAreRead) {
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(R"({"port": 4321, "user_id": "S-1-5-21-1-2-3-1001",
      "authorization": "", "version": "2.0.0.1", "check_token": true, "exit_on_delete": true,
      "idle_timeout_ms": 1500, "stall_limit_ms": 100})",
                            scenario, error));
  // The parser cannot yield -1, so an absent port would fail here.
  EXPECT_EQ(4321, scenario.port.value_or(-1));
  EXPECT_EQ("S-1-5-21-1-2-3-1001", scenario.userId.value_or(""));
  // The fallback "unset" tells a given empty string from an absent member; with "" as fallback
  // both would pass.
  EXPECT_EQ("", scenario.authorization.value_or("unset"));
  EXPECT_EQ("2.0.0.1", scenario.version.value_or(""));
  EXPECT_TRUE(scenario.checkToken);
  EXPECT_TRUE(scenario.exitOnDelete);
  EXPECT_EQ(1500u, scenario.idleTimeoutMs);
  EXPECT_EQ(100u, scenario.stallLimitMs);
}

// The rows stop at different checks. For example, 70000 fits the 32-bit range of ReadUnsigned and
// fails only at the 65535 limit, while -1 is refused before the cast; status 42 lies below 100,
// and a number is neither of the two allowed body forms.
TEST(FakeAgentScenario, FaultyScenariosAreRefusedWithAReason) {
  const char* bad[] = {
      "not json",
      R"({"port": 70000})",
      R"({"port": "1"})",
      R"({"rules": {}})",
      R"({"rules": [{"method": "GET"}]})",
      R"({"rules": [{"path": "/a"}]})",
      R"({"rules": [{"path": "/a", "replies": [{"status": 42}]}]})",
      R"({"rules": [{"path": "/a", "replies": [{"body": 5}]}]})",
      R"({"idle_timeout_ms": -1})",
  };
  for (const char* text : bad) {
    Scenario scenario;
    std::string error;
    EXPECT_FALSE(ParseScenario(text, scenario, error)) << text;
    // Asks for some message but not its wording, so the texts may change freely.
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(FakeAgentScenario, PatternsMatchTheWholePath) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"/game", "/game", true},
      {"/game", "/game/u4", false},
      {"/game/*", "/game/u4", true},
      {"/game/*", "/game/", true},
      {"*", "", true},
      {"/a*b*c", "/aXbYbc", true},
      {"/a*b*c", "/aXbYbd", false},
      {"/x/*/y", "/x/1/2/y", true},
      {"", "/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.match, MatchPattern(c.pattern, c.text)) << c.pattern << " ~ " << c.text;
}

// The unknown ${other} has to survive for a later call that knows it, and "${pid" has no closing
// brace, so it is copied as plain text.
TEST(FakeAgentScenario, NamesAreExpandedOnlyWhenKnown) {
  EXPECT_EQ("/game/u4 ${other} ${pid", ExpandNames("/game/${uid} ${other} ${pid", {{"uid", "u4"}}));
  // Each occurrence of a name is replaced, not just the first.
  EXPECT_EQ("12-12", ExpandNames("${pid}-${pid}", {{"pid", "12"}}));
}

}  // namespace
}  // namespace FakeAgent
