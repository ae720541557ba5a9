// Members of archives with MD5 chunks, read through the whole stack: their
// stored bytes pass the view that checks each chunk against the table
// behind them. Damaged data, tables and checksums fail with their records
// and leave no unchecked byte in the caller's buffer.
#include "archive/io/md5_verify_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/base/error.h"
#include "archive/io/error_handler.h"
#include "archive/io/io_handler.h"
#include "archive/io/io_stream.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/file/fault_layer.h"
#include "core/file/thread_error_state.h"
#include "core/hash/md5.h"
#include "core/util/scoped_override.h"
#include "tests/support/temp_folder.h"

namespace System_Tavrak {
namespace {

using ArchiveTest::Bytes;
using ArchiveTest::FixtureLayout;
using ArchiveTest::FixtureMember;
using ArchiveTest::FixtureOptions;
using ArchiveTest::MemberStorage;
using ArchiveTest::MemoryArchive;
using ArchiveTest::PatternBytes;

// A read that runs up to 64 bytes past either end of its range lands in a guard instead of outside
// the buffer, where GuardsIntact sees it.
constexpr size_t kGuard = 64;
// The fill must differ from 0, since a failed read may clear the caller's bytes to 0. With 0xCC a
// test can tell untouched bytes from cleared ones.
constexpr uint8_t kFill = 0xCC;

// The pattern seed comes from the size, so members of different sizes get different seeds: 5000
// bytes use seed 5011, 9000 bytes use 9011. Two members of equal size would hold the same bytes.
FixtureMember Member(const std::string& name, size_t size, MemberStorage storage,
                     bool checksums = false) {
  FixtureMember m;
  m.name = name;
  m.data = PatternBytes(size, static_cast<uint32_t>(size) + 11);
  m.storage = storage;
  m.checksums = checksums;
  return m;
}

// A built archive image with what a test needs to find and damage places in it. Index i means the
// same member in `members`, `layout.memberOffsets` and `layout.memberStored`.
struct Built {
  Bytes host;
  FixtureLayout layout;
  std::vector<FixtureMember> members;
  // Host offset of member i's stored bytes and of its MD5 table.
  size_t Data(size_t i) const { return size_t(layout.base + layout.memberOffsets[i]); }
  // Uses the stored size, not `data.size()`, because the two can differ for a sectored member. For
  // raw.bin in Standard() the table starts 5000 bytes after Data(0) and holds 5 entries, 80 bytes.
  size_t Table(size_t i) const { return Data(i) + size_t(layout.memberStored[i]); }
};

// Members are added in the order given, which keeps their index valid for the layout that Build
// fills in.
Built Build(uint32_t rawChunkSize, std::vector<FixtureMember> members) {
  FixtureOptions o;
  o.version = 3;
  o.tableDigests = true;
  o.rawChunkSize = rawChunkSize;
  ArchiveTest::TvkFixtureBuilder builder(o);
  for (const FixtureMember& m : members) builder.Add(m);
  Built b;
  b.members = members;
  b.host = builder.Build(&b.layout);
  return b;
}

// raw.bin: 5000 bytes raw, chunks of 1024 (the last one 904 bytes long);
// sect.bin: sectored with a checksum table; empty.bin: no bytes.
Built Standard() {
  return Build(1024, {Member("raw.bin", 5000, MemberStorage::kRaw),
                      Member("sect.bin", 9000, MemberStorage::kSectored, true),
                      Member("empty.bin", 0, MemberStorage::kRaw)});
}

// Collects this thread's archive records with the given code, oldest first. The error list starts
// with the newest record, so each match goes in at the front; the tests rely on this when they
// compare round 1, 2 and 3 in order.
std::vector<std::string> ErrorMessages(uint32_t code) {
  std::vector<std::string> out;
  for (auto* r = Korvath::File::GetThreadErrorState()->records; r; r = r->next)
    if (r->code == code && r->source == Korvath::Tavrak::kErrorSourceArchive)
      out.insert(out.begin(), r->message);
  return out;
}

// Reads [offset, offset + count) of an open member into a buffer with guard
// bytes on both sides; the guards must survive whatever happens.
struct GuardedRead {
  // The buffer is laid out as 64 guard bytes, the asked range, then 64 guard bytes. `count` goes
  // into the read as the amount asked for and may come back changed.
  Bytes buffer;
  bool ok = false;
  uint32_t count = 0;
  uint8_t* data() { return buffer.data() + kGuard; }
  // Takes the amount asked for rather than `count`, because a read may change `count` and the rear
  // guard would then be looked for in the wrong place.
  bool GuardsIntact(uint32_t asked) const {
    for (size_t i = 0; i < kGuard; ++i)
      if (buffer[i] != kFill || buffer[kGuard + asked + i] != kFill) return false;
    return true;
  }
};

// Clears the thread's error records first, so that ErrorMessages afterwards reports this read
// alone. The offset goes to StreamRead directly, so reads in one test may come in whatever order
// suits it.
GuardedRead ReadGuarded(HTFILE file, uint64_t offset, uint32_t count) {
  GuardedRead r;
  r.buffer.assign(count + 2 * kGuard, kFill);
  r.count = count;
  Korvath::File::ResetThreadErrorState();
  r.ok = StreamRead(file->record(), r.data(), offset, &r.count);
  return r;
}

// Once the view is attached, the member handler's source is the view and no longer the archive
// file. The stream must be an open member with a handler.
IOStreamRecord* ViewOf(HTFILE file) { return file->record()->handler->source(); }

TEST(MD5View, GoodMembersReadWholeInPiecesAndAcrossChunks) {
  Built b = Standard();
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(b.host, 0x800)) << Korvath::Tavrak::LastError().message;
  for (const FixtureMember& m : b.members) {
    SCOPED_TRACE(m.name);
    // Chunks are 1024 bytes here, so 1024 keeps to chunk borders, 1000 and 333 drift across them,
    // and 4096 covers several chunks in one piece.
    for (uint32_t piece : {0u, 1024u, 1000u, 333u, 4096u}) {
      Bytes data;
      ASSERT_TRUE(
          ArchiveTest::ReadMemberThroughStack(archive.handle(), m.name.c_str(), &data, piece))
          << Korvath::Tavrak::LastError().message;
      EXPECT_EQ(m.data, data) << "pieces of " << piece;
    }
  }
  HTFILE file = ArchiveTest::OpenMember(archive.handle(), "raw.bin");
  ASSERT_TRUE(file);
  const Bytes& data = b.members[0].data;
  // The ranges cover the ways a request can lie on the chunks. {1000, 1100} ends at 2100 and
  // touches chunks 0, 1 and 2; {1024, 1024} is exactly chunk 1; {100, 10} stays inside chunk 0;
  // {4090, 910} takes the tail of chunk 3 and the whole short chunk 4; {5000, 0} asks for nothing
  // at the very end, which must succeed.
  struct Range {
    uint64_t offset;
    uint32_t count;
  } ranges[] = {{1000, 1100}, {1024, 1024}, {100, 10}, {4090, 910},
                {4096, 904},  {4999, 1},    {0, 5000}, {5000, 0}};
  for (const Range& range : ranges) {
    GuardedRead r = ReadGuarded(file, range.offset, range.count);
    ASSERT_TRUE(r.ok) << range.offset << " " << Korvath::Tavrak::LastError().message;
    EXPECT_TRUE(r.GuardsIntact(range.count));
    EXPECT_EQ(0, std::memcmp(r.data(), data.data() + range.offset, range.count)) << range.offset;
  }
  EXPECT_TRUE(CloseFile(file));
  // A member without stored bytes has no chunks and so an empty table, yet it still gets a view,
  // and a read of zero bytes succeeds.
  file = ArchiveTest::OpenMember(archive.handle(), "empty.bin");
  ASSERT_TRUE(file);
  EXPECT_TRUE(ViewOf(file));
  GuardedRead r = ReadGuarded(file, 0, 0);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(0u, r.count);
  EXPECT_TRUE(CloseFile(file));
}

// One way to damage the image and the read that must notice it. `damage` edits a copy of the host
// bytes; `badChunk` and `badLength` are the chunk index and chunk length expected in the error
// text, not the extent of the read.
struct DamageCase {
  const char* label;
  size_t member;
  std::function<void(const Built&, Bytes&)> damage;
  uint64_t readOffset;
  uint32_t readCount;
  int badChunk;  // -1: no exact record expected
  uint32_t badLength;
};

TEST(MD5View, DamageFailsWithThreeRecordsAndNoUncheckedBytes) {
  const Built b = Standard();
  const std::vector<DamageCase> cases = {
      {"data byte in a middle chunk", 0,
       [](const Built& b, Bytes& h) { h[b.Data(0) + 2 * 1024 + 7] ^= 0x20; }, 0, 5000, 2, 1024},
      {"data byte in the last short chunk", 0,
       [](const Built& b, Bytes& h) { h[b.Data(0) + 4999] ^= 0x01; }, 4000, 1000, 4, 904},
      {"data byte, read inside one chunk", 0,
       [](const Built& b, Bytes& h) { h[b.Data(0) + 1030] ^= 0x01; }, 1025, 100, 1, 1024},
      {"byte of an MD5 table entry", 0,
       [](const Built& b, Bytes& h) { h[b.Table(0) + 16 * 3 + 5] ^= 0x80; }, 0, 5000, 3, 1024},
      {"byte of the sector checksums", 1,
       [](const Built& b, Bytes& h) {
         // The sector table's entry n gives where the packed checksums start.
         const uint32_t sectors = (9000 + 4095) / 4096;
         const uint32_t checksums = ArchiveTest::Get32(h, b.Data(1) + 4 * sectors);
         h[b.Data(1) + checksums + 1] ^= 0x04;
       },
       0, 9000, -1, 0},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a fresh copy, so damage doesn't add up from one case to the next.
    Bytes host = b.host;
    c.damage(b, host);
    MemoryArchive archive;
    ASSERT_TRUE(archive.Open(host, 0x800));
    HTFILE file = ArchiveTest::OpenMember(archive.handle(), b.members[c.member].name.c_str());
    ASSERT_TRUE(file);
    GuardedRead r = ReadGuarded(file, c.readOffset, c.readCount);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.GuardsIntact(c.readCount));
    const Bytes& good = b.members[c.member].data;
    // A byte may be untouched, cleared, or correct because its chunk passed before the bad one was
    // met. Anything else means that unchecked data reached the caller.
    for (uint32_t i = 0; i < c.readCount; ++i) {
      const uint8_t v = r.data()[i];
      ASSERT_TRUE(v == kFill || v == 0 || v == good[c.readOffset + i]) << "byte " << i;
    }
    std::vector<std::string> records = ErrorMessages(kErrorMd5Chunk);
    std::vector<std::string> fails;
    // Other records may share the code, so the text is matched from its start to keep just those
    // of ValidateBlock.
    for (const std::string& m : records)
      if (m.find("System_Tavrak::MD5VerifyData::ValidateBlock - ValidateBlock fail ") == 0)
        fails.push_back(m);
    ASSERT_EQ(3u, fails.size());
    if (c.badChunk >= 0) {
      // The text ends in chunk index, chunk length, round and whether the handler replaced the
      // bytes. Damage at byte 4999 gives "4 904 1 0", then rounds 2 and 3; the last 0 says that no
      // fresh copy came.
      for (int round = 1; round <= 3; ++round)
        EXPECT_EQ("System_Tavrak::MD5VerifyData::ValidateBlock - ValidateBlock fail " +
                      std::to_string(c.badChunk) + " " + std::to_string(c.badLength) + " " +
                      std::to_string(round) + " 0",
                  fails[round - 1]);
    }
    EXPECT_TRUE(CloseFile(file));
  }
}

