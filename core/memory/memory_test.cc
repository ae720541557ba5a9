/*
 * Checks the allocator stack in two ways. PrivateStack builds a small stack of the real size
 * header and debug fill over a fake heap, so a test can see what reaches the bottom and which
 * bytes come back. The Memory tests go through the process-wide stack, lock included, and look at
 * headers, alignment, threads and overlapping moves. Shutdown cannot be undone within a process,
 * so its test runs in a child process and reports through the exit code.
 */
#include "core/memory/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace Korvath {
namespace Memory {
namespace {

// A bottom layer over malloc that records what it is asked and, on free,
// the bytes of the block it gets back. New blocks are filled with 0x55 so
// that "no fill" can be seen.
struct FakeHeap {
  // Handlers are plain function pointers without an object, so the records are static and shared
  // by the tests; SetUp clears them.
  static std::vector<uint64_t> sizes;
  static std::vector<unsigned char> freedBytes;
  static int frees;

  static bool Allocate(Layer*, Request* r) {
    sizes.push_back(r->size);
    r->pointer = std::malloc(static_cast<size_t>(r->size));
    if (r->pointer) std::memset(r->pointer, 0x55, static_cast<size_t>(r->size));
    return r->pointer != nullptr;
  }
  static bool GetSize(Layer*, Request* r) {
    r->size = kUnknownSize;
    return true;
  }
  static bool Free(Layer*, Request* r) {
    ++frees;
    // The block as the size header handed it down: 8 bytes in front of the
    // caller's block, the size in the last 4 of them.
    uint32_t size;
    std::memcpy(&size, static_cast<unsigned char*>(r->pointer) + 4, 4);
    auto* bytes = static_cast<unsigned char*>(r->pointer) + 8;
    freedBytes.assign(bytes, bytes + size);
    std::free(r->pointer);
    r->oldSize = -1;
    return true;
  }
  static bool Reallocate(Layer*, Request* r) {
    sizes.push_back(r->size);
    void* moved = std::realloc(r->pointer, static_cast<size_t>(r->size));
    if (!moved) return false;
    r->oldPointer = r->pointer;
    r->pointer = moved;
    // The bottom layer cannot tell the old size. HeaderReallocate replaces this with the stored
    // size, which FillReallocate needs to find the new bytes.
    r->oldSize = -1;
    return true;
  }
  static bool Shutdown(Layer*, Request*) { return true; }
};
std::vector<uint64_t> FakeHeap::sizes;
std::vector<unsigned char> FakeHeap::freedBytes;
int FakeHeap::frees = 0;

const Layer kFakeHeap = {1,
                         nullptr,
                         FakeHeap::Allocate,
                         FakeHeap::GetSize,
                         FakeHeap::Free,
                         FakeHeap::Reallocate,
                         FakeHeap::Shutdown};

// A fresh stack for a test: fake heap, size header, debug fill, without the lock. The helpers
// build a Request and run it on top_ alone, so the global stack stays out of it. TearDown frees
// the layer records only; a test must free its own blocks first.
class PrivateStack : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeHeap::sizes.clear();
    FakeHeap::freedBytes.clear();
    FakeHeap::frees = 0;
    ASSERT_TRUE(PushLayer(&top_, kFakeHeap));
    ASSERT_TRUE(PushLayer(&top_, kSizeHeaderLayer));
    ASSERT_TRUE(PushLayer(&top_, kDebugFillLayer));
  }
  void TearDown() override { FreeLayers(&top_); }

  void* Alloc(uint64_t size, uint32_t flags) {
    Request r;
    r.operation = OP_ALLOCATE;
    r.size = size;
    r.flags = flags;
    return Execute(top_, &r) ? r.pointer : nullptr;
  }
  void* Realloc(void* block, uint64_t size, uint32_t flags) {
    Request r;
    r.operation = OP_REALLOCATE;
    r.pointer = block;
    r.size = size;
    r.flags = flags;
    return Execute(top_, &r) ? r.pointer : nullptr;
  }
  bool FreeBlock(void* block, uint32_t flags) {
    Request r;
    r.operation = OP_FREE;
    r.pointer = block;
    r.flags = flags;
    return Execute(top_, &r);
  }
  uint64_t SizeOf(void* block) {
    Request r;
    r.operation = OP_GET_SIZE;
    r.pointer = block;
    return Execute(top_, &r) ? r.size : 0;
  }
  // Reads the stored size straight from memory, so it does not depend on the get-size handler.
  static uint32_t Header(void* block) {
    uint32_t size;
    std::memcpy(&size, static_cast<char*>(block) - 4, 4);
    return size;
  }

