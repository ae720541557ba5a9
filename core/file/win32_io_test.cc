// Reads, writes, positions and sizes on the Win32 layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file/fault_layer.h"
#include "core/file/file.h"
#include "core/file/tests/file_fixture.h"
#include "core/file/win32_layer.h"
#include "core/file/win32_platform.h"
#include "core/memory/memory.h"
#include "core/util/scoped_override.h"
#include "core/base/win32.h"
#include "tests/support/child_process.h"

namespace Korvath {
namespace File {
namespace {

// Runs the file API against real files in a per-test folder, then checks the return value, the
// calling thread's error state and the bytes left on disk. Failures are staged in two ways:
// entries of the Win32 platform table are replaced, or a FaultLayer is pushed on the layer stack
// to count, shorten or fail operations. Either must be undone before a test looks at real
// behaviour again. The groups cover transfers and positions, whole-file copies in pieces, and
// sparse files. The path for old Windows versions runs in a child process, because that choice is
// fixed once per process.
class Win32IoTest : public CoreTests::FileTest {
 protected:
  // Creates io.bin with the given bytes and hands back an open stream that the test must close.
  // The checks are EXPECT, since gtest's fatal ASSERT forms need a function returning void; a
  // failed open therefore shows up as a null stream.
  StreamRecord* OpenWith(const std::string& content) {
    const std::string path = PathOf("io.bin");
    EXPECT_TRUE(MakeFile(path, content));
    StreamRecord* stream = nullptr;
    EXPECT_TRUE(Open(path.c_str(), OPEN_READ | OPEN_WRITE | OPEN_MUST_EXIST, &stream));
    return stream;
  }
};

TEST_F(Win32IoTest, ReadAtTheEndSucceedsWithNothingAndNotesTheEnd) {
  StreamRecord* stream = OpenWith(std::string(100, 'x'));
  char buffer[100];
  uint32_t count = 100;
  EXPECT_TRUE(ReadAt(stream, buffer, 100, &count));
  EXPECT_EQ(0u, count);
  // The call succeeded and still left a code behind, so callers must judge success by the return
  // value and use the code just to learn why the count is 0.
  EXPECT_EQ(uint32_t(FILE_ERROR_END_OF_FILE), State().code);
  EXPECT_EQ("Win32 Read - End of File - " + PathOf("io.bin"), LastMessage());
  EXPECT_EQ(uint32_t(FILE_ERROR_END_OF_FILE), State().records->code);
  Close(stream);
}

TEST_F(Win32IoTest, ReadBeyondTheEndFails) {
  StreamRecord* stream = OpenWith(std::string(100, 'x'));
  char buffer[100];
  uint32_t count = 100;
  // Offset 150 lies past the 100 bytes, which is an error, while offset 100 in the test above is a
  // clean end.
  EXPECT_FALSE(ReadAt(stream, buffer, 150, &count));
  EXPECT_EQ(100u, count);  // not written back on failure
  EXPECT_EQ(uint32_t(FILE_ERROR_READ), State().code);
  EXPECT_EQ("Win32 Read (38) - " + PathOf("io.bin") + " 100 0", LastMessage());
  Close(stream);
}

TEST_F(Win32IoTest, ShortReadsAtTheEnd) {
  StreamRecord* stream = OpenWith("0123456789");
  char buffer[16] = {};
  uint32_t count = 8;
  // Eight bytes are asked for at offset 6 of 10, so 4 arrive and the call still succeeds.
  EXPECT_TRUE(ReadAt(stream, buffer, 6, &count));
  EXPECT_EQ(4u, count);
  EXPECT_EQ("6789", std::string(buffer, 4));
  count = 8;
  // The same request through the exact variant fails, because 4 of 8 bytes is not enough for it.
  EXPECT_FALSE(ReadAtExact(stream, buffer, 6, &count));
  count = 0;
  EXPECT_TRUE(ReadAt(stream, buffer, 3, &count));

  ASSERT_TRUE(SetPosition(stream, SEEK_ORIGIN_BEGIN, 0));
  // Read takes no count to report back, so it is all or nothing: 6 of 10 bytes succeed here, and
  // the next 6 cannot be met.
  EXPECT_TRUE(Read(stream, buffer, 6));
  EXPECT_EQ("012345", std::string(buffer, 6));
  EXPECT_FALSE(Read(stream, buffer, 6));  // only 4 left
  Close(stream);
}

// Traces one file through three writes: "abc" at 5 gives 8 bytes with a zero-filled gap, "XY"
// covers bytes 1 and 2, and "Z" at end minus 1 replaces the "c" at byte 7. Both positioned writes
// follow their own seek, so nothing depends on where WriteAt leaves the position.
TEST_F(Win32IoTest, WritesAtOffsetsAndAtThePosition) {
  StreamRecord* stream = OpenWith("");
  uint32_t count = 3;
  ASSERT_TRUE(WriteAt(stream, "abc", 5, &count));
  EXPECT_EQ(8u, GetStreamInfo(stream)->size);
  ASSERT_TRUE(SetPosition(stream, SEEK_ORIGIN_BEGIN, 1));
  count = 2;
  ASSERT_TRUE(Write(stream, "XY", &count));
  ASSERT_TRUE(SetPosition(stream, SEEK_ORIGIN_END, -1));
  count = 1;
  ASSERT_TRUE(Write(stream, "Z", &count));
  Close(stream);
  // The explicit length 8 is needed because the expected content starts with a zero byte, which
  // would end a plain C string.
  EXPECT_EQ(std::string("\0XY\0\0abZ", 8), ReadFile(PathOf("io.bin")));
}

// Stands in for WriteFile: nothing is written and the last error is 112.
BOOL WINAPI DiskFullWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
  *written = 0;
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

// Stands in for SetEndOfFile with the other disk-full error, 39, so that both system codes are
// seen to map to one file error.
BOOL WINAPI DiskFullEnd(HANDLE) {
  SetLastError(ERROR_HANDLE_DISK_FULL);
  return FALSE;
}

TEST_F(Win32IoTest, AFullDiskIsItsOwnError) {
  StreamRecord* stream = OpenWith("abc");
  {
    // The table is overridden with a copy of itself, so single entries can be patched below and
    // the real ones return when the scope ends.
    Util::ScopedOverride<Win32FilePlatform> full(GetWin32FilePlatform(), GetWin32FilePlatform());
    GetWin32FilePlatform().writeFile = &DiskFullWrite;
    uint32_t count = 3;
    EXPECT_FALSE(WriteAt(stream, "xyz", 0, &count));
    // A failed write does update the count, unlike the failed read past the end, which leaves the
    // caller's value alone.
    EXPECT_EQ(0u, count);
    EXPECT_EQ(uint32_t(FILE_ERROR_DISK_FULL), State().code);
    EXPECT_EQ(112u, State().systemError);
    EXPECT_EQ("Win32 Write (112) - " + PathOf("io.bin"), LastMessage());

    GetWin32FilePlatform().setEndOfFile = &DiskFullEnd;
    // Position 2 is the marker for the check after the scope: had the failed SetSize left the
    // position at 1 << 20, the "!" would land there instead of replacing the "c".
    ASSERT_TRUE(SetPosition(stream, SEEK_ORIGIN_BEGIN, 2));
    EXPECT_FALSE(SetSize(stream, 1 << 20));
    EXPECT_EQ(uint32_t(FILE_ERROR_DISK_FULL), State().code);
    EXPECT_EQ(39u, State().systemError);
  }
  uint32_t one = 1;
  ASSERT_TRUE(Write(stream, "!", &one));  // the position was put back
  Close(stream);
  EXPECT_EQ("ab!", ReadFile(PathOf("io.bin")));
}

TEST_F(Win32IoTest, OtherWriteFailuresAreWriteErrors) {
  StreamRecord* stream = OpenWith("abc");
  Request reopen;  // read-only now
  reopen.operation = OP_REOPEN;
  reopen.stream = stream;
  // The request carries just the operation and the stream, so the new access is taken from the
  // flags stored in the stream itself.
  stream->openFlags = OPEN_READ;
  ASSERT_TRUE(Dispatch(AcquireStack(), &reopen));
  uint32_t count = 1;
  EXPECT_FALSE(WriteAt(stream, "x", 0, &count));
  EXPECT_EQ(uint32_t(FILE_ERROR_WRITE), State().code);
  EXPECT_EQ(5u, State().systemError);  // ERROR_ACCESS_DENIED
  Close(stream);
}

// Resizing has to move the file pointer to set the end, so it must restore it. From position 3,
// cutting to 5 and growing to 7 leaves "01234" plus two zeros, and the read still starts at 3 and
// gives "34".
TEST_F(Win32IoTest, SetSizeKeepsThePosition) {
  StreamRecord* stream = OpenWith("0123456789");
  ASSERT_TRUE(SetPosition(stream, SEEK_ORIGIN_BEGIN, 3));
  ASSERT_TRUE(SetSize(stream, 5));
  EXPECT_EQ(5u, GetStreamInfo(stream)->size);
  ASSERT_TRUE(SetSize(stream, 7));
  char buffer[2];
  ASSERT_TRUE(Read(stream, buffer, 2));
  EXPECT_EQ("34", std::string(buffer, 2));
  Close(stream);
  EXPECT_EQ(std::string("01234\0\0", 7), ReadFile(PathOf("io.bin")));
}

TEST_F(Win32IoTest, FlushAndOperationsWithoutAHandle) {
  StreamRecord* stream = OpenWith("abc");
  EXPECT_TRUE(Flush(stream));
  // The real handle is kept aside and put back before Close, otherwise it would leak and the file
  // would stay open.
  void* handle = stream->handle;
  stream->handle = kInvalidHandle;
  EXPECT_FALSE(Flush(stream));
  EXPECT_FALSE(SetPosition(stream, SEEK_ORIGIN_BEGIN, 0));
  uint32_t count = 1;
  EXPECT_FALSE(WriteAt(stream, "x", 0, &count));
  EXPECT_EQ(uint32_t(FILE_ERROR_SYSTEM), State().code);
  stream->handle = handle;
  Close(stream);
}

TEST_F(Win32IoTest, TheReservedOperationIsNotSupported) {
  Request request;
  request.operation = OP_RESERVED_12;
  EXPECT_FALSE(Dispatch(AcquireStack(), &request));
  EXPECT_EQ(uint32_t(FILE_ERROR_NOT_SUPPORTED), State().code);
}

TEST_F(Win32IoTest, ReadWholeStream) {
  StreamRecord* stream = OpenWith("x");
  uint32_t length = 0;
  // The returned text is zero-terminated and owned by the caller, who releases it with
  // Memory::Free.
  char* text = ReadWholeStream(stream, &length);
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(1u, length);
  EXPECT_EQ(std::string("x"), text);
  Memory::Free(text);
  ASSERT_TRUE(SetSize(stream, 0));
  // An empty stream gives null as well, so null alone does not tell an empty file from a refused
  // one.
  EXPECT_EQ(nullptr, ReadWholeStream(stream, &length));
  EXPECT_EQ(0u, length);
  // 4 GB and more is refused before size + 1 is computed (the host file
  // stays sparse, so this costs nothing).
  ASSERT_TRUE(SetSize(stream, 0xFFFFFFFFull));
  EXPECT_EQ(nullptr, ReadWholeStream(stream, &length));
  // The low 32 bits of this size are 1, so a size cut to 32 bits would pass for a one-byte file.
  // The size before it would wrap to 0 when 1 is added in 32 bits.
  ASSERT_TRUE(SetSize(stream, 0x100000001ull));
  EXPECT_EQ(nullptr, ReadWholeStream(stream, &length));
  Close(stream);
}

// Windows NT 4 and older get seek-and-transfer under one lock; the choice is
// made once per process, so it runs in a child.
DWORD OldWindows() { return 4; }

// Each failing step returns its own number, so the exit code seen by the parent names the step; 0
// means that all passed.
TEST_CHILD(SerialisedIo) {
  Win32FilePlatform old = GetWin32FilePlatform();
  old.getMajorVersion = &OldWindows;
  // The override must be in place before the first transfer, because the choice between the two
  // ways of doing I/O is not made again.
  Util::ScopedOverride<Win32FilePlatform> swap(GetWin32FilePlatform(), old);
  std::string path = TestSupport::TempFolder::ToUtf8(args[0]);
  StreamRecord* stream = nullptr;
  if (!Open(path.c_str(), OPEN_READ | OPEN_WRITE, &stream)) return 1;
  FaultLayer fault;
  // Pushed after the open, so its counts cover just the transfers below.
  fault.Push();
  uint32_t count = 3;
  if (!WriteAt(stream, "abc", 4, &count) || count != 3) return 2;
  char buffer[3];
  count = 3;
  if (!ReadAt(stream, buffer, 4, &count) || std::string(buffer, 3) != "abc") return 3;
  if (fault.Count(OP_SET_POSITION) != 2) return 4;  // each transfer seeks first
  // A failed seek fails the transfer as not supported.
  fault.FailCalls(OP_SET_POSITION, FILE_ERROR_SYSTEM, 87);
  count = 3;
  if (ReadAt(stream, buffer, 0, &count)) return 5;
  // The count is untouched and the seek's own error code is replaced by "not supported", while the
  // injected system error 87 comes through unchanged.
  if (count != 3 || GetThreadErrorState()->code != FILE_ERROR_NOT_SUPPORTED) return 6;
  if (GetThreadErrorState()->systemError != 87) return 7;
  fault.Pop();
  Close(stream);
  return 0;
}

TEST_F(Win32IoTest, OldWindowsSeeksBeforeEachTransfer) {
  EXPECT_EQ(0, TestSupport::RunChild("SerialisedIo", {folder_.Wide() + L"\\serial.bin"}));
}

}  // namespace
}  // namespace File
}  // namespace Korvath

