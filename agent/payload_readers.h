// Reading the agent's JSON answers into the payload records, and writing
// and merging the caller's install answers.
//
// The readers follow the typed getters: a string member is taken only from a
// string (and only when it is valid UTF-8), a bool only from a boolean, an
// int from a number truncated toward zero, a double from a number, an
// unsigned 64-bit value from a number in [0, 2^64) truncated toward zero. A
// missing member or one of another kind leaves the field as it was. Readers
// report failure by their result and never throw.
#pragma once

#include <map>
#include <string>

#include "agent/payload_records.h"
#include "contrib/cajun/json/object.h"

namespace Agent {

// Fills `record` from every member of the game-record table. `installed`
// and `loaded` are the caller's.
void ReadServerData(const json::Object& object, ServerData& record);

// Reads the same members and assigns each one present that differs from
// the record. True when anything changed.
bool UpdateServerData(const json::Object& object, ServerData& record);

// Sets previousError to error, then assigns each member present that
// differs. True when anything changed.
bool UpdateProgress(const json::Object& object, InstallProgressInfo& record);

// Reads the sections "eula", "tome_path", "game_dir" and "language" in this
// order: an absent section is reset to its defaults; a section that is not
// an object, a "game_dir" without a valid "required_space" or a "language"
// without a "list" of strings fails the read, leaving later sections
// unread. Then `finalized` is false unless the form says otherwise.
bool ReadForm(const json::Object& form, InstallForm& record);

// "pid" must be a number; "launch_path" a string; "launch_arguments" one
// string or an array of strings, appended to launchArguments.
bool ReadSession(const json::Object& object, GameSession& session);

// The "error_details" member of `object` must be an object: `details` is
// cleared and receives every member as name -> text. A member that is not
// a string ends the read with failure; the members before it stay.
bool ReadErrorDetails(const json::Object& object, std::map<std::string, std::string>& details);

// Sets `body` to the JSON text of the answers, as the agent expects them.
void WriteAnswers(const LocalRequestInfo& answers, std::string& body);

// Results of MergeAnswers.
enum MergeResult {
  kMergeSend = 1,     // the answers are to be sent
  kMergeChanged = 2,  // the record changed
};

// Merges a caller's answers object ("game_dir", "eula", "expansionLevel",
// "primary_language", "add_language", "remove_language", "selected_locale",
// "selected_locale_audio", "shortcut", "tome_path" or "tome_torrent",
// "finalized", "force_interrupt") into `record`. Returns MergeResult bits.
int MergeAnswers(const json::Object& object, LocalRequestInfo& record);

}  // namespace Agent
