/*
 * Exercises archive handles from open to close, on archives built in memory and, for opens by
 * path, in a temporary folder. The slot tests compare the slots in use before and after instead of
 * expecting a fixed figure, because all tests share one table. Messages and codes in the thread's
 * error state tell apart refusals that all return false. The last tests build side files by hand
 * and check what the restore leaves on disk.
 */
#include "archive/open/archive_open.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <thread>
#include <vector>

#include "archive/base/error.h"
#include "archive/format/tvk_cipher.h"
#include "archive/format/tvk_constants.h"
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

// Holds a 5000-byte member three levels down, which the view test reaches by prefix, and a
// 300-byte one at the top for quick read checks. PatternBytes with the same size and seed rebuilds
// the expected data.
Bytes SmallArchive(uint16_t version = 1) {
  FixtureOptions o;
  o.version = version;
  TvkFixtureBuilder builder(o);
  FixtureMember m;
  m.name = "a\\b\\c.bin";
  m.data = PatternBytes(5000, 1);
  m.storage = MemberStorage::kSectored;
  builder.Add(m);
  FixtureMember top;
  top.name = "top.txt";
  top.data = PatternBytes(300, 2);
  builder.Add(top);
  return builder.Build();
}

HTFILE MemoryFile(Korvath::Util::DynamicBuffer* block, const Bytes& bytes) {
  block->Resize(bytes.size());
  std::memcpy(block->Data(), bytes.data(), bytes.size());
  return System_Tavrak::OpenMemoryStream(block);
}

Bytes ReadDisk(const std::string& path) { return ArchiveTest::ReadHostFile(path); }

TEST(ArchiveHandles, TheTableHoldsTwoHundredFiftySixArchives) {
  Korvath::Util::DynamicBuffer block;
  HTFILE file = MemoryFile(&block, SmallArchive());
  ASSERT_TRUE(file);
  std::vector<HTARCHIVE> handles;
  // Only the slots still free are filled: with 256 in the table and 3 already taken, 253 opens
  // must succeed and the next must fail.
  const uint32_t free = kArchiveSlots - ArchiveSlotsInUse();
  for (uint32_t i = 0; i < free; ++i) {
    HTARCHIVE h = 0;
    ASSERT_TRUE(OpenArchiveOnFile(file, "many.tvk", 1, 0, &h)) << i;
    handles.push_back(h);
  }
  Korvath::File::ThreadErrorState* state = Korvath::File::GetThreadErrorState();
  state->code = 0;
  // A nonzero start shows that the failing open itself writes 0.
  HTARCHIVE extra = 1;
  EXPECT_FALSE(OpenArchiveOnFile(file, "many.tvk", 1, 0, &extra));
  EXPECT_EQ(0u, extra);
  EXPECT_EQ(kErrorOutOfHandles, state->code);
  EXPECT_STREQ("TFileOpenArchive - Out of Archive Handles - many.tvk",
               Korvath::Tavrak::LastError().message);
  Bytes data;
  EXPECT_TRUE(ReadMemberThroughStack(handles.front(), "top.txt", &data));
  for (HTARCHIVE h : handles) EXPECT_TRUE(TFileCloseArchive(h));
  EXPECT_TRUE(System_Tavrak::CloseFile(file));
}

TEST(ArchiveHandles, AHandleOfAReusedSlotIsRejected) {
  Bytes host = SmallArchive();
  MemoryArchive first;
  ASSERT_TRUE(first.Open(host, 0));
  const HTARCHIVE old = first.handle();
  ASSERT_TRUE(TFileCloseArchive(old));
  bool reused = false;
  // A freed slot need not be handed out at once, so archives are opened until one has the old
  // handle's low byte. That byte has 256 values, which 600 rounds cover more than twice. The old
  // handle must still be refused, because its other bits differ.
  for (int i = 0; i < 600 && !reused; ++i) {
    MemoryArchive next;
    ASSERT_TRUE(next.Open(host, 0));
    reused = (next.handle() & 0xFF) == (old & 0xFF);
    if (reused) {
      EXPECT_EQ(nullptr, GetArchivePtr(true, old));
      EXPECT_EQ(kErrorInvalidHandle, Korvath::Tavrak::LastError().code);
      EXPECT_STREQ("GetArchivePtr - TFILE_ERROR_INVALID_HANDLE",
                   Korvath::Tavrak::LastError().message);
      EXPECT_FALSE(TFileCloseArchive(old));
    }
  }
  EXPECT_TRUE(reused);
  // MemoryArchive `first` closes nothing more: its handle is stale.
}

