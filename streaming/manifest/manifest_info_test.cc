/*
 * Checks a manifest from its text to the server it picks, with no network and no real clock. A
 * typical test builds manifest text, parses it into the fixture's manifest, links it if the case
 * needs resolved items, then reads the public maps or asks for a URL. Time comes from the shared
 * gNow and random values from a script, so a server choice is exact arithmetic rather than chance.
 * The base directory must be set before parsing, because files are looked up by an id derived from
 * their full path. Later tests write real manifest files to a temporary folder to cover nesting,
 * and the last ones check the singleton and the real generator.
 */
#include "streaming/manifest/manifest_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "core/file/file.h"
#include "core/file/inode.h"
#include "streaming/tests/error_records.h"
#include "streaming/tests/manifest_builder.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Streaming {
namespace {

using StreamingTest::HasRecord;
using StreamingTest::ManifestBuilder;
using StreamingTest::ThreadRecords;

constexpr int64_t kHour = 3600LL * 1000000000LL;

// The time of day every choice sees.
Time::Timestamp gNow = 0;
// A plain function, since ManifestPlatform holds function pointers that cannot capture state. It
// reads gNow on each call, so a test can move the clock between two choices without installing the
// platform again.
Time::Timestamp FakeNow() { return gNow; }
void NoSleep(uint32_t) {}
bool NoDownload(URL::ServerList*, const char*, URL::DownloadCallback*) { return false; }
// The values follow the field order of ManifestPlatform. It has static storage, so it outlives the
// manifests that are handed its address.
const ManifestPlatform kPlatform = {&NoDownload, &NoSleep, &FakeNow, 0, 0};

// Hands out a fixed sequence of raw values (then repeats the last).
class ScriptedRandom : public ManifestRandomNumberGenerator {
 public:
  // Needs at least one value, because the last one is what gets repeated when the script runs out.
  explicit ScriptedRandom(std::vector<int64_t> values) : values_(std::move(values)) {}
  // Keeps the base class's contract of a result modulo `n`, so a script holds raw values: 32767
  // with n = 500 comes out as 267. A call with n <= 0 returns 0 but still uses up a value.
  int64_t Next(int64_t n) override {
    const int64_t v = values_[index_ < values_.size() ? index_++ : values_.size() - 1];
    return n > 0 ? v % n : 0;
  }

 private:
  std::vector<int64_t> values_;
  size_t index_ = 0;
};

// Gives each test a new manifest rooted in its own temporary folder, a clean list of error records
// and a clock standing at noon.
class ManifestInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Error records belong to the thread and outlast a test, so without this the tests that count
    // or search records would see those of earlier ones.
    File::ResetThreadErrorState();
    gNow = 12 * kHour;
    info.SetPlatform(&kPlatform);
    info.baseDirectory = folder.Utf8();
  }
  void TearDown() override { File::ResetThreadErrorState(); }

  bool Parse(const std::string& text) {
    return info.ReadDirectFileFromBuffer(text.data(), text.size());
  }
  // Builds the id from the absolute path of `key` below the folder, so tests need no literal ids.
  // It works before Link, because files are already stored under this id when they are parsed.
  uint32_t IdOf(const std::string& key) {
    return Inode::GetInode(File::GetAbsolutePath((folder.Utf8() + "\\" + key).c_str()).c_str());
  }
  // Starts a new script at its first value, whatever the previous one had used up.
  void SetRandom(std::vector<int64_t> values) {
    info.SetRandomNumberGenerator(
        std::unique_ptr<ManifestRandomNumberGenerator>(new ScriptedRandom(values)));
  }

  // Declared before `info`, so it is destroyed after it and the folder outlives the manifest that
  // refers to it.
  TestSupport::TempFolder folder;
  ManifestInfo info;
};

