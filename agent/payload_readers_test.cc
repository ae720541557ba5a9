/*
 * Feeds JSON text through the real reader into the payload readers and compares the records field
 * by field. Most tests are tables whose cases apply one payload to a record with known starting
 * values, so a field that should stay can be told from one that was reset. The written answers are
 * parsed again and compared as compact text, and the merge tests check both the returned bits and
 * the merged values.
 */
#include "agent/payload_readers.h"

#include <gtest/gtest.h>

#include <string>

#include "contrib/cajun/json/elements.h"
#include "contrib/cajun/json/reader.h"

namespace Agent {
namespace {

// The reader's result is dropped, so a slip in a payload is not reported here. Take care with
// cases that expect no change, since they could pass for that reason alone.
json::Object Parse(const std::string& text) {
  json::Object object;
  json::Reader::Read(text, object);
  return object;
}

// Wraps the inner text in that many arrays: depth 3 around "enUS" gives [[["enUS"]]].
std::string Nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(ServerDataTest, ReadsEveryMemberOfTheGameRecord) {
  // Two numbers carry fractions to show truncation: 7.9 must become 7 and 1700000000.9 must become
  // 1700000000. No payload member sets installed, so it must stay false.
  ServerData record;
  ReadServerData(Parse(R"({"playable": true, "download_complete": true,
      "patch_application_complete": true, "background_download_complete": true,
      "background_download_available": true, "needs_rebase": true,
      "update_method": "containerless vldp", "update_progress": 0.25,
      "install_dir": "C:/Games/Voidmarch", "local_version": "1.0.0.7",
      "current_version": 7.9, "supports_multibox": true, "selected_locale": "deDE",
      "display_locales": ["enUS", "deDE"], "installed_locales": ["deDE"],
      "last_played": 1700000000.9})"),
                 record);
  EXPECT_TRUE(record.playable);
  EXPECT_TRUE(record.downloadComplete);
  EXPECT_TRUE(record.patchApplicationComplete);
  EXPECT_TRUE(record.backgroundDownloadComplete);
  EXPECT_TRUE(record.backgroundDownloadAvailable);
  EXPECT_TRUE(record.needsRebase);
  EXPECT_EQ(kUpdateContainerlessVldp, record.updateMethod);
  EXPECT_DOUBLE_EQ(0.25, record.updateProgress);
  EXPECT_EQ("C:/Games/Voidmarch", record.installDir);
  EXPECT_EQ("1.0.0.7", record.localVersion);
  EXPECT_EQ(7, record.currentVersion);
  EXPECT_TRUE(record.supportsMultibox);
  EXPECT_EQ("deDE", record.selectedLocale);
  EXPECT_EQ((std::vector<std::string>{"enUS", "deDE"}), record.displayLocales);
  EXPECT_EQ((std::vector<std::string>{"deDE"}), record.installedLocales);
  EXPECT_EQ(1700000000u, record.lastPlayed);
  EXPECT_FALSE(record.installed);
}

// Each case starts from a record with known values and applies one payload.
TEST(ServerDataTest, UpdateAssignsOnlyWellTypedMembersThatDiffer) {
  // The columns after changed are the values expected once the payload was applied. The update
  // method is not set by the loop, so 5 is what a new record holds, and "vldp" turns it into 2.
  // Payloads with raw bytes use ordinary literals, because the \x escapes would not be processed
  // in a raw one.
  const struct {
    std::string payload;
    bool changed;
    const char* localVersion;
    int currentVersion;
    uint64_t lastPlayed;
    size_t displayCount;
    int updateMethod;
  } cases[] = {
      {R"({})", false, "1.0.0.1", 1, 5, 1, 5},
      {R"({"update_method": "vldp"})", true, "1.0.0.1", 1, 5, 1, 2},
      {R"({"update_method": 2})", false, "1.0.0.1", 1, 5, 1, 5},
      {R"({"local_version": "1.0.0.1", "current_version": 1})", false, "1.0.0.1", 1, 5, 1, 5},
      {R"({"local_version": "1.0.0.2"})", true, "1.0.0.2", 1, 5, 1, 5},
      {R"({"local_version": 2, "current_version": "2"})", false, "1.0.0.1", 1, 5, 1, 5},
      {R"({"local_version": null, "current_version": true})", false, "1.0.0.1", 1, 5, 1, 5},
      {R"({"current_version": -2.9})", true, "1.0.0.1", -2, 5, 1, 5},
      {R"({"current_version": 1e20})", true, "1.0.0.1", INT32_MIN, 5, 1, 5},
      {R"({"display_locales": []})", true, "1.0.0.1", 1, 5, 0, 5},
      {R"({"display_locales": [1, 2]})", false, "1.0.0.1", 1, 5, 1, 5},
      {R"({"display_locales": "enUS"})", false, "1.0.0.1", 1, 5, 1, 5},
      {R"({"display_locales": [1, "frFR", {}, "esES"]})", true, "1.0.0.1", 1, 5, 2, 5},
      {R"({"display_locales": {"a": "enUS"}})", false, "1.0.0.1", 1, 5, 1, 5},
      {"{\"display_locales\": " + Nested(json::Reader::kMaxDepth - 1, "\"enUS\"") + "}", false,
       "1.0.0.1", 1, 5, 1, 5},
      {R"({"last_played": 9007199254740992})", true, "1.0.0.1", 1, 9007199254740992ull, 1, 5},
      {R"({"last_played": -1})", false, "1.0.0.1", 1, 5, 1, 5},
      {R"({"last_played": 1e300})", false, "1.0.0.1", 1, 5, 1, 5},
      {R"({"last_played": 18446744073709551616})", false, "1.0.0.1", 1, 5, 1, 5},
      {R"({"last_played": "6"})", false, "1.0.0.1", 1, 5, 1, 5},
      {"{\"local_version\": \"1.0\xC0\xAF\"}", false, "1.0.0.1", 1, 5, 1, 5},
      {"{\"local_version\": \"\xED\xA0\x80\"}", false, "1.0.0.1", 1, 5, 1, 5},
      {"{\"local_version\": \"1.0\xFF\"}", false, "1.0.0.1", 1, 5, 1, 5},
      {"{\"local_version\": \"\xE2\x82\"}", false, "1.0.0.1", 1, 5, 1, 5},
      {"{\"local_version\": \"\xF4\x90\x80\x80\"}", false, "1.0.0.1", 1, 5, 1, 5},
      {"{\"local_version\": \"v\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}", true,
       "v\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 1, 5, 1, 5},
      {"{\"display_locales\": [\"\xC3\", \"\xC3\xA9\"]}", true, "1.0.0.1", 1, 5, 1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    ServerData record;
    record.localVersion = "1.0.0.1";
    record.currentVersion = 1;
    record.lastPlayed = 5;
    // One locale to start with, so a count of 1 usually means the list was kept. In the last case
    // it was replaced by one valid entry, and there only the changed flag shows it.
    record.displayLocales = {"koKR"};
    // Must run before the field checks, which look at the record it leaves behind.
    EXPECT_EQ(c.changed, UpdateServerData(Parse(c.payload), record));
    EXPECT_EQ(c.localVersion, record.localVersion);
    EXPECT_EQ(c.currentVersion, record.currentVersion);
    EXPECT_EQ(c.lastPlayed, record.lastPlayed);
    EXPECT_EQ(c.displayCount, record.displayLocales.size());
    EXPECT_EQ(c.updateMethod, record.updateMethod);
  }
}

TEST(ServerDataTest, RepeatedUpdateMethodChangesNothing) {
  ServerData record;
  const json::Object payload = Parse(R"({"update_method": "vldp", "playable": true})");
  EXPECT_TRUE(UpdateServerData(payload, record));
  EXPECT_EQ(kUpdateVldp, record.updateMethod);
  // The same payload a second time finds equal values, for the method as well as for the plain
  // boolean.
  EXPECT_FALSE(UpdateServerData(payload, record));
  // An unknown name is a change back to unknown.
  EXPECT_TRUE(UpdateServerData(Parse(R"({"update_method": "torrent"})"), record));
  EXPECT_EQ(kUpdateUnknown, record.updateMethod);
}

TEST(ProgressTest, ReadsEveryMember) {
  InstallProgressInfo record;
  // The arrays mix good and bad entries: "x" is dropped from thresholds and -1 from update_total,
  // while an empty update_current is a valid read. 5000000000 and 6000000000 do not fit in 32
  // bits, so they also check the width of those fields.
  EXPECT_TRUE(UpdateProgress(Parse(R"({"state": 1002, "error": 2101,
      "error_details": {"path": "C:/x", "drive": "C:"}, "progress": 0.5,
      "playable_progress": 0.75, "time_playable": 30, "time_complete": 90,
      "download_rate": 1000, "download_remaining": 5000000000, "error_message": "disk",
      "thresholds": [0.1, "x", 0.9], "paused": true, "update_applied": true,
      "critical_update": true, "size": 6000000000, "download_total": [1, 2],
      "download_current": [3], "update_total": [4, -1, 5], "update_current": []})"),
                             record));
  EXPECT_EQ(1002, record.state);
  EXPECT_EQ(2101, record.error);
  // A new record has error 0, and that is what was saved before 2101 was assigned.
  EXPECT_EQ(0, record.previousError);
  EXPECT_EQ((std::map<std::string, std::string>{{"path", "C:/x"}, {"drive", "C:"}}),
            record.errorDetails);
  EXPECT_DOUBLE_EQ(0.5, record.progress);
  EXPECT_DOUBLE_EQ(0.75, record.playableProgress);
  EXPECT_EQ(30, record.timePlayable);
  EXPECT_EQ(90, record.timeComplete);
  EXPECT_EQ(1000, record.downloadRate);
  EXPECT_EQ(5000000000u, record.downloadRemaining);
  EXPECT_EQ("disk", record.errorMessage);
  EXPECT_EQ((std::vector<double>{0.1, 0.9}), record.thresholds);
  EXPECT_TRUE(record.paused);
  EXPECT_TRUE(record.updateApplied);
  EXPECT_TRUE(record.criticalUpdate);
  EXPECT_EQ(6000000000u, record.size);
  EXPECT_EQ((std::vector<uint64_t>{1, 2}), record.downloadTotal);
  EXPECT_EQ((std::vector<uint64_t>{3}), record.downloadCurrent);
  EXPECT_EQ((std::vector<uint64_t>{4, 5}), record.updateTotal);
  EXPECT_TRUE(record.updateCurrent.empty());
}

TEST(ProgressTest, UpdateDetectsChangesInMapsAndArrays) {
  // Applied first in every case, so each payload is judged against these values and not against an
  // empty record.
  const char* base = R"({"state": 1002, "error": 7, "error_details": {"a": "1"},
      "download_total": [10, 20], "size": 5})";
  // Values are compared after conversion: size 5.7 truncates to 5, equals the stored 5 and is no
  // change. [-1, 1e30] has no element in range, so the read fails and the stored array stays.
  const struct {
    const char* payload;
    bool changed;
  } cases[] = {
      {R"({})", false},
      {R"({"state": 1002, "error": 7, "download_total": [10, 20]})", false},
      {R"({"error_details": {"a": "1"}})", false},
      {R"({"error_details": {"a": "2"}})", true},
      {R"({"error_details": {"a": "1", "b": "2"}})", true},
      {R"({"error_details": {}})", true},
      {R"({"error_details": {"a": 1}})", true},  // a bad member ends the read
      {R"({"error_details": ["a"]})", false},
      {R"({"download_total": [10, 21]})", true},
      {R"({"download_total": [10]})", true},
      {R"({"download_total": ["10"]})", false},
      {R"({"download_total": [-1, 1e30]})", false},
      {R"({"size": 5.7})", false},
      {R"({"size": -5})", false},
      {R"({"state": "1004"})", false},
      {R"({"state": 1004})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    InstallProgressInfo record;
    UpdateProgress(Parse(base), record);
    EXPECT_EQ(c.changed, UpdateProgress(Parse(c.payload), record));
    // The base leaves error at 7, and the second call saves it before reading anything, so 7 is
    // expected whatever the payload holds.
    EXPECT_EQ(7, record.previousError);
  }
}

TEST(ProgressTest, PreviousErrorIsTheErrorBeforeTheLatestUpdate) {
  InstallProgressInfo record;
  UpdateProgress(Parse(R"({"error": 3})"), record);
  UpdateProgress(Parse(R"({"error": 0})"), record);
  EXPECT_EQ(3, record.previousError);
  EXPECT_EQ(0, record.error);
  // An empty payload still moves the saved error on from 3 to 0, yet reports no change.
  EXPECT_FALSE(UpdateProgress(Parse(R"({})"), record));
  EXPECT_EQ(0, record.previousError);
}

TEST(ErrorDetailsTest, ReadsStringMembersAndStopsAtTheFirstOther) {
  // A count of 9 means the old entries survived, because error_details was missing or not an
  // object. Once it is an object the old entries go, even if the read then fails: with "b" a
  // number, only "a" is left.
  const struct {
    const char* payload;
    bool ok;
    size_t count;
  } cases[] = {
      {R"({"error_details": {"a": "1", "b": "2"}})", true, 2},
      {R"({"error_details": {}})", true, 0},
      {R"({"error_details": {"a": "1", "b": 2, "c": "3"}})", false, 1},
      {"{\"error_details\": {\"a\": \"\xC3\x28\"}}", false, 0},
      {R"({"error_details": "a"})", false, 9},
      {R"({"error_details": null})", false, 9},
      {R"({})", false, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    std::map<std::string, std::string> details;
    // Nine entries are more than any payload here supplies, so kept and newly read maps cannot be
    // confused.
    for (int i = 0; i < 9; ++i) details["old" + std::to_string(i)] = "x";
    EXPECT_EQ(c.ok, ReadErrorDetails(Parse(c.payload), details));
    EXPECT_EQ(c.count, details.size());
  }
}

// Nearly every field gets a value of its own, and the error and warning numbers run from 3 to 7
// without repeating. A value read into the wrong field therefore shows up.
const char kFullForm[] = R"({
  "eula": {"url": "http://127.0.0.1/eula", "eula": true, "error": 3},
  "tome_path": {"tome_path": "D:/", "tome_dir": "D:/data", "tome_torrent": "t", "error": 4},
  "game_dir": {"required_space": 1000000000, "default": "C:/Games/", "dirname": "Voidmarch",
               "game_dir": "C:/Games/Voidmarch", "replace_install": true, "warning": 5,
               "error": 6},
  "language": {"list": ["enUS", "deDE"], "default": ["enUS"], "language": ["deDE"],
               "error": 7},
  "finalized": true})";

