// Opening, reopening, describing and closing streams on the Win32 layer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/file/fault_layer.h"
#include "core/file/file.h"
#include "core/file/tests/file_fixture.h"
#include "core/file/win32_layer.h"
#include "core/base/win32.h"
#include "tests/support/child_process.h"

namespace Korvath {
namespace File {
namespace {

using CoreTests::FileTest;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class Win32StreamTest : public FileTest {};

TEST_F(Win32StreamTest, CreateNewOnAnExistingFileFailsWithTheOpenRecord) {
  const std::string path = PathOf("exists.bin");
  ASSERT_TRUE(MakeFile(path, "abc"));
  StreamRecord* stream = nullptr;
  // These flags translate to write access with CREATE_NEW, as the table in OpenFlagTranslation
  // shows, so CreateFileW refuses a file that exists.
  EXPECT_FALSE(Open(path.c_str(), 0xC02, &stream));
  // HandleOpen fails before it allocates a record, so there is none to hand back.
  EXPECT_EQ(nullptr, stream);
  EXPECT_EQ(uint32_t(FILE_ERROR_OPEN), State().code);
  EXPECT_EQ(80u, State().systemError);  // ERROR_FILE_EXISTS
  EXPECT_EQ("Win32 Open (80) - '" + path + "'", LastMessage());
  EXPECT_EQ(uint32_t(ERROR_SOURCE_FILE), State().records->source);
  EXPECT_EQ(uint32_t(FILE_ERROR_OPEN), State().records->code);
  // The refused open must not have truncated the file.
  EXPECT_EQ("abc", ReadFile(path));
}

TEST_F(Win32StreamTest, OpenExistingOnAMissingFileFails) {
  StreamRecord* stream = nullptr;
  EXPECT_FALSE(Open(PathOf("missing").c_str(), OPEN_READ | OPEN_MUST_EXIST, &stream));
  EXPECT_EQ(uint32_t(FILE_ERROR_OPEN), State().code);
  // ERROR_FILE_NOT_FOUND: the folder exists and only the file is missing.
  EXPECT_EQ(2u, State().systemError);
}

TEST_F(Win32StreamTest, DispositionsTruncateAppendAndOpenAlways) {
  const std::string path = PathOf("d.txt");
  ASSERT_TRUE(MakeFile(path, "hello"));

  StreamRecord* stream = nullptr;
  // HandleOpen moves the position to the current size, 5, so the three bytes written next fill
  // offsets 5 to 7 and "hello" survives.
  ASSERT_TRUE(Open(path.c_str(), OPEN_WRITE | OPEN_APPEND, &stream));  // open always, at the end
  uint32_t count = 3;
  ASSERT_TRUE(Write(stream, "!!!", &count));
  Close(stream);
  EXPECT_EQ("hello!!!", ReadFile(path));

  ASSERT_TRUE(Open(path.c_str(), OPEN_WRITE | OPEN_CREATE_ALWAYS, &stream));
  // The truncation happens in the open itself, so the size is 0 before anything is written.
  EXPECT_EQ(0u, GetStreamInfo(stream)->size);
  Close(stream);
  EXPECT_EQ("", ReadFile(path));

  const std::string fresh = PathOf("fresh.txt");
  ASSERT_TRUE(Open(fresh.c_str(), OPEN_WRITE, &stream));  // open always creates
  Close(stream);
  EXPECT_EQ(uint32_t(FILE_TYPE_FILE), GetFileType(fresh.c_str()));
}

// Windows checks sharing in both directions: a new handle's access must be allowed by the handles
// already open, and its share mode must allow the access they hold.
TEST_F(Win32StreamTest, ASecondWriterIsRefusedWhenOnlyReadIsShared) {
  const std::string path = PathOf("shared.bin");
  StreamRecord* first = nullptr;
  ASSERT_TRUE(Open(path.c_str(), OPEN_READ | OPEN_WRITE | OPEN_SHARE_READ, &first));
  StreamRecord* second = nullptr;
  // Asks for write access while the first handle shares only reading.
  EXPECT_FALSE(Open(path.c_str(), OPEN_WRITE, &second));
  EXPECT_EQ(32u, State().systemError);  // ERROR_SHARING_VIOLATION
  StreamRecord* reader = nullptr;       // a reader that shares writes is let in
  // Sharing writes is required here because the first handle already has write access; without it
  // this open would be refused too.
  EXPECT_TRUE(Open(path.c_str(), OPEN_READ | OPEN_SHARE_READ | OPEN_SHARE_WRITE, &reader));
  Close(first);
  Close(reader);
}

// Wine keeps no temporary attribute on files; the translation is checked below.
TEST_F(Win32StreamTest, OpenFlagTranslation) {
  // One row per flag word with the CreateFileW arguments it must give. Rows two and three differ
  // only in 0x800, which turns CREATE_ALWAYS into CREATE_NEW. The last row sets 0x800 together
  // with 0x1000, which gives OPEN_EXISTING in the first row, and expects CREATE_NEW to win.
  struct Case {
    uint32_t flags;
    DWORD access, share, disposition, attributes;
  } cases[] = {
      {0x1005, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL},
      {0x402, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL},
      {0xC02, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL},
      {0x10B, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL},
      {0x8C, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
       FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY},
      {0x1841, GENERIC_READ, 0, CREATE_NEW,
       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING},
  };
  for (const Case& c : cases) {
    Win32OpenArguments args = TranslateOpenFlags(c.flags);
    // The flags are printed in hex on failure, which identifies the row.
    EXPECT_EQ(c.access, args.access) << std::hex << c.flags;
    EXPECT_EQ(c.share, args.shareMode) << std::hex << c.flags;
    EXPECT_EQ(c.disposition, args.disposition) << std::hex << c.flags;
    EXPECT_EQ(c.attributes, args.flagsAndAttributes) << std::hex << c.flags;
  }
}

// The mapping is not symmetric. A non-directory gains ATTRIBUTE_FILE whatever its other bits,
// while a directory has it only when FILE_ATTRIBUTE_NORMAL is set as well. On the way back,
// FILE_ATTRIBUTE_NORMAL appears for ATTRIBUTE_FILE alone and is not added beside other attributes.
TEST(Win32Attributes, MapBothWays) {
  EXPECT_EQ(
      uint32_t(ATTRIBUTE_READ_ONLY | ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_FILE),
      FromWin32Attributes(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(uint32_t(ATTRIBUTE_ARCHIVE | ATTRIBUTE_TEMPORARY | ATTRIBUTE_FILE),
            FromWin32Attributes(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY));
  EXPECT_EQ(uint32_t(ATTRIBUTE_DIRECTORY), FromWin32Attributes(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(uint32_t(ATTRIBUTE_DIRECTORY | ATTRIBUTE_FILE),
            FromWin32Attributes(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(uint32_t(ATTRIBUTE_DIRECTORY | ATTRIBUTE_REPARSE_POINT),
            FromWin32Attributes(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  EXPECT_EQ(DWORD(FILE_ATTRIBUTE_NORMAL), ToWin32Attributes(ATTRIBUTE_FILE));
  EXPECT_EQ(DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                  FILE_ATTRIBUTE_DIRECTORY),
            ToWin32Attributes(ATTRIBUTE_READ_ONLY | ATTRIBUTE_ARCHIVE | ATTRIBUTE_TEMPORARY |
                              ATTRIBUTE_DIRECTORY));
}

TEST_F(Win32StreamTest, StreamInfoDescribesTheFileAndFollowsWrites) {
  const std::string path = PathOf("info.bin");
  StreamRecord* stream = nullptr;
  // Writing is not shared, so RefreshInfo would answer from a valid cache. The size of 5 seen
  // after the write therefore depends on the write having marked the cache stale.
  ASSERT_TRUE(Open(path.c_str(), OPEN_READ | OPEN_WRITE, &stream));
  const FileInfo* info = GetStreamInfo(stream);
  EXPECT_EQ(0u, info->size);
  EXPECT_EQ(path, info->name);
  EXPECT_EQ(uint32_t(FILE_TYPE_FILE), info->type);
  EXPECT_EQ(1, info->isFile);
  uint32_t count = 5;
  ASSERT_TRUE(WriteAt(stream, "12345", 0, &count));
  EXPECT_EQ(5u, GetStreamInfo(stream)->size);  // a write makes the cache stale
  FileInfo copy = {};
  ASSERT_TRUE(CopyStreamInfo(stream, &copy));
  EXPECT_EQ(5u, copy.size);
  Close(stream);

  FileInfo byPath = {};
  ASSERT_TRUE(GetFileInfo(path.c_str(), &byPath));
  // A query by path resets the info and sets no name, unlike a query through a stream.
  EXPECT_EQ(nullptr, byPath.name);
  EXPECT_EQ(5u, byPath.size);
  EXPECT_FALSE(GetFileInfo(PathOf("none").c_str(), &byPath));
  // A failed query is recorded as a system error, not as FILE_ERROR_OPEN, because no open was
  // attempted.
  EXPECT_EQ(uint32_t(FILE_ERROR_SYSTEM), State().code);
}

TEST_F(Win32StreamTest, LastWriteTimeAndAttributesCanBeSet) {
  const std::string path = PathOf("times.bin");
  StreamRecord* stream = nullptr;
  ASSERT_TRUE(Open(path.c_str(), OPEN_READ | OPEN_WRITE, &stream));
  const int64_t stamp = 500000000000000000LL;  // whole 100 ns ticks
  ASSERT_TRUE(SetLastWriteTime(stream, stamp));
  // Closed first, so the time below is read from the file by path and not from the copy that
  // HandleSetFileInfo put into the record.
  Close(stream);
  FileInfo info = {};
  ASSERT_TRUE(GetFileInfo(path.c_str(), &info));
  EXPECT_EQ(stamp, info.lastWriteTime);

  std::wstring wide = TestSupport::TempFolder::ToWide(path);
  // Set through Win32 directly, so the check of reading attributes does not rely on the layer's
  // own way of setting them.
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(GetFileInfo(path.c_str(), &info));
  // Masked because the file may carry other attributes, such as archive.
  EXPECT_EQ(uint32_t(ATTRIBUTE_READ_ONLY | ATTRIBUTE_HIDDEN),
            info.attributes & (ATTRIBUTE_READ_ONLY | ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(ResetAttributes(path.c_str()));
  ASSERT_TRUE(GetFileInfo(path.c_str(), &info));
  EXPECT_EQ(0u, info.attributes & (ATTRIBUTE_READ_ONLY | ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM));
}

// A reopen that fails leaves no handle behind: later calls fail cleanly
// instead of reaching a closed handle.
TEST_F(Win32StreamTest, FailedReopenLeavesNoClosedHandleInTheStream) {
  const std::string path = PathOf("reopen.bin");
  ASSERT_TRUE(MakeFile(path, "data"));
  StreamRecord* stream = nullptr;
  ASSERT_TRUE(Open(path.c_str(), OPEN_READ | OPEN_SHARE_READ, &stream));
  StreamRecord* blocker = nullptr;  // holds the file without sharing writes
  ASSERT_TRUE(Open(path.c_str(), OPEN_READ | OPEN_SHARE_READ, &blocker));

  Request reopen;
  reopen.operation = OP_REOPEN;
  reopen.stream = stream;
  reopen.openFlags = OPEN_WRITE;
  // HandleReopen closes the stream's own handle, then asks for read and write access. The blocker
  // does not share writing, so CreateFileW fails with 32, a sharing violation, and the old handle
  // is already gone.
  EXPECT_FALSE(Dispatch(AcquireStack(), &reopen));
  EXPECT_EQ(uint32_t(FILE_ERROR_OPEN), State().code);
  EXPECT_EQ(32u, State().systemError);
  // HandleReopen records its failure with the "Close" wording, unlike HandleOpen.
  EXPECT_EQ("Win32 Close (32)", LastMessage());
  EXPECT_EQ(kInvalidHandle, stream->handle);
  const FileInfo* info = GetStreamInfo(stream);  // never null; all zero now
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(0u, info->size);
  // The name is null although the record still has its path, since HandleGetFileInfo rejects the
  // invalid handle before it touches the info.
  EXPECT_EQ(nullptr, info->name);

  char byte = 0;
  uint32_t count = 1;
  EXPECT_FALSE(ReadAt(stream, &byte, 0, &count));
  EXPECT_EQ("Win32 Execute - " + path, LastMessage());
  // HandleClose skips CloseHandle for the invalid handle but still unlists and frees the record,
  // so closing succeeds.
  EXPECT_TRUE(Close(stream));
  Close(blocker);
}

TEST_F(Win32StreamTest, ReopenAddsFlagsAndDropsWriteThrough) {
  const std::string path = PathOf("reopen2.bin");
  ASSERT_TRUE(MakeFile(path, "data"));
  StreamRecord* stream = nullptr;
  ASSERT_TRUE(Open(path.c_str(), OPEN_READ | OPEN_WRITE_THROUGH, &stream));
  Request reopen;
  reopen.operation = OP_REOPEN;
  reopen.stream = stream;
  reopen.openFlags = OPEN_WRITE;
  ASSERT_TRUE(Dispatch(AcquireStack(), &reopen));
  // The flags are merged, not replaced: reading stays, writing is added, and write-through is gone
  // because the request did not repeat it.
  EXPECT_EQ(uint32_t(OPEN_READ | OPEN_WRITE), stream->openFlags);
  uint32_t count = 2;
  // Succeeds only through the new handle, as the first one was opened without write access.
  EXPECT_TRUE(WriteAt(stream, "DA", 0, &count));
  Close(stream);
  // Two bytes at offset 0 replace "da"; the reopen kept the rest of the file.
  EXPECT_EQ("DAta", ReadFile(path));
}

// At shutdown the layer names every stream still open.
TEST_CHILD(LeakReport) {
  // Runs in a child process started by ShutdownReportsStreamsLeftOpen. Each failing step returns
  // its own exit code, so the parent's assertion shows which one broke.
  std::string path = TestSupport::TempFolder::ToUtf8(args[0]);
  StreamRecord* stream = nullptr;
  if (!Open(path.c_str(), OPEN_WRITE, &stream)) return 1;
  if (OpenStreamCount() != 1) return 2;
  ShutdownModule();
  // Reporting at shutdown empties the table, so the count drops to 0 although the stream was never
  // closed.
  if (OpenStreamCount() != 0) return 3;
  // The stack is gone: calls fail.
  if (GetFileType("C:\\") != 0) return 4;
  // The report frees no record, so the handle can still be read from it. It is closed through
  // Win32 because the layers that would serve Close are gone.
  CloseHandle(static_cast<HANDLE>(stream->handle));
  return 0;
}

// Shutdown takes the whole stack away, so it is run in a child process where no other test depends
// on it.
TEST_F(Win32StreamTest, ShutdownReportsStreamsLeftOpen) {
  const std::string path = PathOf("leak.bin");
  std::string output;
  ASSERT_EQ(0,
            TestSupport::RunChild("LeakReport", {TestSupport::TempFolder::ToWide(path)}, &output));
  // The text searched for stops before the record's address, which differs from run to run.
  EXPECT_NE(std::string::npos, output.find("Leaked Korvath::File::StreamRecord ")) << output;
  EXPECT_NE(std::string::npos, output.find("{\"" + path + "\"}")) << output;
}

}  // namespace
}  // namespace File
}  // namespace Korvath

namespace Korvath {
namespace File {
namespace {

// Positional writes on one thread and info copies on another: every size
// seen is one the file really had.
TEST_F(Win32StreamTest, InfoCopiesOnOtherThreadsSeeWholeSizes) {
  const std::string path = PathOf("shared-info.bin");
  StreamRecord* stream = nullptr;
  // Sharing writes makes RefreshInfo skip its cache, so each copy on the reader thread queries the
  // size again while the writer extends the file.
  ASSERT_TRUE(
      Open(path.c_str(), OPEN_READ | OPEN_WRITE | OPEN_SHARE_READ | OPEN_SHARE_WRITE, &stream));
  constexpr uint32_t kPiece = 4096;
  constexpr int kPieces = 200;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      FileInfo info = {};
      // The file grows only by whole pieces, so any other size betrays a half-finished update:
      // 6000, for example, leaves a remainder of 1904.
      if (CopyStreamInfo(stream, &info) && info.size % kPiece != 0) ++bad;
    }
  });
  std::string piece(kPiece, 'p');
  for (int i = 0; i < kPieces; ++i) {
    uint32_t count = kPiece;
    ASSERT_TRUE(WriteAtExact(stream, piece.data(), uint64_t(i) * kPiece, &count));
  }
  // The reader loops until this is set, so it must come before the join.
  done = true;
  reader.join();
  EXPECT_EQ(0, bad.load());
  // 200 pieces of 4096 bytes make 819200.
  EXPECT_EQ(uint64_t(kPieces) * kPiece, GetStreamInfo(stream)->size);
  Close(stream);
}

}  // namespace
}  // namespace File
}  // namespace Korvath