TEST_F(ManifestInfoTest, AgentManifestLoadsAndLinks) {
  ASSERT_TRUE(Parse(ManifestBuilder::Agent("http://127.0.0.1:8000/cdn/").Text()));
  ASSERT_TRUE(info.Link());
  EXPECT_EQ(2, info.version);
  const Manifests::FileItem* file = info.FindFile(IdOf("SetupWin.tvk"));
  ASSERT_NE(nullptr, file);
  EXPECT_EQ("SetupWin.tvk", file->key);
  EXPECT_EQ(40000, file->size);
  EXPECT_EQ(7, file->fileVersion);
  EXPECT_EQ("agent/", file->path);
  ASSERT_NE(nullptr, file->transport);
  EXPECT_EQ(16384, file->transport->md5Size);
  EXPECT_EQ(File::GetAbsolutePath((folder.Utf8() + "\\SetupWin.tvk").c_str()), file->localPath);
  EXPECT_EQ("http://127.0.0.1:8000/cdn/agent/SetupWin.tvk", info.GetFileUrl(IdOf("SetupWin.tvk")));
  EXPECT_EQ("", info.GetFileUrl(IdOf("other.bin")));
  EXPECT_EQ(3, info.servers["local"]->maxRetry);
  // Nothing here calls FillServerList, so reading or linking has to have filled the download list.
  ASSERT_EQ(1u, info.downloadServers->Servers().size());
  EXPECT_EQ("http://127.0.0.1:8000/cdn/", info.downloadServers->Servers()[0].first);
}

// Each item has only its key line, so what is read back is what a new item starts with. The
// priority of -1 matters to FileItem::Write, which leaves out negative priorities.
TEST_F(ManifestInfoTest, ItemDefaults) {
  ASSERT_TRUE(Parse("file=a.bin\nserver=s\ntimeslot=t\ntransport=x\nserverpath=p\nparameter=q\n"));
  const Manifests::FileItem* file = info.FindFile(IdOf("a.bin"));
  ASSERT_NE(nullptr, file);
  EXPECT_EQ(0, file->size);
  EXPECT_EQ(-1, file->priority);
  EXPECT_EQ(0, file->flags);
  EXPECT_TRUE(file->name.empty() && file->path.empty() && file->transportItemName.empty());
  const auto& server = *info.servers["s"];
  EXPECT_EQ(5, server.maxRetry);
  EXPECT_EQ(0, server.canDeactivate);
  EXPECT_EQ(1, server.active.load());
  // The single entry is the one the ServerItem constructor adds: usage 100 from midnight on.
  ASSERT_EQ(1u, server.schedule.size());
  EXPECT_EQ(100, server.schedule[0].usage);
  EXPECT_EQ(0, info.timeslots["t"]->usage);
  EXPECT_EQ(0, info.transports["x"]->md5Size);
  EXPECT_EQ(0, info.transports["x"]->splitSize);
  EXPECT_EQ("", info.serverPaths["p"]->path);
  EXPECT_EQ("", info.parameters["q"]->value);
}

// A second item with the same key replaces the first instead of merging with it. The fields that
// the second one leaves out are back at their defaults: size 0, no tags, md5size 0, maxretry 5.
TEST_F(ManifestInfoTest, RepeatedItems) {
  ASSERT_TRUE(Parse(ManifestBuilder()
                        .Item("file", "a.bin", {{"size", "10"}, {"name", "a"}, {"tag", "x"}})
                        .Item("transport", "t", {{"md5size", "16"}, {"splitsize", "32"}})
                        .Item("server", "s", {{"location", "http://h/"}, {"maxretry", "2"}})
                        .Item("file", "a.bin", {{"name", "b"}})
                        .Item("transport", "t", {{"splitsize", "64"}})
                        .Item("server", "s")
                        .Text()));
  const Manifests::FileItem* file = info.FindFile(IdOf("a.bin"));
  ASSERT_NE(nullptr, file);
  EXPECT_EQ(0, file->size);
  EXPECT_EQ("b", file->name);
  EXPECT_TRUE(file->tags.empty());
  EXPECT_EQ(0, info.transports["t"]->md5Size);
  EXPECT_EQ(64, info.transports["t"]->splitSize);
  EXPECT_EQ("", info.servers["s"]->location);
  EXPECT_EQ(5, info.servers["s"]->maxRetry);
  EXPECT_EQ(1u, info.files.size());
}

// These fields add to a list, in the order of the text, where others overwrite. The names need not
// exist yet: server "two" and both time slots are undefined, and parsing still succeeds because
// names are resolved by Link.
TEST_F(ManifestInfoTest, RepeatableFields) {
  ASSERT_TRUE(Parse(
      ManifestBuilder()
          .Item("file", "a.bin", {{"validserver", "one"}, {"validserver", "two"}, {"tag", "x"}})
          .Item("server", "one", {{"timeslotid", "a"}, {"timeslotid", "b"}})
          .Text()));
  const Manifests::FileItem* file = info.FindFile(IdOf("a.bin"));
  ASSERT_NE(nullptr, file);
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), file->validServers);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), info.servers["one"]->timeslotIds);
}

