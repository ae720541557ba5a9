// The plumbing layers over real files, with the core's fault layer below
// to count, record and fail what reaches the disk.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "archive/io/aligned_layer.h"
#include "archive/io/io_stream.h"
#include "archive/io/unit_cache_layer.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/file/fault_layer.h"
#include "core/file/file.h"
#include "core/lock/lock.h"
#include "tests/support/temp_folder.h"

namespace System_Tavrak {
namespace {

using ArchiveTest::Bytes;
using ArchiveTest::PatternBytes;
using Korvath::File::FaultLayer;

constexpr uint32_t MB = 1 << 20;

Bytes ReadDisk(const std::string& path) { return ArchiveTest::ReadHostFile(path); }

// Treats a short read as a failure. Tests that expect fewer bytes, or want the returned count,
// call StreamRead directly.
bool Read(HTFILE f, void* buffer, uint64_t offset, uint32_t count) {
  uint32_t n = count;
  return StreamRead(f->record(), buffer, offset, &n) && n == count;
}

bool Write(HTFILE f, const void* buffer, uint64_t offset, uint32_t count) {
  uint32_t n = count;
  return StreamWrite(f->record(), buffer, offset, &n);
}

TEST(MemoryLayer, OwnBlockGrowsAndRefusesFourGigabytes) {
  HTFILE f = OpenMemoryStream(nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(32768u, TFileGetFileSize(f));
  // Filled with ones so that the comparison with zeros proves the read really overwrote the
  // buffer.
  Bytes zeros(32768, 1);
  ASSERT_TRUE(Read(f, zeros.data(), 0, 32768));
  EXPECT_EQ(Bytes(32768, 0), zeros);
  // The write starts past the 32,768-byte block and grows it to 40000 + 10 = 40010 bytes. Offset
  // 35000 lies in the gap between the old end and the write, which must read as zero.
  ASSERT_TRUE(Write(f, "0123456789", 40000, 10));
  EXPECT_EQ(40010u, TFileGetFileSize(f));
  char gap = 1;
  ASSERT_TRUE(Read(f, &gap, 35000, 1));
  EXPECT_EQ(0, gap);
  // One byte at 0xFFFFFFFF would end at 0x100000000, exactly four gigabytes, which the layer
  // refuses.
  EXPECT_FALSE(Write(f, "x", 0xFFFFFFFFull, 1));
  uint32_t count = 1;
  // One byte past the size of 40010, so this is a failure and not an empty read.
  EXPECT_FALSE(StreamRead(f->record(), &gap, 40011, &count));
  EXPECT_TRUE(CloseFile(f));
}

TEST(DiskStreams, FlagsChooseLayersAndOpenFlags) {
  EXPECT_EQ(0x1u, DiskStreamMask(0));
  EXPECT_EQ(0x11u, DiskStreamMask(0x20));
  EXPECT_EQ(0xC1u, DiskStreamMask(0x40));
  EXPECT_EQ(0x101u, DiskStreamMask(0x80));
  EXPECT_EQ(0x1005u, DiskStreamFileFlags(0));
  EXPECT_EQ(0x100Du, DiskStreamFileFlags(0x8000));
  // The write open lacks the 0x1000 that the three read-only results carry, because
  // OPEN_MUST_EXIST is left out for it.
  EXPECT_EQ(0x207u, DiskStreamFileFlags(0x4));
  EXPECT_EQ(0x1045u, DiskStreamFileFlags(0x40));
}

TEST(DiskStreams, CreateFailsOnAnExistingFileUnlessReplacing) {
  TestSupport::TempFolder folder;
  std::string path = folder.Utf8() + "\\c.bin";
  HTFILE f = CreateDiskStream(path.c_str(), 0);
  ASSERT_TRUE(f);
  ASSERT_TRUE(Write(f, "abc", 0, 3));
  EXPECT_TRUE(CloseFile(f));
  EXPECT_FALSE(CreateDiskStream(path.c_str(), 0));
  f = CreateDiskStream(path.c_str(), kCreateReplace);
  ASSERT_TRUE(f);
  // Replacing discards the three bytes written earlier, not just the refusal to open.
  EXPECT_EQ(0u, TFileGetFileSize(f));
  EXPECT_TRUE(CloseFile(f));
}

TEST(BaseOffsetLayer, OffsetsCountFromTheBase) {
  TestSupport::TempFolder folder;
  std::string path = folder.Utf8() + "\\b.bin";
  Bytes bytes = PatternBytes(0x3000, 5);
  ASSERT_TRUE(ArchiveTest::WriteHostFile(path, bytes));
  HTFILE f = OpenDiskStream(path.c_str(), 0);
  ASSERT_TRUE(f);
  // Set on the open record, and it takes effect with the next request. Logical offset 0 then reads
  // file offset 0x1000, and the size shrinks from 0x3000 to 0x2000.
  f->record()->baseOffset = 0x1000;
  uint8_t b[4];
  ASSERT_TRUE(Read(f, b, 0, 4));
  EXPECT_EQ(0, std::memcmp(b, &bytes[0x1000], 4));
  EXPECT_EQ(0x2000u, TFileGetFileSize(f));
  EXPECT_TRUE(CloseFile(f));
}

// Runs the unit cache over a real file, with the fault layer pushed before the open so that the
// stream's disk calls are recorded. In these tests a unit is one megabyte, and small writes stay
// in memory until an eviction or the close.
class UnitCache : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fault_.Push()); }
  void TearDown() override { fault_.Pop(); }
  HTFILE OpenWith(const Bytes& content) {
    path_ = folder_.Utf8() + "\\u.bin";
    EXPECT_TRUE(ArchiveTest::WriteHostFile(path_, content));
    HTFILE f = OpenDiskStream(path_.c_str(), kDiskVerify | kDiskWrite);
    // Drops what the open itself recorded, so a test sees only the transfers it causes.
    fault_.Clear();
    return f;
  }
  // Reads are filtered out because write verification reads back what was written. The offsets
  // keep the order in which the writes reached the disk.
  std::vector<uint64_t> WriteOffsets() {
    std::vector<uint64_t> offsets;
    for (const auto& t : fault_.Transfers())
      if (t.operation == Korvath::File::OP_WRITE_AT) offsets.push_back(t.offset);
    return offsets;
  }
  TestSupport::TempFolder folder_;
  FaultLayer fault_;
  std::string path_;
};

