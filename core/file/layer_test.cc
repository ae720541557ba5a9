/*
 * Tests dispatch, reference counts and the global stack. Cases that need a process without a stack
 * run in child processes, because the default layers are installed once per process. Some tests
 * build a private stack and leave the global one alone; those that push onto the global stack pop
 * their layers again, since later tests share it. The threaded cases check that a call keeps the
 * node it entered and that calls give right results while the top changes.
 */
#include "core/file/layer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/file/fault_layer.h"
#include "core/file/file.h"
#include "core/file/win32_layer.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace File {
namespace {

// The very first file call of a process, whatever it is, builds the stack.
TEST_CHILD(FirstCall) {
  uint64_t root = 0;
  uint32_t type = 0;
  if (args.empty()) return 10;
  if (args[0] == L"root") {
    root = GetRootLength("C:/x");
    // The root of "C:/x" is "C:/", three bytes long.
    if (root != 3) return 1;
  } else {
    type = GetFileType("C:\\");
    if (type != FILE_TYPE_DIRECTORY) return 2;
  }
  LayerRef top = AcquireStack();
  if (!top || top->kind != &Win32LayerTable()) return 3;
  // Exactly two nodes are expected: the Win32 layer and the bottom node. A third would mean that
  // the boot node was left in the chain or that the stack was built twice.
  if (!top->next || top->next->next) return 4;  // the bottom node, nothing else
  return 0;
}

TEST(FileLayerStack, FirstCallOfAnyOperationInstallsTheDefaultStack) {
  EXPECT_EQ(0, TestSupport::RunChild("FirstCall", {L"root"}));
  EXPECT_EQ(0, TestSupport::RunChild("FirstCall", {L"type"}));
}

// Racing first calls build one stack between them.
TEST_CHILD(RacingFirstCalls) {
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // The threads spin here until all have been created, so that their first calls fall close
      // together.
      while (!go) {
      }
      if (GetRootLength("C:/x") != 3) ++wrong;
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  if (wrong) return 1;
  LayerRef top = AcquireStack();
  // A second installation would show up as a wrong top or an extra node.
  if (!top || top->kind != &Win32LayerTable() || !top->next || top->next->next) return 2;
  return 0;
}

TEST(FileLayerStack, RacingFirstCallsInstallOneStack) {
  EXPECT_EQ(0, TestSupport::RunChild("RacingFirstCalls"));
}

// A layer that implements two operations and counts them.
std::atomic<int> g_opens{0}, g_reads{0};
bool CountOpen(const LayerRef& layer, Request* request) {
  ++g_opens;
  return PassDown(layer, request);
}
bool CountReadAt(const LayerRef& layer, Request* request) {
  ++g_reads;
  return PassDown(layer, request);
}
LayerTable MakeCountingTable() {
  // Zero-filled, so the slots not set below stay null and Dispatch skips them.
  LayerTable table = {};
  table.handlers[OperationSlot(OP_OPEN)] = CountOpen;
  table.handlers[OperationSlot(OP_READ_AT)] = CountReadAt;
  return table;
}
const LayerTable kCountingTable = MakeCountingTable();

TEST(FileLayerStack, EmptySlotsFallThroughToTheLayerBelow) {
  g_opens = g_reads = 0;
  // A private stack without a bottom node; dispatch simply ends after the Win32 layer.
  LayerRef stack = CreateLayer(Win32LayerTable());
  ASSERT_TRUE(PushLayer(stack, kCountingTable));
  EXPECT_EQ(&kCountingTable, stack->kind);

  TestSupport::TempFolder folder;
  std::string file = folder.Utf8() + "\\layer";

  StreamRecord* stream = nullptr;
  ASSERT_TRUE(OpenOnStack(stack, file.c_str(), OPEN_READ | OPEN_WRITE | OPEN_TEMPORARY, &stream));
  Request read;
  read.operation = OP_READ_AT;
  read.stream = stream;
  char buffer[4];
  read.buffer = buffer;
  read.count = sizeof(buffer);
  EXPECT_TRUE(Dispatch(stack, &read));
  // The counting table has no slot for this operation, so the request goes straight to the Win32
  // layer and neither counter moves.
  EXPECT_EQ(FILE_TYPE_FILE, GetFileTypeOnStack(stack, file.c_str()));
  Request close;
  // The close also falls through, and it frees the stream record, so `stream` must not be used
  // afterwards.
  close.operation = OP_CLOSE;
  close.stream = stream;
  EXPECT_TRUE(Dispatch(stack, &close));
  EXPECT_EQ(1, g_opens.load());
  EXPECT_EQ(1, g_reads.load());
}

TEST(FileLayerStack, AnOperationNoLayerImplementsFailsAndLeavesTheErrorStateAlone) {
  LayerRef stack = CreateLayer(kCountingTable);
  // Arbitrary marks: if a failed dispatch set an error of its own, they would be overwritten.
  SetSystemError(77, 78);
  Request request;
  // This stack's single layer fills the slots of OP_OPEN and OP_READ_AT, so the walk runs off the
  // end without finding a handler.
  request.operation = OP_DELETE;
  request.path = "x";
  EXPECT_FALSE(Dispatch(stack, &request));
  request.operation = 13;  // not a multiple of 4
  EXPECT_FALSE(Dispatch(stack, &request));
  EXPECT_EQ(77u, GetThreadErrorState()->code);
  EXPECT_EQ(78u, GetThreadErrorState()->systemError);
}

TEST(FileLayerStack, ReferencesKeepNodesAliveUntilTheLastOneGoes) {
  LayerRef stack = CreateLayer(Win32LayerTable());
  Layer* bottom = stack.Get();
  ASSERT_TRUE(PushLayer(stack, kCountingTable));
  // PushLayer moves its references instead of copying them, so each node ends up with exactly one:
  // the top held by `stack`, the Win32 node by the top's `next`.
  EXPECT_EQ(1, stack->referenceCount.load());
  EXPECT_EQ(1, bottom->referenceCount.load());  // held by the top's next
  LayerRef copy = stack;
  EXPECT_EQ(2, stack->referenceCount.load());
  LayerRef found = FindLayer(stack, Win32LayerTable());
  EXPECT_EQ(bottom, found.Get());
  // Searching for a table that no node was made from must give an empty reference.
  static const LayerTable kOther = {};
  EXPECT_FALSE(FindLayer(stack, kOther));
}

const LayerTable kFakeStreamingTable = {};

TEST(FileLayerStack, BelowStreamingReachesTheLayerUnderTheStreamingLayer) {
  GetFileType("C:\\");  // the default stack
  EXPECT_EQ(&Win32LayerTable(), AcquireBelowStreaming()->kind);

  SetStreamingLayerTable(&kFakeStreamingTable);
  ASSERT_TRUE(PushLayer(GetGlobalStack(), kFakeStreamingTable));
  // The fault layer sits above the streaming layer, so the lookups below must search past the top,
  // and the first pop must be refused.
  FaultLayer fault;
  ASSERT_TRUE(fault.Push());
  EXPECT_EQ(&kFakeStreamingTable, FindStreamingLayer(AcquireStack())->kind);
  EXPECT_EQ(&Win32LayerTable(), AcquireBelowStreaming()->kind);

  EXPECT_FALSE(PopLayer(GetGlobalStack(), kFakeStreamingTable));  // not the top
  fault.Pop();
  EXPECT_TRUE(PopLayer(GetGlobalStack(), kFakeStreamingTable));
  EXPECT_FALSE(FindStreamingLayer(AcquireStack()));
  // Unregisters the table, so that later tests find no streaming layer.
  SetStreamingLayerTable(nullptr);
}

TEST(FileLayerStack, ALayerPoppedWhileACallRunsInsideItStaysUntilTheCallReturns) {
  FaultLayer fault;
  ASSERT_TRUE(fault.Push());
  fault.Block(OP_GET_FILE_TYPE);
  uint32_t type = 99;
  std::thread caller([&] { type = GetFileType("C:\\"); });
  // Popping has to wait until the caller is really inside the fault layer; otherwise the call
  // could miss the layer altogether.
  ASSERT_TRUE(fault.WaitUntilBlocked(30000));
  fault.Pop();
  // New calls already start at the Win32 layer while the blocked one is still inside the popped
  // node.
  EXPECT_EQ(&Win32LayerTable(), AcquireStack()->kind);
  fault.Unblock();
  caller.join();
  // The popped node still passed the call down.
  EXPECT_EQ(uint32_t(FILE_TYPE_DIRECTORY), type);
  EXPECT_EQ(1u, fault.Count(OP_GET_FILE_TYPE));
}

// Readers take the global top while another thread pushes and pops it.
TEST(FileLayerStack, PushAndPopRaceSafelyWithCallsOnOtherThreads) {
  // Installs the default stack before the readers start, so the race is between calls and pushes
  // alone.
  GetRootLength("C:/");
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        // The counting layer has no slot for this operation, so the answer is 3 whether the reader
        // caught the stack with that layer or without it.
        if (GetRootLength("C:/x") != 3) ++wrong;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(PushLayer(GetGlobalStack(), kCountingTable));
    // Must succeed each time: this thread alone changes the stack, so its own layer is still on
    // top.
    ASSERT_TRUE(PopLayer(GetGlobalStack(), kCountingTable));
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
}  // namespace File
}  // namespace Korvath