// An unknown tag does not fail the parse, but it leaves no current item. The size=99 after it must
// therefore be dropped and not land on a.bin, which keeps its 10.
TEST_F(ManifestInfoTest, UnknownTagDetachesFollowingFields) {
  ASSERT_TRUE(Parse(ManifestBuilder()
                        .Item("file", "a.bin", {{"size", "10"}})
                        .Item("bogus", "x", {{"size", "99"}})
                        .Text()));
  EXPECT_EQ(10, info.FindFile(IdOf("a.bin"))->size);
  int tagRecords = 0;
  for (const auto& r : ThreadRecords())
    if (r.message == "ManifestInfo::ReadDirectFileFromBuffer - Tag Parsing failed") {
      ++tagRecords;
      EXPECT_EQ(20u, r.source);
    }
  // One record for the bogus line itself and one for the size line that had no item to go to.
  EXPECT_EQ(2, tagRecords);
}

// The number cases fail in ParseInt64 and its callers: "1e5" has a character that is no digit, the
// long one has 20 digits where 19 are allowed, and a size or maxretry may not be negative. The
// UTF-8 cases are a two-byte sequence cut short by the dot and an overlong form of '/', both
// ill-formed. Empty and blank texts are valid manifests without items.
TEST_F(ManifestInfoTest, TextLevelFailures) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"", true},
      {"\r\n\r\n  \t\r\n", true},
      {"version=2\nnoequals\n", false},
      {"version=1\n", false},
      {"file=a.bin\nversion=1\n", false},
      {"version=x\n", false},
      {std::string("file=a.bin\n\tsize=10\n") + '\0' + "garbage without equals\n", true},
      {"file=a.bin\n\tsize=-1\n", false},
      {"file=a.bin\n\tsize=1e5\n", false},
      {"file=a.bin\n\tsize=99999999999999999999\n", false},
      {"server=s\n\tmaxretry=-1\n", false},
      {"timeslot=t\n\tstarttime=25:00\n", false},
      {"file=caf\xC3\xA9.bin\n", true},
      {"file=caf\xC3.bin\n", false},
      {"file=\xC0\xAF\n", false},
  };
  for (const Case& c : cases) {
    // A new manifest for each case, so items left by a failed parse cannot affect the next one.
    ManifestInfo fresh;
    fresh.baseDirectory = folder.Utf8();
    EXPECT_EQ(c.ok, fresh.ReadDirectFileFromBuffer(c.text.data(), c.text.size())) << c.text;
  }
  // Comes from the "noequals" case. Records pile up over the loop, as nothing resets them between
  // cases.
  EXPECT_TRUE(HasRecord("ManifestInfo::ReadDirectFileFromBuffer - GetItemTag failed"));
}

TEST_F(ManifestInfoTest, NulEndsTheText) {
  // The length is given because the constructor would otherwise stop at the NUL: 11 characters for
  // the file line, 9 for the first size, 1 for the NUL and 9 for the second size make 30.
  const std::string text("file=a.bin\n\tsize=10\n\0\tsize=20\n", 30);
  ASSERT_TRUE(Parse(text));
  EXPECT_EQ(10, info.FindFile(IdOf("a.bin"))->size);
}

// The names climb out with "..", start at a drive, share or root, carry a colon as an NTFS stream
// name does, or name the folder itself. "sub/../../evil.dll" shows that it is the net result that
// counts: one level down, two up.
TEST_F(ManifestInfoTest, FileNamesMustStayInTheDataFolder) {
  const char* refused[] = {"../evil.dll",
                           "sub/../../evil.dll",
                           "C:/Windows/evil.dll",
                           "\\\\server\\share\\x",
                           "/abs.bin",
                           "a.bin:stream",
                           "..",
                           "sub\\..\\..\\x",
                           "."};
  for (const char* name : refused) {
    ManifestInfo fresh;
    fresh.baseDirectory = folder.Utf8();
    File::ResetThreadErrorState();
    const std::string text = "file=" + std::string(name) + "\n\tsize=10\n";
    EXPECT_FALSE(fresh.ReadDirectFileFromBuffer(text.data(), text.size())) << name;
    // A refused name must not leave a half-made item behind, even with a size line following it.
    EXPECT_TRUE(fresh.files.empty()) << name;
  }
  ASSERT_TRUE(Parse("file=sub/deeper/x.bin\n\tsize=1\n"));
  // The manifest writes '/' and the lookup uses '\', yet both must lead to the same id.
  EXPECT_NE(nullptr, info.FindFile(IdOf("sub\\deeper\\x.bin")));
}

