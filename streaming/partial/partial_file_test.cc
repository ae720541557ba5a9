/*
 * Checks the single-file form of a partial file, in which the data is followed by the chunk
 * bitfield and a 24-byte trailer. A typical test opens the file, writes or drops chunks and
 * queries ranges, then destroys the object so that it flushes the map and gives up its lock, and
 * finally compares the raw bytes on disk. Other tests first plant a prepared or damaged file and
 * see whether the open adopts its map or starts again with an empty one. Injected file faults, a
 * manual clock and a second holder of the lock file bring about the failures, the timed flushes
 * and the lock contention without real waiting.
 */
#include "streaming/partial/partial_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>

#include "core/file/fault_layer.h"
#include "core/file/file.h"
#include "core/time/manual_time.h"
#include "streaming/tests/error_records.h"
#include "streaming/tests/partial_files.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Storage {
namespace {

using namespace StreamingTest;

// The map takes a single byte at offset 40000 and the trailer takes 40001 to 40024, so a finished
// file is 40025 bytes long. The literal offsets in the tests follow from this size.
constexpr uint64_t kSize = 40000;  // 3 chunks, the last one 7,232 bytes
constexpr int32_t kVersion = 7;

// The data file lies in a subfolder that SetUp does not create. Tests that plant a file first must
// therefore call CreateParentDirectory before WriteBytes.
class PartialFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The error state belongs to the thread, so records left by an earlier test could otherwise
    // satisfy or upset the checks on error records.
    File::ResetThreadErrorState();
    path_ = folder_.Utf8() + "\\files\\data.bin";
  }

  std::unique_ptr<PartialFile> Open(uint64_t size = kSize, int32_t version = kVersion) {
    return OpenPartial(path_, size, version);
  }

  std::string Trailer() {
    const std::string bytes = ReadBytes(path_);
    return bytes.size() >= 24 ? bytes.substr(bytes.size() - 24) : std::string();
  }

  TestSupport::TempFolder folder_;
  // Collects the waits between open tries, in milliseconds. An empty list shows that an open
  // succeeded or gave up without a retry.
  RecordedWaits waits_;
  std::string path_;
};

TEST_F(PartialFileTest, NewFileHasFullLengthEmptyMapAndTrailer) {
  auto file = Open();
  ASSERT_TRUE(file);
  EXPECT_TRUE(Exists(path_ + ".lock"));
  EXPECT_FALSE(file->IsUnlocked());
  file.reset();

  const std::string bytes = ReadBytes(path_);
  ASSERT_EQ(40025u, bytes.size());
  EXPECT_EQ(0, bytes[40000]);  // bitfield
  // The trailer's fields sit at 0 (magic), 4 (format version), 8 (file version), 12 (file size, 8
  // bytes) and 20 (chunk size).
  const std::string t = bytes.substr(40001);
  EXPECT_EQ("ptv3", t.substr(0, 4));
  EXPECT_EQ(3u, Le32(t, 4));
  EXPECT_EQ(7u, Le32(t, 8));
  EXPECT_EQ(40000u, Le64(t, 12));
  EXPECT_EQ(16384u, Le32(t, 20));
  EXPECT_FALSE(Exists(path_ + ".lock"));
  EXPECT_TRUE(waits_.Waits().empty());
}

TEST_F(PartialFileTest, ChunkWritesAreCheckedAndPersistedAtClose) {
  auto file = Open();
  ASSERT_TRUE(file);
  const std::string last = Pattern(7232, 'a');
  const std::string whole = Pattern(16384, 'b');
  struct Case {
    int64_t offset;
    uint32_t length;
    bool ok;
  } cases[] = {
      {1, 16384, false},       // unaligned offset
      {16384, 100, false},     // short, not at the end
      {32768, 7233, false},    // past the end
      {-16384, 16384, false},  // negative
      {49152, 16384, false},   // beyond the file
      {32768, 7232, true},     // ends exactly at the end
  };
  // Rejected cases get the 16384-byte buffer, which covers the longest length in the table, so
  // even a write accepted by mistake would stay inside its source.
  for (const Case& c : cases)
    EXPECT_EQ(c.ok, file->WriteChunks(c.ok ? last.data() : whole.data(), c.offset, c.length))
        << c.offset << "+" << c.length;
  EXPECT_TRUE(file->IsRangeLocal(32768, 7232));
  EXPECT_FALSE(file->IsRangeLocal(0, 1));
  EXPECT_FALSE(file->IsFullyLocal());
  EXPECT_TRUE(file->Close());
  file.reset();
  // Only chunk 2 was accepted, and chunk i is bit i of the map: 1 << 2 is 0x04.
  EXPECT_EQ(0x04, ReadBytes(path_)[40000]);
}

