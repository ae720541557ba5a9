// Write verification over real files: every unit written is read back and
// compared. Test layers below it flip bytes on the way back or hide the
// file's size.
#include "archive/io/unit_checksum_layer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "archive/io/io_layers.h"
#include "archive/io/io_stream.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/file/fault_layer.h"
#include "tests/support/temp_folder.h"

namespace System_Tavrak {
namespace {

using ArchiveTest::Bytes;
using ArchiveTest::PatternBytes;
using Korvath::File::FaultLayer;

constexpr uint32_t MB = 1 << 20;

// Flips the first byte of every read that passes it.
bool FlipRead(LayerDescriptor* d, IORequest* r) {
  if (!PassDown(d, r)) return false;
  if (r->count) static_cast<uint8_t*>(r->buffer)[0] ^= 0x01;
  return true;
}
bool UnknownSize(LayerDescriptor*, IORequest* r) {
  r->offset = -1;
  return true;
}
const LayerDescriptor kFlipper = {0x400, nullptr, {nullptr, nullptr, FlipRead}};
const LayerDescriptor kNoSize = {
    0x400, nullptr, {nullptr, nullptr, nullptr, nullptr, nullptr, UnknownSize}};

const LayerDescriptor* g_testLayer = nullptr;
// The built-in layers without the unit cache, with a test layer in the
// delta layer's place (under the verification).
const LayerDescriptor* Templates(uint32_t bit) {
  if (bit == LAYER_UNIT_CACHE) return nullptr;
  if (bit == LAYER_DELTA) return g_testLayer;
  return BuiltInTemplate(bit);
}

class UnitVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = TerminalTemplate();
    ASSERT_TRUE(fault_.Push());
  }
  void TearDown() override {
    fault_.Pop();
    FreeStackChain(&top_);
    g_testLayer = nullptr;
  }
  // Opens `content` on disk for writing on disk, base offset, [test layer],
  // write verification.
  IOStreamRecord* Open(const Bytes& content, const LayerDescriptor* testLayer = nullptr) {
    g_testLayer = testLayer;
    path_ = folder_.Utf8() + "\\v.bin";
    EXPECT_TRUE(ArchiveTest::WriteHostFile(path_, content));
    EXPECT_TRUE(AssembleStack(
        &top_, LAYER_DISK | LAYER_UNIT_VERIFY | (testLayer ? uint32_t(LAYER_DELTA) : 0u),
        &Templates));
    IOStreamRecord* record = NewStreamRecord(path_.c_str());
    record->stack = &top_;
    IORequest open = {};
    open.code = AIO_OPEN;
    open.stream = record;
    open.name = record->name;
    open.openFlags = static_cast<int32_t>(DiskStreamFileFlags(kDiskWrite));
    open.flags = kRequestWrite;
    fault_.Clear();
    if (!CallSlot(&top_, &open)) {
      FreeStreamRecord(record);
      return nullptr;
    }
    return record;
  }
  bool Write(IOStreamRecord* record, const Bytes& data, uint64_t offset) {
    uint32_t n = static_cast<uint32_t>(data.size());
    return StreamWrite(record, data.data(), offset, &n);
  }
  void Close(IOStreamRecord* record) {
    record->references.store(1);
    StreamRelease(record);
  }
  uint32_t Reads() const { return fault_.Count(Korvath::File::OP_READ_AT); }
  uint32_t Writes() const { return fault_.Count(Korvath::File::OP_WRITE_AT); }

  LayerDescriptor top_;
  TestSupport::TempFolder folder_;
  FaultLayer fault_;
  std::string path_;
};