TEST(MD5View, ChunksAwayFromTheDamageStillRead) {
  Built b = Standard();
  Bytes host = b.host;
  // This is the first byte of chunk 2, at 2048. The read of 0 to 2048 ends just before it and
  // passes; 2047 with 2 bytes steps into chunk 2 and fails; 3072 with 1928 bytes covers chunks 3
  // and 4 up to the end at 5000 and passes.
  host[b.Data(0) + 2 * 1024] ^= 0xFF;
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(host, 0x800));
  HTFILE file = ArchiveTest::OpenMember(archive.handle(), "raw.bin");
  ASSERT_TRUE(file);
  GuardedRead r = ReadGuarded(file, 0, 2048);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(0, std::memcmp(r.data(), b.members[0].data.data(), 2048));
  EXPECT_FALSE(ReadGuarded(file, 2047, 2).ok);
  EXPECT_TRUE(ReadGuarded(file, 3072, 1928).ok);
  EXPECT_TRUE(CloseFile(file));
}

TEST(MD5View, TruncatedTableFailsTheRead) {
  Built b = Standard();
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(b.host, 0x800));
  // The tables are loaded; the host now ends inside raw.bin's MD5 table.
  ASSERT_TRUE(archive.block()->Resize(b.Table(0) + 40));
  // Opening still works on the cut image, because the MD5 table is not loaded until the first
  // checked read. The cut leaves 40 of its 80 bytes, two and a half entries, while the data itself
  // is intact.
  HTFILE file = ArchiveTest::OpenMember(archive.handle(), "raw.bin");
  ASSERT_TRUE(file);
  GuardedRead r = ReadGuarded(file, 0, 5000);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.GuardsIntact(5000));
  // Stricter than in the damage test: without a table no chunk can be checked, so not even correct
  // data may appear in the buffer.
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_TRUE(r.data()[i] == kFill || r.data()[i] == 0);
  std::vector<std::string> records = ErrorMessages(kErrorMd5Chunk);
  ASSERT_FALSE(records.empty());
  // The last number is the offset as the view was asked for it. The test reads at 0 in the member,
  // and the member's handler turns that into the member's offset in the archive.
  EXPECT_EQ("System_Tavrak::MD5VerifyData::ValidateRead - InitializeMD5Buffer fail 16 " +
                std::to_string(b.layout.memberOffsets[0]),
            records[0]);
  EXPECT_TRUE(CloseFile(file));
}