TEST_F(PartialFileTest, ReopenAdoptsMapWithoutWriting) {
  {
    auto file = Open();
    ASSERT_TRUE(file);
    const std::string whole = Pattern(16384, 'c');
    ASSERT_TRUE(file->WriteChunks(whole.data(), 16384, 16384));
  }
  // Taken after the first object is gone, so it already holds the map with chunk 1 set.
  const std::string before = ReadBytes(path_);
  // No fault is configured; the layer only records the calls that pass through it.
  File::FaultLayer counter;
  ASSERT_TRUE(counter.Push());
  {
    auto file = Open();
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->IsRangeLocal(16384, 16384));
    EXPECT_TRUE(file->IsRangeLocal(20000, 10));
    // Bytes 16000 to 16999 straddle two chunks, and one missing chunk (0) is enough to make the
    // range not local.
    EXPECT_FALSE(file->IsRangeLocal(16000, 1000));
    std::string got(100, '\0');
    EXPECT_TRUE(file->Read(&got[0], 16384, 100));
    EXPECT_EQ(Pattern(16384, 'c').substr(0, 100), got);
    // A read that touches a missing chunk must fail rather than hand out whatever bytes the
    // preallocated file holds there.
    EXPECT_FALSE(file->Read(&got[0], 0, 100));
    EXPECT_EQ(16384u, file->GetLocalBytes());
  }
  // Nothing but the lock file's time stamp may change.
  uint32_t dataWrites = 0;
  for (const auto& t : counter.Transfers())
    if ((t.operation == File::OP_WRITE_AT || t.operation == File::OP_WRITE) &&
        t.path.find(".lock") == std::string::npos)
      ++dataWrites;
  EXPECT_EQ(0u, dataWrites);
  // Setting the length again would not show up among the writes, so it is counted separately.
  EXPECT_EQ(0u, counter.Count(File::OP_SET_SIZE));
  EXPECT_EQ(before, ReadBytes(path_));
}

// A file of exactly the expected size with no trailer counts as complete content; the open keeps
// its bytes and appends a map and trailer.
TEST_F(PartialFileTest, PlainCompleteFileGetsFullMapAppended) {
  ASSERT_TRUE(File::CreateParentDirectory(path_.c_str()));
  const std::string content = Pattern(kSize, 'z');
  ASSERT_TRUE(WriteBytes(path_, content));
  auto file = Open();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->IsFullyLocal());
  EXPECT_EQ(kSize, file->GetLocalBytes());
  EXPECT_TRUE(file->IsRangeLocal(0, kSize));
  file.reset();
  const std::string bytes = ReadBytes(path_);
  ASSERT_EQ(40025u, bytes.size());
  EXPECT_EQ(content, bytes.substr(0, kSize));
  // The whole byte is filled, so bits 3 to 7, which stand for no chunk, are set too. The cast is
  // needed because a plain char may be signed and would then not equal 255.
  EXPECT_EQ(static_cast<char>(0xFF), bytes[40000]);
  EXPECT_EQ("ptv3", bytes.substr(40001, 4));
}

// A valid file with chunk 0 local, as a base for damaged variants.
std::string GoodFile(uint32_t version = kVersion) {
  std::string bytes = Pattern(kSize, 'g');
  bytes.push_back(0x01);
  std::string t(24, '\0');
  t.replace(0, 4, "ptv3");
  PutLe32(t, 4, 3);
  // The version is passed unsigned so that a negative one can be stored by its bit pattern.
  PutLe32(t, 8, version);
  PutLe64(t, 12, kSize);
  PutLe32(t, 20, 16384);
  return bytes + t;
}