namespace Korvath {
namespace File {
namespace {

class FileCopyTest : public CoreTests::FileTest {
 protected:
  // These initialisers run while the fixture is being constructed, before SetUp, so PathOf must
  // already work at that point.
  std::string source_ = PathOf("source.bin");
  std::string target_ = PathOf("target.bin");
};

TEST_F(FileCopyTest, LargeFilesMoveInPiecesOfTenMegabytes) {
  std::string content(25 * 1024 * 1024, '\0');
  // One byte per 4096 is marked, and the marks repeat every 1 MiB (256 values times 4096). Pieces
  // 10 MiB apart therefore look alike, and it is the recorded offsets that show which piece was
  // read.
  for (size_t i = 0; i < content.size(); i += 4096) content[i] = char(i / 4096);
  ASSERT_TRUE(MakeFile(source_, content));
  FaultLayer fault;
  ASSERT_TRUE(fault.Push());
  ASSERT_TRUE(Copy(source_.c_str(), target_.c_str()));
  std::vector<uint32_t> reads, writes;
  std::vector<uint64_t> offsets;
  for (const FaultLayer::Transfer& t : fault.Transfers()) {
    if (t.operation == OP_READ_AT) {
      reads.push_back(t.count);
      offsets.push_back(t.offset);
    }
    if (t.operation == OP_WRITE_AT) writes.push_back(t.count);
  }
  // 25 MiB is two full pieces of 0xA00000 bytes and a rest of 0x500000.
  EXPECT_EQ((std::vector<uint32_t>{0xA00000, 0xA00000, 0x500000}), reads);
  EXPECT_EQ((std::vector<uint64_t>{0, 0xA00000, 0x1400000}), offsets);
  EXPECT_EQ(reads, writes);
  fault.Pop();
  // Compared inside EXPECT_TRUE so that a mismatch does not print two 25 MiB strings.
  EXPECT_TRUE(ReadFile(target_) == content);
}

TEST_F(FileCopyTest, AFailedPieceRemovesTheTarget) {
  ASSERT_TRUE(MakeFile(source_, std::string(25 * 1024 * 1024, 'x')));
  FaultLayer fault;
  ASSERT_TRUE(fault.Push());
  fault.FailCalls(OP_WRITE_AT, FILE_ERROR_DISK_FULL, 112, 2, 1);
  EXPECT_FALSE(Copy(source_.c_str(), target_.c_str()));
  EXPECT_EQ(uint32_t(FILE_ERROR_DISK_FULL), State().code);
  EXPECT_EQ(112u, State().systemError);
  // Two writes, the failing one included: the copy stops there and does not try the third piece.
  EXPECT_EQ(2u, fault.Count(OP_WRITE_AT));
  EXPECT_EQ(0u, GetFileType(target_.c_str()));
  EXPECT_EQ(0u, OpenStreamCount());
}

// A layer that serves no bytes (or a source that shrank under its cached
// size) must end the copy, not spin on empty reads.
TEST_F(FileCopyTest, ReadsThatBringNothingFailTheCopy) {
  ASSERT_TRUE(MakeFile(source_, "some content"));
  FaultLayer fault;
  ASSERT_TRUE(fault.Push());
  fault.ShortenReads(0);
  EXPECT_FALSE(Copy(source_.c_str(), target_.c_str()));
  EXPECT_EQ(uint32_t(FILE_ERROR_READ), State().code);
  // One read is enough: the first empty one ends the copy.
  EXPECT_EQ(1u, fault.Count(OP_READ_AT));
  EXPECT_EQ(0u, GetFileType(target_.c_str()));
}

TEST_F(FileCopyTest, ShortReadsThatProgressStillCopyEverything) {
  ASSERT_TRUE(MakeFile(source_, "0123456789"));
  FaultLayer fault;
  ASSERT_TRUE(fault.Push());
  fault.ShortenReads(3);
  ASSERT_TRUE(Copy(source_.c_str(), target_.c_str()));
  // Ten bytes at three per read take 3 + 3 + 3 + 1, so the copy must advance by what arrived, not
  // by what it asked for.
  EXPECT_EQ(4u, fault.Count(OP_READ_AT));
  fault.Pop();
  EXPECT_EQ("0123456789", ReadFile(target_));
}

TEST_F(FileCopyTest, EmptySourceMissingSourceAndKeptTarget) {
  ASSERT_TRUE(MakeFile(source_, ""));
  ASSERT_TRUE(MakeFile(target_, "old"));
  // Copy replaces an existing target, so an empty source still has to cut "old" down to nothing.
  ASSERT_TRUE(Copy(source_.c_str(), target_.c_str()));
  EXPECT_EQ("", ReadFile(target_));

  EXPECT_FALSE(Copy(PathOf("none").c_str(), target_.c_str()));
  EXPECT_EQ(uint32_t(FILE_ERROR_NOT_FOUND), State().code);

  ASSERT_TRUE(MakeFile(source_, "new"));
  Request copy;
  copy.operation = OP_COPY;
  copy.path = source_.c_str();
  copy.secondPath = target_.c_str();
  copy.replace = 0;
  EXPECT_FALSE(Dispatch(AcquireStack(), &copy));
  EXPECT_EQ(uint32_t(FILE_ERROR_OPEN), State().code);
  EXPECT_EQ("", ReadFile(target_));  // an existing target is kept
  EXPECT_EQ(0u, OpenStreamCount());
}

}  // namespace
}  // namespace File
}  // namespace Korvath

