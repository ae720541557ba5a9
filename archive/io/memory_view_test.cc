// Stored bytes read in place from a memory file: which stacks and ranges
// give a view, and that members decode alike from a view and through the
// staging copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/base/error.h"
#include "archive/io/error_handler.h"
#include "archive/io/io_handler.h"
#include "archive/io/io_stream.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "tests/support/temp_folder.h"

namespace ArchiveTest {
namespace {

using namespace System_Tavrak;

// Copies the bytes into a block the caller owns. Streams opened on it work on the block itself and
// not on a copy, so it has to outlive them.
std::unique_ptr<Korvath::Util::DynamicBuffer> BlockOf(const Bytes& bytes) {
  std::unique_ptr<Korvath::Util::DynamicBuffer> block(new Korvath::Util::DynamicBuffer());
  EXPECT_TRUE(block->Resize(bytes.size()));
  std::memcpy(block->Data(), bytes.data(), bytes.size());
  return block;
}

// Opens an empty-named stream over the block with just the layers in `mask`. The request lives on
// this frame only, whereas the block stays the caller's.
HTFILE OpenMemoryWith(uint32_t mask, Korvath::Util::DynamicBuffer* block) {
  IORequest request = {};
  request.memoryBlock = block;
  return OpenOnStack(mask, NewStreamRecord(""), &request);
}

TEST(MemoryView, RangesInsideTheBlockOnly) {
  auto block = BlockOf(PatternBytes(1000, 3));
  HTFILE f = OpenMemoryStream(block.get());
  ASSERT_TRUE(f);
  IOStreamRecord* r = f->record();
  const uint8_t* data = block->Data();
  EXPECT_EQ(data, StreamMemoryView(r, 0, 1000));
  EXPECT_EQ(data + 999, StreamMemoryView(r, 999, 1));
  // An empty range may start exactly at the end of the block: it gives the one-past-the-end
  // pointer, not null. Offset 1001 with count 0 is refused below.
  EXPECT_EQ(data + 1000, StreamMemoryView(r, 1000, 0));
  struct Range {
    uint64_t offset;
    uint32_t count;
  };
  // Each range breaks the bounds in its own way: {1000, 1} and {1, 1000} both end at 1001, and
  // {1001, 0} is empty but starts past the end. {UINT64_MAX, 1} has a sum that wraps to 0, so a
  // plain `offset + count <= size` test would let it through.
  const Range refused[] = {{1000, 1},       {1, 1000},       {1001, 0},
                           {0, UINT32_MAX}, {UINT64_MAX, 1}, {UINT64_MAX, 0}};
  for (const Range& range : refused)
    EXPECT_EQ(nullptr, StreamMemoryView(r, range.offset, range.count))
        << range.offset << " " << range.count;
  // The base-offset layer's shift applies, and so do the block's bounds.
  r->baseOffset = 100;
  // 100 + 900 is exactly 1000, the last range that fits. One byte more, or one byte at offset 900,
  // reaches host byte 1001.
  EXPECT_EQ(data + 100, StreamMemoryView(r, 0, 900));
  EXPECT_EQ(nullptr, StreamMemoryView(r, 0, 901));
  EXPECT_EQ(nullptr, StreamMemoryView(r, 900, 1));
  // UINT64_MAX - 5 plus 10 wraps to 4, which would look like a good offset in the block. The
  // addition of the base has to be checked for overflow as well.
  r->baseOffset = UINT64_MAX - 5;
  EXPECT_EQ(nullptr, StreamMemoryView(r, 10, 1));
  // The base goes back to 0 so that the write and the view below speak of the same block offset,
  // 5000.
  r->baseOffset = 0;
  // A write that grows the block may move it: a view taken after it sees
  // the new bytes.
  uint32_t count = 4;
  // Bytes 5000 to 5003 lie beyond the 1000 byte block, so the write has to grow it. `data` may
  // dangle from here on and is not used again.
  ASSERT_TRUE(StreamWrite(r, "abcd", 5000, &count));
  const uint8_t* grown = StreamMemoryView(r, 5000, 4);
  ASSERT_NE(nullptr, grown);
  EXPECT_EQ(0, std::memcmp(grown, "abcd", 4));
  // A null record gives null even for an empty range at offset 0, which a real stream would grant.
  EXPECT_EQ(nullptr, StreamMemoryView(nullptr, 0, 0));
  EXPECT_TRUE(CloseFile(f));
}

TEST(MemoryView, OnlyPlainMemoryStacksGiveViews) {
  auto block = BlockOf(PatternBytes(100, 4));
  for (uint32_t mask :
       {uint32_t(LAYER_MEMORY | LAYER_LOCK), uint32_t(LAYER_MEMORY | LAYER_BASE_OFFSET)}) {
    HTFILE f = OpenMemoryWith(mask, block.get());
    ASSERT_TRUE(f);
    // Without the base-offset layer the record's base is not applied.
    f->record()->baseOffset = 10;
    const uint8_t* view = StreamMemoryView(f->record(), 0, 10);
    EXPECT_EQ(mask & LAYER_LOCK ? nullptr : block->Data(), view) << mask;
    EXPECT_TRUE(CloseFile(f));
  }
  TestSupport::TempFolder folder;
  const std::string path = folder.Utf8() + "\\v.bin";
  ASSERT_TRUE(WriteHostFile(path, PatternBytes(100, 4)));
  HTFILE disk = OpenDiskStream(path.c_str(), 0);
  ASSERT_TRUE(disk);
  // The range lies well inside the 100 byte file, so the null comes from the kind of stream and
  // not from the bounds.
  EXPECT_EQ(nullptr, StreamMemoryView(disk->record(), 0, 10));
  EXPECT_TRUE(CloseFile(disk));
}

// The pattern's seed is built from size and method, for example 13000 * 3 + 2 = 39002, so the
// members of one archive get different seeds and mixing two of them up shows in the comparison.
FixtureMember Member(const std::string& name, size_t size, MemberStorage storage, uint8_t method) {
  FixtureMember m;
  m.name = name;
  m.data = PatternBytes(size, static_cast<uint32_t>(size) * 3 + method);
  m.storage = storage;
  m.method = method;
  return m;
}

// Gives each method three shapes: plain sectors, sectors with checksums, and a single unit. The
// names carry the method in decimal, so 0x10 becomes "s16.bin", "c16.bin" and "u16.bin". With
// 4096-byte sectors the sectored sizes end in a partial sector: 13000 is three full sectors and
// 712 bytes.
std::vector<FixtureMember> Members() {
  std::vector<FixtureMember> members;
  for (uint8_t method : {0x02, 0x10, 0x12, 0x20, 0x22, 0x30}) {
    members.push_back(
        Member("s" + std::to_string(method) + ".bin", 150000, MemberStorage::kSectored, method));
    FixtureMember checked =
        Member("c" + std::to_string(method) + ".bin", 13000, MemberStorage::kSectored, method);
    checked.checksums = true;
    members.push_back(checked);
    members.push_back(
        Member("u" + std::to_string(method) + ".bin", 70000, MemberStorage::kSingleUnit, method));
  }
  members.push_back(Member("dcl.bin", 9000, MemberStorage::kSectoredDcl, 0));
  FixtureMember encrypted = Member("enc.bin", 12345, MemberStorage::kSectored, 0x20);
  encrypted.encrypted = true;
  members.push_back(encrypted);
  return members;
}

// An archive opened on a memory host whose stack is `mask`.
class HostArchive {
 public:
  // The block is filled before the stream is opened on it. If either open fails, `handle_` stays 0
  // or whatever the open left there, so tests assert `handle()` before using it.
  HostArchive(const Bytes& host, uint32_t mask) : block_(BlockOf(host)) {
    HTFILE file = OpenMemoryWith(mask, block_.get());
    EXPECT_TRUE(file);
    if (!file) return;
    EXPECT_TRUE(System_TFile::OpenArchiveOnFile(file, "memory.tvk", 1, 0x800, &handle_))
        << Korvath::Tavrak::LastError().message;
    // Closed whether or not the archive opened. Tests read members after this, so the archive does
    // not depend on this handle staying open.
    CloseFile(file);
  }
  // The body closes the archive before the members are destroyed, so `block_` is still there while
  // the archive lets go of its stream.
  ~HostArchive() {
    if (handle_) TFileCloseArchive(handle_);
  }
  System_TFile::HTARCHIVE handle() const { return handle_; }
  Korvath::Util::DynamicBuffer* block() const { return block_.get(); }

