/*
 * Checks the install form by parsing the replies back into JSON rather than comparing text, so
 * member order and white space do not matter. The cases cover final answers, answers that are
 * still open, bodies that are not objects, and the first form before anything is answered.
 */
#include "tests/doubles/fake_agent/install_form.h"

#include <gtest/gtest.h>

#include "contrib/cajun/json/elements.h"
#include "contrib/cajun/json/getters.h"
#include "contrib/cajun/json/reader.h"

namespace FakeAgent {
namespace {

// Malformed text makes the reader throw, which fails the calling test.
json::Object Parse(const std::string& text) {
  json::Object object;
  json::Reader::Read(text, object);
  return object;
}

// The section must exist, since the result of Find is not checked. The reference points into
// `form`, which has to outlive it.
const json::Object& Section(const json::Object& form, const char* name) {
  return form.Find(name)->element.CastToObject();
}

TEST(FakeAgentInstallForm, FinalAnswersAreAccepted) {
  FormReply reply = AnswerInstallForm(
      "{\n\t\"game_dir\" : \"C:/Games/Voidmarch\",\n\t\"eula\" : true,\n\t\"finalized\" : true\n}");
  EXPECT_EQ(200, reply.status);
  EXPECT_EQ("{}", reply.body);
}

TEST(FakeAgentInstallForm, OpenAnswersComeBackInTheForm) {
  FormReply reply = AnswerInstallForm(
      R"({"game_dir": "D:/V", "eula": true, "language": ["deDE", "enUS"], "tome_torrent": "t"})");
  EXPECT_EQ(201, reply.status);
  // Copied into a local object because the parsed document is a temporary that ends with this
  // statement.
  json::Object form = Parse(reply.body).Find("form")->element.CastToObject();
  // Both start at the opposite of the expected value, so a getter that wrote nothing would be
  // noticed.
  bool eula = false, finalized = true;
  EXPECT_TRUE(json::TryGetBool(Section(form, "eula"), "eula", eula));
  EXPECT_TRUE(eula);
  std::string dir, tome;
  EXPECT_TRUE(json::TryGetString(Section(form, "game_dir"), "game_dir", dir));
  EXPECT_EQ("D:/V", dir);
  const json::Array& language = Section(form, "language").Find("language")->element.CastToArray();
  // ASSERT, not EXPECT: the next check dereferences Begin(), which an empty array does not allow.
  ASSERT_EQ(2u, language.Size());
  EXPECT_EQ("deDE", language.Begin()->CastToString().Value());
  EXPECT_TRUE(json::TryGetString(Section(form, "tome_path"), "tome_torrent", tome));
  EXPECT_EQ("t", tome);
  EXPECT_TRUE(json::TryGetBool(form, "finalized", finalized));
  EXPECT_FALSE(finalized);
  double space = 0;
  EXPECT_TRUE(json::TryGetDouble(Section(form, "game_dir"), "required_space", space));
  EXPECT_GT(space, 0);
}

// "[1]" is valid JSON with the wrong kind of root; the empty body holds no JSON value at all.
TEST(FakeAgentInstallForm, AnswersThatAreNotAnObjectAre400) {
  EXPECT_EQ(400, AnswerInstallForm("[1]").status);
  EXPECT_EQ(400, AnswerInstallForm("").status);
}

TEST(FakeAgentInstallForm, FirstFormAsksEverything) {
  json::Object document = Parse(InstallFormBody("/install/u4/1"));
  std::string path;
  EXPECT_TRUE(json::TryGetString(document, "response_uri", path));
  EXPECT_EQ("/install/u4/1", path);
  json::Object form = document.Find("form")->element.CastToObject();
  bool eula = true;
  EXPECT_TRUE(json::TryGetBool(Section(form, "eula"), "eula", eula));
  EXPECT_FALSE(eula);
  EXPECT_EQ(0u, Section(form, "language").Find("language")->element.CastToArray().Size());
}

}  // namespace
}  // namespace FakeAgent
