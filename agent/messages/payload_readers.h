// Reading the agent's JSON answers. The agent is a local peer, so nothing in
// an answer is trusted: the text must be strict UTF-8 and valid JSON, and
// every member is read only when it has the expected kind and range. A
// member that does not qualify counts as absent and leaves the output as it
// was (the array readers clear it first, see there). None of these
// functions throws; any thread may call them on objects it owns.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_types.h"
#include "contrib/cajun/json/object.h"

namespace Agent {

// Parses an answer body into `parsed` (object, member names in document
// order, and the text). An empty body gives an empty object. Fails for text
// that is not strict UTF-8 or not one JSON object; `error`, when given, then
// names the fault and its byte offset and never quotes the body, which may
// carry the agent's authorization token. On failure `parsed` is emptied.
bool ParsePayload(std::string_view text, ParsedData& parsed, std::string* error = nullptr);

// `text` without leading and trailing white space (the agent's free texts).
std::string TrimBlanks(const std::string& text);

// A number converted to an unsigned 64-bit integer, truncated toward zero.
// False (output unchanged) when the member is missing, not a number, or
// negative, infinite or NaN, or at least 2^64.
bool ReadUnsigned64(const json::Object& object, std::string_view name, uint64_t& output);

// When the member is an array: the output is cleared, then each element of
// the wanted kind is appended in order and the others are skipped. True when
// the array was empty or at least one element was taken; false (output
// unchanged) when the member is missing or not an array.
bool ReadStringArray(const json::Object& object, std::string_view name,
                     std::vector<std::string>& output);
bool ReadDoubleArray(const json::Object& object, std::string_view name,
                     std::vector<double>& output);
// Elements that ReadUnsigned64 would refuse count as of another kind.
bool ReadUnsigned64Array(const json::Object& object, std::string_view name,
                         std::vector<uint64_t>& output);

// The "error_details" member: when it is an object, the map is cleared and
// every member is added as name -> text in order; a member whose value is
// not a string ends the read with false, keeping the members added before
// it. False (map unchanged) when the member is missing or not an object.
bool ReadErrorDetails(const json::Object& object, std::map<std::string, std::string>& details);

// Stores `value` in `field` when they differ, and then sets `changed`.
template <typename T>
void AssignChanged(const T& value, T& field, bool& changed) {
  if (field == value) return;
  field = value;
  changed = true;
}

// A field of a record and the answer member it is read from.
template <typename Record, typename T>
struct MemberField {
  const char* name;
  T Record::*field;
};

// Reads every listed member with `read(object, name, value)` (one of the
// readers above or a JSON getter); each member that reads is stored in its
// field when it differs, setting `changed`.
template <typename Record, typename T, size_t N, typename Read, typename Target>
void UpdateMembers(const json::Object& object, const MemberField<Record, T> (&members)[N],
                   Read read, Target& record, bool& changed) {
  for (const MemberField<Record, T>& member : members) {
    T value;
    if (read(object, member.name, value)) AssignChanged(value, record.*member.field, changed);
  }
}

}  // namespace Agent
