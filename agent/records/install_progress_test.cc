/*
 * Checks how a poll answer is read into an install progress record. JSON text goes through Parse
 * into UpdateProgress, which assigns the members that differ and returns whether any did. Tests
 * that need values to change or to leave alone load kPoll first and then apply a shorter answer.
 * The previous error stands apart: it moves on with each call and does not count as a change.
 */
#include "agent/records/install_progress.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/records_forward.h"
#include "agent/tests/json_text.h"

namespace Agent {
namespace {

using AgentTest::Parse;
using Details = std::map<std::string, std::string>;
using Sizes = std::vector<uint64_t>;

// Apart from the empty update_current, these values are non-zero, true or non-empty, so a member
// that is not read shows up. The sizes of 5 and 10 GiB do not fit in 32 bits, and the spaces
// around the error message must be kept.
const char kPoll[] = R"({
  "state": 1002, "error": 2101, "error_details": {"filename": "a.mpq"},
  "progress": 0.5, "playable_progress": 0.75, "time_playable": 30, "time_complete": 90,
  "download_rate": 1048576, "download_remaining": 5368709120, "error_message": " disk full ",
  "thresholds": [0.1, 0.5, 1], "paused": true, "update_applied": true, "critical_update": true,
  "size": 10737418240, "download_total": [10, 20], "download_current": [5, 6],
  "update_total": [7], "update_current": []
})";

TEST(InstallProgress, AFreshRecordIsAllZero) {
  InstallProgressInfo progress;
  EXPECT_EQ(0, progress.state);
  EXPECT_EQ(0, progress.error);
  EXPECT_EQ(0, progress.previousError);
  EXPECT_EQ(0.0, progress.progress);
  EXPECT_TRUE(progress.errorDetails.empty());
  EXPECT_TRUE(progress.downloadTotal.empty());
  EXPECT_FALSE(progress.paused);
}

TEST(InstallProgress, ReadsEveryMemberOfAPollAnswer) {
  InstallProgressInfo progress;
  EXPECT_TRUE(UpdateProgress(Parse(kPoll), progress));
  EXPECT_EQ(1002, progress.state);
  EXPECT_EQ(2101, progress.error);
  EXPECT_EQ(0, progress.previousError);
  EXPECT_EQ((Details{{"filename", "a.mpq"}}), progress.errorDetails);
  EXPECT_EQ(0.5, progress.progress);
  EXPECT_EQ(0.75, progress.playableProgress);
  EXPECT_EQ(30, progress.timePlayable);
  EXPECT_EQ(90, progress.timeComplete);
  EXPECT_EQ(1048576, progress.downloadRate);
  EXPECT_EQ(5368709120ull, progress.downloadRemaining);
  EXPECT_EQ(" disk full ", progress.errorMessage);
  EXPECT_EQ((std::vector<double>{0.1, 0.5, 1}), progress.thresholds);
  EXPECT_TRUE(progress.paused);
  EXPECT_TRUE(progress.updateApplied);
  EXPECT_TRUE(progress.criticalUpdate);
  EXPECT_EQ(10737418240ull, progress.size);
  EXPECT_EQ((Sizes{10, 20}), progress.downloadTotal);
  EXPECT_EQ((Sizes{5, 6}), progress.downloadCurrent);
  EXPECT_EQ((Sizes{7}), progress.updateTotal);
  EXPECT_TRUE(progress.updateCurrent.empty());

  // The same answer again changes nothing but the previous error.
  EXPECT_FALSE(UpdateProgress(Parse(kPoll), progress));
  EXPECT_EQ(2101, progress.previousError);
}

// The old error is saved on each call, even when the answer has no "error". Here error goes 2101,
// 0, 0 while previousError goes 0, 2101, 0; the last step returns false although previousError
// moved.
TEST(InstallProgress, ThePreviousErrorIsTheErrorBeforeEachUpdate) {
  InstallProgressInfo progress;
  UpdateProgress(Parse("{\"error\": 2101}"), progress);
  EXPECT_TRUE(UpdateProgress(Parse("{\"error\": 0}"), progress));
  EXPECT_EQ(2101, progress.previousError);
  EXPECT_EQ(0, progress.error);
  EXPECT_FALSE(UpdateProgress(Parse("{}"), progress));
  EXPECT_EQ(0, progress.previousError);
}

