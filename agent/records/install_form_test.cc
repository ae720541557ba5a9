/*
 * Exercises the form reader with a full form, absent sections, broken sections and members of
 * another kind. Several cases first load the full form into a record and then read a second form
 * over it, so the old values show what was reset, kept or never reached. The tables pair JSON text
 * with the expected outcome and use a new record for each row, so rows cannot influence one
 * another.
 */
#include "agent/records/install_form.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/json_text.h"

namespace Agent {
namespace {

using AgentTest::Parse;
using Strings = std::vector<std::string>;

// The form of an install answer as the agent sends it.
const char kForm[] = R"({
  "eula": {"url": "http://127.0.0.1/eula", "eula": false, "error": 3},
  "tome_path": {"tome_path": "D:/", "tome_dir": "D:/data", "tome_torrent": "t", "error": 4},
  "game_dir": {"required_space": 1000000000, "default": "C:/Games/", "dirname": "Voidmarch",
               "game_dir": "", "replace_install": true, "warning": 5, "error": 6},
  "language": {"list": ["enUS", "deDE"], "default": ["enUS"], "language": [], "error": 7},
  "finalized": true
})";

// A form with something in every section, to see what a read resets.
void Fill(InstallForm& form) { ASSERT_TRUE(ReadForm(Parse(kForm), form)); }

TEST(InstallForm, ReadsEverySection) {
  InstallForm form;
  ASSERT_TRUE(ReadForm(Parse(kForm), form));
  EXPECT_EQ("http://127.0.0.1/eula", form.eula.url);
  EXPECT_FALSE(form.eula.eula);
  // The error and warning numbers run from 3 to 7 without a repeat, so a value read into the wrong
  // field would show.
  EXPECT_EQ(3, form.eula.error);
  EXPECT_EQ("D:/", form.tomePath.tomePath);
  EXPECT_EQ("D:/data", form.tomePath.tomeDir);
  EXPECT_EQ("t", form.tomePath.tomeTorrent);
  EXPECT_EQ(4, form.tomePath.error);
  EXPECT_EQ(1000000000u, form.gameDir.requiredSpace);
  EXPECT_EQ("C:/Games/", form.gameDir.defaultDir);
  EXPECT_EQ("Voidmarch", form.gameDir.dirname);
  EXPECT_EQ("", form.gameDir.gameDir);
  EXPECT_TRUE(form.gameDir.replaceInstall);
  EXPECT_EQ(5, form.gameDir.warning);
  EXPECT_EQ(6, form.gameDir.error);
  EXPECT_EQ((Strings{"enUS", "deDE"}), form.language.list);
  EXPECT_EQ((Strings{"enUS"}), form.language.defaults);
  EXPECT_TRUE(form.language.language.empty());
  EXPECT_EQ(7, form.language.error);
  EXPECT_TRUE(form.finalized);
}

TEST(InstallForm, AnAbsentSectionIsResetAndTheReadSucceeds) {
  InstallForm form;
  Fill(form);
  // Three sections are missing and get reset, while the language section is present and has just
  // its list replaced.
  ASSERT_TRUE(ReadForm(Parse(R"({"language": {"list": ["frFR"]}})"), form));
  EXPECT_EQ("", form.eula.url);
  EXPECT_EQ(0, form.eula.error);
  EXPECT_EQ("", form.tomePath.tomePath);
  EXPECT_EQ(0u, form.gameDir.requiredSpace);
  EXPECT_EQ("", form.gameDir.defaultDir);
  EXPECT_FALSE(form.gameDir.replaceInstall);
  // The new list replaces both earlier entries; it is not merged with them.
  EXPECT_EQ((Strings{"frFR"}), form.language.list);
  // Members missing from a present section keep their values.
  EXPECT_EQ((Strings{"enUS"}), form.language.defaults);
  EXPECT_EQ(7, form.language.error);
  // The first form set this to true, and a form without the member puts it back to false.
  EXPECT_FALSE(form.finalized);

  // Now the language section is absent as well, so even the defaults kept by the previous read are
  // cleared.
  ASSERT_TRUE(ReadForm(Parse("{}"), form));
  EXPECT_TRUE(form.language.list.empty());
  EXPECT_TRUE(form.language.defaults.empty());
}

