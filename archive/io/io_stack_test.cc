/*
 * Tests how a request travels through an assembled layer stack and how finished stacks are shared
 * per mask. Templates with recording functions are pushed over the terminal, and a request sent to
 * the top leaves a string of letters showing which layers ran and in what order. The cache tests
 * go through IOStackManager instead and compare node addresses and layer bits. The remaining tests
 * cover null and copied stream handles, and the module use counts before and after an archive is
 * read.
 */
#include "archive/io/io_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "archive/io/io_layers.h"
#include "archive/io/io_stream.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/util/module_registry.h"

namespace System_Tavrak {
namespace {

// Recording layers: each appends its letter and passes down. Layer 'B'
// lacks close, layer 'C' implements only read.
std::string g_trace;

// The letter is a template argument, so each layer gets its own function of the slot's signature
// without extra state. Returning PassDown's result lets the answer from below reach the caller
// unchanged.
template <char Letter>
bool Record(LayerDescriptor* d, IORequest* r) {
  g_trace += Letter;
  return PassDown(d, r);
}

// Ends the walk: it answers true without passing down, so a request that reaches a filled disk
// slot never gets to the terminal.
template <char Letter>
bool Bottom(LayerDescriptor*, IORequest*) {
  g_trace += Letter;
  return true;
}

const LayerDescriptor kA = {LAYER_DISK,
                            nullptr,
                            {Bottom<'a'>, Bottom<'a'>, Bottom<'a'>, Bottom<'a'>, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr}};
// The null close slot makes a close skip this layer and still reach the disk, which leaves the
// trace "a".
const LayerDescriptor kB = {LAYER_LOCK,
                            nullptr,
                            {Record<'b'>, nullptr, Record<'b'>, Record<'b'>, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr}};
const LayerDescriptor kC = {LAYER_ALIGNED,
                            nullptr,
                            {nullptr, nullptr, Record<'c'>, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr}};
const LayerDescriptor kBase = {LAYER_BASE_OFFSET,
                               nullptr,
                               {nullptr, nullptr, Record<'o'>, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr}};

const LayerDescriptor* TestTemplates(uint32_t bit) {
  switch (bit) {
    case LAYER_DISK:
      return &kA;
    case LAYER_LOCK:
      return &kB;
    case LAYER_ALIGNED:
      return &kC;
    case LAYER_BASE_OFFSET:
      return &kBase;
    default:
      return nullptr;
  }
}

// Owns a stack whose top node is a member: it starts as a copy of the terminal, and AssembleStack
// pushes the layers onto it in place. The destructor frees the chain, so pointers into it must not
// outlive this object.
struct TestStack {
  explicit TestStack(uint32_t mask) {
    top = TerminalTemplate();
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(AssembleStack(&top, mask, &TestTemplates));
  }
  ~TestStack() { FreeStackChain(&top); }
  // Sends a request that carries nothing but its code, so the recording functions must not touch
  // the stream or the buffer. Clearing the trace first keeps the letters of an earlier run out of
  // the result.
  std::string Run(int32_t code, bool* result = nullptr) {
    g_trace.clear();
    IORequest r = {};
    r.code = code;
    bool ok = CallSlot(&top, &r);
    if (result) *result = ok;
    return g_trace;
  }
  LayerDescriptor top;
};

TEST(IOStack, EachImplementationRunsOnceInLayerOrder) {
  TestStack s(LAYER_DISK | LAYER_LOCK | LAYER_ALIGNED);
  // Lock, aligned, base offset, disk from the top down. The base-offset layer runs although the
  // mask does not name it.
  EXPECT_EQ("bcoa", s.Run(AIO_READ));
  EXPECT_EQ("ba", s.Run(AIO_OPEN));
  EXPECT_EQ("ba", s.Run(AIO_WRITE));
  // The top lacks close: the disk's close is still reached once.
  EXPECT_EQ("a", s.Run(AIO_CLOSE));
  // Starts as true so that the false expected from the flush can only come from the call.
  bool result = true;
  EXPECT_EQ("", s.Run(AIO_FLUSH, &result));
  EXPECT_FALSE(result);  // the terminal answers
  EXPECT_EQ("", s.Run(AIO_PHYSICAL_SPAN, &result));
  EXPECT_TRUE(result);
  EXPECT_EQ(uint32_t(LAYER_DISK | LAYER_LOCK | LAYER_ALIGNED | LAYER_BASE_OFFSET), s.top.bits);
}

TEST(IOStack, AssemblyOrderAndStorageChoice) {
  // The base-offset bit works in reverse: naming it in the mask leaves the layer out, so the read
  // goes straight to the disk and the assembled bits hold LAYER_DISK alone.
  TestStack omitBase(LAYER_DISK | LAYER_BASE_OFFSET);
  EXPECT_EQ("a", omitBase.Run(AIO_READ));
  EXPECT_EQ(uint32_t(LAYER_DISK), omitBase.top.bits);
  // Without a storage bit the base-offset layer is still pushed. A read records "o" and then falls
  // through to the terminal, which answers false.
  TestStack none(0);
  bool result = true;
  EXPECT_EQ("o", none.Run(AIO_READ, &result));
  EXPECT_FALSE(result);
  EXPECT_EQ("", none.Run(AIO_OPEN, &result));
  EXPECT_FALSE(result);
}

TEST(IOStack, CachedStacksPerMask) {
  LayerDescriptor* member = IOStackManager::GetStack(0x2);
  LayerDescriptor* locked = IOStackManager::GetStack(0x12);
  // The two masks differ only in the lock bit 0x10 and must not share a node, while asking for 0x2
  // again must return the same address.
  EXPECT_NE(member, locked);
  EXPECT_EQ(member, IOStackManager::GetStack(0x2));
  EXPECT_EQ(uint32_t(LAYER_MEMBER | LAYER_BASE_OFFSET), member->bits);
  EXPECT_EQ(uint32_t(LAYER_MEMBER | LAYER_BASE_OFFSET | LAYER_LOCK), locked->bits);
  // Both storage bits: the member layer alone.
  EXPECT_EQ(uint32_t(LAYER_MEMBER | LAYER_BASE_OFFSET), IOStackManager::GetStack(0x3)->bits);
  EXPECT_EQ(uint32_t(LAYER_DISK), IOStackManager::GetStack(0x8001)->bits);
  // The unit cache alone pushes nothing.
  EXPECT_EQ(uint32_t(LAYER_DISK | LAYER_BASE_OFFSET), IOStackManager::GetStack(0x81)->bits);
}

TEST(IOStack, RacingThreadsEndWithOneNode) {
  const uint32_t mask = 0x4 | 0x10 | 0x8000;
  // Taken before the threads start, so the final count shows that eight racing calls added one
  // stack and not several. This needs a mask that has not been requested earlier in the process.
  const uint32_t before = IOStackManager::CachedStackCount();
  std::vector<std::thread> threads;
  // Sized up front, so each thread writes its own element and the vector never reallocates under
  // them.
  std::vector<LayerDescriptor*> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { seen[i] = IOStackManager::GetStack(mask); });
  for (auto& t : threads) t.join();
  for (LayerDescriptor* d : seen) EXPECT_EQ(seen[0], d);
  EXPECT_EQ(before + 1, IOStackManager::CachedStackCount());
}

TEST(IOStream, NullRecordsAndStacksWithoutSize) {
  EXPECT_EQ(UINT64_MAX, TFileGetFileSize(nullptr));
  EXPECT_TRUE(StreamFlush(nullptr));
  EXPECT_TRUE(StreamSetSize(nullptr, 5));
  uint32_t count = 1;
  char c;
  EXPECT_FALSE(StreamRead(nullptr, &c, 0, &count));
  // A record on the bare terminal cannot answer a size.
  IOStreamRecord* record = NewStreamRecord("x");
  record->stack = const_cast<LayerDescriptor*>(&TerminalTemplate());
  // A handle on the test's own stack, so it must not go to CloseFile, which would free its memory.
  // Its destructor drops the single reference and frees the record.
  HTFILERecord file(record);
  EXPECT_EQ(UINT64_MAX, TFileGetFileSize(&file));
}

TEST(IOStream, CopiedHandlesCloseOnce) {
  HTFILE file = OpenMemoryStream(nullptr);
  ASSERT_TRUE(file);
  EXPECT_EQ(32768u, TFileGetFileSize(file));
  {
    // The copy shares the record and raises its count from 1 to 2. Leaving the scope brings it
    // back to 1 without a close, so the stream is still open for CloseFile.
    HTFILERecord copy(*file);
    EXPECT_EQ(2, file->record()->references.load());
  }
  EXPECT_EQ(1, file->record()->references.load());
  EXPECT_TRUE(CloseFile(file));
}

// Walks the list of modules that `user` depends on and compares ids, so only direct uses are
// found, not those reached through another module.
bool Uses(const char* user, const char* used) {
  Korvath::Using::ModuleNode* u = Korvath::Using::GetModule(user);
  const uint16_t id = Korvath::Using::GetModule(used)->id;
  for (auto* e = u->uses; e; e = e->next)
    if (e->id == id) return true;
  return false;
}

// Each test runs in a process of its own, so the stacks are built here for
// the first time.
TEST(ArchiveModules, AreDeclaredBeforeMainAndReadingTakesNoLastingUse) {
  using Korvath::Using::GetModule;
  // Read before the archive is opened, and compared after the inner scope has destroyed it, so a
  // use left behind by opening or reading shows as a difference.
  const int16_t memoryUses = GetModule("Korvath::Memory")->useCount;
  const int16_t stackUses = GetModule("System_Tavrak::IOStackManager")->useCount;
  EXPECT_NE(nullptr, GetModule("Korvath::Tavrak")->shutdown);
  EXPECT_NE(nullptr, GetModule("System_Tavrak::IOStackManager")->shutdown);
  EXPECT_TRUE(Uses("Korvath::Tavrak", "System_Tavrak::IOStackManager"));
  EXPECT_TRUE(Uses("Korvath::Tavrak", "Korvath::File"));
  EXPECT_TRUE(Uses("System_Tavrak::IOStackManager", "Korvath::Memory"));
  {
    ArchiveTest::TvkFixtureBuilder builder;
    builder.Add(ArchiveTest::DataMember("a.bin", ArchiveTest::PatternBytes(5000, 1)));
    ArchiveTest::MemoryArchive archive;
    ASSERT_TRUE(archive.Open(builder.Build(), 0));
    ArchiveTest::Bytes data;
    ASSERT_TRUE(ArchiveTest::ReadMemberThroughStack(archive.handle(), "a.bin", &data));
    EXPECT_EQ(5000u, data.size());
  }
  // Nothing more holds the memory module, so its shutdown still runs at
  // exit, after the stacks'.
  EXPECT_EQ(memoryUses, GetModule("Korvath::Memory")->useCount);
  EXPECT_EQ(stackUses, GetModule("System_Tavrak::IOStackManager")->useCount);
}

}  // namespace
}  // namespace System_Tavrak