TEST_F(UnitCache, ReadAtTheSizeAndPastIt) {
  HTFILE f = OpenWith(PatternBytes(100, 1));
  ASSERT_TRUE(f);
  ASSERT_EQ(uint32_t(LAYER_UNIT_CACHE), f->record()->stack->bits & LAYER_UNIT_CACHE);
  uint8_t b[8];
  // At the exact end the read succeeds with a count of 0; one byte further it fails with a
  // recorded error.
  uint32_t count = 8;
  EXPECT_TRUE(StreamRead(f->record(), b, 100, &count));
  EXPECT_EQ(0u, count);
  // Clears the thread's error state so that the code and message checked below can only come from
  // the failing read.
  Korvath::File::ResetThreadErrorState();
  count = 8;
  EXPECT_FALSE(StreamRead(f->record(), b, 101, &count));
  const Korvath::File::ThreadErrorState* state = Korvath::File::GetThreadErrorState();
  EXPECT_EQ(10u, state->code);
  ASSERT_TRUE(state->records);
  EXPECT_STREQ("IOAlignUnit::Read - Range Error", state->records->message);
  EXPECT_EQ(1u, state->records->source);
  EXPECT_TRUE(CloseFile(f));
}

TEST_F(UnitCache, ReadToTheEndSeesACachedWrite) {
  Bytes content = PatternBytes(3 * MB, 2);
  HTFILE f = OpenWith(content);
  ASSERT_TRUE(f);
  // In the middle of the second unit, at 1572869. The read of all three units must therefore
  // combine bytes from the disk with the changed unit still in the cache.
  const uint64_t at = MB + MB / 2 + 5;
  ASSERT_TRUE(Write(f, "0123456789", at, 10));
  EXPECT_TRUE(WriteOffsets().empty());
  std::memcpy(&content[at], "0123456789", 10);
  Bytes all(content.size());
  ASSERT_TRUE(Read(f, all.data(), 0, uint32_t(all.size())));
  EXPECT_EQ(content, all);
  EXPECT_TRUE(CloseFile(f));
  EXPECT_EQ(content, ReadDisk(path_));
}

