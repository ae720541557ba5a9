// The scenario files of the whole-program tests play what their names say:
// each one's requests, in a client's order, get the replies listed here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/doubles/fake_agent/scenario.h"
#include "tests/doubles/fake_agent/tests/agent_harness.h"

namespace FakeAgentTest {
namespace {

using FakeAgent::Reply;
using FakeAgent::ReplyTable;
using FakeAgent::Scenario;

// The text without white space: bodies written out from a scenario's JSON
// and bodies given as text compare alike.
std::string Compact(const std::string& text) {
  std::string out;
  for (char c : text) {
    // White space inside JSON strings goes too, so "patch on demand" becomes "patchondemand"; a
    // comparison holds only if both sides went through here.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// One request and the reply expected for it. When `exits` or `stalls` is set, status and bodyPart
// are not compared, so the values in such a row are mere fillers.
struct Step {
  const char* method;
  const char* path;
  int status;
  const char* bodyPart;  // "" for any body
  bool exits = false;
  bool stalls = false;
};

// The order of the steps matters, since each request can use up a reply or set a mark that decides
// the next one.
struct FileCase {
  const wchar_t* file;
  std::vector<Step> steps;
};

// Feeds each file to ParseScenario and ReplyTable directly, without starting an agent or waiting
// out any delay. The paths spell out "u4", which is what ${uid} becomes in a file that sets no
// other uid. Equal rows in a sequence are separate polls.
TEST(FakeAgentScenarioFiles, EachFilePlaysItsRoad) {
  const FileCase cases[] = {
      {L"install.json",
       {{"GET", "/game/u4", 404, ""},
        {"POST", "/install", 201, "\"form\""},
        {"POST", "/install/u4/1", 200, ""},
        {"GET", "/install/u4/1", 200, "\"state\": 1001"},
        {"GET", "/install/u4/1", 200, "\"state\": 1001"},
        {"GET", "/game/u4", 404, ""},
        {"GET", "/install/u4/1", 200, "\"state\": 1003"},
        {"GET", "/install/u4/1", 200, "\"state\": 1004"},
        {"GET", "/game/u4", 200, "\"playable\": true"},
        {"POST", "/gamesession", 200, "/gamesession/u4/1"}}},
      {L"update.json",
       {{"GET", "/game/u4", 200, "\"playable\": false"},
        {"GET", "/version/u4/1", 200, "\"playable\": false"},
        {"POST", "/update", 200, "/update/u4/1"},
        {"GET", "/update/u4/1", 200, "\"progress\": 0.25"},
        {"GET", "/update/u4/1", 200, "\"progress\": 0.5"},
        {"GET", "/update/u4/1", 200, "\"progress\": 0.75"},
        {"GET", "/update/u4/1", 200, "\"state\": 1004"},
        {"GET", "/game/u4", 200, "\"playable\": true"},
        {"GET", "/version/u4/1", 200, "\"playable\": true"}}},
      {L"repair.json",
       {{"POST", "/repair", 200, "/repair/u4/1"},
        {"GET", "/repair/u4/1", 200, "\"progress\": 0.3"},
        {"GET", "/repair/u4/1", 200, "\"progress\": 0.6"},
        {"GET", "/repair/u4/1", 200, "\"state\": 1004"}}},
      {L"register.json",
       {{"POST", "/register", 200, "/register/u4/1"},
        {"GET", "/register/u4/1", 200, "1008"},
        {"GET", "/register/u4/1", 200, "\"result_uri\": \"/game/u4\""}}},
      {L"uninstall.json",
       {{"GET", "/game/u4", 200, "\"playable\": true"},
        {"DELETE", "/game/u4", 200, "/uninstall/u4/1"},
        {"GET", "/uninstall/u4/1", 200, "false"},
        {"GET", "/uninstall/u4/1", 200, "true"},
        {"DELETE", "/install/u4", 200, ""},
        {"GET", "/game/u4", 404, ""}}},
      {L"unauthorized-once.json",
       {{"GET", "/game/u4", 401, ""}, {"GET", "/game/u4", 200, "\"playable\": true"}}},
      {L"dies-mid-update.json",
       {{"POST", "/update", 200, "/update/u4/1"},
        {"GET", "/update/u4/1", 200, "1001"},
        {"GET", "/update/u4/1", 200, "", true}}},
      {L"slow-update.json",
       {{"POST", "/update", 200, "/update/u4/1"},
        {"GET", "/update/u4/1", 200, "\"progress\":0.1"},
        {"GET", "/update/u4/1", 200, "\"progress\":0.1"},
        {"DELETE", "/update/u4/1", 200, ""},
        {"GET", "/update/u4/1", 404, ""}}},
      {L"hangs-mid-update.json",
       {{"POST", "/update", 200, "/update/u4/1"},
        {"GET", "/update/u4/1", 200, "1001"},
        {"GET", "/update/u4/1", 200, "", false, true},
        {"DELETE", "/update/u4/1", 200, ""}}},
  };
  const std::wstring folder = TestProgramFolder() + L"\\scenarios\\";
  for (const FileCase& c : cases) {
    SCOPED_TRACE(std::string(c.file, c.file + wcslen(c.file)));
    const std::string text = ReadFileText(folder + c.file);
    // An empty text would parse as the default scenario, so without this check a file read as
    // empty could show up as confusing mismatches further down.
    ASSERT_FALSE(text.empty());
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(FakeAgent::ParseScenario(text, scenario, error)) << error;
    // A fresh table for each file keeps marks and used-up replies of one file out of the next.
    ReplyTable table(scenario.rules);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(std::string(step.method) + " " + step.path);
      std::optional<Reply> reply = table.Take(step.method, step.path);
      // Fatal because the reply is dereferenced below; it ends the whole test, so the files after
      // this one are not played.
      ASSERT_TRUE(reply);
      EXPECT_EQ(step.exits, reply->exit);
      EXPECT_EQ(step.stalls, reply->stall);
      if (step.exits || step.stalls) continue;
      // For an answers_form reply the status depends on the answers sent, which Take does not see.
      // The table's rows stand for final answers, so 200 is put in for it.
      EXPECT_EQ(step.status, reply->answersForm ? 200 : reply->status);
      // An empty bodyPart is found at position 0 of any body, so it always passes.
      EXPECT_NE(std::string::npos, Compact(reply->body).find(Compact(step.bodyPart)))
          << reply->body;
    }
  }
}

}  // namespace
}  // namespace FakeAgentTest
