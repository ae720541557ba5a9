// Attribute hashing: members marked for checking are verified against their
// stored MD5 as they are read in order, through the whole stack; streams
// that write compute the CRC-32 and MD5 that the archive stores.
#include "archive/io/attributes_layer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/base/error.h"
#include "archive/io/io_stream.h"
#include "archive/open/archive_open.h"
#include "archive/open/archive_record.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/hash/md5.h"
#include "core/lock/lock.h"
#include "core/util/scoped_override.h"

namespace System_Tavrak {
namespace {

using ArchiveTest::Bytes;
using ArchiveTest::PatternBytes;
using Korvath::Hash::MD5;

// A tenth of this is 900, less than kCatchUpPiece, so in these tests the 1024-byte limit decides
// which gaps are caught up.
constexpr uint32_t kSize = 9000;

// The vectors collect what the layer reports; flags goes the other way and is what the
// attributeFlags hook answers.
struct Recorder {
  std::vector<int32_t> verified;
  std::vector<std::string> reports;
  std::vector<System_TFile::BlockEntry> stored;
  uint32_t flags = 0;
};
// The hooks are plain function pointers, so their lambdas cannot capture the fixture and reach the
// recorder through this pointer.
Recorder* g_recorder = nullptr;

void SetRepairMode(uint32_t mode) {
  Korvath::Lock::ScopedSection lock(System_TFile::GetConfigLock());
  System_TFile::GetConfig().repairHandlerMode = mode;
}

// Hooks that record into g_recorder.
AttributeArchiveHooks RecordingHooks() {
  return {
      [](System_TFile::ArchiveRecord*) { return g_recorder->flags; },
      [](System_TFile::ArchiveRecord*, int32_t, const System_TFile::BlockEntry& e) {
        // Copies the entry as it stood at the call; the layer passes a reference to the record's
        // own entry.
        g_recorder->stored.push_back(e);
      },
      [](System_TFile::ArchiveRecord*, int32_t index) { g_recorder->verified.push_back(index); },
      [](const char* name, const char* report) {
        g_recorder->reports.push_back(std::string(name) + "|" + report);
      }};
}

// Both members hold the same 9000 bytes, one raw and one sectored, so data_ yields the right
// digest for either.
class Attributes : public ::testing::Test {
 protected:
  void SetUp() override {
    g_recorder = &recorder_;
    SetRepairMode(1);
    // The list outlives a test, so states left by an earlier one are dropped before they can match
    // here.
    ClearSavedAttributeStates();
    ArchiveTest::FixtureOptions o;
    ArchiveTest::TvkFixtureBuilder builder(o);
    ArchiveTest::FixtureMember raw;
    raw.name = "a.bin";
    raw.data = PatternBytes(kSize, 21);
    builder.Add(raw);
    ArchiveTest::FixtureMember sectored = raw;
    sectored.name = "s.bin";
    sectored.storage = ArchiveTest::MemberStorage::kSectored;
    builder.Add(sectored);
    data_ = raw.data;
    ASSERT_TRUE(archive_.Open(builder.Build(), 0x800));
  }
  void TearDown() override {
    ClearSavedAttributeStates();
    // The hooks dereference this pointer, so a test closes its streams before it ends.
    g_recorder = nullptr;
  }
  // Opens a member marked for checking, with `md5` as its stored digest
  // (the right one when null).
  HTFILE Open(const char* name, const uint8_t* md5 = nullptr, uint32_t flags = 0) {
    System_TFile::ArchiveRef ref(archive_.handle());
    System_TFile::BlockEntry entry;
    int32_t index = -1;
    if (!System_TFile::FindArchiveMember(ref.get(), name, &entry, &index)) return nullptr;
    // Changes a local copy of the entry; the archive's own table keeps its values.
    entry.checkFlag = 1;
    if (md5)
      std::memcpy(entry.md5, md5, 16);
    else
      MD5::Digest(entry.md5, data_.data(), data_.size());
    // Kept for comparison with the indexes that the markVerified hook records.
    index_ = index;
    return OpenMemberStream(name, ref.get(), archive_.handle(), entry, index, flags);
  }
  bool Read(HTFILE f, uint64_t offset, uint32_t count, Bytes* out = nullptr) {
    Bytes buffer(count);
    uint32_t n = count;
    // A short read counts as a failure too.
    bool ok = StreamRead(f->record(), buffer.data(), offset, &n) && n == count;
    // Filled on failure as well, so a test can look at what a failed read left in the buffer.
    if (out) *out = buffer;
    return ok;
  }
  // Reads [from, to) in pieces of `piece`; the index of the first read that
  // failed, or -1.
  int ReadRange(HTFILE f, uint64_t from, uint64_t to, uint32_t piece) {
    int i = 0;
    // The last piece is cut to fit: 4500 to 9000 in pieces of 1000 ends with one of 500.
    for (uint64_t at = from; at < to; at += piece, ++i)
      if (!Read(f, at, static_cast<uint32_t>(std::min<uint64_t>(piece, to - at)))) return i;
    return -1;
  }

