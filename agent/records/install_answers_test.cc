/*
 * Tests both directions of the install answers: the exact text written from a record, and the bits
 * and fields that result from merging an object into one. Several writer cases compare whole
 * strings, so member order, tabs and line breaks are part of what they fix. The merge table
 * prepares the same record anew for each row, which makes the bits depend on that row alone. The
 * last case joins the two directions by writing a record that has just been merged.
 */
#include "agent/records/install_answers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/messages/payload_readers.h"
#include "contrib/cajun/json/getters.h"
#include "agent/tests/json_text.h"

namespace Agent {
namespace {

using AgentTest::Parse;
using Strings = std::vector<std::string>;

std::string Write(const LocalRequestInfo& answers) {
  // The filled string shows that WriteAnswers replaces the body instead of appending to it.
  std::string body = "old body";
  WriteAnswers(answers, body);
  return body;
}

TEST(WriteAnswers, WritesEveryMemberInOrder) {
  LocalRequestInfo answers;
  answers.gameDir = "C:/Games/Voidmarch";
  answers.eula = true;
  answers.primaryLanguage = "enUS";
  // enUS repeats the primary language and must appear once, at the front.
  answers.languages = {"deDE", "enUS", "frFR"};
  answers.selectedLocaleAudio = "deDE";
  answers.selectedLocale = "enUS";
  answers.shortcut = "all";
  answers.finalized = true;
  // Set so that the expected text proves this member is not written.
  answers.expansionLevel = 3;
  answers.tomeMode = 1;
  answers.tome = "D:/";
  EXPECT_EQ(
      "{\n"
      "\t\"game_dir\" : \"C:/Games/Voidmarch\",\n"
      "\t\"eula\" : true,\n"
      "\t\"language\" : [\n"
      "\t\t\"enUS\",\n"
      "\t\t\"deDE\",\n"
      "\t\t\"frFR\"\n"
      "\t],\n"
      "\t\"selected_locale_audio\" : \"deDE\",\n"
      "\t\"selected_locale\" : \"enUS\",\n"
      "\t\"shortcut\" : \"all\",\n"
      "\t\"finalized\" : true,\n"
      "\t\"tome_path\" : \"D:/\"\n"
      "}",
      Write(answers));
}

TEST(WriteAnswers, AFreshRecordSendsAnEmptyTorrentOnly) {
  // The mode starts at 0, so even an untouched record yields a torrent member with an empty
  // string.
  EXPECT_EQ("{\n\t\"tome_torrent\" : \"\"\n}", Write(LocalRequestInfo()));
  LocalRequestInfo answers;
  answers.tomeMode = 1;
  EXPECT_EQ("{\n\t\"tome_path\" : \"\"\n}", Write(answers));
  // With neither 0 nor 1 the medium is dropped; the next test uses this to keep its expected text
  // short.
  answers.tomeMode = 2;
  EXPECT_EQ("{}", Write(answers));
}

TEST(WriteAnswers, LanguagesNeedAPrimaryOneAndSkipItsRepeats) {
  LocalRequestInfo answers;
  answers.languages = {"deDE"};
  answers.tomeMode = 2;
  EXPECT_EQ("{}", Write(answers));
  answers.primaryLanguage = "enUS";
  // Repeats of the primary language are dropped, but the second deDE stays.
  answers.languages = {"enUS", "deDE", "enUS", "deDE"};
  EXPECT_EQ("{\n\t\"language\" : [\n\t\t\"enUS\",\n\t\t\"deDE\",\n\t\t\"deDE\"\n\t]\n}",
            Write(answers));
}

TEST(WriteAnswers, TextsAreEscapedSoThatTheyStayOneValue) {
  LocalRequestInfo answers;
  // Unescaped, the quote in this folder name would end the string early and the rest would pass
  // for a further member. The parsed result must therefore hold exactly two member names and give
  // back the same folder.
  answers.gameDir = "C:\\Games\\\"Void\", \"eula\": true";
  answers.tome = "D:\\\n";
  ParsedData parsed;
  ASSERT_TRUE(ParsePayload(Write(answers), parsed));
  EXPECT_EQ((Strings{"game_dir", "tome_torrent"}), parsed.memberNames);
  std::string gameDir;
  ASSERT_TRUE(json::TryGetString(parsed.object, "game_dir", gameDir));
  EXPECT_EQ(answers.gameDir, gameDir);
}

TEST(MergeAnswers, SetsTheSendAndChangedBitsByMember) {
  const struct {
    const char* answers;
    // The sum of kMergeSend (1) and kMergeChanged (2), so 3 means both.
    int bits;
  } cases[] = {
      {"{}", 0},
      {R"({"game_dir": "E:/"})", 3},
      {R"({"game_dir": "C:/Games"})", 0},  // unchanged
      {R"({"eula": true})", 1},
      {R"({"eula": false})", 0},
      {R"({"expansionLevel": 2})", 2},
      {R"({"expansionLevel": 1})", 0},
      {R"({"primary_language": "deDE"})", 3},
      {R"({"primary_language": "enUS"})", 0},
      {R"({"add_language": "frFR"})", 3},
      {R"({"add_language": "deDE"})", 0},  // already listed
      {R"({"remove_language": "deDE"})", 3},
      {R"({"remove_language": "frFR"})", 0},  // not listed
      {R"({"selected_locale": "deDE"})", 3},
      {R"({"selected_locale_audio": "deDE"})", 3},
      {R"({"shortcut": "none"})", 3},
      {R"({"shortcut": "all"})", 0},
      {R"({"tome_path": ""})", 3},  // the mode changes
      {R"({"tome_torrent": "t2"})", 3},
      {R"({"tome_torrent": "t"})", 0},
      {R"({"finalized": true})", 3},
      {R"({"finalized": false})", 0},
      {R"({"force_interrupt": false})", 1},
      {R"({"force_interrupt": true})", 1},
      {R"({"force_interrupt": "yes"})", 0},
      {R"({"expansionLevel": 2, "force_interrupt": true})", 2},
      // Members of another kind count as absent.
      {R"({"game_dir": 5, "eula": "true", "expansionLevel": "2", "finalized": 1})", 0},
  };
  for (const auto& c : cases) {
    // These start values decide which rows repeat what is stored. The flags start false, so a
    // false changes nothing, and both locales start empty, so a given one differs.
    LocalRequestInfo answers;
    answers.gameDir = "C:/Games";
    answers.expansionLevel = 1;
    answers.primaryLanguage = "enUS";
    answers.languages = {"deDE"};
    answers.shortcut = "all";
    answers.tomeMode = 0;
    // With mode 0 and text t, the torrent row with t is a repeat, while the empty path row changes
    // text and mode at once.
    answers.tome = "t";
    EXPECT_EQ(c.bits, MergeAnswers(Parse(c.answers), answers)) << c.answers;
  }
}

TEST(MergeAnswers, AssignsTheMergedValues) {
  LocalRequestInfo answers;
  // esES is appended before the removal, and both deDE entries go, leaving frFR and esES.
  answers.languages = {"deDE", "frFR", "deDE"};
  EXPECT_EQ(3, MergeAnswers(Parse(R"({
    "game_dir": "E:/Games", "eula": true, "expansionLevel": 4, "primary_language": "enUS",
    "add_language": "esES", "remove_language": "deDE", "selected_locale": "enUS",
    "selected_locale_audio": "frFR", "shortcut": "none", "tome_path": "D:/",
    "tome_torrent": "ignored", "finalized": true
  })"),
                            answers));
  EXPECT_EQ("E:/Games", answers.gameDir);
  EXPECT_TRUE(answers.eula);
  EXPECT_EQ(4, answers.expansionLevel);
  EXPECT_EQ("enUS", answers.primaryLanguage);
  EXPECT_EQ((Strings{"frFR", "esES"}), answers.languages);
  EXPECT_EQ("enUS", answers.selectedLocale);
  EXPECT_EQ("frFR", answers.selectedLocaleAudio);
  EXPECT_EQ("none", answers.shortcut);
  // When an object holds both forms of the medium, the path wins and the torrent text is not
  // looked at.
  EXPECT_EQ(1, answers.tomeMode);
  EXPECT_EQ("D:/", answers.tome);
  EXPECT_TRUE(answers.finalized);
}

TEST(MergeAnswers, ATomeTorrentSwitchesTheModeBack) {
  LocalRequestInfo answers;
  answers.tomeMode = 1;
  answers.tome = "D:/";
  // The text equals the stored one, so the 3 comes from the mode change alone.
  EXPECT_EQ(3, MergeAnswers(Parse(R"({"tome_torrent": "D:/"})"), answers));
  EXPECT_EQ(0, answers.tomeMode);
  EXPECT_EQ("D:/", answers.tome);
  EXPECT_EQ("{\n\t\"tome_torrent\" : \"D:/\"\n}", Write(answers));
}

}  // namespace
}  // namespace Agent
