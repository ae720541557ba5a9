/*
 * Pins down how manifest text is tokenized, how numbers and times are parsed, how time slots merge
 * into a server's schedule, what the items write back as text, and which names, locations and
 * bytes the checks accept. The parsing and check tests run tables of inputs and print the failing
 * input. The schedule tests go through the effect of AddTimeslot as seen by GetUsageAt, mostly
 * probing one minute before a boundary and the boundary itself. The tests share only constants and
 * two small helpers, so they can run in any order.
 */
#include "streaming/manifest/manifest_items.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "streaming/manifest/manifest_checks.h"

namespace Korvath {
namespace Streaming {
namespace Manifests {
namespace {

// Times of day are nanoseconds since midnight, so 8:30 is 8 * kHour + 30 * kMinute.
constexpr int64_t kHour = 3600LL * 1000000000LL;
constexpr int64_t kMinute = 60LL * 1000000000LL;

// In "a=b=c" the middle part is dropped: the key ends at the first "=" and the value starts after
// the last. A blank line succeeds with two empty strings, while a missing "=" or an empty key
// fails.
TEST(ManifestTokenizer, SplitsKeysAndValues) {
  struct Case {
    const char* line;
    bool ok;
    const char* key;
    const char* value;
  } cases[] = {
      {"a=b=c", true, "a", "c"},
      {" \tkey \t= \tvalue\t ", true, "key", "value"},
      {"\tfile=SetupWin.tvk", true, "file", "SetupWin.tvk"},
      {"empty=", true, "empty", ""},
      {"", true, "", ""},
      {" \t ", true, "", ""},
      {"noequals", false, "", ""},
      {"=value", false, "", ""},
      {"  = value", false, "", ""},
  };
  for (const Case& c : cases) {
    size_t position = 0;
    std::string key, value;
    EXPECT_EQ(c.ok, GetItemTag(c.line, std::strlen(c.line), &position, &key, &value)) << c.line;
    // Key and value are compared only on success; what they hold after a refused line is not part
    // of the contract tested here.
    if (c.ok) {
      EXPECT_EQ(c.key, key) << c.line;
      EXPECT_EQ(c.value, value) << c.line;
    }
  }
}

// The six break characters after "a=1" must go in one call, so the next call starts at "b". The
// last line has no break and ends at the text's length. The loop relies on each call moving the
// position forward.
TEST(ManifestTokenizer, ConsumesWholeRunsOfLineBreaks) {
  const std::string text = "a=1\r\n\r\n\n\rb=2\nc=3";
  size_t position = 0;
  std::string key, value, keys;
  while (position < text.size()) {
    ASSERT_TRUE(GetItemTag(text.data(), text.size(), &position, &key, &value));
    keys += key + value;
  }
  EXPECT_EQ("a1b2c3", keys);
}

// 2147483648 is one more than an int32_t holds, so only the 64-bit parser takes it.
// 9223372036854775808 has 19 digits and still overflows, so counting digits is not enough.
TEST(ManifestNumbers, ParseStrictly) {
  struct Case {
    const char* text;
    bool ok32;
    int32_t value32;
    bool ok64;
  } cases[] = {
      {"0", true, 0, true},
      {"-5", true, -5, true},
      {"2147483647", true, 2147483647, true},
      {"2147483648", false, 0, true},
      {"-2147483648", true, INT32_MIN, true},
      {"9223372036854775807", false, 0, true},
      {"9223372036854775808", false, 0, false},
      {"99999999999999999999", false, 0, false},
      {"", false, 0, false},
      {"-", false, 0, false},
      {"12abc", false, 0, false},
      {" 1", false, 0, false},
      {"+1", false, 0, false},
      {"0x10", false, 0, false},
  };
  for (const Case& c : cases) {
    // 77 is not an expected value in the table, so a 32-bit parser that returns true without
    // storing its result fails.
    int32_t v32 = 77;
    int64_t v64 = 77;
    EXPECT_EQ(c.ok32, ParseInt32(c.text, &v32)) << c.text;
    if (c.ok32) {
      EXPECT_EQ(c.value32, v32) << c.text;
    }
    EXPECT_EQ(c.ok64, ParseInt64(c.text, &v64)) << c.text;
  }
  // The magnitude of INT64_MIN is one more than INT64_MAX, so a parser that builds the positive
  // number first and then negates it would overflow here.
  int64_t big = 0;
  ASSERT_TRUE(ParseInt64("-9223372036854775808", &big));
  EXPECT_EQ(INT64_MIN, big);
}

// 24:00 is valid because it serves as the end of a day; 24:01 is already past it. Both parts are
// required, and a seconds part is refused.
TEST(ManifestNumbers, TimesOfDay) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0:00", true, 0},
      {"8:30", true, 8 * kHour + 30 * kMinute},
      {"23:59", true, 23 * kHour + 59 * kMinute},
      {"24:00", true, 24 * kHour},
      {"24:01", false, 0},
      {"25:00", false, 0},
      {"8:60", false, 0},
      {"-1:00", false, 0},
      {"8", false, 0},
      {"8:", false, 0},
      {":30", false, 0},
      {"8:30:10", false, 0},
  };
  for (const Case& c : cases) {
    // No time of day is negative, so "0:00" passes only if the parser really stores 0.
    int64_t value = -1;
    EXPECT_EQ(c.ok, ParseTimeOfDay(c.text, &value)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.value, value) << c.text;
    }
  }
}

// The first input is 8:05:59.999999999 on a later day and must give 8:05. The second, -1, is the
// last nanosecond of the day before zero and must give 23:59, which plain division and remainder
// would miss because they round towards zero.
TEST(ManifestNumbers, CurrentTimeOfDayDropsDateAndSeconds) {
  const int64_t day = kDayNanoseconds;
  EXPECT_EQ(8 * kHour + 5 * kMinute,
            CurrentTimeOfDay(9125 * day + 8 * kHour + 5 * kMinute + 59999999999LL));
  EXPECT_EQ(23 * kHour + 59 * kMinute, CurrentTimeOfDay(-1));
}

// Sets the fields directly instead of going through ParseField, so the schedule tests do not
// depend on the parsers.
TimeslotItem Slot(int64_t start, int64_t end, int32_t usage) {
  TimeslotItem slot("s");
  slot.startTime = start;
  slot.endTime = end;
  slot.usage = usage;
  return slot;
}

// Equal neighbours count as ascending, and a schedule with no entry or one passes without a
// comparison.
bool Ascending(const ServerItem& server) {
  for (size_t i = 1; i < server.schedule.size(); ++i)
    if (server.schedule[i].timeOfDay < server.schedule[i - 1].timeOfDay) return false;
  return true;
}

// A new server answers 100 from midnight on. Clearing active makes the answer 0 whatever the
// schedule says.
TEST(ServerSchedule, WithoutSlotsFullUsageAllDay) {
  ServerItem server("a");
  EXPECT_EQ(100, server.GetUsageAt(0));
  EXPECT_EQ(100, server.GetUsageAt(23 * kHour + 59 * kMinute));
  server.active = 0;
  EXPECT_EQ(0, server.GetUsageAt(12 * kHour));
}

// A slot includes its start and excludes its end: 50 applies from 8:00 up to but not including
// 10:00, where the earlier usage of 100 returns.
TEST(ServerSchedule, DaySlot) {
  ServerItem server("a");
  server.AddTimeslot(Slot(8 * kHour, 10 * kHour, 50));
  EXPECT_EQ(100, server.GetUsageAt(8 * kHour - kMinute));
  EXPECT_EQ(50, server.GetUsageAt(8 * kHour));
  EXPECT_EQ(50, server.GetUsageAt(10 * kHour - kMinute));
  EXPECT_EQ(100, server.GetUsageAt(10 * kHour));
}

// The slot acts as 22:00 to 24:00 plus 0:00 to 2:00, so 30 applies at both ends of the day and 100
// between them.
TEST(ServerSchedule, SlotWrappingPastMidnight) {
  ServerItem server("a");
  server.AddTimeslot(Slot(22 * kHour, 2 * kHour, 30));
  EXPECT_EQ(30, server.GetUsageAt(0));
  EXPECT_EQ(30, server.GetUsageAt(2 * kHour - kMinute));
  EXPECT_EQ(100, server.GetUsageAt(2 * kHour));
  EXPECT_EQ(100, server.GetUsageAt(22 * kHour - kMinute));
  EXPECT_EQ(30, server.GetUsageAt(22 * kHour));
  EXPECT_EQ(30, server.GetUsageAt(23 * kHour + 59 * kMinute));
  EXPECT_TRUE(Ascending(server));
}

// A slot from 5:00 to 5:00 means the whole day, not an empty span. It wipes out the 8:00 to 10:00
// slot and leaves a single entry, so 9:00 gives 20.
TEST(ServerSchedule, EqualStartAndEndCoversTheDay) {
  ServerItem server("a");
  server.AddTimeslot(Slot(8 * kHour, 10 * kHour, 50));
  server.AddTimeslot(Slot(5 * kHour, 5 * kHour, 20));
  ASSERT_EQ(1u, server.schedule.size());
  EXPECT_EQ(20, server.GetUsageAt(0));
  EXPECT_EQ(20, server.GetUsageAt(9 * kHour));
}

TEST(ServerSchedule, WrappingSlotOverLaterEntriesKeepsOrder) {
  // The late slot lies inside the wrapping one's evening part: it is
  // replaced, and the schedule stays sorted.
  ServerItem server("a");
  // Added first so that the wrapping slot finds entries later than its own start. Before the merge
  // 23:10 gives 10 and 23:45 gives 100; afterwards both must give 40.
  server.AddTimeslot(Slot(23 * kHour, 23 * kHour + 30 * kMinute, 10));
  server.AddTimeslot(Slot(22 * kHour, 2 * kHour, 40));
  EXPECT_TRUE(Ascending(server));
  EXPECT_EQ(40, server.GetUsageAt(1 * kHour));
  EXPECT_EQ(100, server.GetUsageAt(12 * kHour));
  EXPECT_EQ(40, server.GetUsageAt(22 * kHour));
  EXPECT_EQ(40, server.GetUsageAt(23 * kHour + 10 * kMinute));
  EXPECT_EQ(40, server.GetUsageAt(23 * kHour + 45 * kMinute));
}

// The slot added last wins where two overlap, so 11:00 gives 20. At 14:00 the usage returns to the
// 100 that applied there before the merge, not to the 50 in force when the second slot began.
TEST(ServerSchedule, OverlappingDaySlots) {
  ServerItem server("a");
  server.AddTimeslot(Slot(8 * kHour, 12 * kHour, 50));
  server.AddTimeslot(Slot(10 * kHour, 14 * kHour, 20));
  EXPECT_TRUE(Ascending(server));
  EXPECT_EQ(50, server.GetUsageAt(9 * kHour));
  EXPECT_EQ(20, server.GetUsageAt(11 * kHour));
  EXPECT_EQ(20, server.GetUsageAt(13 * kHour));
  EXPECT_EQ(100, server.GetUsageAt(14 * kHour));
}

TEST(ManifestWriters, FileItemLines) {
  FileItem file("data/SetupWin.tvk");
  file.name = "SetupWin.tvk";
  file.size = 40000;
  file.fileVersion = 7;
  file.flags = 0;
  file.path = "agent/";
  file.transportItemName = "blk16k";
  file.priority = 3;
  file.tags = {"a", "b"};
  // Set to show that valid servers do not appear in the written text.
  file.validServers = {"local"};
  char buffer[512];
  file.Write(buffer, sizeof buffer);
  EXPECT_STREQ(
      "file=data/SetupWin.tvk\r\n\tname=SetupWin.tvk\r\n\tsize=40000\r\n\tfileversion=7\r\n"
      "\tflags=0\r\n\tpath=agent/\r\n\ttransportitem=blk16k\r\n\tpriority=3\r\n\ttag=a\r\n"
      "\ttag=b\r\n",
      buffer);

  // With no transport name, a priority of -1 and no tags, those lines are left out entirely
  // instead of being written with empty values.
  file.transportItemName.clear();
  file.priority = -1;
  file.tags.clear();
  file.Write(buffer, sizeof buffer);
  EXPECT_STREQ(
      "file=data/SetupWin.tvk\r\n\tname=SetupWin.tvk\r\n\tsize=40000\r\n\tfileversion=7\r\n"
      "\tflags=0\r\n\tpath=agent/\r\n",
      buffer);

  // A file of size 0 writes no lines, but the buffer must still become "", which the old content
  // makes visible.
  file.size = 0;
  std::strcpy(buffer, "old");
  file.Write(buffer, sizeof buffer);
  EXPECT_STREQ("", buffer);
}

TEST(ManifestWriters, OtherItemsAndSmallBuffers) {
  ServerItem server("local");
  server.location = "http://127.0.0.1/cdn/";
  ServerPathItem path("agentdir");
  path.path = "agent/";
  TransportItem transport("blk16k");
  transport.md5Size = 16384;
  char buffer[256];
  server.Write(buffer, sizeof buffer);
  EXPECT_STREQ("server=local\r\n\tlocation=http://127.0.0.1/cdn/\r\n", buffer);
  path.Write(buffer, sizeof buffer);
  EXPECT_STREQ("serverpath=agentdir\r\n\tpath=agent/\r\n", buffer);
  transport.Write(buffer, sizeof buffer);
  EXPECT_STREQ("transport=blk16k\r\n\tmd5size=16384\r\n\tsplitsize=0\r\n", buffer);
  // TimeslotItem does not override Write, so the base version answers with an empty string.
  TimeslotItem slot("t");
  slot.Write(buffer, sizeof buffer);
  EXPECT_STREQ("", buffer);

  // Ten bytes hold nine characters and the terminator, which cuts the text after "server=lo". With
  // size 0 not even a terminator may be written.
  char tiny[10];
  server.Write(tiny, sizeof tiny);
  EXPECT_STREQ("server=lo", tiny);
  char untouched[4] = "xyz";
  server.Write(untouched, 0);
  EXPECT_STREQ("xyz", untouched);
}

// The return value tells whether the key is known, not whether the value was good. "-1" is a
// well-formed number but out of range for these fields, so it marks the item; an unknown key
// returns false and leaves invalid alone.
TEST(ManifestFields, InvalidValuesAreMarked) {
  FileItem file("f");
  EXPECT_TRUE(file.ParseField("size", "-1"));
  EXPECT_TRUE(file.invalid);
  TransportItem transport("t");
  EXPECT_TRUE(transport.ParseField("md5size", "-16"));
  EXPECT_TRUE(transport.invalid);
  TimeslotItem slot("s");
  EXPECT_TRUE(slot.ParseField("usage", "-1"));
  EXPECT_TRUE(slot.invalid);
  ServerItem server("s");
  EXPECT_FALSE(server.ParseField("name", "x"));
  EXPECT_FALSE(server.invalid);
  EXPECT_TRUE(server.ParseField("maxretry", "abc"));
  EXPECT_TRUE(server.invalid);
}

// Dots inside a name are fine, but a path part made only of two or more dots, even with a trailing
// space, is refused. Windows device names are refused in either case and with an extension, yet
// only as whole names: COM1 fails while COM10 and console.bin pass.
TEST(ManifestChecks, RelativeNames) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"SetupWin.tvk", true},
      {"data/sub\\file.bin", true},
      {"./file", true},
      {"a..b", true},
      {"", false},
      {"../file", false},
      {"a/../../file", false},
      {"a\\..\\file", false},
      {"..", false},
      {"a/...", false},
      {"a/.. /b", false},
      {"/abs", false},
      {"\\abs", false},
      {"\\\\server\\share\\f", false},
      {"C:/Windows/x", false},
      {"C:file", false},
      {"file:stream", false},
      {"a\tb", false},
      {"con", false},
      {"sub/NUL.txt", false},
      {"COM1", false},
      {"lpt9.log", false},
      {"console.bin", true},
      {"COM10", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.safe, IsSafeRelativeName(c.name)) << c.name;
}

