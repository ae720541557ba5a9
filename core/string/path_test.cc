/*
 * Pins down the path helpers at their edges with GoogleTest: null input, missing separators and
 * buffers one byte too small. Finders are compared by address where the position matters, since
 * equal text could come from elsewhere. Failure cases check the buffer as well as the return
 * value, because a failed write must not leave part of a path behind. Each test works on its own
 * local data, so their order does not matter.
 */
#include "core/string/path.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace Korvath {
namespace Path {
namespace {

TEST(PathTest, FileNameAndExtension) {
  EXPECT_STREQ("x.bin", GetFileName("C:\\Games/data\\x.bin"));
  EXPECT_STREQ("plain", GetFileName("plain"));
  EXPECT_STREQ("", GetFileName("dir/"));
  // The cast picks the const overload; a bare nullptr would be ambiguous between the two.
  EXPECT_STREQ("", GetFileName(static_cast<const char*>(nullptr)));

  const char* noExtension = "dir.old/file";
  // Comparing addresses proves that the result is the end of this path; any empty text would pass
  // a text comparison.
  EXPECT_EQ(noExtension + strlen(noExtension), FindExtension(noExtension, 0));
  EXPECT_STREQ(".gz", FindExtension("a/b.tar.gz", 0));
  EXPECT_STREQ("gz", FindExtension("a/b.tar.gz", 1));
  // A leading dot counts like any other, so the whole name is the extension.
  EXPECT_STREQ(".profile", FindExtension("home/.profile", 0));
  EXPECT_STREQ("", FindExtension(static_cast<const char*>(nullptr), 1));
}

TEST(PathTest, FindSeparators) {
  EXPECT_EQ(nullptr, FindFirstSeparator("abc"));
  const char* path = "a\\b/c";
  EXPECT_EQ(path + 1, FindFirstSeparator(path));
  EXPECT_EQ(path + 3, FindLastSeparator(path, 5));
  // The first 3 characters are "a\b", which leaves the '/' at index 3 out of reach.
  EXPECT_EQ(path + 1, FindLastSeparator(path, 3));
  EXPECT_EQ(nullptr, FindLastSeparator(path, 1));
  EXPECT_EQ(nullptr, FindLastSeparator(path, 0));
  EXPECT_EQ(path + 3, FindLastSeparator(path, 1000));  // stops at the terminator
  EXPECT_EQ(nullptr, FindLastSeparator(static_cast<const char*>(nullptr), 4));
}

TEST(PathTest, SplitFailsRatherThanCuts) {
  char directory[16], name[16];
  EXPECT_TRUE(Split("C:\\dir/file.txt", directory, sizeof directory, name, sizeof name));
  EXPECT_STREQ("C:\\dir/", directory);
  EXPECT_STREQ("file.txt", name);
  // The buffers still hold the previous parts, so reading "" here shows that it was written.
  EXPECT_TRUE(Split("file", directory, sizeof directory, name, sizeof name));
  EXPECT_STREQ("", directory);
  EXPECT_STREQ("file", name);
  EXPECT_TRUE(Split(nullptr, directory, sizeof directory, name, sizeof name));
  EXPECT_STREQ("", directory);
  EXPECT_STREQ("", name);
  EXPECT_TRUE(Split("a/b", nullptr, 0, name, sizeof name));
  EXPECT_STREQ("b", name);
  EXPECT_TRUE(Split("a/b", directory, sizeof directory, nullptr, 0));
  EXPECT_STREQ("a/", directory);

  // The directory part has 15 characters for 8 bytes and fails alone; the name is still delivered.
  EXPECT_FALSE(Split("long/directory/x", directory, 8, name, sizeof name));
  EXPECT_STREQ("", directory);
  EXPECT_STREQ("x", name);
  EXPECT_FALSE(Split("d/averylongname", directory, sizeof directory, name, 4));
  EXPECT_STREQ("d/", directory);
  EXPECT_STREQ("", name);
}

// In the rows, an empty base adds no separator, a base without any gets '\', and the first
// separator of the joined text decides the rest: after "a/b/", the part "\\c\d" loses its two
// leading backslashes and the result is "a/b/c/d".
TEST(PathTest, CombineJoinsAndUnifies) {
  struct Case {
    const char* base;
    const char* relative;
    const char* result;
  } cases[] = {
      {"C:\\Games", "/data/x.bin", "C:\\Games\\data\\x.bin"},
      {"", "a/b", "a/b"},
      {"D:\\", "x", "D:\\x"},
      {"a/b/", "\\\\c\\d", "a/b/c/d"},
      {"base", "", "base\\"},
      {nullptr, "/x", "x"},
      {"base", nullptr, "base\\"},
      {"a\\b", "c", "a\\b\\c"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(out, Combine(out, sizeof out, c.base, c.relative)) << c.result;
    EXPECT_STREQ(c.result, out);
  }
  // The destination may be the base.
  char in[32] = "C:/root";
  EXPECT_EQ(in, Combine(in, sizeof in, in, "sub\\file"));
  EXPECT_STREQ("C:/root/sub/file", in);
}

TEST(PathTest, CombineFailsWhenTheResultDoesNotFit) {
  // "C:\Games\data" is 13 characters: it fits 14 bytes, not 13.
  char out[14];
  EXPECT_EQ(out, Combine(out, 14, "C:\\Games", "data"));
  EXPECT_STREQ("C:\\Games\\data", out);
  EXPECT_EQ(nullptr, Combine(out, 13, "C:\\Games", "data"));
  EXPECT_STREQ("", out);
  EXPECT_EQ(nullptr, Combine(out, 9, "C:\\Games", "d"));  // no room for the separator
  EXPECT_STREQ("", out);
  // The 8 characters of the base alone exceed 4 bytes, so this fails before anything is copied.
  EXPECT_EQ(nullptr, Combine(out, 4, "C:\\Games", ""));
  EXPECT_STREQ("", out);
  EXPECT_EQ(nullptr, Combine(out, 0, "a", "b"));
  for (size_t size = 1; size <= 2; ++size) {
    // The mark shows that the call itself empties the buffer. Size 1 cannot hold the base; size 2
    // holds "a" but not the separator, which needs 3 bytes in all.
    out[0] = 'x';
    EXPECT_EQ(nullptr, Combine(out, size, "a", "b")) << size;
    EXPECT_STREQ("", out);
  }
}

TEST(PathTest, AddTrailingSeparator) {
  char text[8] = "a/b\\";
  // The first separator, '/', decides, so the trailing '\' is replaced and the length stays 4.
  EXPECT_TRUE(AddTrailingSeparator(text, sizeof text, 0));
  EXPECT_STREQ("a/b/", text);
  char plain[8] = "abc";
  EXPECT_TRUE(AddTrailingSeparator(plain, sizeof plain, 0));
  EXPECT_STREQ("abc\\", plain);
  EXPECT_TRUE(AddTrailingSeparator(plain, sizeof plain, '\\'));
  EXPECT_STREQ("abc\\", plain);
  EXPECT_TRUE(AddTrailingSeparator(plain, sizeof plain, '/'));
  EXPECT_STREQ("abc/", plain);
  char empty[4] = "";
  EXPECT_TRUE(AddTrailingSeparator(empty, sizeof empty, 0));
  EXPECT_STREQ("\\", empty);

  // A text that fills the buffer is left whole instead of losing its last
  // character.
  char full[4] = "abc";
  EXPECT_FALSE(AddTrailingSeparator(full, 4, 0));
  EXPECT_STREQ("abc", full);
  char one[2] = "";
  EXPECT_TRUE(AddTrailingSeparator(one, 2, '/'));
  EXPECT_STREQ("/", one);
  char tiny[1] = "";
  EXPECT_FALSE(AddTrailingSeparator(tiny, 1, '/'));
  EXPECT_STREQ("", tiny);
  EXPECT_FALSE(AddTrailingSeparator(nullptr, 8, 0));
}

TEST(PathTest, RemoveTrailingSeparatorKeepsDriveRoots) {
  char a[8] = "a/b/";
  // The result is the old length, 4, although 3 characters remain.
  EXPECT_EQ(4u, RemoveTrailingSeparator(a));
  EXPECT_STREQ("a/b", a);
  char b[8] = "a/b";
  EXPECT_EQ(3u, RemoveTrailingSeparator(b));
  EXPECT_STREQ("a/b", b);
  char root[8] = "D:\\";
  EXPECT_EQ(3u, RemoveTrailingSeparator(root));
  EXPECT_STREQ("D:\\", root);
  char twice[8] = "a\\\\";
  RemoveTrailingSeparator(twice);
  EXPECT_STREQ("a\\", twice);
  EXPECT_EQ(0u, RemoveTrailingSeparator(nullptr));
}

TEST(PathTest, SeparatorCopies) {
  char out[32];
  EXPECT_EQ(out, UnifySeparators("a/b\\c\\d", out, sizeof out));
  EXPECT_STREQ("a/b/c/d", out);
  EXPECT_EQ(out, UnifySeparators("C:\\x/y", out, sizeof out));
  EXPECT_STREQ("C:\\x\\y", out);
  EXPECT_EQ(out, UnifySeparators("plain", out, sizeof out));
  EXPECT_STREQ("plain", out);
  EXPECT_EQ(out, UnifySeparators(nullptr, out, sizeof out));
  EXPECT_STREQ("", out);
  EXPECT_EQ(nullptr, UnifySeparators("a", nullptr, 4));
  EXPECT_EQ(nullptr, UnifySeparators("a", out, 0));
  // Reading and writing the same buffer works because mapping keeps every character at its index.
  char inPlace[16] = "x\\y/z/w";
  EXPECT_EQ(inPlace, UnifySeparators(inPlace, inPlace, sizeof inPlace));
  EXPECT_STREQ("x\\y\\z\\w", inPlace);

  EXPECT_STREQ("a/b/c", ToForwardSlashes("a\\b/c", out, sizeof out));
  EXPECT_STREQ("a\\b\\c", ToBackslashes("a\\b/c", out, sizeof out));
  // Four characters need 5 bytes.
  EXPECT_EQ(nullptr, ToBackslashes("abcd", out, 4));
  EXPECT_STREQ("", out);
  EXPECT_EQ(out, ToBackslashes("abc", out, 4));
  EXPECT_STREQ("abc", out);
}

TEST(PathTest, AppsServiceDir) {
  // The two matches begin at 14 and 33; the mixed case shows the folding.
  const char* path = "C:/ProgramData/apps/GAMVORA/Agent/apps/gamvora/x";
  EXPECT_EQ(path + 14, FindAppsServiceDir(path));
  EXPECT_EQ(path + 33, FindLastAppsServiceDir(path));
  const char* noSlash = "C:/x/Apps/Gamvora";
  // With no slash after the folder, just the second search can match.
  EXPECT_EQ(nullptr, FindAppsServiceDir(noSlash));
  EXPECT_EQ(noSlash + 4, FindLastAppsServiceDir(noSlash));
  // Only '/' separators match.
  EXPECT_EQ(nullptr, FindAppsServiceDir("C:\\Apps\\Gamvora\\"));
  EXPECT_EQ(nullptr, FindAppsServiceDir(nullptr));
  EXPECT_EQ(nullptr, FindLastAppsServiceDir(nullptr));
}

}  // namespace
}  // namespace Path
}  // namespace Korvath