TEST_F(UnitVerify, PartialUnitsOnlyAtTheEnd) {
  IOStreamRecord* f = Open(PatternBytes(5000, 1));
  ASSERT_TRUE(f);
  const Bytes hundred = PatternBytes(100, 2);
  EXPECT_FALSE(Write(f, hundred, 0));   // would leave the rest of the unit unverified
  EXPECT_FALSE(Write(f, hundred, 10));  // not on a unit boundary
  EXPECT_EQ(0u, Writes());
  EXPECT_TRUE(StreamSetSize(f, 100));
  ASSERT_TRUE(Write(f, hundred, 0));  // ends the file
  EXPECT_EQ(1u, Writes());
  EXPECT_EQ(1u, Reads());
  EXPECT_EQ(100u, StreamGetSize(f));
  EXPECT_FALSE(UnitPending(static_cast<UnitChecksums*>(f->verifyState), 0));
  Close(f);
  EXPECT_EQ(hundred, ArchiveTest::ReadHostFile(path_));
}

TEST_F(UnitVerify, EveryUnitIsReadBackWholeOrToTheEnd) {
  IOStreamRecord* f = Open(Bytes());
  ASSERT_TRUE(f);
  const Bytes data = PatternBytes(2 * MB + 3000, 3);
  ASSERT_TRUE(Write(f, data, 0));
  std::vector<std::pair<uint64_t, uint32_t>> reads;
  for (const auto& t : fault_.Transfers())
    if (t.operation == Korvath::File::OP_READ_AT) reads.push_back({t.offset, t.count});
  EXPECT_EQ((std::vector<std::pair<uint64_t, uint32_t>>{{0, MB}, {MB, MB}, {2 * MB, 3000}}), reads);
  // A whole unit in the middle may be rewritten.
  const Bytes unit = PatternBytes(MB, 4);
  ASSERT_TRUE(Write(f, unit, MB));
  Close(f);
  Bytes expected = data;
  std::memcpy(expected.data() + MB, unit.data(), MB);
  EXPECT_EQ(expected, ArchiveTest::ReadHostFile(path_));
}

TEST_F(UnitVerify, ABadReadBackFailsTheWriteUntilTheSizeDropsIt) {
  IOStreamRecord* f = Open(Bytes(), &kFlipper);
  ASSERT_TRUE(f);
  const Bytes data = PatternBytes(MB + 10, 5);
  EXPECT_FALSE(Write(f, data, 0));
  auto* state = static_cast<UnitChecksums*>(f->verifyState);
  EXPECT_TRUE(UnitPending(state, 0));
  EXPECT_EQ(1u, Reads());                  // the first unit failed; the second was not tried
  EXPECT_TRUE(StreamSetSize(f, MB + 10));  // unchanged: nothing passes down
  EXPECT_TRUE(UnitPending(state, 0));
  EXPECT_TRUE(StreamSetSize(f, 0));
  EXPECT_FALSE(UnitPending(state, 0));
  EXPECT_EQ(0u, StreamGetSize(f));
  Close(f);
}

TEST_F(UnitVerify, AnUnknownSizeFailsTheOpenAndClosesTheFile) {
  EXPECT_FALSE(Open(PatternBytes(10, 6), &kNoSize));
  EXPECT_EQ(1u, fault_.Count(Korvath::File::OP_CLOSE));
}

TEST(UnitVerifyStream, DiskStreamsWithVerificationWriteThroughTheUnitCache) {
  TestSupport::TempFolder folder;
  const std::string path = folder.Utf8() + "\\d.bin";
  ASSERT_TRUE(ArchiveTest::WriteHostFile(path, Bytes()));
  HTFILE f = OpenDiskStream(path.c_str(), kDiskVerify | kDiskWrite);
  ASSERT_TRUE(f);
  const Bytes data = PatternBytes(MB + MB / 2, 7);
  // Unaligned pieces reach the verification as whole units.
  for (uint32_t at = 0; at < data.size(); at += 300000) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(300000, data.size() - at));
    ASSERT_TRUE(StreamWrite(f->record(), data.data() + at, at, &n)) << at;
  }
  EXPECT_TRUE(CloseFile(f));
  EXPECT_EQ(data, ArchiveTest::ReadHostFile(path));
}

}  // namespace
}  // namespace System_Tavrak