TEST(InstallProgress, EachMemberThatDiffersIsAssignedAndCounted) {
  const char* changes[] = {
      "{\"state\": 1004}",
      "{\"error\": 0}",
      "{\"error_details\": {\"filename\": \"b.mpq\"}}",
      "{\"error_details\": {\"filename\": \"a.mpq\", \"path\": \"C:/\"}}",
      "{\"error_details\": {}}",
      "{\"progress\": 0.6}",
      "{\"playable_progress\": 1}",
      "{\"time_playable\": 0}",
      "{\"time_complete\": 89.9}",
      "{\"download_rate\": 0}",
      "{\"download_remaining\": 0}",
      "{\"error_message\": \"\"}",
      "{\"thresholds\": [0.1, 0.5]}",
      "{\"thresholds\": [0.1, 0.5, 0.9]}",
      "{\"paused\": false}",
      "{\"update_applied\": false}",
      "{\"critical_update\": false}",
      "{\"size\": 1}",
      "{\"download_total\": [10, 21]}",
      "{\"download_current\": [5, 6, 7]}",
      "{\"update_total\": []}",
      "{\"update_current\": [1]}",
  };
  // Each change starts from a fresh record holding kPoll. The first call must report it, the
  // repeat must not, and going back to kPoll must report again. Lists and maps vary in value,
  // length and emptiness, so comparing only one of these would fail.
  for (const char* change : changes) {
    InstallProgressInfo progress;
    UpdateProgress(Parse(kPoll), progress);
    EXPECT_TRUE(UpdateProgress(Parse(change), progress)) << change;
    EXPECT_FALSE(UpdateProgress(Parse(change), progress)) << change;
    EXPECT_TRUE(UpdateProgress(Parse(kPoll), progress)) << change;
  }
}

// A list with no usable element, such as ["a"] or [-1, "2"], counts as another kind and leaves the
// stored list alone instead of emptying it.
TEST(InstallProgress, MembersOfAnotherKindOrRangeAreIgnored) {
  const char* ignored[] = {
      "{\"state\": \"1004\"}",
      "{\"error_details\": [\"x\"]}",
      "{\"error_details\": \"x\"}",
      "{\"progress\": \"0.6\"}",
      "{\"download_remaining\": -1}",
      "{\"download_remaining\": 1e999}",
      "{\"size\": \"1\"}",
      "{\"error_message\": 5}",
      "{\"thresholds\": [\"a\"]}",
      "{\"thresholds\": 0.5}",
      "{\"paused\": 0}",
      "{\"download_total\": [-1, \"2\"]}",
      "{\"update_total\": {}}",
  };
  for (const char* text : ignored) {
    InstallProgressInfo progress;
    UpdateProgress(Parse(kPoll), progress);
    EXPECT_FALSE(UpdateProgress(Parse(text), progress)) << text;
  }
  // Elements out of range are skipped, the others kept.
  InstallProgressInfo progress;
  // -1 is negative and 2e30 is beyond 64 bits, so both are dropped; 5.5 is cut to 5, which leaves
  // 4 and 5.
  EXPECT_TRUE(UpdateProgress(Parse("{\"download_total\": [-1, 4, 2e30, 5.5]}"), progress));
  EXPECT_EQ((Sizes{4, 5}), progress.downloadTotal);
}

// Reading follows the order of the text: filename is stored, the number under code stops the read,
// and path is not reached. In name order code would come first and the map would be empty. What
// was read replaces the old map and counts as a change.
TEST(InstallProgress, ErrorDetailsKeepWhatWasReadBeforeAValueThatIsNotAString) {
  InstallProgressInfo progress;
  UpdateProgress(Parse(kPoll), progress);
  EXPECT_TRUE(UpdateProgress(
      Parse("{\"error_details\": {\"filename\": \"c.mpq\", \"code\": 5, \"path\": \"C:/\"}}"),
      progress));
  EXPECT_EQ((Details{{"filename", "c.mpq"}}), progress.errorDetails);
}

TEST(InstallProgress, ASnapshotIsACopyOfTheValues) {
  Scoped<InstallProgressInfo> progress(new InstallProgressInfo);
  UpdateProgress(Parse(kPoll), *progress);
  ProgressFields copy = progress->Snapshot();
  UpdateProgress(Parse("{\"state\": 1004, \"error_details\": {}}"), *progress);
  EXPECT_EQ(1002, copy.state);
  EXPECT_EQ((Details{{"filename", "a.mpq"}}), copy.errorDetails);
  EXPECT_EQ(1004, progress->state);
}

}  // namespace
}  // namespace Agent