 private:
  std::unique_ptr<Korvath::Util::DynamicBuffer> block_;
  System_TFile::HTARCHIVE handle_ = 0;
};

// Reads the member whole or in pieces of `chunk` bytes; counts the raw
// reads that went through a view.
bool ReadCounting(System_TFile::HTARCHIVE archive, const std::string& name, uint32_t chunk,
                  Bytes* data, uint32_t* views, uint32_t* raw) {
  HTFILE file = OpenMember(archive, name.c_str());
  if (!file) return false;
  const uint64_t size = TFileGetFileSize(file);
  data->assign(static_cast<size_t>(size), 0);
  // A chunk of 0 asks for the whole member in one read.
  const uint32_t piece = chunk ? chunk : static_cast<uint32_t>(size);
  bool ok = true;
  // The last piece is cut to what is left: 13000 bytes in chunks of 5000 are read as 5000, 5000
  // and 3000. The first failed or short read ends the loop.
  for (uint64_t at = 0; ok && at < size; at += piece) {
    uint32_t count = static_cast<uint32_t>(size - at < piece ? size - at : piece);
    const uint32_t asked = count;
    ok = StreamRead(file->record(), data->data() + at, at, &count) && count == asked;
  }
  // The counters belong to the open file's handler, so they are copied out before CloseFile. The
  // cast relies on the member being served by a SectorReadHandler.
  auto* handler = static_cast<SectorReadHandler*>(file->record()->handler);
  *views = handler->viewReads();
  *raw = handler->rawReads();
  // CloseFile stands first so that the file is closed even when a read failed.
  return CloseFile(file) && ok;
}

// Builds one archive image and opens it twice, each time on its own copy of the bytes, once with
// views possible and once without. Every member must then give its source data by both ways,
// whatever the size of the reads.
TEST(MemoryView, MembersDecodeAlikeFromTheViewAndThroughStaging) {
  const std::vector<FixtureMember> members = Members();
  FixtureOptions options;
  // 512 << 3 gives sectors of 4096 bytes, which the chunk sizes below are chosen against.
  options.sectorShift = 3;
  options.prefixBytes = 1024;  // the host stream has a base offset
  TvkFixtureBuilder builder(options);
  for (const FixtureMember& m : members) builder.Add(m);
  const Bytes host = builder.Build();
  HostArchive plain(host, LAYER_MEMORY);
  HostArchive locked(host, LAYER_MEMORY | LAYER_LOCK);  // a layer between: no views
  ASSERT_TRUE(plain.handle() && locked.handle());
  for (const FixtureMember& m : members) {
    // 0 reads the whole member at once, 4096 matches the sectors, 5000 starts and ends inside
    // them, and 333 needs many reads for one sector.
    for (uint32_t chunk : {0u, 4096u, 5000u, 333u}) {
      SCOPED_TRACE(m.name + " chunk " + std::to_string(chunk));
      Bytes viewed, staged;
      uint32_t views = 0, raw = 0, stagedViews = 0, stagedRaw = 0;
      ASSERT_TRUE(ReadCounting(plain.handle(), m.name, chunk, &viewed, &views, &raw))
          << Korvath::Tavrak::LastError().message;
      ASSERT_TRUE(ReadCounting(locked.handle(), m.name, chunk, &staged, &stagedViews, &stagedRaw))
          << Korvath::Tavrak::LastError().message;
      EXPECT_EQ(m.data, viewed);
      EXPECT_EQ(m.data, staged);
      // Without this check both archives could be taking the same path, and equal data would prove
      // nothing about the other.
      EXPECT_EQ(0u, stagedViews);
      // Enciphered sectors are deciphered in a copy of their own.
      if (m.encrypted) {
        EXPECT_EQ(0u, views);
      } else {
        EXPECT_GT(views, 0u);
      }
    }
  }
}

TEST(MemoryView, StoredBytesPastTheBlockAreRefusedAndTheReadFails) {
  FixtureMember m = Member("cut.bin", 20000, MemberStorage::kSectored, 0x20);
  TvkFixtureBuilder builder(FixtureOptions{});
  builder.Add(m);
  FixtureLayout layout;
  const Bytes host = builder.Build(&layout);
  // Opened on the plain memory stack, so the stored bytes can be viewed until the block is cut.
  HostArchive archive(host, LAYER_MEMORY);
  ASSERT_TRUE(archive.handle());
  HTFILE file = OpenMember(archive.handle(), "cut.bin");
  ASSERT_TRUE(file);
  uint8_t first[10];
  uint32_t count = 10;
  // This small read comes before the cut so that the later failure concerns sector data and not
  // the loading of the tables.
  ASSERT_TRUE(StreamRead(file->record(), first, 0, &count));  // the tables are read
  auto* handler = static_cast<SectorReadHandler*>(file->record()->handler);
  const uint32_t views = handler->viewReads();
  // The block's owner cuts it between reads: the member's last stored bytes
  // now lie past its end.
  const uint64_t memberEnd = layout.base + layout.memberOffsets[0] + layout.memberStored[0];
  // The open stream works on this same block object, so the cut takes effect under the open
  // member. Ten stored bytes of the last sector are lost.
  ASSERT_TRUE(archive.block()->Resize(static_cast<size_t>(memberEnd - 10)));
  // The 64 extra bytes are a guard: the failing read may leave anything in the first 20000 but
  // must not write behind them.
  Bytes guarded(20000 + 64, 0xA5);
  count = 20000;
  EXPECT_FALSE(StreamRead(file->record(), guarded.data(), 0, &count));
  for (size_t i = 20000; i < guarded.size(); ++i) ASSERT_EQ(0xA5, guarded[i]);
  // The first sector came through a view; the run reaching past the end
  // did not.
  EXPECT_EQ(1u, views);
  // The count stands still because the whole run is refused a view when its end lies outside the
  // block, even though its first sectors are present.
  EXPECT_EQ(views, handler->viewReads());
  EXPECT_TRUE(CloseFile(file));
}

// Answers a damaged sector as repaired, as a policy that rewrites stored
// bytes would.
class RepairingHandler : public Korvath::Tavrak::TvkErrorHandler {
 public:
  // Returning true makes the reader carry on, though nothing is changed: the sector's bytes stay
  // damaged.
  bool RecordDamage(IOStreamRecord*, uint32_t sector) override {
    damaged.push_back(sector);
    return true;
  }
  std::vector<uint32_t> damaged;
};

// Four sectors of 512 bytes are read in one call, with sector 1 damaged. The answer to the damage
// must end the use of the current view, since a real repair could have changed or moved the stored
// bytes under it.
TEST(MemoryView, AnsweredDamageTakesAFreshViewForTheRestOfTheRun) {
  FixtureMember m = Member("d.bin", 2048, MemberStorage::kSectored, 0x02);
  m.checksums = true;
  FixtureOptions options;
  options.sectorShift = 0;  // 512-byte sectors
  TvkFixtureBuilder builder(options);
  builder.Add(m);
  FixtureLayout layout;
  Bytes host = builder.Build(&layout);
  const size_t start = layout.base + layout.memberOffsets[0];
  // The member's data starts with a table of 32-bit sector offsets counted from `start`. The entry
  // at +4 is that of sector 1, and one bit of that sector's fourth stored byte is flipped.
  host[start + Get32(host, start + 4) + 3] ^= 0x40;  // sector 1 fails its checksum
  HostArchive archive(host, LAYER_MEMORY);
  ASSERT_TRUE(archive.handle());
  HTFILE file = OpenMember(archive.handle(), "d.bin");
  ASSERT_TRUE(file);
  RepairingHandler repairing;
  // The test's handler is a local object, so the stream's own one is kept and put back before the
  // file is closed.
  Korvath::Tavrak::TvkErrorHandler* own = file->record()->errorHandler;
  file->record()->errorHandler = &repairing;
  Bytes data(2048);
  uint32_t count = 2048;
  EXPECT_TRUE(StreamRead(file->record(), data.data(), 0, &count));
  auto* handler = static_cast<SectorReadHandler*>(file->record()->handler);
  // Sector 1 is reported once, and the sectors after it are not.
  EXPECT_EQ(std::vector<uint32_t>{1}, repairing.damaged);
  EXPECT_EQ(2u, handler->viewReads());  // sectors 0-1, then 2-3
  // Bytes 512 to 1023 are left out of the comparison, as sector 1 was called repaired without
  // being restored.
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, m.data.begin()));
  EXPECT_TRUE(std::equal(data.begin() + 1024, data.end(), m.data.begin() + 1024));
  file->record()->errorHandler = own;
  EXPECT_TRUE(CloseFile(file));
}

}  // namespace
}  // namespace ArchiveTest