TEST_F(UnitCache, FifthUnitEvictsTheLeastRecentAndFlushesAscend) {
  Bytes content = PatternBytes(6 * MB, 3);
  HTFILE f = OpenWith(content);
  ASSERT_TRUE(f);
  // Four units fill the cache, and unit 4 is the least recently used. The jumbled order matters:
  // at the close, ascending offsets cannot be mistaken for the order of use.
  for (uint64_t unit : {4, 2, 0, 3}) ASSERT_TRUE(Write(f, "x", unit * MB + 7, 1));
  EXPECT_TRUE(WriteOffsets().empty());
  ASSERT_TRUE(Write(f, "y", 5 * MB + 7, 1));  // evicts unit 4
  // A unit is written back from its own start, not from the changed byte at offset 7.
  EXPECT_EQ(std::vector<uint64_t>({4 * MB}), WriteOffsets());
  // Forgets the eviction's write, so the list after the close holds only the four units still
  // cached.
  fault_.Clear();
  EXPECT_TRUE(CloseFile(f));
  EXPECT_EQ(std::vector<uint64_t>({0, 2 * MB, 3 * MB, 5 * MB}), WriteOffsets());
  for (uint64_t unit : {4, 2, 0, 3}) content[unit * MB + 7] = 'x';
  content[5 * MB + 7] = 'y';
  EXPECT_EQ(content, ReadDisk(path_));
}

TEST_F(UnitCache, WholeUnitRunsBypassTheCache) {
  HTFILE f = OpenWith(Bytes());
  ASSERT_TRUE(f);
  // Two full units starting on a unit boundary, so nothing has to be merged and the data can go
  // straight to the disk.
  Bytes data = PatternBytes(2 * MB, 4);
  ASSERT_TRUE(Write(f, data.data(), 0, uint32_t(data.size())));
  // One write of both units; the write verification below reads each back.
  std::vector<Korvath::File::FaultLayer::Transfer> writes, reads;
  for (const auto& t : fault_.Transfers())
    (t.operation == Korvath::File::OP_WRITE_AT ? writes : reads).push_back(t);
  ASSERT_EQ(1u, writes.size());
  EXPECT_EQ(2 * MB, writes[0].count);
  ASSERT_EQ(2u, reads.size());
  EXPECT_EQ(0u, reads[0].offset);
  EXPECT_EQ(uint64_t(MB), reads[1].offset);
  EXPECT_EQ(2u * MB, TFileGetFileSize(f));
  EXPECT_TRUE(CloseFile(f));
}

TEST_F(UnitCache, SetSizeZeroesTheCutTail) {
  HTFILE f = OpenWith(PatternBytes(1000, 5));
  ASSERT_TRUE(f);
  ASSERT_TRUE(Write(f, "abcdefgh", 100, 8));
  // Cuts after "abcd", inside the cached write. Growing to 200 brings offsets 104 to 107 back into
  // the file, and they must read as zeros; if the tail were merely hidden, "efgh" would reappear.
  ASSERT_TRUE(StreamSetSize(f->record(), 104));
  ASSERT_TRUE(StreamSetSize(f->record(), 200));
  uint8_t b[8];
  ASSERT_TRUE(Read(f, b, 100, 8));
  EXPECT_EQ(0, std::memcmp(b, "abcd\0\0\0\0", 8));
  EXPECT_TRUE(CloseFile(f));
}