TEST(FormTest, ReadsEverySection) {
  InstallForm form;
  ASSERT_TRUE(ReadForm(Parse(kFullForm), form));
  EXPECT_EQ("http://127.0.0.1/eula", form.eula.url);
  EXPECT_TRUE(form.eula.eula);
  EXPECT_EQ(3, form.eula.error);
  EXPECT_EQ("D:/", form.tomePath.tomePath);
  EXPECT_EQ("D:/data", form.tomePath.tomeDir);
  EXPECT_EQ("t", form.tomePath.tomeTorrent);
  EXPECT_EQ(4, form.tomePath.error);
  EXPECT_EQ(1000000000u, form.gameDir.requiredSpace);
  EXPECT_EQ("C:/Games/", form.gameDir.defaultDir);
  EXPECT_EQ("Voidmarch", form.gameDir.dirname);
  EXPECT_EQ("C:/Games/Voidmarch", form.gameDir.gameDir);
  EXPECT_TRUE(form.gameDir.replaceInstall);
  EXPECT_EQ(5, form.gameDir.warning);
  EXPECT_EQ(6, form.gameDir.error);
  EXPECT_EQ((std::vector<std::string>{"enUS", "deDE"}), form.language.list);
  EXPECT_EQ((std::vector<std::string>{"enUS"}), form.language.defaults);
  EXPECT_EQ((std::vector<std::string>{"deDE"}), form.language.language);
  EXPECT_EQ(7, form.language.error);
  EXPECT_TRUE(form.finalized);
}