// With 1,100 characters the local path is too long and the item has to be refused; a path cut to
// fit would name a different file.
TEST_F(ManifestInfoTest, OverlongLocalPathFails) {
  const std::string name(1100, 'a');
  EXPECT_FALSE(Parse("file=" + name + "\n"));
  EXPECT_TRUE(info.files.empty());
}

TEST_F(ManifestInfoTest, UrlPiecesAreChecked) {
  // One location below is written as two adjacent literals, since "\x01b" would be read as a
  // single, longer hex escape.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"server=s\n\tlocation=http://127.0.0.1:1/c/\n", true},
      {"server=s\n\tlocation=file://Z:/content/\n", true},  // a local manifest may
      {"server=s\n\tlocation=http://evil\n", false},
      {"server=s\n\tlocation=gopher://h/\n", false},
      {"server=s\n\tlocation=http://h/a\x01"
       "b/\n",
       false},
      {"file=a.bin\n\tname=file://C:/secret\n", false},
      {"file=a.bin\n\tname=a b\n", false},
      {"serverpath=p\n\tpath=http://evil/\n", false},
      {"serverpath=p\n\tpath=agent/v2/\n", true},
  };
  for (const Case& c : cases) {
    ManifestInfo fresh;
    fresh.baseDirectory = folder.Utf8();
    EXPECT_EQ(c.ok, fresh.ReadDirectFileFromBuffer(c.text.data(), c.text.size())) << c.text;
  }
}

// Version 0 tolerates a transport name that no item defines and leaves the pointer null; with
// version 2 the same body parses but does not link.
TEST_F(ManifestInfoTest, LinkTransports) {
  const std::string body =
      ManifestBuilder()
          .Item("file", "a.bin", {{"size", "10"}, {"transportitem", "missing"}})
          .Text();
  ASSERT_TRUE(Parse("version=0\n" + body));
  EXPECT_TRUE(info.Link());
  EXPECT_EQ(nullptr, info.FindFile(IdOf("a.bin"))->transport);

  ManifestInfo strict;
  strict.baseDirectory = folder.Utf8();
  const std::string v2 = "version=2\n" + body;
  ASSERT_TRUE(strict.ReadDirectFileFromBuffer(v2.data(), v2.size()));
  EXPECT_FALSE(strict.Link());

  ManifestInfo split;
  split.baseDirectory = folder.Utf8();
  // 16,384 does not divide 20,000 (3,616 remain). The values parse, since each is fine alone; only
  // Link sees that they do not fit together.
  const std::string bad =
      ManifestBuilder()
          .Item("transport", "t", {{"md5size", "16384"}, {"splitsize", "20000"}})
          .Item("file", "a.bin", {{"size", "10"}, {"transportitem", "t"}})
          .Text();
  ASSERT_TRUE(split.ReadDirectFileFromBuffer(bad.data(), bad.size()));
  EXPECT_FALSE(split.Link());
}

// Link has to go on after a failure. The server's first slot name is unknown, but its second must
// still be applied, or the usage at 9:00 would be the default 100 and not 50.
TEST_F(ManifestInfoTest, LinkVisitsEverythingAfterAFailure) {
  ASSERT_TRUE(Parse(
      ManifestBuilder()
          .Item("file", "a.bin", {{"size", "10"}, {"path", "nopath"}})
          .Item("file", "zero.bin", {{"size", "0"}, {"path", "nopath"}})
          .Item("server", "s", {{"timeslotid", "noslot"}, {"timeslotid", "t"}})
          .Item("timeslot", "t", {{"starttime", "8:00"}, {"endtime", "10:00"}, {"usage", "50"}})
          .Text()));
  // Drops what parsing may have recorded, so the count below is Link's alone: one for a.bin's
  // server path and one for "noslot".
  File::ResetThreadErrorState();
  EXPECT_FALSE(info.Link());
  EXPECT_EQ(2u, ThreadRecords().size());  // the size-0 file is skipped
  gNow = 9 * kHour;
  EXPECT_EQ(50, info.servers["s"]->GetUsageAt(9 * kHour));
}

