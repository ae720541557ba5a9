/*
 * Runs preallocation on real files and checks the final size, the request's status and the
 * recorded message. Each test opens a file of known content through OpenWith, whose extra flags
 * decide which way Preallocate may take. Where the single writes matter, a FaultLayer is pushed
 * after the file is open, to list the transfers or make them fail.
 */
#include "core/file/preallocate.h"

#include <gtest/gtest.h>

#include "core/file/fault_layer.h"
#include "core/file/file.h"
#include "core/file/tests/file_fixture.h"

namespace Korvath {
namespace File {
namespace {

class PreallocateTest : public CoreTests::FileTest {
 protected:
  // Leaves the path in path_, because the expected messages end with it.
  StreamRecord* OpenWith(const std::string& content, uint32_t extraFlags) {
    path_ = PathOf("pre.bin");
    EXPECT_TRUE(MakeFile(path_, content));
    StreamRecord* stream = nullptr;
    EXPECT_TRUE(
        Open(path_.c_str(), OPEN_READ | OPEN_WRITE | OPEN_MUST_EXIST | extraFlags, &stream));
    return stream;
  }
  std::string path_;
};

TEST_F(PreallocateTest, SlowPreallocationWritesZerosInClampedChunks) {
  StreamRecord* stream = OpenWith("abc", OPEN_PREALLOCATE_SLOW);
  FaultLayer fault;
  ASSERT_TRUE(fault.Push());
  PreallocateRequest request;
  request.targetSize = 2500003;
  request.chunkSize = 500;
  ASSERT_TRUE(PreallocateSlow(stream, &request));
  EXPECT_EQ(uint32_t(PREALLOCATE_WRITTEN), request.status);
  std::vector<uint32_t> writes;
  for (const FaultLayer::Transfer& t : fault.Transfers()) {
    // Other transfers are skipped, so only the zero chunks are compared.
    if (t.operation == OP_WRITE_AT) writes.push_back(t.count);
  }
  EXPECT_EQ((std::vector<uint32_t>{1000000, 1000000, 500000}), writes);
  EXPECT_EQ(2500003u, GetStreamInfo(stream)->size);
  char head[3];
  uint32_t count = 3;
  ASSERT_TRUE(ReadAtExact(stream, head, 0, &count));
  EXPECT_EQ("abc", std::string(head, 3));
  Close(stream);
}

// Counts its calls through the user data and cancels on the first one.
bool CancelAfterFirst(uint64_t, void* data) {
  ++*static_cast<int*>(data);
  return false;
}

TEST_F(PreallocateTest, ACancelledPreallocationStopsAfterTheChunk) {
  StreamRecord* stream = OpenWith("abcd", OPEN_PREALLOCATE_SLOW);
  PreallocateRequest request;
  request.targetSize = 5000000;
  request.chunkSize = 500;
  int calls = 0;
  request.callback = &CancelAfterFirst;
  request.userData = &calls;
  EXPECT_FALSE(PreallocateSlow(stream, &request));
  EXPECT_EQ(uint32_t(PREALLOCATE_CANCELLED), request.status);
  EXPECT_EQ(1, calls);
  // The 4 bytes of content plus one chunk: the requested 500 was raised to 1000000, and that chunk
  // is not undone by the cancel.
  EXPECT_EQ(1000004u, GetStreamInfo(stream)->size);
  EXPECT_EQ(uint32_t(FILE_ERROR_NOT_SUPPORTED), State().code);
  EXPECT_EQ("PreallocateSlow - canceled - " + path_, LastMessage());
  Close(stream);
}

TEST_F(PreallocateTest, ALargerFileIsCutToTheTarget) {
  StreamRecord* stream = OpenWith("0123456789", OPEN_PREALLOCATE_SLOW);
  PreallocateRequest request;
  // Below the present 10 bytes, so the file is cut and nothing is written.
  request.targetSize = 4;
  ASSERT_TRUE(Preallocate(stream, &request));
  EXPECT_EQ(uint32_t(PREALLOCATE_WRITTEN), request.status);
  Close(stream);
  EXPECT_EQ("0123", ReadFile(path_));
}

TEST_F(PreallocateTest, AFailedWriteFailsThePreallocation) {
  StreamRecord* stream = OpenWith("", OPEN_PREALLOCATE_SLOW);
  FaultLayer fault;
  ASSERT_TRUE(fault.Push());
  fault.FailCalls(OP_WRITE_AT, FILE_ERROR_DISK_FULL, 112);
  PreallocateRequest request;
  request.targetSize = 10;
  EXPECT_FALSE(Preallocate(stream, &request));
  // The message of the preallocation comes last, after anything the failing write recorded.
  EXPECT_EQ("PreallocateSlow - filewrite - " + path_, LastMessage());
  fault.Pop();
  Close(stream);
}

// Wine's valid-data-length support differs from Windows: either way ends
// with the file at the target size.
TEST_F(PreallocateTest, FastPreallocationOrTheSlowWayReachesTheTarget) {
  StreamRecord* stream = OpenWith("ab", OPEN_PREALLOCATE_FAST | OPEN_PREALLOCATE_SLOW);
  PreallocateRequest request;
  request.targetSize = 3000000;
  ASSERT_TRUE(Preallocate(stream, &request));
  EXPECT_TRUE(request.status == PREALLOCATE_FAST_DONE || request.status == PREALLOCATE_WRITTEN)
      << request.status;
  EXPECT_EQ(3000000u, GetStreamInfo(stream)->size);
  Close(stream);

  StreamRecord* plain = OpenWith("ab", 0);
  // The request is reused from above, still with its target of 3000000; only the missing flags
  // make this call fail.
  EXPECT_FALSE(Preallocate(plain, &request));  // asked for neither way
  Close(plain);
}

}  // namespace
}  // namespace File
}  // namespace Korvath
