/*
 * Runs the member API against archives built in memory, and against temporary folders where disk
 * files matter. Listed builds the archive bytes, MemoryArchive opens them, and Load and List turn
 * a read or a listing into strings that can be compared. Handle 0 searches whatever archives are
 * open at that moment, so the priorities given at opening decide many results. The settings and
 * the read-retry hooks are shared state, replaced through ScopedOverride for the length of a test,
 * and failures are checked through the thread's last error.
 */
#include "archive/api/tfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/api/enumerator.h"
#include "archive/api/member_path.h"
#include "archive/special/listfile.h"
#include "archive/base/error.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"
#include "archive/open/archive_open.h"
#include "archive/tests/fixture_reader.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/file/file.h"
#include "core/hash/md5.h"
#include "core/lock/lock.h"
#include "core/util/scoped_override.h"
#include "tests/support/temp_folder.h"

namespace System_TFile {
namespace {

using namespace ArchiveTest;
using namespace Korvath::Tavrak;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An archive of `members` with a listfile naming all of them.
Bytes Listed(std::vector<FixtureMember> members, FixtureOptions options = {}) {
  TvkFixtureBuilder builder(options);
  std::vector<std::string> names;
  for (FixtureMember& m : members) {
    names.push_back(m.name);
    builder.Add(m);
  }
  // The listfile goes in last, so the members keep the block indexes of their order in the call.
  // It does not name itself.
  builder.Add(DataMember("(listfile)", ListfileBytes(names), MemberStorage::kSectored));
  return builder.Build();
}

// Returns "<fail>" for a failed load, so that a failure differs from an empty member, which gives
// an empty string.
std::string Load(const char* name, HTARCHIVE archive, uint32_t flags = 0) {
  void* buffer = nullptr;
  uint32_t size = 0;
  if (!TFileLoadFile(name, &buffer, archive, &size, 0, flags)) return "<fail>";
  std::string out(static_cast<const char*>(buffer), size);
  TFileUnloadFile(buffer);
  return out;
}

uint32_t LastCode() { return LastError().code; }

// The settings with `folder` as the base folder.
Config WithBase(const std::string& folder) {
  // The lock covers the copy; the result is a separate Config that a ScopedOverride then installs.
  Korvath::Lock::ScopedSection lock(GetConfigLock());
  Config config = GetConfig();
  std::snprintf(config.baseFolder, sizeof config.baseFolder, "%s", folder.c_str());
  return config;
}

TEST(FileLookup, TheHigherPriorityArchiveWinsAndTheFlagSearchesTheRest) {
  MemoryArchive low, high;
  ASSERT_TRUE(low.Open(
      Listed({DataMember("same.txt", Text("low")), DataMember("only-low.txt", Text("L"))}), 0, 1));
  ASSERT_TRUE(high.Open(Listed({DataMember("same.txt", Text("high"))}), 0, 2));
  // Both archives hold same.txt and priority 2 is searched before 1. The next name is missing from
  // the high archive, so the search falls through to the low one.
  EXPECT_EQ("high", Load("same.txt", 0));
  EXPECT_EQ("L", Load("only-low.txt", 0));
  HTARCHIVE found = 0;
  int32_t index = -1;
  // Starting after the high archive leaves the low one, where same.txt was added first and so has
  // block index 0.
  EXPECT_EQ(kLookupMember,
            GetFileBlockEntry("same.txt", nullptr, high.handle(), kLookupAfterArchive, &found,
                              nullptr, &index, nullptr, -1));
  EXPECT_EQ(low.handle(), found);
  EXPECT_EQ(0, index);
  EXPECT_EQ("high", Load("same.txt", high.handle()));
  // A given handle limits the search to that archive: the name exists in the low one, but there is
  // no fallback.
  EXPECT_EQ("<fail>", Load("only-low.txt", high.handle()));
  EXPECT_EQ(kErrorNotFound, LastCode());
  EXPECT_STREQ("TFileOpenFileEx - only-low.txt", LastError().message);
}

TEST(FileLookup, ADeletionMarkerHidesLowerArchives) {
  MemoryArchive low, high;
  ASSERT_TRUE(low.Open(Listed({DataMember("gone.txt", Text("old"))}), 0, 1));
  // A marker is an ordinary empty member with one extra flag, so it is found by name like any
  // other.
  FixtureMember marker = DataMember("gone.txt", Bytes());
  marker.extraFlags = kFlagDeleteMarker;
  ASSERT_TRUE(high.Open(Listed({marker}), 0, 2));
  // The search meets the marker in the high archive first and stops there, without reaching the
  // old content below.
  EXPECT_EQ(kLookupDeleted,
            GetFileBlockEntry("gone.txt", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, -1));
  EXPECT_TRUE(IsDeletedFile("gone.txt", 0, 0));
  EXPECT_EQ(0u, FileExists("gone.txt", 0, 0));
  // Starts as a non-null value, so the null check below proves that the failed open wrote to it.
  HTFILE file = reinterpret_cast<HTFILE>(1);
  EXPECT_EQ(0u, TFileOpenFile("gone.txt", 0, 0, &file));
  EXPECT_EQ(nullptr, file);
  EXPECT_EQ(kErrorNotFound, LastCode());
  // Naming the low archive bypasses the marker, which hides the name in a search across archives
  // but removes nothing.
  EXPECT_EQ("old", Load("gone.txt", low.handle()));
}

TEST(FileLookup, ContentAndSizeFiltersAndClosedArchives) {
  const Bytes data = Text("filtered content");
  uint8_t md5[16];
  Korvath::Hash::MD5::Digest(md5, data.data(), data.size());
  FixtureAttributes a;
  a.flags = 0x4;
  // One digest for each block in the order of adding: f.txt, the listfile and the attributes.
  a.md5s = {Bytes(md5, md5 + 16), Bytes(16, 0), Bytes(16, 0)};
  TvkFixtureBuilder builder;
  builder.Add(DataMember("f.txt", data));
  builder.Add(DataMember("(listfile)", ListfileBytes({"f.txt"})));
  builder.Add(DataMember("(attributes)", AttributesBytes(a)));
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(builder.Build(), 0));
  // One nonzero byte is needed here, because an all-zero digest would switch the filter off and
  // match.
  uint8_t other[16] = {1};
  auto lookup = [&](const uint8_t* filter, int64_t size, uint32_t flags = 0) {
    return GetFileBlockEntry("f.txt", filter, archive.handle(), flags, nullptr, nullptr, nullptr,
                             nullptr, size);
  };
  EXPECT_EQ(kLookupMember, lookup(md5, -1));
  EXPECT_EQ(kLookupNone, lookup(other, -1));
  // The filter compares stored sizes, and this member is stored raw, so its 16 content bytes are
  // also its stored size; 17 must miss.
  EXPECT_EQ(kLookupMember, lookup(nullptr, int64_t(data.size())));
  EXPECT_EQ(kLookupNone, lookup(nullptr, int64_t(data.size()) + 1));
  HTFILE file = nullptr;
  EXPECT_EQ(0u, TFileOpenFileEx("f.txt", other, archive.handle(), 0, &file));
  // This file stays open on purpose: the closed-archive checks below depend on it.
  ASSERT_EQ(1u, TFileOpenFileEx("f.txt", md5, archive.handle(), 0, &file));
  // A member still open keeps its archive after the handle is closed; the
  // archive is then searched only with flag 0x10.
  ArchiveRecord* record = GetArchivePtr(true, archive.handle());
  // This extra reference is separate from the open file's and is given back at the end of the
  // test.
  ASSERT_TRUE(record);
  // Kept aside so that the handle reported after the close can be compared with it.
  const HTARCHIVE handle = archive.handle();
  ASSERT_TRUE(TFileCloseArchive(handle));
  // The record still exists, but no handle is open, so a plain search passes over it.
  EXPECT_EQ(kLookupNone,
            GetFileBlockEntry("f.txt", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, -1));
  HTARCHIVE found = 0;
  EXPECT_EQ(kLookupMember, GetFileBlockEntry("f.txt", nullptr, 0, kLookupClosedArchives, &found,
                                             nullptr, nullptr, nullptr, -1));
  // A closed archive still reports the handle it had while open.
  EXPECT_EQ(handle, found);
  EXPECT_TRUE(TFileCloseFile(file));
  ArchiveRecord::Release(record);
}

TEST(FileLookup, AStaleHandleIsRecorded) {
  EXPECT_EQ(kLookupNone,
            GetFileBlockEntry("x", nullptr, 0x12345, 0, nullptr, nullptr, nullptr, nullptr, -1));
  // kErrorNullArchive is itself 0, so the code alone cannot tell this error from none; the message
  // check settles it.
  EXPECT_EQ(0u, LastCode());
  EXPECT_STREQ("GetFileBlockEntry - Null archive handle", LastError().message);
}

TEST(FileLookup, ViewsSeeTheirFolder) {
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(
      Listed({DataMember("a\\b\\c.txt", Text("deep")), DataMember("c.txt", Text("top"))}), 0, 1));
  HTARCHIVE view = 0;
  // The view gets priority 3 over the archive's 1 and turns "c.txt" into "a\b\c.txt".
  ASSERT_TRUE(TFileOpenArchiveView("a\\b", 3, archive.handle(), &view));
  EXPECT_EQ("deep", Load("c.txt", view));
  EXPECT_EQ("deep", Load("c.txt", 0));  // the view has the higher priority
  EXPECT_EQ("top", Load("c.txt", archive.handle()));
  HTFILE file = nullptr;
  ASSERT_EQ(1u, TFileOpenFile("c.txt", 0, view, &file));
  // A file opened through a view remembers both sides: the view it was asked from and the archive
  // that holds its data.
  EXPECT_EQ(view, GetFileArchiveHandle(file));
  EXPECT_EQ(archive.handle(), GetOpenArchiveHandle(file));
  EXPECT_TRUE(TFileCloseFile(file));
  char name[kArchivePathSize];
  ASSERT_TRUE(GetArchiveName(name, view));
  // The part after '#' is the view's prefix, which ends in a separator so that names can be
  // appended directly.
  EXPECT_STREQ("memory.tvk#a\\b\\", name);
  ASSERT_TRUE(GetArchiveName(name, archive.handle()));
  EXPECT_STREQ("memory.tvk", name);
  EXPECT_TRUE(TFileCloseArchive(view));
}