  Layer* top_ = nullptr;
};

bool AllBytes(const void* p, size_t n, unsigned char value) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<const unsigned char*>(p)[i] != value) return false;
  return true;
}

TEST_F(PrivateStack, ZeroFlagGivesZeroBytesBehindTheSizeHeader) {
  void* p = Alloc(10, FLAG_ZERO);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllBytes(p, 10, 0));
  EXPECT_EQ(Header(p), 10u);
  EXPECT_EQ(SizeOf(p), 10u);
  ASSERT_EQ(FakeHeap::sizes.size(), 1u);
  // The size header adds 8 bytes in front: 10 + 8 = 18.
  EXPECT_EQ(FakeHeap::sizes[0], 18u);
  FreeBlock(p, 0);
}

// FillNew tests FLAG_ZERO before FLAG_DEBUG_FILL, so zero wins when both are set. Without flags
// the fake heap's 0x55 shows through.
TEST_F(PrivateStack, FillFlagsChooseTheNewBytes) {
  struct Case {
    uint32_t flags;
    unsigned char expected;
  } cases[] = {
      {0, 0x55}, {FLAG_ZERO, 0x00}, {FLAG_DEBUG_FILL, 0xDD}, {FLAG_ZERO | FLAG_DEBUG_FILL, 0x00}};
  for (const Case& c : cases) {
    void* p = Alloc(32, c.flags);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllBytes(p, 32, c.expected)) << "flags " << c.flags;
    FreeBlock(p, 0);
  }
}

TEST_F(PrivateStack, ReallocateGrowsKeepingThePrefixAndFillsTheNewPart) {
  auto* p = static_cast<unsigned char*>(Alloc(10, 0));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; ++i) p[i] = static_cast<unsigned char>(i + 1);
  auto* q = static_cast<unsigned char*>(Realloc(p, 20, FLAG_DEBUG_FILL));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(q[i], i + 1);
  EXPECT_TRUE(AllBytes(q + 10, 10, 0xDD));
  // The header follows the block and holds the new size.
  EXPECT_EQ(Header(q), 20u);
  EXPECT_EQ(SizeOf(q), 20u);
  FreeBlock(q, 0);
}

// FillReallocate acts only when the new size is above the old; 8 is not above 20, so the 0x55
// bytes survive the debug flag.
TEST_F(PrivateStack, ShrinkingReallocateFillsNothing) {
  auto* p = static_cast<unsigned char*>(Alloc(20, 0));
  ASSERT_NE(p, nullptr);
  auto* q = static_cast<unsigned char*>(Realloc(p, 8, FLAG_DEBUG_FILL));
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(AllBytes(q, 8, 0x55));
  EXPECT_EQ(Header(q), 8u);
  FreeBlock(q, 0);
}

// HeaderReallocate turns this into an allocation and sets the old size to 0, so FillReallocate
// takes all 12 bytes as new and zeroes them.
TEST_F(PrivateStack, ReallocateOfNullAllocates) {
  void* p = Realloc(nullptr, 12, FLAG_ZERO);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllBytes(p, 12, 0));
  EXPECT_EQ(Header(p), 12u);
  FreeBlock(p, 0);
}

TEST_F(PrivateStack, DebugFreeOverwritesTheBlockBeforeItGoesBack) {
  void* p = Alloc(16, 0);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x11, 16);
  // FillFree asks for the size, 16, and overwrites that many bytes before it forwards the free, so
  // the fake heap sees 0xBB.
  ASSERT_TRUE(FreeBlock(p, FLAG_DEBUG_FILL));
  EXPECT_EQ(FakeHeap::frees, 1);
  ASSERT_EQ(FakeHeap::freedBytes.size(), 16u);
  EXPECT_TRUE(AllBytes(FakeHeap::freedBytes.data(), 16, 0xBB));
}