TEST(ManifestChecks, Locations) {
  struct Case {
    const char* location;
    bool remote;  // allowed from a downloaded manifest
    bool local;   // allowed from a local one
  } cases[] = {
      {"http://127.0.0.1:8080/cdn/", true, true},
      {"HTTPS://cdn.example.com/a/", true, true},
      {"http://[::1]:80/x/", true, true},
      {"http://host.example/", true, true},
      {"http://host.example", false, false},
      {"http://user@host/", false, false},
      {"http://host:/x/", false, false},
      {"http://host:123456/x/", false, false},
      {"http:///x/", false, false},
      {"http://ho st/x/", false, false},
      {"http://host/a b/", false, false},
      {"http://host/a\tb/", false, false},
      {"ftp://host/x/", false, false},
      {"file://Z:/tmp/content/", false, true},
      {"FILE://Z:/tmp/\x01/", false, false},
      {"cdn/", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.remote, IsAllowedLocation(c.location, false)) << c.location;
    EXPECT_EQ(c.local, IsAllowedLocation(c.location, true)) << c.location;
  }
  // A URL piece may be empty, but may not carry a scheme, a space or a control character such as
  // 0x7F.
  EXPECT_TRUE(IsSafeUrlPiece("agent/SetupWin.tvk"));
  EXPECT_TRUE(IsSafeUrlPiece(""));
  EXPECT_FALSE(IsSafeUrlPiece("file://C:/x"));
  EXPECT_FALSE(IsSafeUrlPiece("a b"));
  EXPECT_FALSE(IsSafeUrlPiece("a\x7f"));
}

TEST(ManifestChecks, StrictUtf8) {
  struct Case {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
      {"\xC3", false},  // cut short
      {"\xE2\x82", false},
      {"\xC3\x28", false},
  };
  // The length passed ends right after the last byte, so a sequence that is cut short must be
  // refused without reading on for its missing bytes.
  for (const Case& c : cases)
    EXPECT_EQ(c.valid, IsValidUtf8(c.bytes, std::strlen(c.bytes))) << c.bytes;
}

// The comparison ignores case and works with or without a trailing separator. A shared prefix is
// not enough: "C:\database" starts with "C:\data" but is a different folder.
TEST(ManifestChecks, InsideFolder) {
  EXPECT_TRUE(IsInsideFolder("C:\\data\\a.bin", "C:\\Data"));
  EXPECT_TRUE(IsInsideFolder("C:\\data\\a.bin", "c:\\data\\"));
  EXPECT_FALSE(IsInsideFolder("C:\\database\\a.bin", "C:\\data"));
  EXPECT_FALSE(IsInsideFolder("C:\\a.bin", "C:\\data"));
}

}  // namespace
}  // namespace Manifests
}  // namespace Streaming
}  // namespace Korvath