TEST(ArchiveHandles, DoubleCloseWhileAMemberIsOpen) {
  Korvath::Util::DynamicBuffer block;
  HTFILE host = MemoryFile(&block, SmallArchive());
  HTARCHIVE h = 0;
  ASSERT_TRUE(OpenArchiveOnFile(host, "double.tvk", 1, 0, &h));
  // The archive has its own handle on the stream, so giving up this one must not disturb the reads
  // below.
  System_Tavrak::CloseFile(host);
  HTFILE member = OpenMember(h, "top.txt");
  ASSERT_TRUE(member);
  EXPECT_TRUE(TFileCloseArchive(h));
  // The open member keeps the record in its slot, so this second close still finds it and is
  // turned away at the marking step, hence the stale message.
  EXPECT_FALSE(TFileCloseArchive(h));
  EXPECT_STREQ("TFileCloseArchive - Stale Archive Handle - double.tvk",
               Korvath::Tavrak::LastError().message);
  uint8_t b[300];
  uint32_t count = 300;
  EXPECT_TRUE(System_Tavrak::StreamRead(member->record(), b, 0, &count));
  // The member holds the last reference, so closing it is what frees the slot. After that the
  // lookup itself fails, which gives a different message from the second close.
  const uint32_t inUse = ArchiveSlotsInUse();
  EXPECT_TRUE(System_Tavrak::CloseFile(member));
  EXPECT_EQ(inUse - 1, ArchiveSlotsInUse());
  EXPECT_FALSE(TFileCloseArchive(h));
  EXPECT_STREQ("GetArchivePtr - TFILE_ERROR_INVALID_HANDLE", Korvath::Tavrak::LastError().message);
}

TEST(ArchiveHandles, HandlesSortByPriorityThenLaterOpen) {
  Bytes host = SmallArchive();
  MemoryArchive low, high, later;
  ASSERT_TRUE(low.Open(host, 0, 1));
  ASSERT_TRUE(high.Open(host, 0, 2));
  ASSERT_TRUE(later.Open(host, 0, 1));
  // The priority fills the top 16 bits of the handle, so 2 beats 1 whatever the order of opening;
  // between equal priorities the later open has the larger handle.
  EXPECT_GT(high.handle(), later.handle());
  EXPECT_GT(later.handle(), low.handle());
  EXPECT_EQ(2u, high.handle() >> 48);
}

TEST(ArchiveHandles, FailedOpensLeaveNoSlot) {
  const uint32_t inUse = ArchiveSlotsInUse();
  MemoryArchive bad;
  EXPECT_FALSE(bad.Open(PatternBytes(5000, 3), 0));
  EXPECT_EQ(0u, bad.handle());
  EXPECT_EQ(108u, Korvath::Tavrak::LastError().code);
  MemoryArchive tooHigh;
  // 0x10000 is the first priority that needs a seventeenth bit, and it is refused before a record
  // is made.
  EXPECT_FALSE(tooHigh.Open(SmallArchive(), 0, 0x10000));
  // Damaged tables with the load at open: error 2200.
  Bytes host = SmallArchive();
  FixtureLayout layout;
  {
    FixtureOptions o;
    TvkFixtureBuilder b(o);
    FixtureMember m;
    m.name = "x";
    m.data = PatternBytes(10, 1);
    b.Add(m);
    host = b.Build(&layout);
  }
  // Every hash entry names a block past the block table.
  const size_t at = layout.base + layout.hashTableOffset;
  // The table is decrypted, changed and encrypted again with the same key, so it still decodes
  // properly and only its contents are wrong. Entries are 16 bytes with the block index at offset
  // 12, and 0x12345 is 74565 in an archive of one member.
  DecryptData(&host[at], layout.hashTableStored, kHashTableKey);
  for (size_t e = 0; e < layout.hashTableStored; e += 16) Put32(host, at + e + 12, 0x12345);
  EncryptData(&host[at], layout.hashTableStored, kHashTableKey);
  MemoryArchive damaged;
  // 0x800 asks for the tables at open. Without it they would load on first use and the damage
  // would not fail the open.
  EXPECT_FALSE(damaged.Open(host, 0x800));
  EXPECT_EQ(2200u, Korvath::Tavrak::LastError().code);
  EXPECT_EQ(inUse, ArchiveSlotsInUse());
}