  Korvath::Util::ScopedOverride<AttributeArchiveHooks> hooks_{GetAttributeArchiveHooks(),
                                                              RecordingHooks()};
  // The repair mode is back after each test.
  Korvath::Util::ScopedOverride<System_TFile::Config> config_{System_TFile::GetConfig(),
                                                              System_TFile::GetConfig()};
  Recorder recorder_;
  ArchiveTest::MemoryArchive archive_;
  Bytes data_;
  int32_t index_ = -1;
};

TEST_F(Attributes, ASequentialReadVerifiesOnceAtTheLastByte) {
  for (const char* name : {"a.bin", "s.bin"}) {
    SCOPED_TRACE(name);
    recorder_.verified.clear();
    HTFILE f = Open(name);
    ASSERT_TRUE(f);
    // Stops one byte short of the end: 8999 bytes are hashed and the check has not run.
    EXPECT_EQ(-1, ReadRange(f, 0, kSize - 1, 1000));
    EXPECT_TRUE(recorder_.verified.empty());
    // This single byte brings the position to the total, which triggers the check.
    EXPECT_TRUE(Read(f, kSize - 1, 1));
    EXPECT_EQ(std::vector<int32_t>{index_}, recorder_.verified);
    EXPECT_EQ(-1, ReadRange(f, 0, kSize, 4096));  // again: the hash is complete
    EXPECT_EQ(1u, recorder_.verified.size());
    EXPECT_TRUE(recorder_.reports.empty());
    EXPECT_TRUE(CloseFile(f));
  }
}

TEST_F(Attributes, AWrongDigestFailsTheLastReadWithAReport) {
  uint8_t wrong[16] = {1, 2, 3};
  HTFILE f = Open("a.bin", wrong);
  ASSERT_TRUE(f);
  // These eight reads succeed despite the wrong digest, because nothing is compared before byte
  // 9000 has passed.
  EXPECT_EQ(-1, ReadRange(f, 0, 8000, 1000));
  Bytes last;
  EXPECT_FALSE(Read(f, 8000, 1000, &last));
  EXPECT_EQ(Bytes(1000, 0), last);  // the bytes of a member that failed are not handed out
  // The member is noted even though its digest differs, since the hook runs before the comparison.
  EXPECT_EQ(std::vector<int32_t>{index_}, recorder_.verified);
  uint8_t digest[16];
  MD5::Digest(digest, data_.data(), data_.size());
  char hex[MD5::kHexSize];
  MD5::ToHexString(digest, hex);
  ASSERT_EQ(1u, recorder_.reports.size());
  // The recorder adds the name and the bar; the layer supplies the digest, the size, the streaming
  // state as 0 or 1, and the archive's path.
  EXPECT_EQ(std::string("a.bin|") + hex + " 9000 0\nmemory.tvk\n", recorder_.reports[0]);
  EXPECT_EQ(1006u, Korvath::Tavrak::LastError().code);
  EXPECT_TRUE(CloseFile(f));
}

TEST_F(Attributes, OnlyTheSecondHalfNeverVerifies) {
  HTFILE f = Open("a.bin");
  ASSERT_TRUE(f);
  // The first read is at 4500 with nothing hashed. That gap exceeds both limits, so the hash stays
  // at 0 for the whole open.
  EXPECT_EQ(-1, ReadRange(f, kSize / 2, kSize, 1000));
  EXPECT_TRUE(recorder_.verified.empty());
  EXPECT_TRUE(CloseFile(f));
  EXPECT_EQ(0u, SavedAttributeStateCount());  // nothing was hashed
}

TEST_F(Attributes, SmallGapsAreCaughtUpLargeOnesStopTheHash) {
  HTFILE f = Open("a.bin");
  ASSERT_TRUE(f);
  EXPECT_TRUE(Read(f, 0, 1000));
  EXPECT_TRUE(Read(f, 2000, 1000));  // 1000 bytes skipped: read and hashed
  // Continues at the hashed position 3000; the fourth piece ends at 9000 and completes the check.
  EXPECT_EQ(-1, ReadRange(f, 3000, kSize, 1500));
  EXPECT_EQ(1u, recorder_.verified.size());
  EXPECT_TRUE(CloseFile(f));

  // The first stream finished its hash and so parked nothing; this open starts at 0.
  recorder_.verified.clear();
  f = Open("a.bin");
  ASSERT_TRUE(f);
  EXPECT_TRUE(Read(f, 0, 1000));
  // 2000 bytes: above 1024 and above a tenth of the member.
  EXPECT_EQ(-1, ReadRange(f, 3000, kSize, 1500));
  EXPECT_TRUE(recorder_.verified.empty());
  // This close parks the hash at position 1000; TearDown clears it.
  EXPECT_TRUE(CloseFile(f));
}

TEST_F(Attributes, AClosedHalfResumesAtTheNextOpen) {
  HTFILE f = Open("a.bin");
  ASSERT_TRUE(f);
  // Five reads, the last of 500 bytes, leave the hash at 4500.
  EXPECT_EQ(-1, ReadRange(f, 0, kSize / 2, 1000));
  EXPECT_TRUE(CloseFile(f));
  EXPECT_EQ(1u, SavedAttributeStateCount());
  f = Open("a.bin");
  ASSERT_TRUE(f);
  // Resuming takes the state out of the list, so a second open could not use it again.
  EXPECT_EQ(0u, SavedAttributeStateCount());
  // The second half alone completes the check, because the hash goes on from the restored 4500.
  EXPECT_EQ(-1, ReadRange(f, kSize / 2, kSize, 1000));
  EXPECT_EQ(std::vector<int32_t>{index_}, recorder_.verified);
  EXPECT_TRUE(recorder_.reports.empty());
  EXPECT_TRUE(CloseFile(f));
}

TEST_F(Attributes, AParkedHashOfAChangedMemberIsDropped) {
  HTFILE f = Open("a.bin");
  ASSERT_TRUE(f);
  EXPECT_EQ(-1, ReadRange(f, 0, kSize / 2, 1000));
  EXPECT_TRUE(CloseFile(f));
  // The member now has another digest: the half hashed before is not its.
  uint8_t other[16] = {9};
  f = Open("a.bin", other);
  ASSERT_TRUE(f);
  // Gone from the list, though it was not restored.
  EXPECT_EQ(0u, SavedAttributeStateCount());
  // The hash is back at 0, so these reads lie behind a large gap. Had the old half been kept, the
  // check would have run at the last byte.
  EXPECT_EQ(-1, ReadRange(f, kSize / 2, kSize, 1000));
  EXPECT_TRUE(recorder_.verified.empty());
  EXPECT_TRUE(CloseFile(f));
}

TEST_F(Attributes, NoVerificationWithoutTheRepairModeOrWithTheRawFlag) {
  // With a wrong digest any verification would fail the last read, so clean reads show that none
  // took place.
  uint8_t wrong[16] = {7};
  SetRepairMode(0);
  HTFILE f = Open("a.bin", wrong);
  ASSERT_TRUE(f);
  EXPECT_EQ(-1, ReadRange(f, 0, kSize, 1000));
  EXPECT_TRUE(CloseFile(f));
  SetRepairMode(1);
  f = Open("a.bin", wrong, kMemberNoAttributeCheck);
  ASSERT_TRUE(f);
  EXPECT_EQ(-1, ReadRange(f, 0, kSize, 1000));
  EXPECT_TRUE(CloseFile(f));
  EXPECT_TRUE(recorder_.verified.empty());
}

TEST_F(Attributes, WritesComputeWhatTheArchiveFlagsAsk) {
  const Bytes data = PatternBytes(5000, 22);
  uint8_t md5[16];
  MD5::Digest(md5, data.data(), data.size());
  const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  // What the entry's MD5 is expected to hold when the flags did not ask for one.
  const uint8_t none[16] = {};
  struct Case {
    uint32_t flags;
    bool crc, md5;
  } cases[] = {{0x5, true, true}, {0x1, true, false}, {0x4, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    recorder_.flags = c.flags;
    recorder_.stored.clear();
    // A memory file under the attribute layer stands in for a member.
    IOStreamRecord* record = NewStreamRecord("w.bin");
    ASSERT_TRUE(record);
    IORequest request = {};
    request.flags = kRequestWrite;
    HTFILE f = OpenOnStack(LAYER_MEMORY | LAYER_ATTRIBUTES, record, &request);
    ASSERT_TRUE(f);
    // Gives the layer its total of 5000, by which it recognises the last byte.
    ASSERT_TRUE(StreamSetSize(f->record(), data.size()));
    // Four pieces of 1200 and a last one of 200.
    for (uint32_t at = 0; at < data.size(); at += 1200) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(1200, data.size() - at));
      ASSERT_TRUE(StreamWrite(f->record(), data.data() + at, at, &n));
      // The entry is stored after the fifth piece and not before.
      EXPECT_EQ(at + n < data.size() ? 0u : 1u, recorder_.stored.size());
    }
    ASSERT_EQ(1u, recorder_.stored.size());
    EXPECT_EQ(c.crc ? crc : 0u, recorder_.stored[0].crc32);
    EXPECT_EQ(0, std::memcmp(c.md5 ? md5 : none, recorder_.stored[0].md5, 16));
    EXPECT_TRUE(CloseFile(f));
  }
}

}  // namespace
}  // namespace System_Tavrak