TEST_F(UnitCache, FailedFlushAtCloseStillClosesTheFile) {
  HTFILE f = OpenWith(PatternBytes(5000, 6));
  ASSERT_TRUE(f);
  ASSERT_TRUE(Write(f, "0123456789", 2000, 10));
  // The ten bytes are still only in the cache, so the first disk write to fail is the flush during
  // the close. CloseFile must report that and still close the file once.
  fault_.FailCalls(Korvath::File::OP_WRITE_AT, Korvath::File::FILE_ERROR_DISK_FULL, 112);
  EXPECT_FALSE(CloseFile(f));
  EXPECT_EQ(1u, fault_.Count(Korvath::File::OP_CLOSE));
}

// Runs unbuffered streams with a fixed sector size of 512, so the expected padding does not depend
// on the machine's disk. The query must be set before a stream is opened, and it is cleared in
// TearDown so that it does not carry over into other tests.
class Aligned : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSectorSizeQuery([](const char*) -> uint32_t { return 512; });
    ASSERT_TRUE(fault_.Push());
  }
  void TearDown() override {
    fault_.Pop();
    SetSectorSizeQuery(nullptr);
  }
  // Checks the transfers recorded since the last Clear: both the offset and the length must be
  // multiples of 512.
  void ExpectAlignedTransfers() {
    for (const auto& t : fault_.Transfers()) {
      EXPECT_EQ(0u, t.offset % 512) << t.operation;
      EXPECT_EQ(0u, t.count % 512) << t.operation;
    }
  }
  TestSupport::TempFolder folder_;
  FaultLayer fault_;
};

TEST_F(Aligned, UnalignedWriteIsPaddedOnDiskAndTrimmedAtClose) {
  std::string path = folder_.Utf8() + "\\a.bin";
  ASSERT_TRUE(ArchiveTest::WriteHostFile(path, Bytes()));
  HTFILE f = OpenDiskStream(path.c_str(), kDiskUnbuffered | kDiskWrite);
  ASSERT_TRUE(f);
  fault_.Clear();
  Bytes data = PatternBytes(101, 7);
  // The source starts one byte into the vector, so its address is unaligned as well as its length.
  // On disk the 100 bytes are padded to one 512-byte sector, while the stream keeps reporting 100;
  // the close cuts the padding off.
  ASSERT_TRUE(Write(f, data.data() + 1, 0, 100));
  ExpectAlignedTransfers();
  EXPECT_EQ(512u, ReadDisk(path).size());
  EXPECT_EQ(100u, TFileGetFileSize(f));
  EXPECT_TRUE(CloseFile(f));
  EXPECT_EQ(Bytes(data.begin() + 1, data.end()), ReadDisk(path));
}

TEST_F(Aligned, MidFileWriteKeepsTheBytesAroundIt) {
  std::string path = folder_.Utf8() + "\\m.bin";
  Bytes content = PatternBytes(4096, 8);
  ASSERT_TRUE(ArchiveTest::WriteHostFile(path, content));
  HTFILE f = OpenDiskStream(path.c_str(), kDiskUnbuffered | kDiskWrite);
  ASSERT_TRUE(f);
  fault_.Clear();
  Bytes patch = PatternBytes(11, 9);
  // Bytes 1000 to 1009 lie inside the sector from 512 to 1023, so the rest of that sector has to
  // be read and written back unchanged.
  ASSERT_TRUE(Write(f, patch.data() + 1, 1000, 10));
  std::memcpy(&content[1000], patch.data() + 1, 10);
  Bytes back(4097);
  // Start, length and buffer address are all unaligned; the range runs from 3 to the end of the
  // file at 4096.
  ASSERT_TRUE(Read(f, back.data() + 1, 3, 4093));
  EXPECT_EQ(0, std::memcmp(back.data() + 1, content.data() + 3, 4093));
  ExpectAlignedTransfers();
  EXPECT_TRUE(CloseFile(f));
  EXPECT_EQ(content, ReadDisk(path));
}