// An error handler whose answers the test scripts; installed on every new
// view while it lives.
class ScriptedHandler : public Korvath::Tavrak::TvkErrorHandler {
 public:
  struct Call {
    uint32_t index, length, chunkSize;
    uint64_t dataSize;
  };
  // Returning true tells the view that the chunk or its table entry was replaced, so it hashes and
  // compares again. An empty function counts as a refusal.
  std::function<bool(void* chunk, uint32_t index, uint32_t length, uint8_t* entry)> answer;
  std::vector<Call> calls;

  bool HandleMD5BlockError(IOStreamRecord*, void* chunk, uint64_t dataSize, uint32_t index,
                           uint32_t chunkSize, uint32_t length, uint8_t* entry) override {
    // Recorded before the answer is asked for, so refused calls show up as well.
    calls.push_back({index, length, chunkSize, dataSize});
    return answer && answer(chunk, index, length, entry);
  }
};

class ScriptedRepair : public ::testing::Test {
 protected:
  void SetUp() override { current_ = &handler_; }
  std::vector<uint32_t> Indices() const {
    std::vector<uint32_t> out;
    for (const auto& c : handler_.calls) out.push_back(c.index);
    return out;
  }
  // Static because the create hook is a plain function pointer: its lambda can capture nothing and
  // reaches the fixture's handler through this pointer.
  static ScriptedHandler* current_;
  ScriptedHandler handler_;
  // The destroy hook does nothing, since the handler is a member of the fixture and not allocated
  // per view. Declared after `handler_`, the override is destroyed before it.
  Korvath::Util::ScopedOverride<MD5ViewErrorHandlers> handlers_{
      GetMD5ViewErrorHandlers(),
      {[](IOStreamRecord*) -> Korvath::Tavrak::TvkErrorHandler* { return current_; },
       [](Korvath::Tavrak::TvkErrorHandler*) {}}};
};
ScriptedHandler* ScriptedRepair::current_ = nullptr;