// Each candidate owns a stretch of the range as wide as its usage, in name order when no list is
// given: s1 has 0 to 99, s2 has 100 to 199, and so on up to s5. The sixth server is not considered
// at all.
TEST_F(ManifestInfoTest, ChooseServerWeightsAndCounts) {
  ManifestBuilder b;
  for (int i = 1; i <= 6; ++i)
    b.Item("server", "s" + std::to_string(i), {{"location", "http://h" + std::to_string(i) + "/"}});
  ASSERT_TRUE(Parse(b.Text()));
  ASSERT_TRUE(info.Link());
  // Five candidates of 100 each: total 500; 499 is the fifth's last value.
  SetRandom({0, 99, 100, 499, 32767});
  EXPECT_EQ("http://h1/", info.ChooseServer({}));
  EXPECT_EQ("http://h1/", info.ChooseServer({}));
  EXPECT_EQ("http://h2/", info.ChooseServer({}));
  EXPECT_EQ("http://h5/", info.ChooseServer({}));
  EXPECT_EQ("http://h3/", info.ChooseServer({}));  // 32767 % 500 = 267
  // The values 0 and 99 both fell to s1, the two ends of its stretch.
  EXPECT_EQ(2, info.servers["s1"]->timesChosen.load());
  EXPECT_EQ(0, info.servers["s6"]->timesChosen.load());

  // With a list, unknown names are skipped and the rest share the range: s4 has 0 to 99 and s6 has
  // 100 to 199, so 150 picks s6 and 50 picks s4.
  SetRandom({150});
  EXPECT_EQ("http://h6/", info.ChooseServer({"nobody", "s4", "s6"}));
  SetRandom({50});
  EXPECT_EQ("http://h4/", info.ChooseServer({"nobody", "s4", "s6"}));
  // An inactive server has usage 0, so no weight is left to choose from and the result is empty.
  for (auto& entry : info.servers) entry.second->active = 0;
  EXPECT_EQ("", info.ChooseServer({}));
}

// Each server is named after the time it serves and refers to the slot that switches it off. The
// "night" slot passes midnight, which makes AddTimeslot split it in two. The slots stand after the
// servers that name them, so this also relies on Link resolving names once everything is read.
TEST_F(ManifestInfoTest, ChooseServerFollowsTheTimeOfDay) {
  ASSERT_TRUE(Parse(
      ManifestBuilder()
          .Item("server", "day", {{"location", "http://day/"}, {"timeslotid", "night"}})
          .Item("server", "night", {{"location", "http://night/"}, {"timeslotid", "day"}})
          .Item("timeslot", "night", {{"starttime", "22:00"}, {"endtime", "6:00"}, {"usage", "0"}})
          .Item("timeslot", "day", {{"starttime", "6:00"}, {"endtime", "22:00"}, {"usage", "0"}})
          .Item("file", "a.bin", {{"size", "5"}, {"name", "a.bin"}})
          .Text()));
  ASSERT_TRUE(info.Link());
  SetRandom({0});
  // Five whole days plus 23:00; only the time of day may count.
  gNow = 5LL * 86400 * 1000000000LL + 23 * kHour;
  EXPECT_EQ("http://night/", info.ChooseServer({}));
  gNow = 12 * kHour;
  EXPECT_EQ("http://day/", info.ChooseServer({}));
  // One nanosecond before 6:00 still belongs to the night, as a slot's end is where the next usage
  // begins.
  gNow = 6 * kHour - 1;
  EXPECT_EQ("http://night/a.bin", info.GetFileUrl(IdOf("a.bin")));
}

// Equal start and end times cover the whole day, so the server's usage is 0 throughout and
// ChooseServer returns "". The URL is then only the path that "p" stands for and the name: "dir/"
// + "a.bin".
TEST_F(ManifestInfoTest, AllUsagesZeroLeaveNoServerPart) {
  ASSERT_TRUE(Parse(
      ManifestBuilder()
          .Item("server", "s", {{"location", "http://h/"}, {"timeslotid", "off"}})
          .Item("timeslot", "off", {{"starttime", "0:00"}, {"endtime", "0:00"}, {"usage", "0"}})
          .Item("serverpath", "p", {{"path", "dir/"}})
          .Item("file", "a.bin", {{"size", "5"}, {"name", "a.bin"}, {"path", "p"}})
          .Text()));
  ASSERT_TRUE(info.Link());
  EXPECT_EQ("dir/a.bin", info.GetFileUrl(IdOf("a.bin")));
}