TEST(ArchiveHandles, ThreadsOpeningAndClosingLoseNoSlot) {
  Bytes host = SmallArchive();
  const uint32_t inUse = ArchiveSlotsInUse();
  std::vector<std::thread> threads;
  std::atomic<int> failures(0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // The 8 threads make 800 opens but hold only one archive each at a time, so a failure here
      // is not a matter of a full table.
      for (int i = 0; i < 100; ++i) {
        MemoryArchive a;
        Bytes data;
        if (!a.Open(host, 0) || !ReadMemberThroughStack(a.handle(), "top.txt", &data)) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(inUse, ArchiveSlotsInUse());
}

TEST(ArchiveViews, AViewOfAViewResolvesAgainstTheRealArchive) {
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(SmallArchive(), 0));
  HTARCHIVE a = 0, ab = 0;
  ASSERT_TRUE(TFileOpenArchiveView("a", 2, archive.handle(), &a));
  ASSERT_TRUE(TFileOpenArchiveView("b", 2, a, &ab));
  {
    // The view "b" was resolved directly on the archive, so its parent is not the view it was
    // opened from. The block drops this extra reference before the closes below.
    ArchiveRef view(ab);
    ASSERT_TRUE(view);
    EXPECT_EQ(archive.handle(), view->parent);
    EXPECT_STREQ("a\\b\\", view->prefix);
  }
  Bytes data;
  ASSERT_TRUE(ReadMemberThroughStack(ab, "c.bin", &data));
  EXPECT_EQ(PatternBytes(5000, 1), data);
  EXPECT_TRUE(TFileCloseArchive(ab));
  EXPECT_TRUE(TFileCloseArchive(a));
}

TEST(ArchiveOpen, FoldersRelativePathsAndTheDebugLog) {
  TestSupport::TempFolder folder;
  ASSERT_TRUE(WriteHostFile(folder.Utf8() + "\\rel.tvk", SmallArchive()));
  Config config;
  {
    Korvath::Lock::ScopedSection lock(GetConfigLock());
    config = GetConfig();
  }
  std::snprintf(config.baseFolder, sizeof config.baseFolder, "%s", folder.Utf8().c_str());
  std::snprintf(config.debugLogPath, sizeof config.debugLogPath, "%s\\debug.log",
                folder.Utf8().c_str());
  {
    // The log is read once the settings are back.
    Korvath::Util::ScopedOverride<Config> swap(GetConfig(), config);
    HTARCHIVE h = 0;
    EXPECT_TRUE(TFileOpenArchive("rel.tvk", 1, 0x800, &h));
    Bytes data;
    EXPECT_TRUE(ReadMemberThroughStack(h, "top.txt", &data));
    EXPECT_TRUE(TFileCloseArchive(h));
    HTARCHIVE dir = 0;
    EXPECT_TRUE(TFileOpenArchive(folder.Utf8().c_str(), 0, 0, &dir));
    {
      ArchiveRef d(dir);
      ASSERT_TRUE(d);
      EXPECT_EQ(nullptr, d->file);
      std::string prefix = d->prefix;
      EXPECT_EQ('\\', prefix.back());
      EXPECT_EQ(std::string::npos, prefix.find('/'));
    }
    EXPECT_TRUE(TFileCloseArchive(dir));
    EXPECT_FALSE(TFileOpenArchive("missing.tvk", 1, 0, &h));
    EXPECT_EQ(2u, Korvath::Tavrak::LastError().code);
  }
  Bytes log = ReadDisk(folder.Utf8() + "\\debug.log");
  std::string text(log.begin(), log.end());
  EXPECT_NE(std::string::npos, text.find("Deleting archive '"));
  EXPECT_NE(std::string::npos, text.find("rel.tvk'\n"));
  EXPECT_NE(std::string::npos, text.find("--------------------------\n"));
  // The teardown's call stack stands between its line and the separator.
  const size_t first = text.find("rel.tvk'\n") + 9;
  const std::string frames =
      text.substr(first, text.find("--------------------------\n", first) - first);
  EXPECT_GE(std::count(frames.begin(), frames.end(), '\n'), 3);
}

// A side file for `original`: header and tail copies, then the MD5.
Bytes SideFile(const Bytes& original, uint64_t base, uint32_t headerLength, uint64_t tailPosition) {
  // The descriptor is 32 bytes: base at 0, header length at 8, tail position at 16 and tail length
  // at 24, with the gaps left zero. The copies follow, then an MD5 over everything before it. A
  // 44-byte header and a 200-byte tail give 32 + 44 + 200 + 16 = 292 bytes.
  const uint32_t tailLength = static_cast<uint32_t>(original.size() - tailPosition);
  Bytes side(32, 0);
  Put64(side, 0, base);
  Put32(side, 8, headerLength);
  Put64(side, 16, tailPosition);
  Put32(side, 24, tailLength);
  side.insert(side.end(), original.begin() + base, original.begin() + base + headerLength);
  side.insert(side.end(), original.begin() + tailPosition, original.end());
  uint8_t md5[16];
  Korvath::Hash::MD5::Digest(md5, side.data(), side.size());
  side.insert(side.end(), md5, md5 + 16);
  return side;
}

TEST(ArchiveOpen, SideFileRestoresHeaderAndTailWhenItsDigestMatches) {
  TestSupport::TempFolder folder;
  const std::string path = folder.Utf8() + "\\side.tvk";
  const std::string sidePath = path + ".writeCacheBackup";
  const Bytes original = SmallArchive();
  const uint64_t tail = original.size() - 200;
  // An interrupted write: magic gone, tail overwritten, file grown.
  Bytes broken = original;
  std::memset(broken.data(), 0, 44);
  for (size_t i = tail; i < broken.size(); ++i) broken[i] ^= 0x55;
  broken.resize(broken.size() + 999, 0xEE);

  ASSERT_TRUE(WriteHostFile(path, broken));
  ASSERT_TRUE(WriteHostFile(sidePath, SideFile(original, 0, 44, tail)));
  HTARCHIVE h = 0;
  ASSERT_TRUE(TFileOpenArchive(path.c_str(), 1, 0x800, &h));
  EXPECT_TRUE(TFileCloseArchive(h));
  // Equality covers the length as well, so the 999 added bytes must have been cut off.
  EXPECT_EQ(original, ReadDisk(path));
  EXPECT_EQ(0u, Korvath::File::GetFileType(sidePath.c_str()));

  // A wrong digest: the archive stays as it is, the side file goes.
  Bytes wrong = SideFile(original, 0, 44, tail);
  // Byte 40 is the ninth of the header copy, behind the 32-byte descriptor, so the lengths still
  // fit and only the digest fails.
  wrong[40] ^= 1;
  Bytes damagedTail = original;
  // The ten extra bytes would be cut off by a restore, so finding them afterwards shows that none
  // took place.
  damagedTail.resize(original.size() + 10, 0);
  ASSERT_TRUE(WriteHostFile(path, damagedTail));
  ASSERT_TRUE(WriteHostFile(sidePath, wrong));
  ASSERT_TRUE(TFileOpenArchive(path.c_str(), 1, 0, &h));
  EXPECT_TRUE(TFileCloseArchive(h));
  EXPECT_EQ(damagedTail, ReadDisk(path));
  EXPECT_EQ(0u, Korvath::File::GetFileType(sidePath.c_str()));

  // A descriptor whose lengths do not match the file's size is ignored.
  Bytes cut = SideFile(original, 0, 44, tail);
  // One byte short, the file has 291 bytes where its descriptor calls for 292.
  cut.resize(cut.size() - 1);
  ASSERT_TRUE(WriteHostFile(sidePath, cut));
  ASSERT_TRUE(TFileOpenArchive(path.c_str(), 1, 0, &h));
  EXPECT_TRUE(TFileCloseArchive(h));
  EXPECT_EQ(damagedTail, ReadDisk(path));
  EXPECT_EQ(0u, Korvath::File::GetFileType(sidePath.c_str()));
}

TEST(ArchiveOpen, ASoundSideFileThatCannotBeAppliedIsKept) {
  TestSupport::TempFolder folder;
  const std::string path = folder.Utf8() + "\\locked.tvk";
  const std::string sidePath = path + ".writeCacheBackup";
  const Bytes original = SmallArchive();
  ASSERT_TRUE(WriteHostFile(path, original));
  ASSERT_TRUE(WriteHostFile(sidePath, SideFile(original, 0, 44, original.size() - 100)));
  // Another reader that shares no writing keeps the restore out.
  Korvath::File::StreamRecord* holder = nullptr;
  ASSERT_TRUE(Korvath::File::Open(path.c_str(), 0x1005, &holder));
  HTARCHIVE h = 0;
  // A sound side file that cannot be applied fails the whole open, so the archive is not used
  // while its restore is still pending.
  EXPECT_FALSE(TFileOpenArchive(path.c_str(), 1, 0, &h));
  Korvath::File::Close(holder);
  EXPECT_EQ(1u, Korvath::File::GetFileType(sidePath.c_str()));
  ASSERT_TRUE(TFileOpenArchive(path.c_str(), 1, 0, &h));
  EXPECT_TRUE(TFileCloseArchive(h));
  EXPECT_EQ(0u, Korvath::File::GetFileType(sidePath.c_str()));
}

}  // namespace
}  // namespace System_TFile