TEST(FileLookup, DiskFilesBesideAndDiskOnly) {
  TestSupport::TempFolder folder;
  // Relative disk names now resolve against the temporary folder until the override goes out of
  // scope.
  Korvath::Util::ScopedOverride<Config> config(GetConfig(), WithBase(folder.Utf8()));
  ASSERT_TRUE(WriteHostFile(folder.Utf8() + "\\beside.txt", Text("disk")));
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(
      Listed({DataMember("beside.txt", Text("member")), DataMember("sub\\beside.txt", Text("m2"))}),
      0));
  // Without a disk flag the disk file of the same name is not considered.
  EXPECT_EQ("member", Load("beside.txt", 0));
  char path[kArchivePathSize];
  EXPECT_EQ(kLookupDiskFile, GetFileBlockEntry("beside.txt", nullptr, 0, kLookupDiskFullName,
                                               nullptr, nullptr, nullptr, path, -1));
  EXPECT_EQ(folder.Utf8() + "\\beside.txt", std::string(path));
  EXPECT_EQ("disk", Load("beside.txt", 0, kLookupDiskFullName));
  // The name is cut to "beside.txt" and found in the base folder, ahead of the member
  // sub\beside.txt that matches in full.
  EXPECT_EQ("disk", Load("sub\\beside.txt", 0, kLookupDiskNamePart));
  // The agent install's flags 9: a disk file under its full name, never a member.
  EXPECT_EQ("disk", Load((folder.Utf8() + "\\beside.txt").c_str(), 0, 9));
  // Flags 9 are full name and disk only. There is no sub folder on disk, and the member that would
  // match is not searched for.
  EXPECT_EQ("<fail>", Load("sub\\beside.txt", 0, 9));
  HTFILE file = nullptr;
  // The open functions return 2 for a disk file, whereas the lookup's own value for it is 3.
  EXPECT_EQ(2u, TFileOpenFile("beside.txt", 9, 0, &file));
  EXPECT_EQ(4u, TFileGetFileSize(file));
  EXPECT_TRUE(TFileCloseFile(file));
}