TEST_F(ScriptedRepair, ARangeAcrossTwoChunksChecksExactlyThose) {
  Built b = Build(16384, {Member("big.bin", 40000, MemberStorage::kRaw)});
  Bytes host = b.host;
  // With the first byte of every table entry wrong, each chunk that is checked must call the
  // handler. The recorded calls therefore show exactly which chunks a read touched.
  for (int k = 0; k < 3; ++k) host[b.Table(0) + 16 * k] ^= 0x01;
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(host, 0x800));
  HTFILE file = ArchiveTest::OpenMember(archive.handle(), "big.bin");
  ASSERT_TRUE(file);
  // A handler that fetches the right entry again lets the read through.
  const Bytes& data = b.members[0].data;
  // Repairs the table instead of the data: it writes the digest of the good chunk into the entry
  // and leaves the chunk bytes alone.
  handler_.answer = [&](void*, uint32_t index, uint32_t length, uint8_t* entry) {
    Korvath::Hash::MD5::Digest(entry, data.data() + size_t(index) * 16384, length);
    return true;
  };
  // Bytes 16000 to 17000 cross the border at 16384, so chunks 0 and 1 are checked and chunk 2 is
  // not.
  GuardedRead r = ReadGuarded(file, 16000, 1000);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(0, std::memcmp(r.data(), data.data() + 16000, 1000));
  EXPECT_EQ((std::vector<uint32_t>{0, 1}), Indices());
  EXPECT_TRUE(ErrorMessages(kErrorMd5Chunk).empty());
  ASSERT_EQ(2u, handler_.calls.size());
  EXPECT_EQ(16384u, handler_.calls[0].length);
  EXPECT_EQ(16384u, handler_.calls[0].chunkSize);
  EXPECT_EQ(40000u, handler_.calls[0].dataSize);
  // The repaired entries stay for the rest of the open.
  handler_.calls.clear();
  // Bytes 20000 to 20100 lie in chunk 1, whose entry the previous read repaired, so the handler is
  // not needed.
  ASSERT_TRUE(ReadGuarded(file, 20000, 100).ok);
  EXPECT_TRUE(handler_.calls.empty());
  // The last chunk is short: 40000 - 32768 bytes.
  handler_.calls.clear();
  ASSERT_TRUE(ReadGuarded(file, 39000, 1000).ok);
  ASSERT_EQ(1u, handler_.calls.size());
  EXPECT_EQ(7232u, handler_.calls[0].length);
  EXPECT_TRUE(CloseFile(file));
}