// The undamaged base has chunk 0 local, so a trailer adopted by mistake would show up as local
// bytes. Each damaged file must instead come out with an empty map and a fresh trailer.
TEST_F(PartialFileTest, DamagedOrForeignTrailersAreRebuiltEmpty) {
  struct Variant {
    const char* name;
    size_t at;  // offset in the trailer, or SIZE_MAX for a length change
    // For a length change this is a flag: nonzero inserts a byte after the data, zero removes the
    // map byte.
    uint64_t value;
    int width;
  } variants[] = {
      {"magic", 0, 0x34767470, 4},  // "ptv4"
      {"version 2", 4, 2, 4},
      {"chunk size 0", 20, 0, 4},
      {"chunk size 1", 20, 1, 4},  // length no longer adds up
      {"chunk size huge", 20, 0xFFFFFFFFu, 4},
      {"other size", 12, 39999, 8},
      {"size past file", 12, ~0ull, 8},
      {"size 2^63", 12, 1ull << 63, 8},
      {"other version", 8, 8, 4},
      {"extra byte", SIZE_MAX, 1, 0},
      {"missing byte", SIZE_MAX, 0, 0},
  };
  ASSERT_TRUE(File::CreateParentDirectory(path_.c_str()));
  for (const Variant& v : variants) {
    std::string bytes = GoodFile();
    // Both length changes leave the trailer itself valid at the end of the file. Only the total,
    // 40026 or 40024 instead of 40025, gives the damage away.
    if (v.at == SIZE_MAX) {
      if (v.value)
        bytes.insert(kSize, 1, '\0');
      else
        bytes.erase(kSize, 1);
    } else if (v.width == 4) {
      // The trailer starts one map byte after the data, hence kSize + 1.
      PutLe32(bytes, kSize + 1 + v.at, static_cast<uint32_t>(v.value));
    } else {
      PutLe64(bytes, kSize + 1 + v.at, v.value);
    }
    ASSERT_TRUE(WriteBytes(path_, bytes));
    auto file = Open();
    ASSERT_TRUE(file) << v.name;
    EXPECT_FALSE(file->IsRangeLocal(0, 1)) << v.name;
    EXPECT_EQ(0u, file->GetLocalBytes()) << v.name;
    EXPECT_EQ(16384, file->GetChunkSize()) << v.name;
    file.reset();
    const std::string after = ReadBytes(path_);
    ASSERT_EQ(40025u, after.size()) << v.name;
    EXPECT_EQ(0, after[40000]) << v.name;
    // The rebuilt trailer must equal an undamaged one byte for byte, whichever field was spoiled.
    EXPECT_EQ(GoodFile().substr(40001), after.substr(40001)) << v.name;
  }
}

// The planted file has chunk 0 local, so finding it local proves that the map was adopted and not
// rebuilt.
TEST_F(PartialFileTest, NegativeStoredVersionMatchesItsAbsoluteValue) {
  ASSERT_TRUE(File::CreateParentDirectory(path_.c_str()));
  ASSERT_TRUE(WriteBytes(path_, GoodFile(static_cast<uint32_t>(-7))));
  auto file = Open(kSize, 7);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->IsRangeLocal(0, 16384));
}

TEST_F(PartialFileTest, TrailerOfAnotherChunkSizeIsRebuiltInSixteenKilobyteChunks) {
  // Valid maps of 40,000 bytes in 8 KB chunks (5 chunks) and in 64 KB
  // chunks (1 chunk), every chunk local: both are replaced by an empty map
  // in 16 KB chunks.
  struct Variant {
    // Either chunk size still needs one map byte (5 bits or 1 bit), so the file length of 40025
    // adds up and the chunk size alone is the reason to discard the map.
    uint32_t chunk;
    uint8_t map;
  } variants[] = {{8192, 0x1F}, {65536, 0x01}};
  ASSERT_TRUE(File::CreateParentDirectory(path_.c_str()));
  for (const Variant& v : variants) {
    std::string bytes = GoodFile();
    PutLe32(bytes, kSize + 1 + 20, v.chunk);
    bytes[kSize] = static_cast<char>(v.map);
    ASSERT_TRUE(WriteBytes(path_, bytes));
    auto file = Open();
    ASSERT_TRUE(file) << v.chunk;
    EXPECT_EQ(16384, file->GetChunkSize()) << v.chunk;
    EXPECT_FALSE(file->IsRangeLocal(0, 1)) << v.chunk;
    EXPECT_EQ(0u, file->GetLocalBytes()) << v.chunk;
    file.reset();
    const std::string after = ReadBytes(path_);
    ASSERT_EQ(40025u, after.size()) << v.chunk;
    EXPECT_EQ(16384u, Le32(after, 40001 + 20)) << v.chunk;
  }
}