TEST(FileLookup, DirectoryArchivesKeepNamesInsideTheirFolder) {
  TestSupport::TempFolder folder;
  // The archive's root is one level below the temporary folder, so outside.txt is a real file that
  // an escaping name would reach.
  const std::string root = folder.Utf8() + "\\dir";
  ASSERT_TRUE(Korvath::File::CreateDirectory(root.c_str()));
  ASSERT_TRUE(Korvath::File::CreateDirectory((root + "\\sub").c_str()));
  ASSERT_TRUE(WriteHostFile(root + "\\sub\\loose.txt", Text("loose")));
  ASSERT_TRUE(WriteHostFile(folder.Utf8() + "\\outside.txt", Text("outside")));
  HTARCHIVE dir = 0;
  ASSERT_TRUE(TFileOpenArchive(root.c_str(), 1, 0, &dir));
  char path[kArchivePathSize];
  EXPECT_EQ(kLookupLooseFile, GetFileBlockEntry("sub\\loose.txt", nullptr, dir, 0, nullptr, nullptr,
                                                nullptr, path, -1));
  // A forward slash works as a separator for a directory archive as well.
  EXPECT_EQ("loose", Load("sub/loose.txt", dir));
  // These are two climbs with "..", a drive, a leading separator, a stream suffix and the empty
  // name. The first two would resolve to the existing outside.txt if they were joined without
  // checks.
  for (const char* name : {"..\\outside.txt", "sub\\..\\..\\outside.txt", "C:\\outside.txt",
                           "\\outside.txt", "sub\\loose.txt:stream", ""})
    EXPECT_EQ(kLookupNone,
              GetFileBlockEntry(name, nullptr, dir, 0, nullptr, nullptr, nullptr, nullptr, -1))
        << name;
  HTFILE file = nullptr;
  // The folder "new" does not exist yet, so creating a loose file has to create its folders too.
  ASSERT_TRUE(TFileCreateFile("new\\made.txt", 3, dir, 0, &file));
  EXPECT_TRUE(TFileWriteFile(file, "abc", 3));
  EXPECT_TRUE(TFileCloseFile(file));
  EXPECT_EQ("abc", Load("new\\made.txt", dir));
  EXPECT_FALSE(TFileCreateFile("..\\escape.txt", 3, dir, 0, &file));
  // Failing is not enough: the refused create must not have left a file outside the root.
  EXPECT_EQ(Korvath::File::FILE_TYPE_MISSING,
            Korvath::File::GetFileType((folder.Utf8() + "\\escape.txt").c_str()));
  EXPECT_TRUE(TFileCloseArchive(dir));
}