// Server a matches although its host is written in another case, b matches but may not be
// deactivated, and c has another location. With an id that no file has, nothing changes, not even
// a.
TEST_F(ManifestInfoTest, DeactivateServer) {
  ASSERT_TRUE(Parse(
      ManifestBuilder()
          .Item("server", "a", {{"location", "http://A.example/cdn/"}, {"candeactivate", "1"}})
          .Item("server", "b", {{"location", "http://a.example/cdn/"}, {"candeactivate", "0"}})
          .Item("server", "c", {{"location", "http://c.example/"}, {"candeactivate", "1"}})
          .Item("file", "a.bin", {{"size", "5"}})
          .Text()));
  info.DeactivateServer("http://a.example/cdn/x", IdOf("unknown.bin"));
  EXPECT_EQ(1, info.servers["a"]->active.load());
  info.DeactivateServer("http://a.example/cdn/x", IdOf("a.bin"));
  EXPECT_EQ(0, info.servers["a"]->active.load());
  EXPECT_EQ(1, info.servers["b"]->active.load());
  EXPECT_EQ(1, info.servers["c"]->active.load());
}

// Files of size 0 are not listed, directories match without regard to case, and a trailing slash
// of either kind is accepted. "Sub" and "sub" are one directory and appear once.
TEST_F(ManifestInfoTest, Listings) {
  ASSERT_TRUE(Parse(ManifestBuilder()
                        .Item("file", "Top.bin", {{"size", "1"}})
                        .Item("file", "zero.bin", {{"size", "0"}})
                        .Item("file", "Sub/a.bin", {{"size", "1"}})
                        .Item("file", "sub/B.bin", {{"size", "1"}})
                        .Item("file", "sub/deep/c.bin", {{"size", "1"}})
                        .Item("file", "other/d.bin", {{"size", "1"}})
                        .Text()));
  // The files are kept in the order of their ids, not their names, so results with several entries
  // are sorted first. The sort is by byte, which puts "Sub\" before "other\" and "B.bin" before
  // "a.bin".
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ((std::vector<std::string>{"Top.bin"}), info.ListFiles(folder.Utf8()));
  EXPECT_EQ((std::vector<std::string>{"Sub\\", "other\\"}),
            sorted(info.ListDirectories(folder.Utf8() + "/")));
  EXPECT_EQ((std::vector<std::string>{"B.bin", "a.bin"}),
            sorted(info.ListFiles(folder.Utf8() + "\\SUB")));
  EXPECT_EQ((std::vector<std::string>{"deep\\"}), info.ListDirectories(folder.Utf8() + "\\sub\\"));
  EXPECT_TRUE(info.ListFiles(folder.Utf8() + "\\nothing").empty());
}

// The base directory goes too, so it must be set again before the manifest can be reused for files
// below it.
TEST_F(ManifestInfoTest, ClearEmptiesEverything) {
  ASSERT_TRUE(Parse(ManifestBuilder::Agent("http://h/").Text()));
  info.Clear();
  EXPECT_TRUE(info.files.empty() && info.servers.empty() && info.transports.empty() &&
              info.serverPaths.empty());
  EXPECT_EQ(0, info.version);
  EXPECT_EQ("", info.baseDirectory);
}

class LocalManifestTest : public ManifestInfoTest {
 protected:
  // Binary mode keeps the bytes exactly as given, and the wide path allows a temporary folder with
  // non-ASCII characters. The stream is a temporary that closes at the end of its statement, so
  // the file is complete when the path is returned.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = folder.Utf8() + "\\" + name;
    std::ofstream(TestSupport::TempFolder::ToWide(path).c_str(), std::ios::binary) << text;
    return path;
  }
};

// after.bin shows that reading resumes in the outer manifest once the nested one ends. The null
// base directory passed to Load keeps the one the fixture set.
TEST_F(LocalManifestTest, ReadsFilesAndNestedLocalManifests) {
  Write("inner.mfil", "file=inner.bin\n\tsize=3\n");
  const std::string outer =
      Write("outer.mfil", ManifestBuilder()
                              .Item("file", "outer.bin", {{"size", "2"}})
                              .Line("manifest", folder.Utf8() + "\\inner.mfil")
                              .Item("file", "after.bin", {{"size", "4"}})
                              .Text());
  ASSERT_TRUE(info.Load(outer.c_str(), nullptr));
  EXPECT_NE(nullptr, info.FindFile(IdOf("outer.bin")));
  EXPECT_NE(nullptr, info.FindFile(IdOf("inner.bin")));
  EXPECT_NE(nullptr, info.FindFile(IdOf("after.bin")));
}