TEST_F(PartialFileTest, RangeQueriesClipToTheFile) {
  auto file = Open();
  ASSERT_TRUE(file);
  const std::string whole = Pattern(16384, 'q');
  ASSERT_TRUE(file->WriteChunks(whole.data(), 0, 16384));
  EXPECT_TRUE(file->IsRangeLocal(0, 0));
  EXPECT_FALSE(file->IsRangeLocal(0, 40001));
  // Chunk 0 is local, yet a range that starts before the file is still refused.
  EXPECT_FALSE(file->IsRangeLocal(-1, 10));
  // Offset plus length exceeds the signed 64-bit range here, so this also checks that clipping
  // copes with an end it cannot represent.
  EXPECT_FALSE(file->IsRangeLocal(INT64_MAX, INT64_MAX));
  EXPECT_FALSE(file->IsRangeLocal(1LL << 40, 1));
  EXPECT_TRUE(file->MarkRemote(1LL << 40, 1LL << 40));  // nothing inside: no change
  // Clipped to the file, this range covers all three chunks, so chunk 0 becomes missing again.
  EXPECT_TRUE(file->MarkRemote(-5, INT64_MAX));
  EXPECT_FALSE(file->IsRangeLocal(0, 1));
  EXPECT_EQ(0, file->CountLocalBytes(INT64_MAX - 1, INT64_MAX));
}

TEST_F(PartialFileTest, CountLocalBytesAndMissingRuns) {
  auto file = Open();
  ASSERT_TRUE(file);
  const std::string whole = Pattern(16384, 'r');
  ASSERT_TRUE(file->WriteChunks(whole.data(), 0, 16384));
  EXPECT_EQ(16384, file->CountLocalBytes(0, 32768));  // ends on a boundary
  EXPECT_EQ(16384, file->CountLocalBytes(0, 16384));
  EXPECT_EQ(100, file->CountLocalBytes(100, 100));
  // Of bytes 16000 to 25999 only those below 16384 are in a local chunk: 16384 - 16000 = 384.
  EXPECT_EQ(384, file->CountLocalBytes(16000, 10000));
  EXPECT_EQ(16384, file->CountLocalBytes(0, 1LL << 50));

  Span run;
  // Chunks 1 and 2 are missing and the run goes up to the end of the range, so the result is true.
  // Its length is 23616, because the last chunk is short.
  EXPECT_TRUE(file->FindMissingRun(0, 40000, &run));
  EXPECT_EQ(16384u, run.start);
  EXPECT_EQ(40000u - 16384u, run.length);
  EXPECT_EQ(2, run.chunkCount);
  // True here means only that the scan reached the end of the range; whether a run was found must
  // be read from its length.
  EXPECT_TRUE(file->FindMissingRun(0, 100, &run));
  EXPECT_EQ(0u, run.length);

  ASSERT_TRUE(file->WriteChunks(Pattern(7232, 's').data(), 32768, 7232));
  // False tells the caller that the range continues behind the run and has to be scanned further.
  EXPECT_FALSE(file->FindMissingRun(0, 40000, &run));  // a local chunk follows the run
  EXPECT_EQ(16384u, run.start);
  EXPECT_EQ(16384u, run.length);
  EXPECT_EQ(1, run.chunkCount);
  EXPECT_EQ(16384u + 7232u, file->GetLocalBytes());
}

TEST_F(PartialFileTest, SpansSkipMeasureAndAlign) {
  auto file = Open();
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->WriteChunks(Pattern(16384, 't').data(), 0, 16384));

  Span span = {100, 39000, 0, 0};
  // The start moves past local chunk 0 while the end stays at 100 + 39000 = 39100, which leaves
  // 22716 bytes.
  EXPECT_TRUE(file->SkipAvailable(span));
  EXPECT_EQ(16384u, span.start);
  EXPECT_EQ(39100u - 16384u, span.length);
  EXPECT_TRUE(file->MeasureMissing(span));
  EXPECT_EQ(39100u - 16384u, span.length);
  // Aligning widens the span to whole chunks but stops at the end of the file: 39100 grows to
  // 40000, not to 49152. The result is the number of chunks covered.
  EXPECT_EQ(2, file->AlignSpan(span));
  EXPECT_EQ(16384u, span.start);
  EXPECT_EQ(40000u - 16384u, span.length);

  Span local = {10, 1000, 0, 0};
  // With the whole span local nothing is left to fetch, which is reported by false and a length of
  // zero.
  EXPECT_FALSE(file->SkipAvailable(local));
  EXPECT_EQ(0u, local.length);
  Span empty = {0, 0, 0, 0};
  EXPECT_EQ(0, file->AlignSpan(empty));
  // Start and length add up to 2^63, one more than a signed 64-bit offset can hold.
  Span outside = {1ull << 62, 1ull << 62, 0, 0};
  EXPECT_FALSE(file->SkipAvailable(outside));
  EXPECT_FALSE(file->MeasureMissing(outside));
  EXPECT_EQ(0, file->AlignSpan(outside));
}