TEST(MemberPath, UnsafeNamesAreRefused) {
  // Each case is a name and whether it is accepted. "\xC0\xAF" is an overlong '/' and
  // "\xED\xA0\x80" an encoded surrogate, both invalid in strict UTF-8. The split literals end a
  // hex escape before the next letter, since "\xBC" followed by 'b' would be read as one longer
  // escape.
  const std::pair<const char*, bool> cases[] = {
      {"a.txt", true},
      {"a\\b\\c.txt", true},
      {"a/b.txt", true},
      {"..", false},
      {"a\\..\\b", false},
      {"a\\.\\b", false},
      {"\\a", false},
      {"/a", false},
      {"C:\\a", false},
      {"C:a", false},
      {"a:b", false},
      {"a\\\\b", false},
      {"a\nb", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"", false},
      {"\xC3\xA9t\xC3\xA9", true},
      // Windows trims trailing dots and blanks: "..", "." or another name.
      {"..\x20", false},
      {"...", false},
      {"a\\...\\b", false},
      {"a.", false},
      {"a ", false},
      {"a\\", false},
      {"a\\b\\", false},
      {".a", true},
      // Fullwidth reverse solidus, solidus and colon are '\\', '/' and ':' to an
      // ANSI reader (best fit); other letters are their own.
      {"..\xEF\xBC\xBC"
       "secret.txt",
       false},
      {"a\xEF\xBC\x8F"
       "b.txt",
       false},
      {"C\xEF\xBC\x9A"
       "b.txt",
       false},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, IsSafeMemberName(c.first)) << c.first;
  char out[kArchivePathSize];
  EXPECT_TRUE(JoinMemberPath("C:\\base", "x\\y.txt", out, sizeof out));
  EXPECT_STREQ("C:\\base\\x\\y.txt", out);
  char small[12];
  // The result has 15 characters and needs 16 bytes with its terminator, so 12 must give false and
  // not a shortened path.
  EXPECT_FALSE(JoinMemberPath("C:\\base", "x\\y.txt", small, sizeof small));
}

TEST(FileRead, WholeMembersOfEveryStorageEqualTheirContent) {
  const Bytes big = PatternBytes(10000, 7);
  const Bytes zeros(9000, 0);
  // Runs the same checks on both table layouts, the classic block table and HET/BET, which
  // ReadBlockEntry handles in separate branches.
  for (bool het : {false, true}) {
    FixtureOptions o;
    if (het) {
      o.version = 3;
      o.hetBet = true;
    }
    MemoryArchive archive;
    ASSERT_TRUE(archive.Open(Listed({DataMember("raw.bin", big),
                                     DataMember("sectored.bin", big, MemberStorage::kSectored),
                                     DataMember("single.bin", zeros, MemberStorage::kSingleUnit),
                                     DataMember("empty.bin", Bytes())},
                                    o),
                             het ? 0x400 : 0));
    for (const char* name : {"raw.bin", "sectored.bin"})
      EXPECT_EQ(std::string(big.begin(), big.end()), Load(name, 0));
    EXPECT_EQ(std::string(zeros.begin(), zeros.end()), Load("single.bin", 0));
    // An empty member loads as an empty buffer; the extra byte is zero.
    void* buffer = nullptr;
    // Starts at 1 so that the check for 0 shows the load wrote it.
    uint32_t size = 1;
    ASSERT_TRUE(TFileLoadFile("empty.bin", &buffer, 0, &size, 1, 0)) << het;
    EXPECT_EQ(0u, size);
    // The one extra byte is what makes this read valid, since the member itself adds nothing to
    // the buffer.
    EXPECT_EQ(0, static_cast<char*>(buffer)[0]);
    TFileUnloadFile(buffer);
    ASSERT_TRUE(TFileLoadFile("sectored.bin", &buffer, 0, &size, 1, 0));
    EXPECT_EQ(big.size(), size);
    EXPECT_EQ(0, std::memcmp(buffer, big.data(), big.size()));
    // Index big.size() is the first byte after the content, which is the extra one.
    EXPECT_EQ(0, static_cast<char*>(buffer)[big.size()]);
    TFileUnloadFile(buffer);
  }
}

TEST(FileRead, ReadsAtAndPastTheEnd) {
  const Bytes data = PatternBytes(5000, 3);
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(Listed({DataMember("m.bin", data, MemberStorage::kSectored)}), 0));
  HTFILE file = nullptr;
  // Handle 0 is enough, as the search across the open archives finds the member.
  ASSERT_EQ(1u, TFileOpenFile("m.bin", 0, 0, &file));
  Bytes out(6000, 0xEE);
  uint32_t got = 0;
  // Pieces that cross sector boundaries, then the short last piece.
  ASSERT_TRUE(TFileReadFile(file, out.data(), 4000, &got));
  EXPECT_EQ(4000u, got);
  // After 4000 of 5000 bytes, a request for 2000 gives the remaining 1000 and still succeeds; the
  // count is the sole sign of a short read.
  ASSERT_TRUE(TFileReadFile(file, out.data() + 4000, 2000, &got));
  EXPECT_EQ(1000u, got);
  EXPECT_EQ(0, std::memcmp(out.data(), data.data(), data.size()));
  EXPECT_TRUE(TFileReadFile(file, out.data(), 10, &got));
  EXPECT_EQ(0u, got);
  // Without a count the caller could not notice the end, so here the same read fails.
  EXPECT_FALSE(TFileReadFile(file, out.data(), 10, nullptr));
  // A position past the end is kept and not pulled back to 5000; the read there gives 0 bytes.
  EXPECT_EQ(9000, TFileSetFilePosition(file, 9000));
  EXPECT_TRUE(TFileReadFile(file, out.data(), 10, &got));
  EXPECT_EQ(0u, got);
  // -5 becomes 0, and the next read proves it by returning the first bytes again.
  EXPECT_EQ(0, TFileSetFilePosition(file, -5));
  ASSERT_TRUE(TFileReadFile(file, out.data(), 10, &got));
  EXPECT_EQ(0, std::memcmp(out.data(), data.data(), 10));
  EXPECT_TRUE(TFileCloseFile(file));
  EXPECT_TRUE(TFileCloseFile(nullptr));
}