TEST_F(PrivateStack, PlainFreeLeavesTheBytes) {
  void* p = Alloc(16, 0);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x11, 16);
  ASSERT_TRUE(FreeBlock(p, 0));
  EXPECT_TRUE(AllBytes(FakeHeap::freedBytes.data(), 16, 0x11));
}

// The largest size let through is 0xFFFFFFFF - 8 = 0xFFFFFFF7. Above it the sum with the header
// space would not fit 32 bits: 0xFFFFFFFC + 8 cut to 32 bits is 4.
TEST_F(PrivateStack, SizesBeyondThe32BitHeapFailWithoutReachingIt) {
  // These used to be cut to a small block on the 32-bit target.
  for (uint64_t size : {uint64_t(0xFFFFFFFF), uint64_t(0xFFFFFFFC), uint64_t(1) << 32,
                        (uint64_t(1) << 32) + 16, ~uint64_t(0)}) {
    EXPECT_EQ(Alloc(size, 0), nullptr) << size;
  }
  EXPECT_TRUE(FakeHeap::sizes.empty());
  void* p = Alloc(8, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Realloc(p, uint64_t(1) << 32, 0), nullptr);
  EXPECT_EQ(Header(p), 8u);  // the old block is untouched
  FreeBlock(p, 0);
}

TEST_F(PrivateStack, SlotsOfTheDebugFillComeFromTheLayersBelow) {
  // The fill layer has no get-size and no shutdown of its own.
  Layer* fill = top_;
  Layer* header = fill->next;
  EXPECT_EQ(GetHandler(fill, OP_GET_SIZE), kSizeHeaderLayer.getSize);
  // The size header has no shutdown either, so this handler came up two layers.
  EXPECT_EQ(GetHandler(fill, OP_SHUTDOWN), kFakeHeap.shutdown);
  EXPECT_EQ(GetHandler(header, OP_GET_SIZE), kFakeHeap.getSize);
  EXPECT_EQ(GetHandler(header->next, OP_GET_SIZE), nullptr);
  EXPECT_EQ(GetHandler(fill, 9), nullptr);
}

TEST(Memory, GlobalStackAllocatesWithSizeHeader) {
  void* p = AllocateEx(10, FLAG_ZERO, "test");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllBytes(p, 10, 0));
  uint32_t size;
  std::memcpy(&size, static_cast<char*>(p) - 4, 4);
  EXPECT_EQ(size, 10u);
  Request r;
  r.operation = OP_GET_SIZE;
  r.pointer = p;
  ASSERT_TRUE(Submit(&r));
  EXPECT_EQ(r.size, 10u);
  FreeEx(p, FLAG_DEBUG_FILL, "test");
  Free(nullptr);
  EXPECT_EQ(Allocate(uint64_t(1) << 32), nullptr);
  EXPECT_EQ(Allocate(0xFFFFFFFF), nullptr);
}

TEST(Memory, BlocksAreAlignedForSixtyFourBitFields) {
  // Objects with 64-bit and atomic fields are placed in these blocks.
  std::vector<void*> blocks;
  for (uint64_t size : {1, 3, 4, 7, 12, 24, 100, 4096, 70000}) {
    void* p = Allocate(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << size;
    // memory.h has no reallocate call, so the request is built by hand. It may move the block, and
    // the new address must be aligned too.
    Request grow;
    grow.operation = OP_REALLOCATE;
    grow.pointer = p;
    grow.size = size * 3;
    ASSERT_TRUE(Submit(&grow));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grow.pointer) % 8, 0u) << size;
    blocks.push_back(grow.pointer);
  }
  for (void* p : blocks) Free(p);
}