TEST_F(PartialFileTest, MarkRemoteClearsCompleteAndIsPersisted) {
  ASSERT_TRUE(File::CreateParentDirectory(path_.c_str()));
  ASSERT_TRUE(WriteBytes(path_, Pattern(kSize, 'm')));
  {
    auto file = Open();
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->IsFullyLocal());
    // Chunks are the smallest unit of the map, so dropping the single byte at 20000 makes all of
    // chunk 1 missing, from 16384 on.
    EXPECT_TRUE(file->MarkRemote(20000, 1));
    EXPECT_FALSE(file->IsFullyLocal());
    EXPECT_FALSE(file->IsRangeLocal(16384, 1));
    EXPECT_TRUE(file->IsRangeLocal(0, 16384));
  }
  // The mask leaves out the five spare bits, which a complete file's map also has set. 0x05 is
  // chunks 0 and 2.
  EXPECT_EQ(0x05, ReadBytes(path_)[40000] & 0x07);
}

TEST_F(PartialFileTest, MapIsFlushedEveryTwentyEightSeconds) {
  // Must exist before the open, so that the flush period is measured on the manual clock from its
  // beginning.
  Time::ManualTime clock;
  auto file = Open();
  ASSERT_TRUE(file);
  const std::string whole = Pattern(16384, 'f');
  ASSERT_TRUE(file->WriteChunks(whole.data(), 0, 16384));
  EXPECT_EQ(0, ReadBytes(path_)[40000]);
  // One millisecond short of the period, so the next write must still leave the map on disk alone.
  clock.AdvanceMilliseconds(27999);
  ASSERT_TRUE(file->WriteChunks(whole.data(), 16384, 16384));
  EXPECT_EQ(0, ReadBytes(path_)[40000]);
  clock.AdvanceMilliseconds(1);
  // No call to Flush is made: the chunk write itself notices that 28000 ms have passed and writes
  // the map, which by then includes this chunk as well.
  ASSERT_TRUE(file->WriteChunks(Pattern(7232, 'e').data(), 32768, 7232));
  EXPECT_EQ(0x07, ReadBytes(path_)[40000]);
  EXPECT_TRUE(file->IsFullyLocal());
}

TEST_F(PartialFileTest, FailedDataWriteLeavesChunkMissing) {
  auto file = Open();
  ASSERT_TRUE(file);
  File::FaultLayer faults;
  ASSERT_TRUE(faults.Push());
  // The last two arguments are the first call to fail and the number of failing calls, here just
  // the first positioned write.
  faults.FailCalls(File::OP_WRITE_AT, File::FILE_ERROR_DISK_FULL, 112, 1, 1);
  EXPECT_FALSE(file->WriteChunks(Pattern(16384, 'x').data(), 0, 16384));
  EXPECT_FALSE(file->IsRangeLocal(0, 1));
  faults.Pop();
  file.reset();
  EXPECT_EQ(0, ReadBytes(path_)[40000]);
}

TEST_F(PartialFileTest, FailedMapWriteIsRetriedByTheNextFlush) {
  auto file = Open();
  ASSERT_TRUE(file);
  // The data is written before the faults are installed, so only the map write in Flush can fail.
  ASSERT_TRUE(file->WriteChunks(Pattern(16384, 'y').data(), 16384, 16384));
  {
    File::FaultLayer faults;
    ASSERT_TRUE(faults.Push());
    faults.FailCalls(File::OP_WRITE_AT, File::FILE_ERROR_WRITE, 29);
    EXPECT_FALSE(file->Flush());
  }
  EXPECT_EQ(0, ReadBytes(path_)[40000]);
  // This works only if the failed flush left the map marked as changed; otherwise there would be
  // nothing to write and the byte would stay 0.
  EXPECT_TRUE(file->Flush());
  EXPECT_EQ(0x02, ReadBytes(path_)[40000]);
}