TEST(FileRead, AnUncompressedMemberOfTheWrongSizeIsRefused) {
  FixtureMember m = DataMember("short.bin", PatternBytes(100, 1));
  // The member is uncompressed with 100 stored bytes but declares 200, which cannot both be right,
  // so the open fails before a read is tried.
  m.declaredSize = 200;
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(Listed({m}), 0));
  HTFILE file = nullptr;
  EXPECT_EQ(0u, TFileOpenFile("short.bin", 0, 0, &file));
  EXPECT_EQ(kErrorFileInvalid, LastCode());
  EXPECT_STREQ("TFileOpenFileEx - short.bin", LastError().message);
}

// Shared by the two replaced hooks. They are plain function pointers, so their lambdas cannot
// capture, and the log has to be a global.
struct RetryLog {
  std::vector<uint32_t> pauses;
  int repairs = 0;
  // How many repair calls answer true before the hook starts to refuse.
  int allowed = 0;
};
RetryLog g_retry;

TEST(FileRead, AFailedReadIsRetriedWhileTheRepairAllowsIt) {
  const Bytes data = PatternBytes(3000, 9);
  TvkFixtureBuilder builder;
  FixtureMember m = DataMember("bad.bin", data, MemberStorage::kSectored);
  builder.Add(m);
  FixtureLayout layout;
  Bytes host = builder.Build(&layout);
  // Spoil the first sector's method byte so every read of it fails.
  const size_t sectorStart = size_t(layout.base + layout.memberOffsets[0]) +
                             Get32(host, size_t(layout.base + layout.memberOffsets[0]));
  // The member begins with its sector offset table, so its first 32-bit entry, read above, leads
  // from the member's start to the first sector.
  host[sectorStart] = 0x77;
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(host, 0));
  FileApiHooks hooks = GetFileApiHooks();
  hooks.sleep = [](uint32_t ms) { g_retry.pauses.push_back(ms); };
  // Counts the call before comparing: with `allowed` 2 the answers are true, true, false.
  hooks.repair = [](HTFILE) { return ++g_retry.repairs <= g_retry.allowed; };
  Korvath::Util::ScopedOverride<FileApiHooks> swap(GetFileApiHooks(), hooks);
  // No repair, fewer repairs than the retry limit, and more than it.
  for (int allowed : {0, 2, 9}) {
    g_retry = RetryLog();
    g_retry.allowed = allowed;
    HTFILE file = nullptr;
    // The damage lies in the sector data, so opening still works and the failure appears at the
    // read.
    ASSERT_EQ(1u, TFileOpenFile("bad.bin", 0, 0, &file));
    uint32_t got = 0;
    char buffer[100];
    EXPECT_FALSE(TFileReadFile(file, buffer, sizeof buffer, &got));
    EXPECT_EQ(0u, got);
    const std::vector<uint32_t> all = {100, 200, 500, 1000, 1000};
    // With 0 allowed there is no pause, with 2 the pauses are 100 and 200, and with 9 there are
    // still five: the retries end although the repair would go on answering true.
    EXPECT_EQ(std::vector<uint32_t>(all.begin(), all.begin() + std::min(allowed, 5)),
              g_retry.pauses)
        << allowed;
    // The message names the operation, the member and the archive.
    EXPECT_STREQ("TFileReadFile - bad.bin - memory.tvk", LastError().message);
    EXPECT_TRUE(TFileCloseFile(file));
  }
}

TEST(FileCreate, DiskFilesWithAndWithoutReplace) {
  TestSupport::TempFolder folder;
  Korvath::Util::ScopedOverride<Config> config(GetConfig(), WithBase(folder.Utf8()));
  HTFILE file = nullptr;
  // Flags 3 are disk file plus replace. The name is relative to the base folder, and the missing
  // folders on the way are created.
  ASSERT_TRUE(TFileCreateFile("stage\\deep\\a.bin", 0, 0, 3, &file));
  EXPECT_TRUE(TFileWriteFile(file, "first", 5));
  EXPECT_TRUE(TFileCloseFile(file));
  EXPECT_EQ(Text("first"), ReadHostFile(folder.Utf8() + "\\stage\\deep\\a.bin"));
  // Flag 2 without replace must refuse the file that now exists.
  EXPECT_FALSE(TFileCreateFile("stage\\deep\\a.bin", 0, 0, 2, &file));
  EXPECT_EQ(nullptr, file);
  // The absolute path reaches the same file that the relative name made.
  ASSERT_TRUE(TFileCreateFile((folder.Utf8() + "\\stage\\deep\\a.bin").c_str(), 0, 0, 3, &file));
  EXPECT_TRUE(TFileWriteFile(file, "2", 1));
  EXPECT_TRUE(TFileCloseFile(file));
  // The old content was "first"; a result of "2" alone shows that replacing empties the file and
  // does not write over its start.
  EXPECT_EQ(Text("2"), ReadHostFile(folder.Utf8() + "\\stage\\deep\\a.bin"));
  EXPECT_EQ("2", Load((folder.Utf8() + "\\stage\\deep\\a.bin").c_str(), 0, 9));
  // Control characters are refused for disk files too, even with replace set.
  EXPECT_FALSE(TFileCreateFile("bad\nname", 0, 0, 3, &file));
  EXPECT_FALSE(TFileCreateFile("bad\rname", 0, 0, 3, &file));
}