// Eight threads allocate and free blocks of 1 to 300 pseudo-random bytes in length, filling them
// with their own number. A block shared by two threads, or a header written over, shows as a wrong
// byte or size when its owner checks it before the free.
TEST(Memory, ConcurrentAllocationsKeepTheirHeaders) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      unsigned seed = 1234u + t;
      std::vector<std::pair<unsigned char*, uint32_t>> live;
      for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // About two steps in three allocate while fewer than 32 blocks are live; the others free
        // the newest, if there is one.
        if (live.size() < 32 && (seed >> 16) % 3 != 0) {
          const uint32_t n = 1 + (seed >> 8) % 300;
          auto* p = static_cast<unsigned char*>(Allocate(n));
          if (!p) {
            ++failures[t];
            continue;
          }
          std::memset(p, t, n);
          live.push_back({p, n});
        } else if (!live.empty()) {
          auto [p, n] = live.back();
          live.pop_back();
          uint32_t header;
          std::memcpy(&header, p - 4, 4);
          if (header != n || !AllBytes(p, n, static_cast<unsigned char>(t))) ++failures[t];
          FreeEx(p, FLAG_DEBUG_FILL, "");
        }
      }
      for (auto& [p, n] : live) Free(p);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(Memory, MoveHandlesOverlapInBothDirections) {
  char buffer[16];
  std::memcpy(buffer, "0123456789abcdef", 16);
  // The destination starts inside the source, so the copy must run backwards; a forward one would
  // repeat 01 through the range.
  Move(buffer + 2, buffer, 8);
  EXPECT_EQ(std::string(buffer, 16), "0101234567abcdef");
  std::memcpy(buffer, "0123456789abcdef", 16);
  Move(buffer, buffer + 2, 8);
  EXPECT_EQ(std::string(buffer, 16), "2345678989abcdef");
  // Equal pointers and a zero count return before any byte is touched, so the null source is not
  // read.
  Move(buffer, buffer, 16);
  Move(buffer, nullptr, 0);
}

// Concurrent requests are served by the one stack; Shutdown then stops every
// request.
TEST_CHILD(MemoryShutdown) {
  std::vector<std::thread> threads;
  std::vector<void*> blocks(16, nullptr);
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([i, &blocks] { blocks[i] = AllocateEx(100 + i, FLAG_ZERO, ""); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 16; ++i) {
    // The exit code tells what failed: 10 to 25 a missing block, 30 to 45 a wrong header, 2 or 3 a
    // request served after Shutdown.
    if (!blocks[i]) return 10 + i;
    uint32_t size;
    std::memcpy(&size, static_cast<char*>(blocks[i]) - 4, 4);
    if (size != static_cast<uint32_t>(100 + i)) return 30 + i;
    Free(blocks[i]);
  }
  Shutdown();
  if (Allocate(10) != nullptr) return 2;
  Free(reinterpret_cast<void*>(0x1000));  // ignored: there is no stack
  Request r;
  r.operation = OP_GET_SIZE;
  if (Submit(&r)) return 3;
  Shutdown();  // a second call does nothing
  return 0;
}

TEST(Memory, ShutdownStopsEveryLaterRequest) {
  std::string output;
  EXPECT_EQ(TestSupport::RunChild("MemoryShutdown", {}, &output), 0) << output;
}

}  // namespace
}  // namespace Memory
}  // namespace Korvath

#include "core/util/module_registry.h"

namespace Korvath {
namespace Memory {
namespace {

TEST(Memory, IsAModuleUsedByTheThreadLibraries) {
  // Makes sure a first request has been made, so that BuildStacks has added its use of the module.
  Free(Allocate(1));
  Using::ModuleNode* memory = Using::GetModule("Korvath::Memory");
  EXPECT_EQ(memory->shutdown, &Shutdown);
  // The first request's use, and those of the modules built on it.
  EXPECT_GE(memory->useCount, 4);
  EXPECT_NE(Using::GetModule("Korvath::Thread")->shutdown, nullptr);
  EXPECT_NE(Using::GetModule("Korvath::ThreadLocalStorage")->shutdown, nullptr);
  EXPECT_NE(Using::GetModule("Korvath::Time")->shutdown, nullptr);
}

}  // namespace
}  // namespace Memory
}  // namespace Korvath