TEST_F(PartialFileTest, DiskFullWhileRebuildingStopsAtOnce) {
  File::FaultLayer faults;
  ASSERT_TRUE(faults.Push());
  // All three ways of growing or writing a file fail, so the test does not depend on which one the
  // rebuild reaches first.
  faults.FailCalls(File::OP_SET_SIZE, File::FILE_ERROR_DISK_FULL, 112);
  faults.FailCalls(File::OP_WRITE_AT, File::FILE_ERROR_DISK_FULL, 112);
  faults.FailCalls(File::OP_WRITE, File::FILE_ERROR_DISK_FULL, 112);
  EXPECT_FALSE(Open());
  faults.Pop();
  // A full disk ends the open at the first try, unlike a failed open of the data file, which goes
  // through the retry schedule.
  EXPECT_TRUE(waits_.Waits().empty());
  const auto records = ThreadRecords();
  // Guards the index size() - 2 below, which would wrap around with fewer than two records.
  ASSERT_GE(records.size(), 2u);
  const auto& full = records[records.size() - 2];
  const auto& failed = records.back();
  EXPECT_EQ("Failed to create data archive - Insufficient disk space", full.message);
  EXPECT_EQ(11u, full.code);
  EXPECT_EQ(22u, full.source);
  EXPECT_EQ("Storage::PartialFile::RebuildHeader - Failed to write to disk", failed.message);
  EXPECT_EQ(0u, failed.code);
  EXPECT_EQ(22u, failed.source);
  // A failed open must also give back the lock it took before the failure.
  EXPECT_FALSE(Exists(path_ + ".lock"));
}

TEST_F(PartialFileTest, FailedFlushWhileRebuildingFailsTheOpen) {
  File::FaultLayer faults;
  ASSERT_TRUE(faults.Push());
  faults.FailCalls(File::OP_FLUSH, File::FILE_ERROR_WRITE, 29);
  EXPECT_FALSE(Open());
  EXPECT_TRUE(HasRecord("Storage::PartialFile::RebuildHeader - Failed to write to disk"));
  // The disk-space message is reserved for a full disk; another write error leaves just the
  // general record.
  EXPECT_FALSE(HasRecord("Failed to create data archive - Insufficient disk space"));
}

TEST_F(PartialFileTest, OpenRetriesElevenTimesWithTheSchedule) {
  File::FaultLayer faults;
  ASSERT_TRUE(faults.Push());
  faults.FailCalls(File::OP_OPEN, File::FILE_ERROR_OPEN, 32, 1, 0, "data.bin");
  // The lock file's open is let through: it is the first call.
  faults.Clear();
  // Fails every open from the second on, so all eleven tries for the data file fail, with ten
  // waits between them.
  faults.FailCalls(File::OP_OPEN, File::FILE_ERROR_OPEN, 32, 2);
  EXPECT_FALSE(Open());
  faults.Pop();
  const std::vector<uint32_t> expected = {100,  500,  1000,  2000,  3000,
                                          5000, 7000, 10000, 12000, 15000};
  EXPECT_EQ(expected, waits_.Waits());
  EXPECT_EQ(55600u, std::accumulate(waits_.Waits().begin(), waits_.Waits().end(), 0u));
  EXPECT_FALSE(Exists(path_ + ".lock"));
}

TEST_F(PartialFileTest, OpenSucceedsOnALaterTry) {
  File::FaultLayer faults;
  ASSERT_TRUE(faults.Push());
  // Open calls 2 to 4 fail, which are the first three tries for the data file. The fourth try
  // succeeds after three waits.
  faults.FailCalls(File::OP_OPEN, File::FILE_ERROR_OPEN, 32, 2, 3);
  auto file = Open();
  faults.Pop();
  ASSERT_TRUE(file);
  EXPECT_EQ((std::vector<uint32_t>{100, 500, 1000}), waits_.Waits());
  // The lock taken before the first try is still held after the retries.
  EXPECT_FALSE(file->IsUnlocked());
}

TEST_F(PartialFileTest, LockHeldElsewhereWithoutMapFails) {
  ASSERT_TRUE(File::CreateParentDirectory(path_.c_str()));
  HeldFile other(path_ + ".lock");
  ASSERT_TRUE(other.Held());
  // Without a file there is no map to adopt, and creating one needs the lock, so the open cannot
  // go on unlocked.
  EXPECT_FALSE(Open());
  EXPECT_EQ(10u, waits_.Waits().size());
  const std::string expected =
      "Korvath::Storage::PartialFileBase::Locking::CreateLockFile - Fail to create lock: " + path_ +
      ".lock";
  bool found = false;
  // Searches the whole chain, since other records may surround this one.
  for (const auto& r : ThreadRecords()) {
    if (r.message != expected) continue;
    found = true;
    EXPECT_EQ(3u, r.code);
    EXPECT_EQ(2u, r.source);
  }
  EXPECT_TRUE(found);
  // The lock belongs to the other holder, so the failed open must not delete it.
  EXPECT_TRUE(Exists(path_ + ".lock"));
}