TEST(FileCreate, MembersNeedAWritableArchive) {
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(Listed({DataMember("a.txt", Text("a"))}), 0));
  HTFILE file = nullptr;
  // The archive was not opened for writing, so no member can be added to it.
  EXPECT_FALSE(TFileCreateFile("b.txt", 4, archive.handle(), 0x200, &file));
  EXPECT_EQ(nullptr, file);
  // With handle 0 and no disk flag there is no archive to put the member in.
  EXPECT_FALSE(TFileCreateFile("b.txt", 4, 0, 0x200, &file));
}

// Every result of a listing as "status:name", in order.
std::vector<std::string> List(HTARCHIVE archive, const char* folder, uint32_t flags,
                              uint32_t size = 261, bool* opened = nullptr) {
  std::vector<std::string> out;
  Enumerator* e = nullptr;
  const bool ok = TFileOpenArchiveEnumerator(folder, flags, archive, &e);
  if (opened) *opened = ok;
  if (!ok) return out;
  std::vector<char> buffer(size);
  // The bound makes an enumerator that never reports an end leave the loop instead of hanging the
  // run.
  for (int guard = 0; guard < 1000; ++guard) {
    const int32_t status = e->Next(buffer.data(), size);
    // These three statuses come with a name in the buffer. Other statuses end the listing and are
    // recorded as a bare number, so "0" at the end means complete.
    if (status == kEnumMember || status == kEnumFolder || status == kEnumDeletedMember)
      out.push_back(std::to_string(status) + ":" + buffer.data());
    else {
      out.push_back(std::to_string(status));
      break;
    }
  }
  EXPECT_TRUE(TFileCloseArchiveEnumerator(e));
  return out;
}

using Strings = std::vector<std::string>;

TEST(FileEnumerate, FoldersAndFilesOfASubFolder) {
  for (bool het : {false, true}) {
    FixtureOptions o;
    if (het) {
      o.version = 3;
      o.hetBet = true;
    }
    MemoryArchive archive;
    ASSERT_TRUE(archive.Open(
        Listed({DataMember("data\\a\\x", Text("1")), DataMember("data\\a\\y", Text("2")),
                DataMember("data\\z", Text("3")), DataMember("other.txt", Text("4"))},
               o),
        het ? 0x400 : 0));
    // In the results 3 marks a folder and 2 a member. Flags 6 give the direct level of "data", 7
    // descend into a as well, 3 descend but leave out folders, and 4 give folders alone. Names are
    // relative to the listed folder.
    EXPECT_EQ((Strings{"3:a", "2:z", "0"}), List(archive.handle(), "data", 6)) << het;
    // A trailing separator on the folder name makes no difference.
    EXPECT_EQ((Strings{"3:a", "2:a\\x", "2:a\\y", "2:z", "0"}), List(archive.handle(), "data\\", 7))
        << het;
    EXPECT_EQ((Strings{"2:a\\x", "2:a\\y", "2:z", "0"}), List(archive.handle(), "data", 3)) << het;
    EXPECT_EQ((Strings{"3:a", "0"}), List(archive.handle(), "data", 4)) << het;
    // At the top the first level of folders is reported too; every member
    // comes once and the reserved names never.
    EXPECT_EQ((Strings{"3:data", "3:data\\a", "2:data\\a\\x", "2:data\\a\\y", "2:data\\z",
                       "2:other.txt", "0"}),
              List(archive.handle(), nullptr, 7))
        << het;
    // The empty folder name means the top, just as null does.
    EXPECT_EQ((Strings{"2:data\\a\\x", "2:data\\a\\y", "2:data\\z", "2:other.txt", "0"}),
              List(archive.handle(), "", 0x13))
        << het;
    HTARCHIVE view = 0;
    ASSERT_TRUE(TFileOpenArchiveView("data", 1, archive.handle(), &view));
    // The top of the view equals the listing of "data" in the archive itself, with the prefix
    // removed from the names.
    EXPECT_EQ((Strings{"3:a", "2:z", "0"}), List(view, nullptr, 6));
    EXPECT_TRUE(TFileCloseArchive(view));
  }
}

TEST(FileEnumerate, ASmallBufferEndsTheListing) {
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(Listed({DataMember("abcd", Text("1")), DataMember("b", Text("2"))}), 0));
  // "abcd" needs 5 bytes with its terminator. Status 6 ends the listing at once, even though "b"
  // would have fitted; with 5 bytes both names arrive.
  EXPECT_EQ((Strings{"6"}), List(archive.handle(), nullptr, 2, 4));
  EXPECT_EQ((Strings{"2:abcd", "2:b", "0"}), List(archive.handle(), nullptr, 2, 5));
}

TEST(FileEnumerate, BadFlagsAndIncompleteListfiles) {
  TvkFixtureBuilder builder;
  builder.Add(DataMember("listed.txt", Text("1")));
  builder.Add(DataMember("unlisted.txt", Text("2")));
  // This listfile is wrong in both directions: it leaves out a member and names one that does not
  // exist.
  builder.Add(DataMember("(listfile)", ListfileBytes({"listed.txt", "missing.txt"})));
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(builder.Build(), 0));
  Enumerator* e = nullptr;
  // Flag 1 alone asks for neither members nor folders, which is an invalid request.
  EXPECT_FALSE(TFileOpenArchiveEnumerator(nullptr, 0x1, archive.handle(), &e));
  EXPECT_EQ(kErrorInvalidParameter, LastCode());
  EXPECT_STREQ("TFileOpenArchiveEnumerator- TFILE_ERROR_INVALID_PARAMETER", LastError().message);
  bool opened = true;
  // An incomplete listfile makes the open fail with flag 2; adding 0x10 below lets it through.
  List(archive.handle(), nullptr, 2, 261, &opened);
  EXPECT_FALSE(opened);
  // The final 1 in place of 0 tells the caller that the listing is incomplete. The name without a
  // member is not returned.
  EXPECT_EQ((Strings{"2:listed.txt", "1"}), List(archive.handle(), nullptr, 0x12));
  // Loading goes by the name's entry in the tables, so a member absent from the listfile can still
  // be read.
  EXPECT_EQ("2", Load("unlisted.txt", archive.handle()));
}