// The inner manifest replaces the item of shared.bin while the outer one is still adding fields to
// it. The size=9 that follows must reach the item now stored under that key, not the one that was
// replaced.
TEST_F(LocalManifestTest, FieldsAfterANestedManifestStayWithTheirItem) {
  Write("inner.mfil", "file=shared.bin\n\tsize=3\n");
  const std::string outer =
      Write("outer.mfil",
            "file=shared.bin\n\tname=x\nmanifest=" + folder.Utf8() + "\\inner.mfil\n\tsize=9\n");
  ASSERT_TRUE(info.Load(outer.c_str(), nullptr));
  EXPECT_EQ(9, info.FindFile(IdOf("shared.bin"))->size);
}

TEST_F(LocalManifestTest, Failures) {
  EXPECT_FALSE(info.Load((folder.Utf8() + "\\missing.mfil").c_str(), nullptr));
  EXPECT_TRUE(HasRecord("Manifests::ReadDirectFile - LoadFile failed"));

  ManifestInfo empty;
  empty.baseDirectory = folder.Utf8();
  EXPECT_TRUE(empty.Load(Write("empty.mfil", "").c_str(), nullptr));

  ManifestInfo bad;
  bad.baseDirectory = folder.Utf8();
  // Makes sure the record found below was made by this load and not by the missing file above.
  File::ResetThreadErrorState();
  EXPECT_FALSE(bad.Load(Write("bad.mfil", "no equals sign\n").c_str(), nullptr));
  EXPECT_TRUE(HasRecord("Manifests::ReadDirectFile - ReadDirectFileFromBuffer failed"));

  // A manifest that names itself is refused as a source already read in this load, and the refusal
  // fails the outer load as well.
  ManifestInfo self;
  self.baseDirectory = folder.Utf8();
  const std::string path = folder.Utf8() + "\\self.mfil";
  Write("self.mfil", "manifest=" + path + "\n");
  EXPECT_FALSE(self.Load(path.c_str(), nullptr));

  // Without a manifest, Load only stores the directory and succeeds.
  EXPECT_TRUE(info.Load(nullptr, "C:\\elsewhere"));
  EXPECT_EQ("C:\\elsewhere", info.baseDirectory);
}

TEST_F(LocalManifestTest, NestingIsBounded) {
  // A chain of distinct manifests deeper than the limit.
  for (int i = 0; i < ManifestInfo::kMaxDepth + 2; ++i)
    Write("chain" + std::to_string(i) + ".mfil",
          "manifest=" + folder.Utf8() + "\\chain" + std::to_string(i + 1) + ".mfil\n");
  // The loop wrote chain0 to chain9, each naming the next, so this empty one ends a chain of 11
  // where 8 levels are allowed. All names differ and 11 reads are well below 64, so depth is the
  // only limit that can stop it.
  Write("chain" + std::to_string(ManifestInfo::kMaxDepth + 2) + ".mfil", "");
  EXPECT_FALSE(info.Load((folder.Utf8() + "\\chain0.mfil").c_str(), nullptr));
}

// The second pointer is not compared with the first, because the allocator may hand out the same
// address again. The final delete leaves no singleton behind for other tests.
TEST(ManifestSingleton, CreatedOnceDeletedOnRequest) {
  ManifestInfo* first = GetManifestInfo();
  EXPECT_EQ(first, GetManifestInfo());
  DeleteManifestInfo();
  ManifestInfo* second = GetManifestInfo();
  ASSERT_NE(nullptr, second);
  DeleteManifestInfo();
}

TEST(ManifestRandom, StaysInRange) {
  ManifestRandomNumberGenerator generator;
  for (int i = 0; i < 1000; ++i) {
    const int64_t v = generator.Next(7);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 7);
  }
  // The case n = 0 needs its own answer, since a modulo by zero is undefined.
  EXPECT_EQ(0, generator.Next(0));
}

}  // namespace
}  // namespace Streaming
}  // namespace Korvath