TEST_F(PartialFileTest, LockHeldElsewhereKeepsTheMapUnwritten) {
  ASSERT_TRUE(File::CreateParentDirectory(path_.c_str()));
  ASSERT_TRUE(WriteBytes(path_, GoodFile()));
  HeldFile other(path_ + ".lock");
  ASSERT_TRUE(other.Held());
  {
    Time::ManualTime clock;
    auto file = Open();
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->IsUnlocked());
    // The open succeeds, but the failed attempt at the lock still leaves its code on the thread.
    EXPECT_EQ(3u, File::GetThreadErrorState()->code);
    // Well past the 28-second flush period, so the next chunk write has a periodic flush due and
    // must skip it for want of the lock.
    clock.AdvanceMilliseconds(60000);
    EXPECT_TRUE(file->WriteChunks(Pattern(16384, 'h').data(), 16384, 16384));
    EXPECT_TRUE(file->IsRangeLocal(16384, 16384));  // usable in this run
    EXPECT_TRUE(file->Flush());
  }
  // Closing has also skipped the map: the disk still lists chunk 0 alone, although the data of
  // chunk 1 was written.
  EXPECT_EQ(0x01, ReadBytes(path_)[40000]);
  EXPECT_TRUE(Exists(path_ + ".lock"));
}

TEST_F(PartialFileTest, LeftoverLockFileIsTakenOver) {
  ASSERT_TRUE(File::CreateParentDirectory(path_.c_str()));
  // The file exists but nobody holds it open, as after a crash. Being unheld is enough for a new
  // open to remove it at once, however recent it is.
  ASSERT_TRUE(WriteBytes(path_ + ".lock", ""));
  auto file = Open();
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->IsUnlocked());
  file.reset();
  EXPECT_FALSE(Exists(path_ + ".lock"));
}

TEST_F(PartialFileTest, LockTakenAgainOnceReleasedAndStale) {
  ASSERT_TRUE(File::CreateParentDirectory(path_.c_str()));
  ASSERT_TRUE(WriteBytes(path_, GoodFile()));
  auto other = std::make_unique<HeldFile>(path_ + ".lock");
  auto file = Open();
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->IsUnlocked());
  other.reset();  // the other process ends, leaving its lock file
  // A missing lock file can be retaken straight away, without the wait for it to become stale.
  ASSERT_TRUE(DeleteFileW(Wide(path_ + ".lock").c_str()));
  ASSERT_TRUE(file->WriteChunks(Pattern(16384, 'k').data(), 16384, 16384));
  EXPECT_TRUE(file->Flush());
  EXPECT_FALSE(file->IsUnlocked());
  // Chunk 0 comes from the planted map and chunk 1 from the write above: 0x01 | 0x02.
  EXPECT_EQ(0x03, ReadBytes(path_)[40000]);
}

TEST_F(PartialFileTest, AbandonedLockIsTakenOnlyOnceStale) {
  ASSERT_TRUE(File::CreateParentDirectory(path_.c_str()));
  ASSERT_TRUE(WriteBytes(path_, GoodFile()));
  auto other = std::make_unique<HeldFile>(path_ + ".lock");
  auto file = Open();
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->IsUnlocked());
  other.reset();  // closed but left in place, as by a process that hangs up
  // Starts at the real time because the lock file's time stamp comes from the file system; its age
  // would otherwise be measured between unrelated clocks.
  Time::ManualTime clock(Time::Now());
  ASSERT_TRUE(file->WriteChunks(Pattern(16384, 'o').data(), 16384, 16384));
  // Flush reports success even though it skipped the map, so the byte on disk has to be checked as
  // well.
  EXPECT_TRUE(file->Flush());
  EXPECT_TRUE(file->IsUnlocked());
  EXPECT_EQ(0x01, ReadBytes(path_)[40000]);
  // 51 seconds is just over kLockStaleSeconds (50), so the abandoned file may now be taken.
  clock.AdvanceMilliseconds(51000);
  ASSERT_TRUE(file->WriteChunks(Pattern(7232, 'o').data(), 32768, 7232));
  EXPECT_TRUE(file->Flush());
  EXPECT_FALSE(file->IsUnlocked());
  // Chunk 1, written while the lock was out of reach, was kept in memory and reaches the disk with
  // chunk 2 once the lock is held.
  EXPECT_EQ(0x07, ReadBytes(path_)[40000]);
}