TEST(InstallForm, FailuresEndTheReadAndLeaveLaterSectionsUnread) {
  // The `required_space` rows cover a missing member, a string, a negative number and 1e999, which
  // lies beyond the range of a double.
  const struct {
    const char* form;
    bool tomeReset;  // the section before "game_dir" was read
    bool languageRead;
  } cases[] = {
      // "game_dir" without a usable "required_space".
      {R"({"game_dir": {"default": "E:/"}, "language": {"list": ["frFR"]}})", true, false},
      {R"({"game_dir": {"required_space": "1"}, "language": {"list": ["frFR"]}})", true, false},
      {R"({"game_dir": {"required_space": -1}, "language": {"list": ["frFR"]}})", true, false},
      {R"({"game_dir": {"required_space": 1e999}, "language": {"list": ["frFR"]}})", true, false},
      // A section that is not an object.
      {R"({"game_dir": [], "language": {"list": ["frFR"]}})", true, false},
      {R"({"tome_path": "D:/", "language": {"list": ["frFR"]}})", false, false},
      {R"({"eula": true, "language": {"list": ["frFR"]}})", false, false},
      {R"({"language": null})", true, false},
      // "list" missing, not an array, or without strings.
      {R"({"language": {"default": ["frFR"]}})", true, false},
      {R"({"language": {"list": "frFR"}})", true, false},
      {R"({"language": {"list": [1, 2]}})", true, false},
  };
  for (const auto& c : cases) {
    InstallForm form;
    // Gives each row the same known values to keep or lose.
    Fill(form);
    EXPECT_FALSE(ReadForm(Parse(c.form), form)) << c.form;
    // Rows that get past `tome_path` do not contain it, so it was reset to empty before the
    // failure. A failure at "eula" or at "tome_path" itself comes before that reset and keeps D:/.
    EXPECT_EQ(c.tomeReset ? "" : "D:/", form.tomePath.tomePath) << c.form;
    // The old list survives in each row, because the read ends before the language section or
    // rejects that section without touching the list.
    EXPECT_EQ((Strings{"enUS", "deDE"}), form.language.list) << c.form;
    // The top-level flag is reached only after every section.
    EXPECT_TRUE(form.finalized) << c.form;
  }
}

TEST(InstallForm, FinalizedIsFalseUnlessTheFormSaysTrue) {
  const struct {
    const char* form;
    bool finalized;
  } cases[] = {
      {"{}", false},
      {"{\"finalized\": true}", true},
      {"{\"finalized\": false}", false},
      {"{\"finalized\": 1}", false},
      {"{\"finalized\": \"true\"}", false},
  };
  for (const auto& c : cases) {
    InstallForm form;
    // Starts true, so a row that expects false proves the reset.
    form.finalized = true;
    // The number 1 and the string "true" are not booleans and count as no answer, but they do not
    // fail the read.
    EXPECT_TRUE(ReadForm(Parse(c.form), form)) << c.form;
    EXPECT_EQ(c.finalized, form.finalized) << c.form;
  }
}

TEST(InstallForm, RequiredSpaceIsReadAsAWholeNumberOfBytes) {
  const struct {
    // Kept as text and pasted into a form below, so the parser's own number conversion is part of
    // the test.
    const char* json;
    uint64_t value;
  } cases[] = {
      {"0", 0},
      {"1073741824.7", 1073741824},
      {"53687091200", 53687091200ull},
      {"9007199254740993", 9007199254740992ull},  // beyond 2^53 precision is lost
  };
  // 1073741824.7 drops its fraction, and 53687091200 needs more than 32 bits. 9007199254740993 is
  // 2^53 + 1, which a double cannot hold, so it becomes 2^53.
  for (const auto& c : cases) {
    InstallForm form;
    ASSERT_TRUE(
        ReadForm(Parse(std::string("{\"game_dir\": {\"required_space\": ") + c.json + "}}"), form))
        << c.json;
    EXPECT_EQ(c.value, form.gameDir.requiredSpace) << c.json;
  }
}

TEST(InstallForm, MembersOfAnotherKindKeepTheirValues) {
  InstallForm form;
  Fill(form);
  // `required_space` and `list` stay usable here because the read would otherwise stop before
  // reaching the end.
  ASSERT_TRUE(ReadForm(Parse(R"({
    "eula": {"url": 5, "eula": "yes", "error": "3"},
    "tome_path": {"tome_path": null, "tome_dir": [], "tome_torrent": {}, "error": true},
    "game_dir": {"required_space": 2, "default": 1, "dirname": false, "game_dir": [],
                 "replace_install": 0, "warning": "5", "error": null},
    "language": {"list": ["enUS", 4], "default": [1], "language": "enUS", "error": []}
  })"),
                       form));
  EXPECT_EQ("http://127.0.0.1/eula", form.eula.url);
  EXPECT_FALSE(form.eula.eula);
  EXPECT_EQ(3, form.eula.error);
  EXPECT_EQ("D:/", form.tomePath.tomePath);
  EXPECT_EQ("D:/data", form.tomePath.tomeDir);
  EXPECT_EQ("t", form.tomePath.tomeTorrent);
  EXPECT_EQ(4, form.tomePath.error);
  // This number has the right kind, so it replaces the 1000000000 of the first form.
  EXPECT_EQ(2u, form.gameDir.requiredSpace);
  EXPECT_EQ("C:/Games/", form.gameDir.defaultDir);
  EXPECT_EQ("Voidmarch", form.gameDir.dirname);
  // A 0 is not taken as false, so the earlier true stays.
  EXPECT_TRUE(form.gameDir.replaceInstall);
  EXPECT_EQ(5, form.gameDir.warning);
  EXPECT_EQ(6, form.gameDir.error);
  // The 4 is skipped and the one remaining string is enough to replace the earlier two.
  EXPECT_EQ((Strings{"enUS"}), form.language.list);
  // An array without strings counts as unreadable, so the earlier default stays.
  EXPECT_EQ((Strings{"enUS"}), form.language.defaults);
  EXPECT_TRUE(form.language.language.empty());
  EXPECT_EQ(7, form.language.error);
}

}  // namespace
}  // namespace Agent