TEST(FileEnumerate, DeletedMembersOnlyWhenAsked) {
  FixtureMember marker = DataMember("gone.txt", Bytes());
  marker.extraFlags = kFlagDeleteMarker;
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(Listed({DataMember("kept.txt", Text("k")), marker}), 0));
  // Without flag 8 the marker is passed over silently.
  EXPECT_EQ((Strings{"2:kept.txt", "0"}), List(archive.handle(), nullptr, 2));
  EXPECT_EQ((Strings{"4:gone.txt", "2:kept.txt", "0"}), List(archive.handle(), nullptr, 0xA));
  // Status 4 marks the deleted member. With 0x10 added, the results come in the order the members
  // were added.
  EXPECT_EQ((Strings{"2:kept.txt", "4:gone.txt", "0"}), List(archive.handle(), nullptr, 0x1A));
}

TEST(FileEnumerate, DirectoryArchivesAreListedFromDisk) {
  TestSupport::TempFolder folder;
  const std::string root = folder.Utf8();
  ASSERT_TRUE(Korvath::File::CreateDirectory((root + "\\d").c_str()));
  ASSERT_TRUE(Korvath::File::CreateDirectory((root + "\\d\\e").c_str()));
  ASSERT_TRUE(WriteHostFile(root + "\\top.txt", Text("1")));
  ASSERT_TRUE(WriteHostFile(root + "\\d\\in.txt", Text("2")));
  ASSERT_TRUE(WriteHostFile(root + "\\d\\e\\deep.txt", Text("3")));
  HTARCHIVE dir = 0;
  ASSERT_TRUE(TFileOpenArchive(root.c_str(), 1, 0, &dir));
  // The order in which the disk reports entries is not fixed, so both sides are sorted before they
  // are compared.
  auto sorted = [](Strings s) {
    std::sort(s.begin(), s.end());
    return s;
  };
  EXPECT_EQ(sorted({"0", "2:d\\e\\deep.txt", "2:d\\in.txt", "2:top.txt", "3:d", "3:d\\e"}),
            sorted(List(dir, nullptr, 7)));
  EXPECT_EQ(sorted({"0", "2:top.txt", "3:d"}), sorted(List(dir, nullptr, 6)));
  // Names are relative to "d", and the deeper file is absent because flags 6 stay on one level.
  EXPECT_EQ(sorted({"0", "2:in.txt", "3:e"}), sorted(List(dir, "d", 6)));
  bool opened = true;
  // A folder that does not exist fails at the open and is not reported as an empty listing.
  List(dir, "missing", 6, 261, &opened);
  EXPECT_FALSE(opened);
  EXPECT_TRUE(TFileCloseArchive(dir));
}

TEST(FileEnumerate, RewindStartsAgainWithTheFolderCountedAsReturned) {
  MemoryArchive archive;
  ASSERT_TRUE(
      archive.Open(Listed({DataMember("d\\x", Text("1")), DataMember("e\\y", Text("2"))}), 0));
  Enumerator* e = nullptr;
  // Flag 4 asks for folders alone, of which the archive has two, d and e.
  ASSERT_TRUE(TFileOpenArchiveEnumerator(nullptr, 4, archive.handle(), &e));
  char name[261];
  ASSERT_EQ(kEnumFolder, e->Next(name, sizeof name));
  EXPECT_STREQ("d", name);
  ASSERT_TRUE(e->Rewind("e\\"));
  EXPECT_EQ(kEnumEnd, e->Next(name, sizeof name));  // d and e both count as returned
  EXPECT_TRUE(TFileCloseArchiveEnumerator(e));
}

TEST(FileLookup, NamesThatDoNotFitAreNotCut) {
  MemoryArchive archive;
  const std::string longName(300, 'n');
  // 259 characters and the terminator fill kArchivePathSize exactly, the longest name that fits.
  ASSERT_TRUE(archive.Open(Listed({DataMember(longName.substr(0, 259), Text("fits"))}), 0));
  EXPECT_EQ("fits", Load(longName.substr(0, 259).c_str(), 0));
  // Cutting this name of 300 equal letters to 259 would give exactly the member above, so a
  // shortened name would wrongly be found.
  EXPECT_EQ(kLookupNone, GetFileBlockEntry(longName.c_str(), nullptr, 0, 0, nullptr, nullptr,
                                           nullptr, nullptr, -1));
  Enumerator* e = nullptr;
  // An over-long folder name is refused at the open as well.
  EXPECT_FALSE(TFileOpenArchiveEnumerator(std::string(1100, 'f').c_str(), 2, archive.handle(), &e));
}