TEST_F(PartialFileTest, MatchesPathSizeAndVersion) {
  auto file = Open();
  ASSERT_TRUE(file);
  std::string other = path_;
  // Swaps the separators and the letter case so that a plain string comparison would fail. The
  // cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : other) {
    if (c == '\\')
      c = '/';
    else
      c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_TRUE(file->Matches(other.c_str(), kSize, kVersion));
  EXPECT_FALSE(file->Matches(other.c_str(), kSize + 1, kVersion));
  EXPECT_FALSE(file->Matches(other.c_str(), kSize, kVersion + 1));
  EXPECT_FALSE(file->Matches((path_ + "x").c_str(), kSize, kVersion));
  EXPECT_FALSE(file->Matches(nullptr, kSize, kVersion));
  EXPECT_TRUE(file->HasVersion(kVersion));
  // The sign counts here, unlike for a version stored in a trailer, which is matched by its
  // absolute value.
  EXPECT_FALSE(file->HasVersion(-kVersion));
}

TEST_F(PartialFileTest, PiecewiseWritesCompleteChunks) {
  auto file = Open();
  ASSERT_TRUE(file);
  const std::string bytes = Pattern(16384, 'w');
  // 10000 of the chunk's 16384 bytes are only counted; the chunk stays missing until the count
  // reaches its full length.
  EXPECT_TRUE(file->Write(bytes.data(), 0, 10000));
  EXPECT_FALSE(file->IsRangeLocal(0, 1));
  EXPECT_TRUE(file->Write(bytes.data() + 10000, 10000, 6384 + 100));
  EXPECT_TRUE(file->IsRangeLocal(0, 16384));
  EXPECT_FALSE(file->IsRangeLocal(16384, 1));
  // 39990 + 11 is 40001, one byte past the end, and the write is refused as a whole.
  EXPECT_FALSE(file->Write(bytes.data(), 39990, 11));
  // The last chunk is whole at its own length of 7232 bytes, not at the full chunk size.
  EXPECT_TRUE(file->Write(bytes.data(), 32768, 7232));  // the short last chunk, whole
  EXPECT_TRUE(file->IsRangeLocal(32768, 7232));
}

TEST_F(PartialFileTest, PieceCountsOutliveTheFile) {
  const std::string bytes = Pattern(16384, 'p');
  {
    auto file = Open();
    ASSERT_TRUE(file);
    // Half of chunk 0. The map on disk cannot express this, so the count survives only in the
    // process-wide store where the tracker parks it on destruction.
    EXPECT_TRUE(file->Write(bytes.data(), 0, 8192));
  }
  {
    auto file = Open();
    ASSERT_TRUE(file);
    // The new tracker takes back the 8192 parked under the same key, and these 8192 bytes bring
    // the chunk to 16384.
    EXPECT_TRUE(file->Write(bytes.data(), 8192, 8192));
    EXPECT_TRUE(file->IsRangeLocal(0, 16384));
  }
  // Parked counts belong to the process, not to the fixture, so they are dropped here to keep them
  // out of later tests.
  SubChunkTracker::ClearParked();
}

TEST_F(PartialFileTest, SizesThatCannotHaveAMapFail) {
  // 2^62 bytes would take 2^48 chunks of 16 KB. Such a size is refused outright, without going
  // through the retries.
  EXPECT_FALSE(Open(1ull << 62));
  EXPECT_FALSE(Open(~0ull));
  EXPECT_TRUE(waits_.Waits().empty());
}

TEST_F(PartialFileTest, EmptyFileHasOnlyATrailer) {
  auto file = Open(0);
  ASSERT_TRUE(file);
  // With no chunks at all, nothing can be missing. The map then takes zero bytes, which leaves
  // just the 24-byte trailer on disk.
  EXPECT_TRUE(file->IsFullyLocal());
  file.reset();
  EXPECT_EQ(24u, ReadBytes(path_).size());
}

TEST_F(PartialFileTest, PathThatDoesNotFitFails) {
  const std::string longPath = folder_.Utf8() + "\\" + std::string(1200, 'n') + ".bin";
  // Calls the open function directly, since the fixture's Open is tied to path_. The file name
  // alone exceeds 1200 characters, and the result must be null.
  EXPECT_EQ(nullptr, OpenPartialFile(File::AcquireStack(), longPath.c_str(), kSize, kVersion));
}

}  // namespace
}  // namespace Storage
}  // namespace Korvath