TEST_F(ScriptedRepair, ARefetchedChunkIsWhatTheCallerGets) {
  Built b = Standard();
  Bytes host = b.host;
  host[b.Data(0) + 1024 + 10] ^= 0x40;
  const Bytes& data = b.members[0].data;
  handler_.answer = [&](void* chunk, uint32_t index, uint32_t length, uint8_t*) {
    // The pointer is the start of the whole chunk, whether that lies in the caller's buffer or in
    // the scratch chunk. Exactly `length` bytes may be written there.
    std::memcpy(chunk, data.data() + size_t(index) * 1024, length);
    return true;
  };
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(host, 0x800));
  HTFILE file = ArchiveTest::OpenMember(archive.handle(), "raw.bin");
  ASSERT_TRUE(file);
  // In place (whole chunks) and through the scratch chunk (a part of one).
  for (auto range :
       {std::make_pair(0u, 5000u), std::make_pair(1030u, 20u), std::make_pair(1000u, 100u)}) {
    GuardedRead r = ReadGuarded(file, range.first, range.second);
    ASSERT_TRUE(r.ok) << range.first;
    EXPECT_TRUE(r.GuardsIntact(range.second));
    EXPECT_EQ(0, std::memcmp(r.data(), data.data() + range.first, range.second)) << range.first;
  }
  // The damaged byte is at 1034, in chunk 1, and all three ranges touch that chunk. Repaired data
  // is not kept between reads as repaired entries are, so the handler is asked once per read.
  EXPECT_EQ((std::vector<uint32_t>{1, 1, 1}), Indices());
  EXPECT_TRUE(CloseFile(file));
}