// Encrypted members with sector checksums, as the fixture builder writes
// them, read alike through the file API and the test-side reader; a changed
// byte of an encrypted sector is caught by its checksum.
TEST(FileRead, EncryptedChecksummedFixturesReadThroughTheFileApi) {
  // One row for each combination read below; `method` also seeds the pattern, so members with
  // different methods get different data.
  struct Case {
    const char* name;
    bool keyAdjusted;
    uint8_t method;
  } cases[] = {{"enc\\zlib.bin", false, 0x02},
               {"enc\\adjusted.bin", true, 0x02},
               {"enc\\bzip2.bin", false, 0x10}};
  std::vector<FixtureMember> members;
  for (const Case& c : cases) {
    // 3 * 4096 + 777 is 13065 bytes: three full sectors and a partial one, so the short last
    // sector is covered too.
    FixtureMember m =
        DataMember(c.name, PatternBytes(3 * 4096 + 777, c.method), MemberStorage::kSectored);
    m.encrypted = true;
    m.keyAdjusted = c.keyAdjusted;
    m.checksums = true;
    m.method = c.method;
    members.push_back(m);
  }
  FixtureLayout layout;
  TvkFixtureBuilder builder;
  std::vector<std::string> names;
  for (const FixtureMember& m : members) {
    builder.Add(m);
    names.push_back(m.name);
  }
  builder.Add(DataMember("(listfile)", ListfileBytes(names), MemberStorage::kSectored));
  Bytes host = builder.Build(&layout);
  LoadedArchive loaded;
  ASSERT_TRUE(LoadArchive(host, 0, &loaded));
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(host, 0x800));
  for (const FixtureMember& m : members) {
    Bytes viaReader;
    // Two readers are compared with the source bytes, so a mistake shared by the builder and one
    // reader would still show in the other.
    ASSERT_TRUE(ReadMember(loaded, host, m.name.c_str(), &viaReader)) << m.name;
    EXPECT_EQ(m.data, viaReader) << m.name;
    EXPECT_EQ(std::string(m.data.begin(), m.data.end()), Load(m.name.c_str(), archive.handle()))
        << m.name;
    Bytes pieces;
    // Pieces of 1000 bytes do not line up with the 4096-byte sectors, so reads begin and end
    // inside them.
    ASSERT_TRUE(ReadMemberThroughStack(archive.handle(), m.name.c_str(), &pieces, 1000)) << m.name;
    EXPECT_EQ(m.data, pieces) << m.name;
  }
  // One byte of the second sector of the first member, inside its stored
  // sector (after the table of n + 2 entries).
  Bytes damaged = host;
  const uint64_t start = layout.base + layout.memberOffsets[0];
  // Four sectors give 4 + 2 = 6 entries.
  uint32_t table[6];
  std::memcpy(table, &host[start], sizeof table);
  // The offset table is encrypted too, with a key one below the one KeyOf returns here, and must
  // be decrypted before its entries can be used.
  DecryptData(
      table, sizeof table,
      TvkFixtureBuilder::KeyOf(members[0], layout.memberOffsets[0], layout.memberFlags[0], 0) - 1);
  // table[1] is where the second sector starts, counted from the member's start; one bit of the
  // byte after that is flipped.
  damaged[start + table[1] + 1] ^= 0x40;
  LoadedArchive damagedLoaded;
  // The archive's own tables are unchanged, so it still opens, and the damage shows when the
  // member is read.
  ASSERT_TRUE(LoadArchive(damaged, 0, &damagedLoaded));
  Bytes ignored;
  EXPECT_FALSE(ReadMember(damagedLoaded, damaged, members[0].name.c_str(), &ignored));
  MemoryArchive damagedArchive;
  ASSERT_TRUE(damagedArchive.Open(damaged, 0x800));
  EXPECT_EQ("<fail>", Load(members[0].name.c_str(), damagedArchive.handle()));
}

TEST(FileRead, LoadFileRecordsAFailedAllocation) {
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(Listed({DataMember("a.txt", Text("abc"))}), 0x800));
  void* buffer = nullptr;
  uint32_t size = 0;
  // Clears any earlier error, so that the code checked below comes from this load.
  ClearLastError();
  // Within the largest load, beyond what a 32-bit heap gives.
  EXPECT_FALSE(TFileLoadFile("a.txt", &buffer, archive.handle(), &size, 0x7FFFFF00u, 0));
  EXPECT_EQ(nullptr, buffer);
  EXPECT_EQ(kErrorOutOfMemory, LastCode());
}

// A member's buffer follows the bytes that arrive: a member larger than the
// first buffer loads whole, with its extra zero bytes.
TEST(FileRead, LoadFileGrowsItsBufferToTheWholeMember) {
  // 3 MB and 5 bytes, so the content does not end on a round buffer size.
  const Bytes data = PatternBytes((3u << 20) + 5, 9);
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(Listed({DataMember("big.bin", data, MemberStorage::kSectored)}), 0x800));
  void* buffer = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(TFileLoadFile("big.bin", &buffer, archive.handle(), &size, 2, 0));
  ASSERT_EQ(data.size(), size);
  EXPECT_EQ(0, std::memcmp(buffer, data.data(), size));
  // Both extra bytes must be zero after the buffer has grown, not just in a buffer allocated once.
  EXPECT_EQ(0, static_cast<uint8_t*>(buffer)[size]);
  EXPECT_EQ(0, static_cast<uint8_t*>(buffer)[size + 1]);
  TFileUnloadFile(buffer);
}

}  // namespace
}  // namespace System_TFile
