// Which form of ReadFile the Win32 layer's reads at an offset take: plain
// where the file pointer already stands at the offset, with the offset
// otherwise; and that threads reading one stream at once still get the
// bytes of the offsets they asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/file/file.h"
#include "core/file/tests/file_fixture.h"
#include "core/file/win32_platform.h"
#include "core/base/win32.h"

namespace Korvath {
namespace File {
namespace {

std::atomic<int> g_plainReads{0};
std::atomic<int> g_offsetReads{0};

BOOL WINAPI CountingReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read,
                             LPOVERLAPPED overlapped) {
  ++(overlapped ? g_offsetReads : g_plainReads);
  return ::ReadFile(file, buffer, count, read, overlapped);
}

std::string RandomContent(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class ReadPathTest : public CoreTests::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    g_plainReads = 0;
    g_offsetReads = 0;
    GetWin32FilePlatform().readFile = &CountingReadFile;
  }

  StreamRecord* OpenWith(const std::string& content) {
    const std::string path = PathOf("read.bin");
    EXPECT_TRUE(MakeFile(path, content));
    StreamRecord* stream = nullptr;
    EXPECT_TRUE(Open(path.c_str(), OPEN_READ | OPEN_WRITE | OPEN_MUST_EXIST, &stream));
    return stream;
  }

  // Reads `count` bytes at `offset` and checks them against `content`;
  // returns the form the read took: 'p' plain, 'o' with the offset.
  char ReadChecked(StreamRecord* stream, const std::string& content, uint64_t offset,
                   uint32_t count) {
    const int plain = g_plainReads, withOffset = g_offsetReads;
    std::string buffer(count, '\0');
    uint32_t n = count;
    EXPECT_TRUE(ReadAt(stream, &buffer[0], offset, &n));
    EXPECT_EQ(count, n);
    EXPECT_TRUE(buffer == content.substr(offset, count)) << "at " << offset;
    if (g_plainReads == plain + 1 && g_offsetReads == withOffset) return 'p';
    if (g_offsetReads == withOffset + 1 && g_plainReads == plain) return 'o';
    return '?';
  }
};

TEST_F(ReadPathTest, SequentialPiecesReadPlainAndAJumpReadsAtItsOffset) {
  const std::string content = RandomContent(20000, 1);
  StreamRecord* stream = OpenWith(content);
  ASSERT_TRUE(stream);
  std::string path;
  path += ReadChecked(stream, content, 0, 1000);     // a fresh handle stands at 0
  path += ReadChecked(stream, content, 1000, 3000);  // the next piece
  path += ReadChecked(stream, content, 9000, 100);   // a jump
  path += ReadChecked(stream, content, 9100, 100);   // the jump moved the pointer
  path += ReadChecked(stream, content, 9100, 100);   // the same piece again
  ASSERT_TRUE(SetPosition(stream, SEEK_ORIGIN_BEGIN, 4000));
  path += ReadChecked(stream, content, 9300, 100);  // a seek elsewhere
  ASSERT_TRUE(SetPosition(stream, SEEK_ORIGIN_BEGIN, 12000));
  path += ReadChecked(stream, content, 12000, 500);  // a seek to the offset
  uint32_t count = 4;
  ASSERT_TRUE(WriteAt(stream, "wxyz", 15000, &count));
  const std::string written = content.substr(0, 15000) + "wxyz" + content.substr(15004);
  path += ReadChecked(stream, written, 15004, 100);  // a write moved it too
  path += ReadChecked(stream, written, 14990, 20);   // back over the write
  EXPECT_EQ("ppopooppo", path);
  Close(stream);
}

// The end of the file gives the same answer in either form.
TEST_F(ReadPathTest, TheEndReadsAlikePlainAndAtAnOffset) {
  struct Case {
    uint64_t offset;
    bool ok;
    uint32_t code;
  };
  const Case cases[] = {{100, true, FILE_ERROR_END_OF_FILE}, {150, false, FILE_ERROR_READ}};
  for (const Case& c : cases) {
    for (bool pointerThere : {false, true}) {
      SCOPED_TRACE(std::to_string(c.offset) + (pointerThere ? " plain" : " at offset"));
      StreamRecord* stream = OpenWith(std::string(100, 'x'));
      ASSERT_TRUE(stream);
      ASSERT_TRUE(SetPosition(stream, SEEK_ORIGIN_BEGIN,
                              static_cast<int64_t>(pointerThere ? c.offset : 10)));
      ResetThreadErrorState();
      char buffer[50];
      uint32_t count = 50;
      EXPECT_EQ(c.ok, ReadAt(stream, buffer, c.offset, &count));
      EXPECT_EQ(c.ok ? 0u : 50u, count);
      EXPECT_EQ(c.code, State().code);
      EXPECT_EQ(c.ok ? "Win32 Read - End of File - " + PathOf("read.bin")
                     : "Win32 Read (38) - " + PathOf("read.bin") + " 50 0",
                LastMessage());
      EXPECT_EQ(pointerThere ? 1 : 0, g_plainReads.exchange(0));
      g_offsetReads = 0;
      Close(stream);
    }
  }
}

// Each thread walks its own region of one stream in pieces of changing
// sizes, so that plain reads and reads at an offset interleave across the
// threads; a check and a read that another thread's read split would read
// the wrong bytes.
TEST_F(ReadPathTest, ThreadsReadingOneStreamGetTheirOwnOffsets) {
  constexpr uint32_t kThreads = 8;
  constexpr uint32_t kRegion = 64 << 10;
  const std::string content = RandomContent(kThreads * kRegion, 2);
  StreamRecord* stream = OpenWith(content);
  ASSERT_TRUE(stream);
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t + 10);
      std::string buffer(4096, '\0');
      for (int pass = 0; pass < 4; ++pass) {
        uint64_t at = uint64_t(t) * kRegion;
        const uint64_t end = at + kRegion;
        while (at < end) {
          uint32_t count = 1 + rng() % 4096;
          if (count > end - at) count = static_cast<uint32_t>(end - at);
          uint32_t n = count;
          if (!ReadAt(stream, &buffer[0], at, &n) || n != count) {
            ++failed;
          } else if (content.compare(at, count, buffer, 0, count) != 0) {
            ++wrong;
          }
          at += count;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failed.load());
  EXPECT_EQ(0, wrong.load());
  EXPECT_GT(g_plainReads.load() + g_offsetReads.load(), 0);
  Close(stream);
}

}  // namespace
}  // namespace File
}  // namespace Korvath
