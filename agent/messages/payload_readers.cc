/*
 * Turns the text of an answer into a ParsedData and reads typed values out of JSON objects.
 * ParsePayload checks the encoding first, then lets the JSON reader fill the object, and takes the
 * names and the text only once that has worked. The member readers look names up through
 * FindMember and test an element's kind before casting it, so a missing or unsuitable member
 * becomes a false result. No state is kept between calls.
 */
#include "agent/messages/payload_readers.h"

#include "contrib/cajun/json/array.h"
#include "contrib/cajun/json/reader.h"
#include "core/string/utf.h"

namespace Agent {

namespace {

// The pointer leads into `object` and is good only while that object lives and is not changed.
const json::UnknownElement* FindMember(const json::Object& object, std::string_view name) {
  json::Object::const_iterator it = object.Find(name);
  return it == object.End() ? nullptr : &it->element;
}

const json::Array* FindArray(const json::Object& object, std::string_view name) {
  const json::UnknownElement* element = FindMember(object, name);
  return element != nullptr && element->IsArray() ? &element->CastToArray() : nullptr;
}

// The lower bound is above -1 and not 0 because truncation turns -0.5 into 0. The upper bound is
// 2^64, which a double holds exactly; 2^64 - 1 would be rounded up to it, so the comparison has to
// be a strict "less than".
bool ToUnsigned64(const json::UnknownElement& element, uint64_t& output) {
  if (!element.IsNumber()) return false;
  const double value = element.CastToNumber().Value();
  // False for NaN as well; converting a value outside the range is undefined.
  if (!(value > -1.0 && value < 18446744073709551616.0)) return false;
  output = static_cast<uint64_t>(value);
  return true;
}

}  // namespace

std::string TrimBlanks(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  // A character that is not blank is known to exist here, so the search from the end finds one
  // too. For " ab " the first is at 1 and the last at 2, which gives a length of 2.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool ParsePayload(std::string_view text, ParsedData& parsed, std::string* error) {
  // Emptied before `text` is read, so `text` must not be a view of parsed.text.
  parsed.object.Clear();
  parsed.memberNames.clear();
  parsed.text.clear();
  size_t badOffset = 0;
  if (!Korvath::String::IsValidUtf8(text, &badOffset)) {
    if (error) *error = "answer is not valid UTF-8 at byte " + std::to_string(badOffset);
    return false;
  }
  if (!text.empty()) {
    try {
      json::Reader::Read(text, parsed.object);
    } catch (const json::Reader::ScanException& e) {
      if (error) *error = "answer is not JSON at byte " + std::to_string(e.location.offset);
      // The reader may have stored members before it met the fault. The names and the text are
      // still empty at this point, so clearing the object is enough to empty `parsed`.
      parsed.object.Clear();
      return false;
    } catch (const json::Reader::ParseException& e) {
      if (error) *error = "answer is not a JSON object at byte " + std::to_string(e.begin.offset);
      parsed.object.Clear();
      return false;
    } catch (const std::exception&) {
      // Out of memory for a huge answer: refused like a malformed one.
      if (error) *error = "answer could not be read";
      parsed.object.Clear();
      return false;
    }
  }
  for (const json::Object::Member& member : parsed.object)
    parsed.memberNames.push_back(member.name);
  parsed.text.assign(text.data(), text.size());
  return true;
}

bool ReadUnsigned64(const json::Object& object, std::string_view name, uint64_t& output) {
  const json::UnknownElement* element = FindMember(object, name);
  return element != nullptr && ToUnsigned64(*element, output);
}

bool ReadStringArray(const json::Object& object, std::string_view name,
                     std::vector<std::string>& output) {
  const json::Array* array = FindArray(object, name);
  if (array == nullptr) return false;
  // Cleared only once the member is known to be an array, which is why a missing member leaves the
  // caller's old values alone.
  output.clear();
  for (const json::UnknownElement& item : *array) {
    if (item.IsString()) output.push_back(item.CastToString().Value());
  }
  // An empty array is a valid answer, but [1, 2] read as strings gives false with the output
  // already cleared.
  return array->Empty() || !output.empty();
}

bool ReadDoubleArray(const json::Object& object, std::string_view name,
                     std::vector<double>& output) {
  const json::Array* array = FindArray(object, name);
  if (array == nullptr) return false;
  output.clear();
  for (const json::UnknownElement& item : *array) {
    // Takes numbers of any size or sign, including the infinity that 1e999 is read as; the
    // unsigned reader below refuses those.
    if (item.IsNumber()) output.push_back(item.CastToNumber().Value());
  }
  return array->Empty() || !output.empty();
}

bool ReadUnsigned64Array(const json::Object& object, std::string_view name,
                         std::vector<uint64_t>& output) {
  const json::Array* array = FindArray(object, name);
  if (array == nullptr) return false;
  output.clear();
  for (const json::UnknownElement& item : *array) {
    uint64_t value;
    // `value` is set only when the conversion succeeds, so it must not be used otherwise. The
    // elements "a", 1, -2 and 3.5 give 1 and 3.
    if (ToUnsigned64(item, value)) output.push_back(value);
  }
  return array->Empty() || !output.empty();
}

bool ReadErrorDetails(const json::Object& object, std::map<std::string, std::string>& details) {
  const json::UnknownElement* element = FindMember(object, "error_details");
  if (element == nullptr || !element->IsObject()) return false;
  details.clear();
  for (const json::Object::Member& member : element->CastToObject()) {
    // Returns with the map partly filled: {"a": "1", "b": 2, "c": "3"} leaves only "a". A false
    // result therefore does not mean that the map is unchanged.
    if (!member.element.IsString()) return false;
    details[member.name] = member.element.CastToString().Value();
  }
  return true;
}

}  // namespace Agent