TEST_F(Aligned, UnknownSectorSizeFallsBackToSixtyFourKilobytes) {
  // Replaces the fixture's answer of 512 with 0, meaning unknown. The mask is the alignment minus
  // one, so 64 KB gives 0xFFFF.
  SetSectorSizeQuery([](const char*) -> uint32_t { return 0; });
  std::string path = folder_.Utf8() + "\\f.bin";
  ASSERT_TRUE(ArchiveTest::WriteHostFile(path, PatternBytes(10, 1)));
  HTFILE f = OpenDiskStream(path.c_str(), kDiskUnbuffered);
  ASSERT_TRUE(f);
  EXPECT_EQ(0xFFFFu, static_cast<AlignedIOState*>(f->record()->alignState)->mask);
  EXPECT_TRUE(CloseFile(f));
}

// An upper layer whose own open step fails closes what opened below it.
TEST_F(UnitCache, AFailedOpenAboveTheDiskClosesTheFile) {
  path_ = folder_.Utf8() + "\\o.bin";
  ASSERT_TRUE(ArchiveTest::WriteHostFile(path_, PatternBytes(10, 1)));
  // kDiskVerify puts the unit cache above the disk and kDiskUnbuffered the aligned layer, so both
  // are made to fail in their own open step.
  for (uint32_t flags : {kDiskVerify, kDiskUnbuffered}) {
    // Restarts the counts; otherwise the second round would see the open and close of the first as
    // well.
    fault_.Clear();
    // The disk open's own size query passes; the layer above asks next.
    fault_.FailCalls(Korvath::File::OP_GET_FILE_INFO, Korvath::File::FILE_ERROR_SYSTEM, 5, 2);
    EXPECT_EQ(nullptr, OpenDiskStream(path_.c_str(), flags)) << flags;
    EXPECT_EQ(1u, fault_.Count(Korvath::File::OP_OPEN)) << flags;
    EXPECT_EQ(1u, fault_.Count(Korvath::File::OP_CLOSE)) << flags;
  }
}

TEST(LockLayer, OperationsHoldTheStreamLock) {
  TestSupport::TempFolder folder;
  std::string path = folder.Utf8() + "\\l.bin";
  ASSERT_TRUE(ArchiveTest::WriteHostFile(path, PatternBytes(100, 1)));
  HTFILE f = OpenDiskStream(path.c_str(), kDiskLock);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->record()->lock);
  FaultLayer fault;
  ASSERT_TRUE(fault.Push());
  fault.Block(Korvath::File::OP_READ_AT);
  // The read has to run on another thread: a critical section can be entered again by the thread
  // that holds it, so a try from the same thread would succeed.
  std::thread reader([&] {
    uint8_t b[10];
    Read(f, b, 0, 10);
  });
  // Waits until the read is held at the disk, which means the reader has already passed the lock
  // layer. Trying the lock earlier could find it free.
  ASSERT_TRUE(fault.WaitUntilBlocked(10000));
  // While one read is below the lock layer, nobody else enters.
  EXPECT_EQ(nullptr, Korvath::Lock::TryEnterCriticalSection(f->record()->lock));
  // Must come before the join, since the reader cannot finish while its disk call is held.
  fault.Unblock();
  reader.join();
  CRITICAL_SECTION* entered = Korvath::Lock::TryEnterCriticalSection(f->record()->lock);
  EXPECT_NE(nullptr, entered);
  if (entered) LeaveCriticalSection(entered);
  fault.Pop();
  EXPECT_TRUE(CloseFile(f));
}

}  // namespace
}  // namespace System_Tavrak
