#include "core/string/utf.h"

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/win32.h"

namespace Korvath {
namespace String {
namespace {

std::wstring ToWide(const char* utf8, size_t capacity = 64, int* result = nullptr) {
  std::vector<wchar_t> out(capacity + 1, L'#');
  int r = Utf8ToUtf16(out.data(), capacity, utf8);
  if (result) *result = r;
  return std::wstring(out.data());
}

std::string ToUtf8(const std::wstring& wide) {
  std::vector<char> out(wide.size() * 3 + 1);
  EXPECT_EQ(UTF_DONE, WideToUtf8(out.data(), out.size(), wide.c_str()));
  return std::string(out.data());
}

TEST(Utf8ToUtf16Test, DecodesValidText) {
  EXPECT_EQ(L"abc", ToWide("abc"));
  EXPECT_EQ(std::wstring(L"\xE9"), ToWide("\xC3\xA9"));
  EXPECT_EQ(std::wstring(L"\x20AC"), ToWide("\xE2\x82\xAC"));
  std::wstring emoji = ToWide("\xF0\x9F\x98\x80");
  ASSERT_EQ(2u, emoji.size());
  EXPECT_EQ(0xD83D, emoji[0]);
  EXPECT_EQ(0xDE00, emoji[1]);
  EXPECT_EQ(std::wstring(L"\xDBFF\xDFFF"), ToWide("\xF4\x8F\xBF\xBF"));
  EXPECT_EQ(std::wstring(L"\xFFFD"), ToWide("\xEF\xBF\xBD"));  // a real U+FFFD passes
  EXPECT_EQ(L"", ToWide(nullptr));
}

// Outside text that is not UTF-8 is rejected whole, never turned into
// other characters (an overlong '/' must not become a separator).
TEST(Utf8ToUtf16Test, RejectsInvalidSequences) {
  const char* invalid[] = {
      "a\xC0\xAF",         // overlong '/'
      "\xC0\xAE\xC0\xAE",  // overlong ".."
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\xAF",      // three-byte overlong '/'
      "\xF0\x80\x80\xAF",  // four-byte overlong
      "\xC1\xBF",          // overlong
      "\xED\xA0\x80",      // high surrogate
      "\xED\xB8\x80",      // low surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",  // lead byte F5
      "\xF8\x88\x80\x80\x80",
      "\xFC\x84\x80\x80\x80\x80",
      "\xFF",
      "x\x80y",        // stray continuation byte
      "\xE0\x41\x41",  // missing continuation bytes
      "\xC3",          // cut short by the terminator
      "\xF0\x9F\x98",
  };
  for (const char* text : invalid) {
    int result = 0;
    EXPECT_EQ(L"", ToWide(text, 64, &result)) << text;
    EXPECT_EQ(UTF_INVALID, result) << text;
  }
}

TEST(IsValidUtf8Test, AcceptsStrictUtf8AndRejectsTheSameSequencesAsTheDecoder) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  EXPECT_TRUE(IsValidUtf8(std::string_view("a\0b", 3)));
  const struct {
    std::string_view text;
    size_t offset;
  } invalid[] = {
      {"a\xC0\xAF", 1},
      {"\xE0\x80\xAF", 0},
      {"\xED\xA0\x80", 0},
      {"\xF4\x90\x80\x80", 0},
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"ab\x80", 2},
      {"\xE0\x41\x41", 0},
      {"ok\xC3", 2},
      {"\xF0\x9F\x98", 0},
      {std::string_view("\xC3\0", 2), 0},
  };
  for (const auto& c : invalid) {
    size_t offset = 99;
    EXPECT_FALSE(IsValidUtf8(c.text, &offset)) << c.text;
    EXPECT_EQ(c.offset, offset) << c.text;
  }
  // A sequence cut by the end of a counted text is invalid even when the
  // bytes after it would complete it.
  const char whole[] = "\xC3\xA9";
  EXPECT_FALSE(IsValidUtf8(std::string_view(whole, 1)));
}

TEST(Utf8ToUtf16Test, NeverReadsPastTheTerminator) {
  // F0 9F then NUL: the decoder stops at the NUL; the bytes after it are
  // unreadable if read.
  const size_t page = 4096;
  char* block =
      static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(nullptr, block);
  DWORD old;
  ASSERT_TRUE(VirtualProtect(block + page, page, PAGE_NOACCESS, &old));
  char* text = block + page - 3;
  memcpy(text, "\xF0\x9F", 3);
  int result = 0;
  EXPECT_EQ(L"", ToWide(text, 8, &result));
  EXPECT_EQ(UTF_INVALID, result);
  VirtualFree(block, 0, MEM_RELEASE);
}

TEST(Utf8ToUtf16Test, KeepsWholeCharactersWhenTheCapacityRunsOut) {
  // "a" + U+1F600 + "b": units a D83D DE00 b.
  const char* text =
      "a\xF0\x9F\x98\x80"
      "b";
  struct Case {
    size_t capacity;
    int result;
    std::wstring text;
  } cases[] = {
      {1, UTF_NO_ROOM, L""},
      {2, UTF_NO_ROOM, L"a"},
      {3, UTF_NO_ROOM, L"a"},  // the pair is never split
      {4, UTF_NO_ROOM, std::wstring(L"a\xD83D\xDE00")},
      {5, UTF_DONE,
       std::wstring(L"a\xD83D\xDE00"
                    L"b")},
  };
  for (const Case& c : cases) {
    int result = 0;
    EXPECT_EQ(c.text, ToWide(text, c.capacity, &result)) << c.capacity;
    EXPECT_EQ(c.result, result) << c.capacity;
  }
  wchar_t untouched = L'#';
  EXPECT_EQ(UTF_NO_ROOM, Utf8ToUtf16(&untouched, 0, "a"));
  EXPECT_EQ(L'#', untouched);
}

TEST(Utf16ToUtf8Test, EncodesPairsAndLoneSurrogates) {
  EXPECT_EQ("\xF0\x9F\x98\x80", ToUtf8(std::wstring(L"\xD83D\xDE00")));
  EXPECT_EQ("\xED\xB8\x80", ToUtf8(std::wstring(L"\xDE00")));
  EXPECT_EQ(
      "\xED\xA0\xBD"
      "a",
      ToUtf8(std::wstring(L"\xD83D"
                          L"a")));
  EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC", ToUtf8(std::wstring(L"a\xE9\x20AC")));
}

// Every size from 0 to the full one: the result code, a terminated output
// holding whole characters, and nothing written past the size.
TEST(Utf16ToUtf8Test, SizeSweepKeepsTheOutputTerminated) {
  // a (1) é (2) € (3) U+1F600 (4): 10 bytes + terminator.
  const wchar_t source[] = L"a\xE9\x20AC\xD83D\xDE00";
  const std::string full = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  struct Case {
    size_t size;
    int result;
    size_t kept;
  } cases[] = {
      {0, 1, 0}, {1, 1, 0}, {2, 2, 1}, {3, 2, 1}, {4, 3, 3},  {5, 3, 3},
      {6, 3, 3}, {7, 4, 6}, {8, 4, 6}, {9, 4, 6}, {10, 4, 6}, {11, 0, 10},
  };
  for (const Case& c : cases) {
    char out[16];
    memset(out, 'x', sizeof out);
    size_t length = 99;
    EXPECT_EQ(c.result, Utf16ToUtf8(out, c.size, source, -1, &length)) << c.size;
    if (c.size == 0) {
      EXPECT_EQ('x', out[0]);
      EXPECT_EQ(0u, length);
      continue;
    }
    EXPECT_EQ(full.substr(0, c.kept), std::string(out)) << c.size;
    EXPECT_EQ(c.kept + 1, length) << c.size;
    EXPECT_EQ('x', out[c.size]) << c.size;
  }
  // The terminator does not fit: the last character gives way to it.
  char out[4];
  EXPECT_EQ(1, Utf16ToUtf8(out, 3, L"abc", -1));
  EXPECT_STREQ("ab", out);
}

TEST(Utf16ToUtf8Test, CountedSources) {
  char out[16];
  memset(out, 'x', sizeof out);
  size_t length = 0;
  // Used up without a terminator: -1, but the output is terminated.
  EXPECT_EQ(-1, Utf16ToUtf8(out, sizeof out, L"abcdef", 3, &length));
  EXPECT_STREQ("abc", out);
  EXPECT_EQ(4u, length);
  // A terminator within the count ends the text.
  EXPECT_EQ(0, Utf16ToUtf8(out, sizeof out, L"ab\0cd", 5, &length));
  EXPECT_STREQ("ab", out);
  // A high surrogate as the last counted unit.
  EXPECT_EQ(-1, Utf16ToUtf8(out, sizeof out, L"a\xD83D\xDE00", 2));
  EXPECT_STREQ("a", out);
  // The counted text fills the buffer: its last character gives way to the
  // terminator, which makes it a cut text.
  EXPECT_EQ(1, Utf16ToUtf8(out, 3, L"abc", 3));
  EXPECT_STREQ("ab", out);
  EXPECT_EQ(-1, Utf16ToUtf8(out, sizeof out, L"abc", 0));
  EXPECT_STREQ("", out);
}

TEST(UtfTest, RandomUtf16WithoutLoneSurrogatesRoundTrips) {
  std::mt19937 random(12345);
  for (int round = 0; round < 500; ++round) {
    std::wstring wide;
    int n = random() % 40;
    for (int i = 0; i < n; ++i) {
      uint32_t cp;
      switch (random() % 4) {
        case 0:
          cp = 1 + random() % 0x7F;
          break;
        case 1:
          cp = 0x80 + random() % 0x780;
          break;
        case 2:
          cp = 0x800 + random() % (0x10000 - 0x800);
          break;
        default:
          cp = 0x10000 + random() % 0x100000;
          break;
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
      if (cp < 0x10000) {
        wide.push_back(static_cast<wchar_t>(cp));
      } else {
        cp -= 0x10000;
        wide.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        wide.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
      }
    }
    std::string utf8 = ToUtf8(wide);
    // The system's converter agrees.
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
    ASSERT_EQ(static_cast<int>(wide.size() + 1), units);
    ASSERT_EQ(wide, ToWide(utf8.c_str(), wide.size() + 1));
  }
}

TEST(WideBufferTest, InlineThenHeap) {
  WideBuffer buffer;
  EXPECT_EQ(WideBuffer::kInlineUnits, buffer.Capacity());
  EXPECT_EQ(L'\0', buffer.Data()[0]);
  ASSERT_TRUE(buffer.AssignUtf8("C:\\Games\\\xC3\xA9"));
  EXPECT_EQ(std::wstring(L"C:\\Games\\\xE9"), buffer.Data());
  const wchar_t* inlineData = buffer.Data();

  std::string longPath(1000, 'a');
  ASSERT_TRUE(buffer.AssignUtf8(longPath.c_str()));
  EXPECT_EQ(1001u, buffer.Capacity());
  EXPECT_NE(inlineData, buffer.Data());
  EXPECT_EQ(std::wstring(1000, L'a'), buffer.Data());

  ASSERT_TRUE(buffer.AssignUtf8("short"));
  EXPECT_EQ(inlineData, buffer.Data());
  EXPECT_EQ(std::wstring(L"short"), buffer.Data());

  EXPECT_FALSE(buffer.AssignUtf8("bad\xC0\xAF"));
  EXPECT_EQ(L'\0', buffer.Data()[0]);
  ASSERT_TRUE(buffer.AssignUtf8(nullptr));
  EXPECT_EQ(L'\0', buffer.Data()[0]);
}

TEST(AnsiToUtf8Test, ConvertsThroughTheAnsiCodePage) {
  char out[kAnsiToUtf8Size];
  ASSERT_TRUE(AnsiToUtf8(out, "plain.txt"));
  EXPECT_STREQ("plain.txt", out);
  // Whatever the code page, the result is what the system's own
  // conversions give for the byte.
  wchar_t wide[4];
  ASSERT_EQ(2, MultiByteToWideChar(CP_ACP, 0, "\xE9", -1, wide, 4));
  char expected[8];
  ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, wide, -1, expected, sizeof expected, nullptr, nullptr),
            0);
  ASSERT_TRUE(AnsiToUtf8(out, "\xE9"));
  EXPECT_STREQ(expected, out);
  if (GetACP() == 1252) {
    EXPECT_STREQ("\xC3\xA9", out);
  }

  ASSERT_TRUE(AnsiToUtf8(out, nullptr));
  EXPECT_STREQ("", out);
  std::string longText(300, 'x');
  EXPECT_FALSE(AnsiToUtf8(out, longText.c_str()));
  EXPECT_STREQ("", out);
  std::string exact(259, 'y');
  ASSERT_TRUE(AnsiToUtf8(out, exact.c_str()));
  EXPECT_EQ(exact, out);
}

}  // namespace
}  // namespace String
}  // namespace Korvath