TEST(MD5View, SkipFlagReadsUncheckedAndSpansRoundToChunks) {
  Built b = Build(16384, {Member("big.bin", 40000, MemberStorage::kRaw)});
  Bytes host = b.host;
  host[b.Data(0) + 5] ^= 0x10;
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(host, 0x800));
  HTFILE file = ArchiveTest::OpenMember(archive.handle(), "big.bin");
  ASSERT_TRUE(file);
  IOStreamRecord* view = ViewOf(file);
  ASSERT_TRUE(view);
  uint8_t bytes[16] = {};
  // The same damaged bytes are read twice, straight through the view's stack. With the skip flag
  // the read must succeed and return byte 5 as it is in the image, damage included; without the
  // flag it must fail.
  for (int32_t flags : {kRequestSkipMd5, 0}) {
    IORequest request = {};
    request.code = AIO_READ;
    request.stream = view;
    request.flags = flags;
    request.buffer = bytes;
    // The view takes archive offsets, so the member's first byte is asked for at the member's own
    // offset and not at 0.
    request.offset = static_cast<int64_t>(b.layout.memberOffsets[0]);
    request.count = sizeof bytes;
    EXPECT_EQ(flags != 0, CallSlot(view->stack, &request)) << flags;
    if (flags) {
      EXPECT_EQ(0, std::memcmp(bytes, &host[b.Data(0)], sizeof bytes));
    }
  }
  // A span grows to whole chunks and stops at the end of the stored data. 16000 to 17000 touches
  // chunks 0 and 1 and becomes 0 with 32768 bytes; 39000 with 5000 runs past 40000 and becomes the
  // last chunk, 32768 with 7232 bytes; a start past the end gives 40000 with no bytes.
  struct Span {
    uint64_t offset;
    uint32_t count;
    uint64_t start;
    uint32_t length;
  } spans[] = {{16000, 1000, 0, 32768},
               {39000, 5000, 32768, 7232},
               {16384, 16384, 16384, 16384},
               {50000, 10, 40000, 0}};
  for (const Span& s : spans) {
    uint64_t offset = s.offset;
    uint32_t count = s.count;
    ASSERT_TRUE(StreamPhysicalSpan(view, &offset, &count, true));
    EXPECT_EQ(s.start, offset) << s.offset;
    EXPECT_EQ(s.length, count) << s.offset;
  }
  EXPECT_TRUE(CloseFile(file));
}

TEST(MD5View, TheTableIsReadOnceFromBehindTheData) {
  TestSupport::TempFolder folder;
  Built b = Build(16384, {Member("big.bin", 40000, MemberStorage::kRaw)});
  // The image goes to a disk file so that the transfers pass the fault layer. The layer is pushed
  // after the archive is open, which keeps the archive's own table reads out of the log.
  const std::string path = folder.Utf8() + "\\chunks.tvk";
  ASSERT_TRUE(ArchiveTest::WriteHostFile(path, b.host));
  System_TFile::HTARCHIVE handle = 0;
  ASSERT_TRUE(TFileOpenArchive(path.c_str(), 1, 0x800, &handle));
  Korvath::File::FaultLayer fault;
  ASSERT_TRUE(fault.Push());
  HTFILE file = ArchiveTest::OpenMember(handle, "big.bin");
  ASSERT_TRUE(file);
  ASSERT_TRUE(ReadGuarded(file, 16000, 1000).ok);
  ASSERT_TRUE(ReadGuarded(file, 100, 100).ok);
  std::vector<std::pair<uint64_t, uint32_t>> reads;
  for (const auto& t : fault.Transfers())
    if (t.operation == Korvath::File::OP_READ_AT) reads.push_back({t.offset, t.count});
  // The expected log begins with the table, 3 entries of 16 bytes right behind the 40000 data
  // bytes. Chunks 0 and 1 follow for the first read, and chunk 0 comes again for the second: the
  // table is kept, chunk data is not.
  const uint64_t data = b.Data(0);
  EXPECT_EQ((std::vector<std::pair<uint64_t, uint32_t>>{
                {data + 40000, 48}, {data, 16384}, {data + 16384, 16384}, {data, 16384}}),
            reads);
  EXPECT_TRUE(CloseFile(file));
  fault.Pop();
  EXPECT_TRUE(TFileCloseArchive(handle));
}

// A member stream over a memory file with its handler and view, as a member
// writer would set it up.
struct WrittenMember {
  HTFILE memory = nullptr;
  IOStreamRecord* record = nullptr;
  IOHandler* handler = nullptr;

  // Size 0 with the write flag starts a new member; the final size without the flag opens a
  // finished one for checked reading. The size matters there, because the table is looked for
  // right behind that many bytes.
  bool Open(HTFILE file, uint64_t offset, uint64_t size, int32_t flags) {
    memory = file;
    record = NewStreamRecord("w.bin");
    record->entry.offset = offset;
    record->entry.storedSize = size;
    record->entry.memberSize = size;
    handler = new IOHandler(record, memory->record(), offset);
    record->handler = handler;
    record->readFunction = &IOHandler::ReadEntryData;
    record->writeFunction = &IOHandler::WriteEntryData;
    return AttachMD5View(record, 1024, flags);
  }
  ~WrittenMember() {
    // The handler goes first: it was built on the record, and releasing its view can still write
    // to the underlying stream. That stream isn't owned here, so tests end this object's scope
    // before they close it.
    delete handler;  // releases the view, which writes its table
    if (record) FreeStreamRecord(record);
  }
};

