/*
 * Turns the lines of a manifest into typed items, writes some of them back as text, and works out
 * how much a server should be used at a given time of day. GetItemTag splits a line into key and
 * value, and an item's ParseField stores the value: it returns false for a field it does not know,
 * while a known field with a bad value returns true and marks the item invalid. A server's
 * schedule starts as one full-usage entry, is changed by AddTimeslot and read by GetUsageAt. It
 * has no lock, so the slots must be in place before other threads ask for usage.
 */
#include "streaming/manifest/manifest_items.h"

#include <cstdio>
#include <limits>

#include "core/string/string.h"

namespace Korvath {
namespace Streaming {
namespace Manifests {
namespace {

constexpr int64_t kMinuteNanoseconds = 60LL * 1000000000LL;

// Compares plain characters, so the result does not depend on the C locale and bytes of UTF-8 text
// are never taken for blanks.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends one formatted line within the buffer's total size; a line longer
// than the scratch space is cut like any other text that does not fit.
template <typename... Args>
void AppendLine(char* buffer, size_t bufferSize, const char* format, Args... args) {
  // snprintf ends the text within this array, so at most 2,047 characters of a line get through.
  char line[2048];
  std::snprintf(line, sizeof line, format, args...);
  String::Append(buffer, line, bufferSize);
}

// Empties the buffer, which the appends need as their starting point. With a null or zero-sized
// buffer it touches nothing and the caller must stop.
bool StartWrite(char* buffer, size_t bufferSize) {
  if (!buffer || bufferSize == 0) return false;
  buffer[0] = '\0';
  return true;
}

// Returns true even for a bad value: the result says that the field is known, and the item's
// `invalid` flag says that the value is not usable. `out` then keeps what it had, so maxretry=-1
// marks the server and leaves its 5 in place.
bool TakeInt32(ManifestItem* item, const std::string& fieldKey, const std::string& value,
               int32_t* out, int32_t minimum) {
  int32_t parsed = 0;
  if (!ParseInt32(value, &parsed) || parsed < minimum) {
    item->invalid = true;
    item->invalidField = fieldKey;
    return true;
  }
  *out = parsed;
  return true;
}

}  // namespace

bool ManifestItem::ParseField(const std::string&, const std::string&) { return false; }

void ManifestItem::Write(char* buffer, size_t bufferSize) const { StartWrite(buffer, bufferSize); }

// A repeated field overwrites the earlier value, except validserver and tag, which collect. The
// int32 minimum passed for fileversion, flags and priority means that the whole 32-bit range is
// accepted.
bool FileItem::ParseField(const std::string& fieldKey, const std::string& value) {
  if (fieldKey == "name") {
    name = value;
  } else if (fieldKey == "size") {
    int64_t parsed = 0;
    if (!ParseInt64(value, &parsed) || parsed < 0)
      MarkInvalid(fieldKey);
    else
      size = parsed;
  } else if (fieldKey == "fileversion") {
    return TakeInt32(this, fieldKey, value, &fileVersion, std::numeric_limits<int32_t>::min());
  } else if (fieldKey == "flags") {
    return TakeInt32(this, fieldKey, value, &flags, std::numeric_limits<int32_t>::min());
  } else if (fieldKey == "path") {
    path = value;
  } else if (fieldKey == "transportitem") {
    transportItemName = value;
  } else if (fieldKey == "validserver") {
    validServers.push_back(value);
  } else if (fieldKey == "priority") {
    return TakeInt32(this, fieldKey, value, &priority, std::numeric_limits<int32_t>::min());
  } else if (fieldKey == "tag") {
    tags.push_back(value);
  } else {
    return false;
  }
  return true;
}

// A file of size 0 yields an empty string, not a partial entry. The valid servers are not part of
// the output.
void FileItem::Write(char* buffer, size_t bufferSize) const {
  if (!StartWrite(buffer, bufferSize) || size <= 0) return;
  AppendLine(buffer, bufferSize, "file=%s\r\n", key.c_str());
  AppendLine(buffer, bufferSize, "\tname=%s\r\n", name.c_str());
  AppendLine(buffer, bufferSize, "\tsize=%lld\r\n", static_cast<long long>(size));
  AppendLine(buffer, bufferSize, "\tfileversion=%d\r\n", static_cast<int>(fileVersion));
  AppendLine(buffer, bufferSize, "\tflags=%d\r\n", static_cast<int>(flags));
  AppendLine(buffer, bufferSize, "\tpath=%s\r\n", path.c_str());
  if (!transportItemName.empty())
    AppendLine(buffer, bufferSize, "\ttransportitem=%s\r\n", transportItemName.c_str());
  // Negative covers the default of -1, that is, no priority given.
  if (priority >= 0)
    AppendLine(buffer, bufferSize, "\tpriority=%d\r\n", static_cast<int>(priority));
  for (const std::string& tag : tags) AppendLine(buffer, bufferSize, "\ttag=%s\r\n", tag.c_str());
}

// Slots are kept as nanoseconds since midnight; a time that does not parse leaves the old one and
// marks the item. Whether the start comes before the end is not checked, since a slot may pass
// midnight.
bool TimeslotItem::ParseField(const std::string& fieldKey, const std::string& value) {
  if (fieldKey == "starttime" || fieldKey == "endtime") {
    int64_t parsed = 0;
    if (!ParseTimeOfDay(value, &parsed))
      MarkInvalid(fieldKey);
    else
      (fieldKey == "starttime" ? startTime : endTime) = parsed;
    return true;
  }
  if (fieldKey == "usage") return TakeInt32(this, fieldKey, value, &usage, 0);
  return false;
}

ServerItem::ServerItem(const std::string& itemKey) : ManifestItem(itemKey) {
  // The first entry is at time 0 and stays there through later changes, so GetUsageAt finds an
  // entry for each time of day from midnight on.
  schedule.push_back({0, 100});
}

bool ServerItem::ParseField(const std::string& fieldKey, const std::string& value) {
  if (fieldKey == "location") {
    location = value;
  } else if (fieldKey == "timeslotid") {
    timeslotIds.push_back(value);
  } else if (fieldKey == "maxretry") {
    return TakeInt32(this, fieldKey, value, &maxRetry, 0);
  } else if (fieldKey == "candeactivate") {
    return TakeInt32(this, fieldKey, value, &canDeactivate, std::numeric_limits<int32_t>::min());
  } else {
    return false;
  }
  return true;
}

void ServerItem::Write(char* buffer, size_t bufferSize) const {
  if (!StartWrite(buffer, bufferSize)) return;
  AppendLine(buffer, bufferSize, "server=%s\r\n", key.c_str());
  AppendLine(buffer, bufferSize, "\tlocation=%s\r\n", location.c_str());
}

// The entries are in time order and each holds until the next, so the last one at or before `t`
// counts. With {0:00, 0}, {6:00, 100}, {22:00, 0}, noon gives 100 and 23:00 gives 0.
int32_t ServerItem::GetUsageAt(int64_t t) const {
  // Relaxed order is enough, because the flag stands alone and announces no other data.
  if (!active.load(std::memory_order_relaxed)) return 0;
  int32_t usage = 0;
  for (const ScheduleEntry& entry : schedule) {
    if (entry.timeOfDay > t) break;
    usage = entry.usage;
  }
  return usage;
}

void ServerItem::AddTimeslot(const TimeslotItem& slot) {
  if (slot.startTime == slot.endTime) {
    // Equal times mean the whole day, so whatever earlier slots left is dropped.
    schedule.assign(1, ScheduleEntry{0, slot.usage});
  } else if (slot.startTime < slot.endTime) {
    AddScheduleEntry({slot.startTime, slot.usage}, slot.endTime);
  } else {
    // A slot that passes midnight becomes two parts. On a new server, 22:00 to 6:00 with usage 0
    // gives 0 until 6:00, then 100, then 0 again from 22:00.
    AddScheduleEntry({0, slot.usage}, slot.endTime);
    AddScheduleEntry({slot.startTime, slot.usage}, kDayNanoseconds);
  }
}

// `found` is the first entry at or after the new start, which keeps the list sorted. If there is
// none, the new entry goes last and usage returns to 100 at `end`.
void ServerItem::AddScheduleEntry(const ScheduleEntry& entry, int64_t end) {
  size_t found = 0;
  while (found < schedule.size() && schedule[found].timeOfDay < entry.timeOfDay) ++found;
  if (found == schedule.size()) {
    schedule.push_back(entry);
    // The end of the day needs no marker: no time of day reaches it.
    if (end != 0 && end < kDayNanoseconds) schedule.push_back({end, 100});
    return;
  }
  schedule.insert(schedule.begin() + found, entry);
  // The entry that stood at `found` now follows the new one and becomes its end marker. Adding
  // {0:00, 0} up to 6:00 to a lone {0:00, 100} gives {0:00, 0}, {6:00, 100}.
  const size_t marker = found + 1;
  schedule[marker].timeOfDay = end;
  // Entries that the new slot covers are removed, and the marker takes over the usage of the last
  // of them, the one that would be in force at `end`. If the slot ends at 10:00 and covers an
  // entry {9:00, 20}, usage goes on with 20 from 10:00.
  while (marker + 1 < schedule.size() && schedule[marker + 1].timeOfDay <= end) {
    schedule[marker].usage = schedule[marker + 1].usage;
    schedule.erase(schedule.begin() + marker + 1);
  }
}

bool TransportItem::ParseField(const std::string& fieldKey, const std::string& value) {
  if (fieldKey == "md5size") return TakeInt32(this, fieldKey, value, &md5Size, 0);
  if (fieldKey == "splitsize") return TakeInt32(this, fieldKey, value, &splitSize, 0);
  return false;
}

void TransportItem::Write(char* buffer, size_t bufferSize) const {
  if (!StartWrite(buffer, bufferSize)) return;
  AppendLine(buffer, bufferSize, "transport=%s\r\n", key.c_str());
  AppendLine(buffer, bufferSize, "\tmd5size=%d\r\n", static_cast<int>(md5Size));
  AppendLine(buffer, bufferSize, "\tsplitsize=%d\r\n", static_cast<int>(splitSize));
}

bool ServerPathItem::ParseField(const std::string& fieldKey, const std::string& value) {
  if (fieldKey != "path") return false;
  path = value;
  return true;
}

void ServerPathItem::Write(char* buffer, size_t bufferSize) const {
  if (!StartWrite(buffer, bufferSize)) return;
  AppendLine(buffer, bufferSize, "serverpath=%s\r\n", key.c_str());
  AppendLine(buffer, bufferSize, "\tpath=%s\r\n", path.c_str());
}

// The parameter is called `text` because `value` would hide the member it is stored in.
bool ParameterItem::ParseField(const std::string& fieldKey, const std::string& text) {
  if (fieldKey != "value") return false;
  value = text;
  return true;
}

// Text of blanks alone gives "": the first loop runs up to `last`, and the second then has nothing
// to do.
std::string TrimBlanks(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Moves `position` past the line and the whole run of line ends after it, even on failure, so
// "\r\n" and empty lines need no care from the caller. A blank line returns true with an empty
// key, which the caller must tell apart from an item. Text without '=' or with nothing before it
// returns false. The key ends at the first '=' and the value starts after the last: "a=b=c" gives
// "a" and "c".
bool GetItemTag(const char* text, size_t length, size_t* position, std::string* key,
                std::string* value) {
  size_t start = *position;
  size_t end = start;
  while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
  size_t next = end;
  while (next < length && (text[next] == '\r' || text[next] == '\n')) ++next;
  *position = next;
  key->clear();
  value->clear();
  const std::string line(text + start, end - start);
  const size_t firstEquals = line.find('=');
  if (firstEquals == std::string::npos) return TrimBlanks(line).empty();
  *key = TrimBlanks(line.substr(0, firstEquals));
  *value = TrimBlanks(line.substr(line.rfind('=') + 1));
  return !key->empty();
}

// Accepts an optional '-' and 1 to 19 digits, nothing else: no '+', blanks or exponent. On failure
// `out` is left alone.
bool ParseInt64(const std::string& text, int64_t* out) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  // Nineteen digits stay below 10^19, which fits in 64 unsigned bits, so the sum below cannot
  // overflow and one comparison at the end is enough.
  if (i == text.size() || text.size() - i > 19) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  // The negative side reaches one further, to 2^63. Subtracting from 0 while still unsigned is
  // what lets that lowest value through without signed overflow.
  const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  if (magnitude > limit) return false;
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ParseInt32(const std::string& text, int32_t* out) {
  int64_t wide = 0;
  if (!ParseInt64(text, &wide) || wide < std::numeric_limits<int32_t>::min() ||
      wide > std::numeric_limits<int32_t>::max())
    return false;
  *out = static_cast<int32_t>(wide);
  return true;
}

// "8:00" gives 480 minutes in nanoseconds. "24:00" is allowed so that a slot can end with the day,
// but "24:01" is not.
bool ParseTimeOfDay(const std::string& text, int64_t* out) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string hoursText = text.substr(0, colon), minutesText = text.substr(colon + 1);
  int32_t hours = 0, minutes = 0;
  // The sign is checked on the text, because "-0" would parse as a valid 0.
  if (hoursText.empty() || hoursText[0] == '-' || minutesText.empty() || minutesText[0] == '-' ||
      !ParseInt32(hoursText, &hours) || !ParseInt32(minutesText, &minutes))
    return false;
  if (hours > 24 || minutes > 59 || (hours == 24 && minutes != 0)) return false;
  *out = (int64_t(hours) * 60 + minutes) * kMinuteNanoseconds;
  return true;
}

int64_t CurrentTimeOfDay(Time::Timestamp now) {
  // Time stamps count from midnight UTC, so the day's remainder is the
  // time of day on 2000-01-01.
  int64_t ofDay = now % kDayNanoseconds;
  // The remainder of a negative time is negative: one nanosecond before the epoch gives -1, which
  // becomes the last nanosecond of the day and then 23:59.
  if (ofDay < 0) ofDay += kDayNanoseconds;
  // Slot times are whole minutes, so dropping the seconds does not change which schedule entry
  // applies.
  return ofDay - ofDay % kMinuteNanoseconds;
}

}  // namespace Manifests
}  // namespace Streaming
}  // namespace Korvath
