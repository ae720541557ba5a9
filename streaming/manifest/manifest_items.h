// The items of a streaming manifest: streamable files, content servers with
// their time-of-day schedules, server paths, time slots, transport layouts
// and parameters, with their field parsers and text writers.
//
// Items are built and changed only while a manifest is read; afterwards
// they are read from any thread, except a server's timesChosen and active,
// which are atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/time/time.h"

namespace Korvath {
namespace Streaming {
namespace Manifests {

// Nanoseconds in a day: the time of day "24:00", the end of every schedule.
constexpr int64_t kDayNanoseconds = 86400LL * 1000000000LL;

class ManifestItem {
 public:
  explicit ManifestItem(const std::string& itemKey) : key(itemKey) {}
  virtual ~ManifestItem() = default;

  // True when the item knows `fieldKey` and took the value. A known key
  // with a value that does not parse sets `invalid` and still returns true.
  virtual bool ParseField(const std::string& fieldKey, const std::string& value);
  // Writes the item's lines into `buffer` of `bufferSize` bytes in all,
  // starting from ""; what does not fit is cut. Size 0 writes nothing.
  virtual void Write(char* buffer, size_t bufferSize) const;

  std::string key;
  // A field value of this item did not parse (see ParseField).
  bool invalid = false;
  std::string invalidField;

 protected:
  void MarkInvalid(const std::string& fieldKey) {
    invalid = true;
    invalidField = fieldKey;
  }
};

class TransportItem;

class FileItem : public ManifestItem {
 public:
  using ManifestItem::ManifestItem;
  bool ParseField(const std::string& fieldKey, const std::string& value) override;
  void Write(char* buffer, size_t bufferSize) const override;

  std::string name;
  std::string path;       // a serverpath name; after linking, its path
  std::string localPath;  // absolute, with '\' separators
  std::string transportItemName;
  int64_t size = 0;
  const TransportItem* transport = nullptr;
  int32_t flags = 0;
  uint8_t active = 0;
  int32_t fileVersion = 0;
  int32_t priority = -1;
  std::vector<std::string> validServers;
  std::vector<std::string> tags;
};

class TimeslotItem : public ManifestItem {
 public:
  using ManifestItem::ManifestItem;
  bool ParseField(const std::string& fieldKey, const std::string& value) override;

  int64_t startTime = 0;  // time of day in ns
  int64_t endTime = 0;
  int32_t usage = 0;
};

struct ScheduleEntry {
  int64_t timeOfDay;
  int32_t usage;
};

class ServerItem : public ManifestItem {
 public:
  explicit ServerItem(const std::string& itemKey);
  bool ParseField(const std::string& fieldKey, const std::string& value) override;
  void Write(char* buffer, size_t bufferSize) const override;

  // The usage at time of day `t`: that of the last entry at or before t; 0
  // when the server is inactive.
  int32_t GetUsageAt(int64_t t) const;
  // Merges a slot; a slot that wraps past midnight is cut in two.
  void AddTimeslot(const TimeslotItem& slot);
  // Inserts `entry`, valid until `end` (kDayNanoseconds: to the end of the
  // day); the schedule stays in ascending order.
  void AddScheduleEntry(const ScheduleEntry& entry, int64_t end);

  std::string location;
  std::vector<std::string> timeslotIds;
  std::vector<ScheduleEntry> schedule;
  std::atomic<int32_t> timesChosen{0};
  int32_t canDeactivate = 0;
  int32_t maxRetry = 5;
  std::atomic<int32_t> active{1};
};

class TransportItem : public ManifestItem {
 public:
  using ManifestItem::ManifestItem;
  bool ParseField(const std::string& fieldKey, const std::string& value) override;
  void Write(char* buffer, size_t bufferSize) const override;

  int32_t md5Size = 0;
  int32_t splitSize = 0;
};

class ServerPathItem : public ManifestItem {
 public:
  using ManifestItem::ManifestItem;
  bool ParseField(const std::string& fieldKey, const std::string& value) override;
  void Write(char* buffer, size_t bufferSize) const override;

  std::string path;
};

class ParameterItem : public ManifestItem {
 public:
  using ManifestItem::ManifestItem;
  bool ParseField(const std::string& fieldKey, const std::string& value) override;

  std::string value;
};

// `text` without the spaces, tabs, CRs and LFs at both ends.
std::string TrimBlanks(const std::string& text);

// One line of manifest text from `text[*position, length)`: the line ends at
// the first CR or LF, and the whole run of them is consumed. For a line with
// "=", `key` is the trimmed text before the first "=" and `value` the trimmed
// text after the last one. Returns false for a non-empty line without "="
// or with an empty key; a blank line gives true with both empty.
bool GetItemTag(const char* text, size_t length, size_t* position, std::string* key,
                std::string* value);

// Strict decimal numbers: an optional '-' and 1 to 19 digits, nothing else.
// False when the text is not one or does not fit the type.
bool ParseInt32(const std::string& text, int32_t* out);
bool ParseInt64(const std::string& text, int64_t* out);
// "H:M" with H 0-24, M 0-59 and at most 24:00, as a time of day in ns.
bool ParseTimeOfDay(const std::string& text, int64_t* out);

// Now as a time of day: the date taken as 2000-01-01, seconds and
// sub-seconds dropped. `now` is a Korvath::Time::Timestamp.
int64_t CurrentTimeOfDay(Time::Timestamp now);

}  // namespace Manifests
}  // namespace Streaming
}  // namespace Korvath