TEST(MD5View, WrittenMembersGetTheirTableAndReadBackChecked) {
  HTFILE memory = OpenMemoryStream(nullptr);
  ASSERT_TRUE(memory);
  // An offset other than 0 shows up a base that is added twice or not at all.
  const uint64_t offset = 100;
  const Bytes first = PatternBytes(1500, 1), second = PatternBytes(500, 2),
              patch = PatternBytes(200, 3);
  {
    WrittenMember w;
    ASSERT_TRUE(w.Open(memory, offset, 0, kRequestWrite));
    uint32_t n = 1500;
    ASSERT_TRUE(w.handler->WriteData(first.data(), 0, &n));
    n = 500;  // after a gap of 1500 bytes, which is filled with zeros
    ASSERT_TRUE(w.handler->WriteData(second.data(), 3000, &n));
    // Bytes 1400 to 1600 lie within chunk 1 (1024 to 2048), which already holds 476 bytes of the
    // first write. Its digest must cover old and new bytes together.
    n = 200;  // over the end of the first write: merged with what is there
    ASSERT_TRUE(w.handler->WriteData(patch.data(), 1400, &n));
    EXPECT_TRUE(w.handler->ReleaseSource());  // the view writes its table
  }
  // Starts as zeros to match the filled gap from 1600 to 3000. The patch is copied last because it
  // was written last and overlaps the first write from 1400 to 1500.
  Bytes expected(3500, 0);
  std::memcpy(expected.data(), first.data(), 1500);
  std::memcpy(expected.data() + 3000, second.data(), 500);
  std::memcpy(expected.data() + 1400, patch.data(), 200);
  // The table follows the data: one digest per started chunk.
  Bytes table(64);
  uint32_t n = 64;
  ASSERT_TRUE(StreamRead(memory->record(), table.data(), offset + 3500, &n));
  for (int k = 0; k < 4; ++k) {
    uint8_t digest[16];
    // 3500 bytes start four chunks: three of 1024 and a last one of 3500 - 3072 = 428 bytes, whose
    // digest covers just those.
    Korvath::Hash::MD5::Digest(digest, expected.data() + 1024 * k, k < 3 ? 1024 : 3500 - 3072);
    EXPECT_EQ(0, std::memcmp(digest, &table[16 * k], 16)) << "chunk " << k;
  }
  {
    WrittenMember w;
    ASSERT_TRUE(w.Open(memory, offset, 3500, 0));
    Bytes back(3500);
    n = 3500;
    ASSERT_TRUE(w.handler->ReadData(back.data(), 0, &n));
    EXPECT_EQ(expected, back);
  }
  EXPECT_TRUE(CloseFile(memory));
}

TEST(MD5View, WhileWritingUnwrittenChunksCountAsValid) {
  HTFILE memory = OpenMemoryStream(nullptr);
  ASSERT_TRUE(memory);
  {
    WrittenMember w;
    // The member claims 3000 bytes, three chunks, but only chunk 0 gets written. A read over all
    // three must pass although chunks 1 and 2 have no digest yet.
    ASSERT_TRUE(w.Open(memory, 0, 3000, kRequestWrite));
    const Bytes data = PatternBytes(1024, 4);
    uint32_t n = 1024;
    ASSERT_TRUE(w.handler->WriteData(data.data(), 0, &n));
    Bytes back(3000);
    n = 3000;
    ASSERT_TRUE(w.handler->ReadData(back.data(), 0, &n));
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), 1024));
    // A written chunk whose bytes changed below still fails.
    uint8_t x = 0x55;
    uint32_t one = 1;
    // Writes to the memory stream below the view, so the digest kept for chunk 0 still belongs to
    // the old bytes and the next read of that chunk fails.
    ASSERT_TRUE(StreamWrite(memory->record(), &x, 10, &one));
    n = 100;
    EXPECT_FALSE(w.handler->ReadData(back.data(), 0, &n));
  }
  EXPECT_TRUE(CloseFile(memory));
}

