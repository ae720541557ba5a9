/*
 * Tests the null-tolerant string helpers: bounded copy and append, duplication, comparison and
 * searching. The tests share no state and can run in any order. Most expectations sit on a
 * boundary: a size that is one too small, an n past the end of the text, a null argument, or bytes
 * above 0x7F. For the searches, GuardedText turns a read past the terminator into a fault, so an
 * overrun stops the test instead of passing unnoticed.
 */
#include "core/string/string.h"

#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include "core/base/win32.h"

namespace Korvath {
namespace String {
namespace {

// A text placed right before an unreadable page: reading past its
// terminator faults.
class GuardedText {
 public:
  explicit GuardedText(const char* text) {
    const size_t page = 4096;
    block_ = static_cast<char*>(
        VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(block_ + page, page, PAGE_NOACCESS, &old);
    size_t size = strlen(text) + 1;
    // Puts the terminator on the last byte of the readable page. "abc" has size 4, so it starts at
    // offset 4092 and its NUL is at 4095; offset 4096 already faults. The text with its terminator
    // must fit in one page.
    text_ = block_ + page - size;
    memcpy(text_, text, size);
  }
  ~GuardedText() { VirtualFree(block_, 0, MEM_RELEASE); }
  const char* get() const { return text_; }

 private:
  char* block_;
  char* text_;
};

TEST(StringTest, CopyCutsAndTerminates) {
  char out[8];
  // The filler makes bytes that Copy leaves alone visible in the checks below.
  memset(out, 'x', sizeof out);
  EXPECT_EQ(3u, Copy(out, "abc", sizeof out));
  EXPECT_STREQ("abc", out);
  // The result counts the characters stored, not the source length: size 4 leaves room for 3 of
  // the 6 characters and the terminator.
  EXPECT_EQ(3u, Copy(out, "abcdef", 4));
  EXPECT_STREQ("abc", out);
  // Neither call pads the rest of the buffer: "abc" and its terminator use indexes 0 to 3.
  EXPECT_EQ('x', out[4]);
  EXPECT_EQ(0u, Copy(out, nullptr, sizeof out));
  EXPECT_STREQ("", out);
  // With size 0 there is no room even for a terminator, so the marker must survive.
  out[0] = 'k';
  EXPECT_EQ(0u, Copy(out, "abc", 0));
  EXPECT_EQ('k', out[0]);
  EXPECT_EQ(0u, Copy(nullptr, "abc", 8));
  // Overlapping ranges.
  char text[16] = "0123456789";
  // The source starts inside the destination, so the result is right only if no byte is
  // overwritten before it has been read.
  Copy(text, text + 2, sizeof text);
  EXPECT_STREQ("23456789", text);
}

TEST(StringTest, AppendStaysWithinTheTotalSize) {
  char out[8] = "ab";
  EXPECT_EQ(5u, Append(out, "cde", sizeof out));
  EXPECT_STREQ("abcde", out);
  // The size covers the text already there: 8 bytes less 5 characters and a terminator leave room
  // for "fg" only.
  EXPECT_EQ(7u, Append(out, "fghij", sizeof out));
  EXPECT_STREQ("abcdefg", out);
  EXPECT_EQ(7u, Append(out, "z", sizeof out));
  EXPECT_EQ(7u, Append(out, nullptr, sizeof out));
  EXPECT_STREQ("abcdefg", out);
  char full[4] = {'a', 'b', 'c', 'd'};  // not terminated within its size
  // With no terminator in its 4 bytes the buffer counts as full: the last character gives way to a
  // terminator, and "e" is not added.
  EXPECT_EQ(3u, Append(full, "e", sizeof full));
  EXPECT_STREQ("abc", full);
}

TEST(StringTest, DuplicateAndLength) {
  char* copy = Duplicate("hello");
  ASSERT_NE(nullptr, copy);
  EXPECT_STREQ("hello", copy);
  // The block comes from the core allocator: its size header is in front.
  uint32_t stored = 0;
  memcpy(&stored, copy - sizeof stored, sizeof stored);
  // Five characters and the terminator: the header records the requested bytes, not the text
  // length.
  EXPECT_EQ(6u, stored);
  FreeDuplicate(copy);
  EXPECT_EQ(nullptr, Duplicate(nullptr));
  FreeDuplicate(nullptr);
  EXPECT_EQ(0u, Length(nullptr));
  EXPECT_EQ(5u, Length("hello"));
}

TEST(StringTest, Comparisons) {
  EXPECT_TRUE(Equal("a", "a"));
  EXPECT_FALSE(Equal("a", "A"));
  // The equality tests treat null as equal to nothing, not even another null, while CompareNoCase
  // below gives 0 for two nulls.
  EXPECT_FALSE(Equal(nullptr, nullptr));
  EXPECT_TRUE(EqualN("abcX", "abcY", 3));
  EXPECT_FALSE(EqualN("abcX", "abcY", 4));
  // A count beyond both texts is harmless: the comparison ends where both terminate. In the next
  // line one text ends first, which makes them different.
  EXPECT_TRUE(EqualN("ab", "ab", 10));
  EXPECT_FALSE(EqualN("ab", "abc", 10));
  // The null check comes before the count, so even comparing zero characters gives false.
  EXPECT_FALSE(EqualN("a", nullptr, 0));
  EXPECT_TRUE(EqualNoCase("Agent.EXE", "agent.exe"));
  EXPECT_FALSE(EqualNoCase("\xC3\xA9", "\xC3\x89"));  // only ASCII folds
  EXPECT_FALSE(EqualNoCase("a", nullptr));
  EXPECT_TRUE(EqualNoCaseN("ABCx", "abcy", 3));
  EXPECT_FALSE(EqualNoCaseN("ab", "abc", 5));
  EXPECT_FALSE(EqualNoCaseN(nullptr, "abc", 1));

  const char* same = "x";
  EXPECT_EQ(0, CompareNoCase(same, same));
  EXPECT_EQ(0, CompareNoCase(nullptr, nullptr));
  // Null sorts before every text, the empty one included, which keeps null and "" apart in an
  // ordering.
  EXPECT_LT(CompareNoCase(nullptr, ""), 0);
  EXPECT_GT(CompareNoCase("", nullptr), 0);
  EXPECT_EQ(0, CompareNoCase("ABC", "abc"));
  EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
  EXPECT_GT(CompareNoCase("abcd", "ABC"), 0);
  // Letters fold to lower case before the byte order: '_' (0x5F) sorts
  // before 'a' (0x61) but after 'A' (0x41) would.
  EXPECT_LT(CompareNoCase("_", "A"), 0);
  // 0xE9 is 233 and 'z' is 122; as signed chars the first would be -23 and the order would flip.
  EXPECT_GT(CompareNoCase("\xE9", "z"), 0);  // bytes compare unsigned

  char text[] = "MiXeD \xC3\x89";
  ToLower(text);
  // The two bytes of the accented capital stay as they are, since only A to Z are folded.
  EXPECT_STREQ("mixed \xC3\x89", text);
  ToLower(nullptr);
}

TEST(StringTest, FindCharacters) {
  const char* text = "a/b/c";
  EXPECT_EQ(text + 1, FindChar(text, '/'));
  EXPECT_EQ(text + 3, FindLastChar(text, '/'));
  EXPECT_EQ(nullptr, FindChar(text, 'z'));
  // Unlike strchr, a search for the terminator finds nothing, so callers cannot use it to get the
  // end of the text.
  EXPECT_EQ(nullptr, FindChar(text, '\0'));
  EXPECT_EQ(nullptr, FindLastChar(text, '\0'));
  EXPECT_EQ(nullptr, FindChar(static_cast<const char*>(nullptr), 'a'));
  EXPECT_EQ(nullptr, FindLastChar(static_cast<const char*>(nullptr), 'a'));
}

TEST(StringTest, FindSubstringWithinTheFirstN) {
  const char* text = "hello world";
  // "world" takes indexes 6 to 10, so 11 is the smallest n that contains it.
  EXPECT_EQ(text + 6, FindSubstring(text, "world", 11));
  EXPECT_EQ(nullptr, FindSubstring(text, "world", 10));  // the match must lie within n
  // An empty needle matches at the start, even when n allows no characters.
  EXPECT_EQ(text, FindSubstring(text, "", 0));
  EXPECT_EQ(nullptr, FindSubstring(text, "World", 11));
  EXPECT_EQ(nullptr, FindSubstring(text, "x", -1));
  EXPECT_EQ(nullptr, FindSubstring(nullptr, "x", 5));
  EXPECT_EQ(nullptr, FindSubstring(text, nullptr, 5));
  // An n beyond the text stops at its terminator.
  GuardedText guarded("abcabd");
  EXPECT_EQ(guarded.get() + 3, FindSubstring(guarded.get(), "abd", 100000));
  // "abd" matches up to the end of the text and the next needle character meets the terminator;
  // comparing one byte further would fault.
  EXPECT_EQ(nullptr, FindSubstring(guarded.get(), "abdx", 100000));
}

TEST(StringTest, FindFirstOfWithinTheFirstN) {
  const char* text = "name=value;x";
  // The earliest position in the text wins, not the order of the set: '=' at 4 is found before ';'
  // at 10, although ';' is listed first.
  EXPECT_EQ(text + 4, FindFirstOf(text, ";=", 12));
  EXPECT_EQ(nullptr, FindFirstOf(text, ";=", 4));
  EXPECT_EQ(nullptr, FindFirstOf(text, "", 12));
  EXPECT_EQ(nullptr, FindFirstOf(text, "=", 0));
  EXPECT_EQ(nullptr, FindFirstOf(text, nullptr, 12));
  GuardedText guarded("abc");
  EXPECT_EQ(nullptr, FindFirstOf(guarded.get(), "z", 100000));
}

}  // namespace
}  // namespace String
}  // namespace Korvath