namespace Korvath {
namespace File {
namespace {

class SparseTest : public CoreTests::FileTest {};

// Wine's sparse support follows the host: only what reads back is checked.
TEST_F(SparseTest, ZeroingOnlyHappensOnSparseFiles) {
  const std::string path = PathOf("sparse.bin");
  ASSERT_TRUE(MakeFile(path, "abcdef"));
  StreamRecord* stream = nullptr;
  ASSERT_TRUE(Open(path.c_str(), OPEN_READ | OPEN_WRITE | OPEN_MUST_EXIST, &stream));
  Request zero;
  zero.operation = OP_ZERO_RANGE;
  zero.stream = stream;
  zero.offset = 1;
  zero.length = 2;
  // The same request is sent again below once the file is sparse, where offset 1 and length 2 turn
  // "abcdef" into "a", two zeros and "def".
  EXPECT_FALSE(Dispatch(AcquireStack(), &zero));  // not sparse yet

  if (SupportsSparseFiles("C:\\") && SetSparse(stream, false)) {
    if (Dispatch(AcquireStack(), &zero)) {
      char buffer[6];
      uint32_t count = 6;
      ASSERT_TRUE(ReadAtExact(stream, buffer, 0, &count));
      EXPECT_EQ(std::string("a\0\0def", 6), std::string(buffer, 6));
    }
    // With true, the call also clears the content: all six bytes read back as zero, while the size
    // stays 6.
    if (SetSparse(stream, true)) {
      char buffer[6];
      uint32_t count = 6;
      ASSERT_TRUE(ReadAtExact(stream, buffer, 0, &count));
      EXPECT_EQ(std::string(6, '\0'), std::string(buffer, 6));
    }
  }
  Close(stream);
}

}  // namespace
}  // namespace File
}  // namespace Korvath