// Each case is read over a form already filled from kFullForm.
TEST(FormTest, SectionsFailOrResetByTheirRules) {
  // The columns after ok describe the form after the second read. A list count of 2 with finalized
  // true means the language section and the flag were not reached. 18446744073709549568 is 2^64 -
  // 2048, the largest double below the limit, and must be accepted.
  const struct {
    const char* form;
    bool ok;
    const char* eulaUrl;
    uint64_t requiredSpace;
    size_t listCount;
    bool finalized;
  } cases[] = {
      // Absent sections reset to their defaults; finalized falls back to false.
      {R"({})", true, "", 0, 0, false},
      {R"({"language": {"list": ["frFR"]}})", true, "", 0, 1, false},
      // A missing or bad required member fails and leaves later sections.
      {R"({"eula": {}, "game_dir": {"default": "E:/"}, "language": {"list": []}})", false,
       "http://127.0.0.1/eula", 1000000000, 2, true},
      {R"({"game_dir": {"required_space": -1}, "language": {"list": []}})", false, "", 1000000000,
       2, true},
      {R"({"game_dir": {"required_space": 1e40}})", false, "", 1000000000, 2, true},
      {R"({"game_dir": {"required_space": "10"}})", false, "", 1000000000, 2, true},
      {R"({"game_dir": {"required_space": 18446744073709549568}})", true, "",
       18446744073709549568ull, 0, false},
      {R"({"language": {"list": [1, 2]}})", false, "", 0, 2, true},
      {R"({"language": {"default": ["enUS"]}})", false, "", 0, 2, true},
      {R"({"language": {"list": "enUS"}})", false, "", 0, 2, true},
      // A section that is not an object fails at once.
      {R"({"eula": true})", false, "http://127.0.0.1/eula", 1000000000, 2, true},
      {R"({"eula": null, "game_dir": {}})", false, "http://127.0.0.1/eula", 1000000000, 2, true},
      {R"({"tome_path": [], "eula": {"url": "x"}})", false, "x", 1000000000, 2, true},
      {R"({"game_dir": "C:/"})", false, "", 1000000000, 2, true},
      // Members of a present section that are missing or mistyped stay.
      {R"({"eula": {"url": 5}, "finalized": "yes"})", true, "http://127.0.0.1/eula", 0, 0, false},
      {R"({"eula": {"url": [[[[["x"]]]]]}, "finalized": true})", true, "http://127.0.0.1/eula", 0,
       0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    InstallForm form;
    // Fills the form first, so that values kept, reset and newly read can be told apart below.
    ASSERT_TRUE(ReadForm(Parse(kFullForm), form));
    EXPECT_EQ(c.ok, ReadForm(Parse(c.form), form));
    EXPECT_EQ(c.eulaUrl, form.eula.url);
    EXPECT_EQ(c.requiredSpace, form.gameDir.requiredSpace);
    EXPECT_EQ(c.listCount, form.language.list.size());
    EXPECT_EQ(c.finalized, form.finalized);
  }
}

TEST(SessionTest, ReadsPidPathAndArguments) {
  // An unreadable pid fails the read before the path is looked at, so the path stays empty
  // although one payload has it. A bad path or bad arguments do not fail the read: they leave
  // their fields alone.
  const struct {
    const char* payload;
    bool ok;
    int pid;
    const char* path;
    std::vector<std::string> arguments;
  } cases[] = {
      {R"({"pid": 4242, "launch_path": "C:/g.exe", "launch_arguments": "-a"})",
       true,
       4242,
       "C:/g.exe",
       {"old", "-a"}},
      {R"({"pid": 12.7, "launch_arguments": ["-a", 3, "-b c"]})",
       true,
       12,
       "",
       {"old", "-a", "-b c"}},
      {R"({"pid": 0})", true, 0, "", {"old"}},
      {R"({"pid": 1, "launch_arguments": [1]})", true, 1, "", {"old"}},
      {R"({"pid": 1, "launch_path": 7, "launch_arguments": {}})", true, 1, "", {"old"}},
      {R"({"launch_path": "C:/g.exe"})", false, -1, "", {"old"}},
      {R"({"pid": "4242"})", false, -1, "", {"old"}},
      {R"({"pid": null})", false, -1, "", {"old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    GameSession session;
    // A value that no payload supplies, which separates a pid left alone from a pid read as 0.
    session.pid = -1;
    // Stays in front in every case, showing that arguments are appended and do not replace the
    // list.
    session.launchArguments = {"old"};
    EXPECT_EQ(c.ok, ReadSession(Parse(c.payload), session));
    EXPECT_EQ(c.pid, session.pid);
    EXPECT_EQ(c.path, session.launchPath);
    EXPECT_EQ(c.arguments, session.launchArguments);
  }
}

// The members of the written answers, in order, as compact text.
std::string Members(const std::string& body) {
  // For {"eula": true, "language": ["deDE", "enUS"]} the text is "eula=true language=deDE,enUS, ".
  // Each member ends with a space and each array item with a comma. Array items are cast without a
  // check, so the arrays must hold strings; a number would show as its name and "=" alone.
  json::Object object = Parse(body);
  std::string text;
  for (const json::Object::Member& member : object) {
    text += member.name + "=";
    const json::UnknownElement& value = member.element;
    if (value.IsString()) {
      text += "'" + value.CastToString().Value() + "'";
    } else if (value.IsBoolean()) {
      text += value.CastToBoolean().Value() ? "true" : "false";
    } else if (value.IsArray()) {
      for (const json::UnknownElement& item : value.CastToArray()) {
        text += item.CastToString().Value() + ",";
      }
    }
    text += " ";
  }
  return text;
}

TEST(AnswersTest, WritesMembersInOrderUnderTheirConditions) {
  LocalRequestInfo full;
  // The quotes and the backslash must survive both writing and parsing.
  full.gameDir = "C:/Games/Void \"march\"\\";
  full.eula = true;
  full.primaryLanguage = "deDE";
  // The primary language sits in the middle here, so the test sees it moved to the front and not
  // repeated.
  full.languages = {"enUS", "deDE", "frFR"};
  full.selectedLocaleAudio = "enUS";
  full.selectedLocale = "deDE";
  full.shortcut = "all";
  full.finalized = true;
  // Has no place in the expected text, because the expansion level is not written.
  full.expansionLevel = 3;
  full.tomeMode = 1;
  full.tome = "D:/";
  // Old content that must be gone, since the body is replaced and not appended to.
  std::string body = "stale";
  WriteAnswers(full, body);
  EXPECT_EQ(
      "game_dir='C:/Games/Void \"march\"\\' eula=true language=deDE,enUS,frFR, "
      "selected_locale_audio='enUS' selected_locale='deDE' shortcut='all' finalized=true "
      "tome_path='D:/' ",
      Members(body));

  LocalRequestInfo empty;
  WriteAnswers(empty, body);
  // A new record has tome mode 0, so the torrent member is written even without a text.
  EXPECT_EQ("tome_torrent='' ", Members(body));

  // Neither tome member belongs to this mode, and the language list is skipped for want of a
  // primary language, so no members remain.
  empty.tomeMode = 2;
  empty.languages = {"enUS"};
  WriteAnswers(empty, body);
  EXPECT_EQ("", Members(body));
}

struct MergeCase {
  const char* answers;
  // The expected MergeResult bits, 0 when there is nothing to send and nothing to note.
  int bits;
};

TEST(MergeAnswersTest, BitsTellWhetherToSendAndWhetherTheRecordChanged) {
  const int both = kMergeSend | kMergeChanged;
  // The pairs sit on both sides of each comparison with the starting record below: the stored
  // value gives 0, another gives bits. The last three show force_interrupt: a boolean of either
  // value asks for a send, but only when no other member set a bit, and a number is not accepted.
  const MergeCase cases[] = {
      {R"({})", 0},
      {R"({"game_dir": "C:/old"})", 0},
      {R"({"game_dir": "C:/new"})", both},
      {R"({"game_dir": 5})", 0},
      {R"({"eula": true})", kMergeSend},
      {R"({"eula": false})", 0},
      {R"({"expansionLevel": 2})", kMergeChanged},
      {R"({"expansionLevel": 1})", 0},
      {R"({"primary_language": "frFR"})", both},
      {R"({"add_language": "enUS"})", 0},
      {R"({"add_language": "frFR"})", both},
      {R"({"remove_language": "enUS"})", both},
      {R"({"remove_language": "frFR"})", 0},
      {R"({"selected_locale": "deDE"})", both},
      {R"({"selected_locale_audio": "deDE"})", both},
      {R"({"shortcut": "none"})", both},
      {R"({"tome_torrent": "t"})", 0},
      {R"({"tome_torrent": "u"})", both},
      {R"({"tome_path": "t"})", both},
      {R"({"finalized": true})", both},
      {R"({"force_interrupt": false})", kMergeSend},
      {R"({"force_interrupt": true, "expansionLevel": 2})", kMergeChanged},
      {R"({"force_interrupt": 1})", 0},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.answers);
    LocalRequestInfo record;
    record.gameDir = "C:/old";
    record.expansionLevel = 1;
    record.primaryLanguage = "enUS";
    // Holds enUS alone, so adding enUS and removing frFR are the two cases that find nothing to
    // do.
    record.languages = {"enUS"};
    record.tomeMode = 0;
    record.tome = "t";
    EXPECT_EQ(c.bits, MergeAnswers(Parse(c.answers), record));
  }
}

TEST(MergeAnswersTest, AssignsTheMergedValues) {
  LocalRequestInfo record;
  record.languages = {"enUS", "deDE"};
  // The list goes from enUS, deDE to enUS, deDE, frFR and then to deDE, frFR, as adding comes
  // before removing. Both tome members are present, and the path is the one taken.
  EXPECT_EQ(kMergeSend | kMergeChanged,
            MergeAnswers(Parse(R"({"game_dir": "C:/g", "eula": true, "expansionLevel": 4,
                "add_language": "frFR", "remove_language": "enUS", "tome_path": "D:/",
                "tome_torrent": "ignored", "finalized": true})"),
                         record));
  EXPECT_EQ("C:/g", record.gameDir);
  EXPECT_TRUE(record.eula);
  EXPECT_EQ(4, record.expansionLevel);
  EXPECT_EQ((std::vector<std::string>{"deDE", "frFR"}), record.languages);
  EXPECT_EQ(1, record.tomeMode);
  EXPECT_EQ("D:/", record.tome);
  EXPECT_TRUE(record.finalized);
  // The same answers again change nothing.
  EXPECT_EQ(0, MergeAnswers(Parse(R"({"game_dir": "C:/g", "tome_path": "D:/"})"), record));
}

}  // namespace
}  // namespace Agent