TEST(MD5View, ATableThatCannotBeWrittenFailsTheClose) {
  TestSupport::TempFolder folder;
  const std::string path = folder.Utf8() + "\\w.bin";
  HTFILE disk = CreateDiskStream(path.c_str(), kCreateReplace);
  ASSERT_TRUE(disk);
  Korvath::File::FaultLayer fault;
  ASSERT_TRUE(fault.Push());
  {
    WrittenMember w;
    ASSERT_TRUE(w.Open(disk, 0, 0, kRequestWrite));
    const Bytes data = PatternBytes(2000, 5);
    uint32_t n = 2000;
    ASSERT_TRUE(w.handler->WriteData(data.data(), 0, &n));
    // Armed after the data is written, so the failure hits the table write that ReleaseSource sets
    // off, and its result has to carry that failure.
    fault.FailCalls(Korvath::File::OP_WRITE_AT, Korvath::File::FILE_ERROR_DISK_FULL, 112);
    EXPECT_FALSE(w.handler->ReleaseSource());
  }
  fault.Pop();
  EXPECT_TRUE(CloseFile(disk));
}

TEST_F(ScriptedRepair, AHandlerThatFetchesTheSameBytesFailsAfterThreeRounds) {
  Built b = Standard();
  Bytes host = b.host;
  host[b.Data(0) + 100] ^= 0x02;
  // Claims a fresh copy each time but changes nothing, so every round compares the same bad bytes.
  // This must end after three rounds and not loop; the final 1 in each message records the claimed
  // replacement.
  handler_.answer = [](void*, uint32_t, uint32_t, uint8_t*) { return true; };
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(host, 0x800));
  HTFILE file = ArchiveTest::OpenMember(archive.handle(), "raw.bin");
  ASSERT_TRUE(file);
  EXPECT_FALSE(ReadGuarded(file, 0, 5000).ok);
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0}), Indices());
  EXPECT_EQ((std::vector<std::string>{
                "System_Tavrak::MD5VerifyData::ValidateBlock - ValidateBlock fail 0 1024 1 1",
                "System_Tavrak::MD5VerifyData::ValidateBlock - ValidateBlock fail 0 1024 2 1",
                "System_Tavrak::MD5VerifyData::ValidateBlock - ValidateBlock fail 0 1024 3 1",
                // The member's own handler then tries to reload it from a later
                // archive, which a read-only archive cannot allow.
                "RepairCacheFile -  Error in deleting raw.bin"}),
            ErrorMessages(kErrorMd5Chunk));
  EXPECT_TRUE(CloseFile(file));
}

TEST(MD5View, UnusableChunkSizesFailTheOpen) {
  Built b = Standard();
  // Neither value fits the view's signed 32-bit chunk size, so the member open must fail although
  // the archive itself opens.
  for (uint32_t chunk : {0x80000000u, 0xFFFFFFFFu}) {
    Bytes host = b.host;
    ArchiveTest::Put32(host, b.layout.base + 108, chunk);
    // The digest over the first 192 header bytes is made anew after the change, so that the
    // archive open accepts the header and the test gets as far as the chunk size.
    Korvath::Hash::MD5::Digest(&host[b.layout.base + 192], &host[b.layout.base], 192);
    MemoryArchive archive;
    ASSERT_TRUE(archive.Open(host, 0x800));
    EXPECT_FALSE(ArchiveTest::OpenMember(archive.handle(), "raw.bin")) << chunk;
  }
  // A chunk of one byte asks for a table larger than the archive.
  Bytes host = b.host;
  ArchiveTest::Put32(host, b.layout.base + 108, 1);
  Korvath::Hash::MD5::Digest(&host[b.layout.base + 192], &host[b.layout.base], 192);
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(host, 0x800));
  HTFILE file = ArchiveTest::OpenMember(archive.handle(), "raw.bin");
  ASSERT_TRUE(file);
  // The open succeeds because the table is loaded later. With one-byte chunks raw.bin needs 5000
  // entries, 80000 bytes, so the first read fails on loading them.
  EXPECT_FALSE(ReadGuarded(file, 0, 100).ok);
  EXPECT_TRUE(CloseFile(file));
}

}  // namespace
}  // namespace System_Tavrak
