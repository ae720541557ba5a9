// Paths, directories and names on the Win32 layer.
#include "core/file/win32_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/file/file.h"
#include "core/file/inode.h"
#include "core/file/tests/file_fixture.h"
#include "core/file/win32_platform.h"
#include "core/base/win32.h"

namespace Korvath {
namespace File {
namespace {

using CoreTests::FileTest;

// The root length counts the separator after the root when there is one: "//server/share/dir"
// gives 2 + 6 + 1 + 5 + 1 = 15, while "//server/share" ends at 14. "C:x" has only the drive as its
// root, 2, and a single leading separator is no root at all.
TEST(Win32Paths, RootLength) {
  struct Case {
    const char* path;
    uint64_t root;
  } cases[] = {
      {"C:/x", 3},
      {"C:\\x", 3},
      {"C:x", 2},
      {"C:", 2},
      {"//server/share/dir", 15},
      {"\\\\server\\share\\dir", 15},
      {"//server/share", 14},
      {"//server", 8},
      {"//?/C:/x", 7},
      {"dir/x", 0},
      {"/x", 0},
      {"x", 0},
      {"", 0},
  };
  // The path is streamed into the message because one assertion serves every row.
  for (const Case& c : cases) EXPECT_EQ(c.root, GetRootLength(c.path)) << c.path;
}

// A path counts as absolute only when something follows the drive and its separator or the double
// separator, so "C:\" and "//" are not absolute although "C:\x" and "//s" are. The drive must be a
// letter, which rules out "1:\x".
TEST(Win32Paths, AbsolutePaths) {
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {
      {"C:\\x", true}, {"c:/x", true},  {"//s", true},    {"\\\\server\\share", true},
      {"C:\\", false}, {"C:x", false},  {"1:\\x", false}, {"//", false},
      {"/x", false},   {"x\\y", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.absolute, IsAbsolutePath(c.path)) << c.path;
  EXPECT_FALSE(IsAbsolutePath(nullptr));
}

class Win32PathTest : public FileTest {};

// The two functions differ in their separators: MakeAbsolutePath answers with forward ones,
// GetAbsolutePath with backslashes. Both resolve against the working directory, which belongs to
// the whole process, so the test saves it first and puts it back at the end.
TEST_F(Win32PathTest, MakeAbsolutePathResolvesAgainstTheWorkingDirectory) {
  char saved[kPathBufferSize];
  ASSERT_TRUE(GetWorkingDirectory(saved, sizeof(saved)));
  ASSERT_TRUE(SetWorkingDirectory(folder_.Utf8().c_str()));
  char buffer[kPathBufferSize];
  ASSERT_TRUE(GetWorkingDirectory(buffer, sizeof(buffer)));
  EXPECT_EQ(folder_.Utf8(), buffer);

  // The expected base needs its separators turned round, because the folder's own path is written
  // with backslashes.
  std::string base = folder_.Utf8();
  std::replace(base.begin(), base.end(), '\\', '/');
  // The trailing separator survives, so the result still reads as a directory.
  ASSERT_TRUE(MakeAbsolutePath("a\\b/", buffer, sizeof(buffer)));
  EXPECT_EQ(base + "/a/b/", buffer);
  // "." vanishes and ".." takes "c" with it, leaving a/d.
  ASSERT_TRUE(MakeAbsolutePath("a/./c/../d", buffer, sizeof(buffer)));
  EXPECT_EQ(base + "/a/d", buffer);
  EXPECT_EQ(folder_.Utf8() + "\\a\\d", GetAbsolutePath("a/d"));

  // Too small a buffer fails instead of cutting.
  char small[8];
  EXPECT_FALSE(MakeAbsolutePath("a", small, sizeof(small)));
  // On failure the buffer holds an empty string rather than part of a path.
  EXPECT_EQ(std::string(""), small);
  EXPECT_EQ("", GetAbsolutePath(std::string(1100, 'a').c_str()));
  EXPECT_TRUE(SetWorkingDirectory(saved));
  EXPECT_FALSE(SetWorkingDirectory(nullptr));
}

// Checks that one call makes several levels, and that a directory already there counts as success,
// with or without a trailing separator.
TEST_F(Win32PathTest, CreateDirectoryMakesTheMissingParents) {
  ASSERT_TRUE(CreateDirectory(PathOf("a").c_str()));
  ASSERT_TRUE(CreateDirectory(PathOf("a\\b\\c").c_str()));
  EXPECT_EQ(uint32_t(FILE_TYPE_DIRECTORY), GetFileType(PathOf("a\\b").c_str()));
  EXPECT_EQ(uint32_t(FILE_TYPE_DIRECTORY), GetFileType(PathOf("a\\b\\c").c_str()));
  EXPECT_TRUE(CreateDirectory(PathOf("a/b/c/").c_str()));  // exists already
  EXPECT_TRUE(CreateDirectory(PathOf("x/y/z").c_str()));   // forward separators
  EXPECT_TRUE(IsDirectory(PathOf("x\\y\\z").c_str()));
}

// An existing directory is a success, but an existing file is not, whether it stands at the end of
// the path or in the middle of it.
TEST_F(Win32PathTest, CreateDirectoryFailsWhenAFileIsInTheWay) {
  ASSERT_TRUE(CreateDirectory(PathOf("a").c_str()));
  ASSERT_TRUE(MakeFile(PathOf("a\\b"), "file"));
  EXPECT_FALSE(CreateDirectory(PathOf("a\\b\\c").c_str()));
  EXPECT_EQ(uint32_t(FILE_ERROR_SYSTEM), State().code);
  // A file with the directory's own name is not a directory either.
  EXPECT_FALSE(CreateDirectory(PathOf("a\\b").c_str()));
  // Sends the operation straight to the stack, so the answer comes from the layers and not from
  // the CreateDirectory function above them.
  Request single;
  single.operation = OP_CREATE_DIRECTORY;
  single.path = PathOf("a\\b").c_str();
  std::string path = PathOf("a\\b");
  single.path = path.c_str();
  EXPECT_FALSE(Dispatch(AcquireStack(), &single));
  // The failed attempts must leave the file as it was.
  EXPECT_EQ(uint32_t(FILE_TYPE_FILE), GetFileType(path.c_str()));
  // Only "file.txt" is dropped as the name, so the call still has to make a\b\c beneath the file
  // a\b.
  EXPECT_FALSE(CreateParentDirectory(PathOf("a\\b\\c\\file.txt").c_str()));
}

// "rel\sub" has a parent to make and "top" has none. The working directory is restored before the
// checks, which use full paths and so prove that both landed in the test folder.
TEST_F(Win32PathTest, CreateDirectoryOfARelativePath) {
  char saved[kPathBufferSize];
  ASSERT_TRUE(GetWorkingDirectory(saved, sizeof(saved)));
  ASSERT_TRUE(SetWorkingDirectory(folder_.Utf8().c_str()));
  EXPECT_TRUE(CreateDirectory("rel\\sub"));
  EXPECT_TRUE(CreateDirectory("top"));
  SetWorkingDirectory(saved);
  EXPECT_TRUE(IsDirectory(PathOf("rel\\sub").c_str()));
  EXPECT_TRUE(IsDirectory(PathOf("top").c_str()));
}

TEST_F(Win32PathTest, CreateParentDirectory) {
  // With nothing to make the call succeeds, so callers need not test for a bare file name first.
  EXPECT_TRUE(CreateParentDirectory("file.txt"));  // no directory part
  EXPECT_TRUE(CreateParentDirectory(PathOf("p\\q\\file.txt").c_str()));
  EXPECT_TRUE(IsDirectory(PathOf("p\\q").c_str()));
  EXPECT_FALSE(IsDirectory(PathOf("p\\q\\file.txt").c_str()));
}

TEST_F(Win32PathTest, PathsTooLongForTheBuffersFailInsteadOfBeingCut) {
  // The first kPathBufferSize - 1 bytes name a folder that could be made.
  std::string path = PathOf(std::string(kPathBufferSize, 'a'));
  // Cutting the path would create a directory of another name and report success; the error must
  // be the one for a name that is too long.
  EXPECT_FALSE(CreateDirectory(path.c_str()));
  EXPECT_EQ(uint32_t(FILE_ERROR_SYSTEM), State().code);
  EXPECT_EQ(DWORD(ERROR_FILENAME_EXCED_RANGE), State().systemError);
  StreamRecord* stream = nullptr;
  // A cut name would be worse here, since Open and Delete would then act on a different file.
  EXPECT_FALSE(Open(path.c_str(), OPEN_WRITE, &stream));
  EXPECT_FALSE(Delete(path.c_str()));
  EXPECT_EQ(0u, GetFileType(path.c_str()));
}

// What Collect gathers: names and directories run in parallel, one element for each visit. A
// negative stopAfter lets the enumeration run to its end.
struct Listing {
  std::vector<std::string> names;
  std::vector<bool> directories;
  std::string directory;
  int stopAfter = -1;
};

// Returns true to go on. The entry is stored before the limit is tested, so stopAfter = 2 records
// two names and returns false on the second visit.
bool Collect(const EntryVisit& visit) {
  Listing* listing = static_cast<Listing*>(visit.context);
  listing->names.push_back(visit.name);
  listing->directories.push_back(visit.isDirectory != 0);
  listing->directory = visit.directory;
  return listing->stopAfter < 0 || int(listing->names.size()) < listing->stopAfter;
}

TEST_F(Win32PathTest, ForEachEntryListsEverythingButDotEntries) {
  ASSERT_TRUE(MakeFile(PathOf("f1"), "1"));
  ASSERT_TRUE(MakeFile(PathOf("f2"), "2"));
  ASSERT_TRUE(CreateDirectory(PathOf("d").c_str()));
  Listing listing;
  ASSERT_TRUE(ForEachEntry(folder_.Utf8().c_str(), &listing, &Collect));
  // The order of the entries is not fixed, so a copy is sorted; sorting listing.names itself would
  // break its pairing with listing.directories, which the loop below relies on.
  std::vector<std::string> names = listing.names;
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"d", "f1", "f2"}), names);
  EXPECT_EQ(folder_.Utf8(), listing.directory);  // as passed
  for (size_t i = 0; i < listing.names.size(); ++i) {
    EXPECT_EQ(listing.names[i] == "d", listing.directories[i]) << listing.names[i];
  }

  Listing stopped;
  stopped.stopAfter = 2;
  // A visitor that stops the walk makes the whole call return false. The trailing separator on the
  // folder is accepted.
  EXPECT_FALSE(ForEachEntry((folder_.Utf8() + "/").c_str(), &stopped, &Collect));
  EXPECT_EQ(2u, stopped.names.size());

  Listing none;
  // A missing folder returns false as well, so a caller tells it from a stopped walk by the error
  // state.
  EXPECT_FALSE(ForEachEntry(PathOf("missing").c_str(), &none, &Collect));
  EXPECT_EQ(uint32_t(FILE_ERROR_SYSTEM), State().code);
}

// The names alternate between directories and files in alphabetical order, so a plain sorted
// listing could not pass for files first.
TEST_F(Win32PathTest, EnumerateDirectoryHandsFilesFirstThenDirectories) {
  ASSERT_TRUE(CreateDirectory(PathOf("a-dir").c_str()));
  ASSERT_TRUE(MakeFile(PathOf("b-file"), ""));
  ASSERT_TRUE(CreateDirectory(PathOf("c-dir").c_str()));
  ASSERT_TRUE(MakeFile(PathOf("d-file"), ""));
  Listing listing;
  ASSERT_TRUE(EnumerateDirectory(folder_.Utf8().c_str(), &listing, &Collect));
  ASSERT_EQ(4u, listing.names.size());
  EXPECT_FALSE(listing.directories[0]);
  EXPECT_FALSE(listing.directories[1]);
  EXPECT_TRUE(listing.directories[2]);
  EXPECT_TRUE(listing.directories[3]);
  Listing stopped;
  // The third entry is the first directory, after both files, so this stop falls in the second
  // group and must be obeyed there too.
  stopped.stopAfter = 3;
  EXPECT_FALSE(EnumerateDirectory(folder_.Utf8().c_str(), &stopped, &Collect));
  EXPECT_EQ(3u, stopped.names.size());
}

// Names from every plane, and a path longer than 260 bytes of UTF-8 that
// is still under 260 characters, work through every operation.
struct NameCase {
  // Becomes the suffix of the test's name, where googletest accepts only letters, digits and
  // underscores; the name under test could not serve.
  const char* label;
  std::string name;
};

class Win32NamesTest : public FileTest, public ::testing::WithParamInterface<NameCase> {};

// Takes one name through creating, reading, listing, querying, copying, moving and removing, as a
// directory and as a file inside it. The file's content is its own name, so a wrong file or a
// damaged copy shows up when it is read back.
TEST_P(Win32NamesTest, NonAsciiNamesWorkEndToEnd) {
  const std::string name = GetParam().name;
  const std::string directory = PathOf(name);
  ASSERT_TRUE(CreateDirectory(directory.c_str())) << name;
  const std::string file = directory + "\\" + name + ".txt";
  ASSERT_TRUE(MakeFile(file, name));
  EXPECT_EQ(name, ReadFile(file));
  EXPECT_EQ(uint32_t(FILE_TYPE_FILE), GetFileType(file.c_str()));

  Listing listing;
  ASSERT_TRUE(ForEachEntry(directory.c_str(), &listing, &Collect));
  ASSERT_EQ(1u, listing.names.size());
  EXPECT_EQ(name + ".txt", listing.names[0]);  // the exact UTF-8

  FileInfo info = {};
  ASSERT_TRUE(GetFileInfo(file.c_str(), &info));
  // Sizes count bytes, so this is the length of the name in UTF-8, not its number of characters.
  EXPECT_EQ(name.size(), info.size);

  char absolute[kPathBufferSize];
  ASSERT_TRUE(MakeAbsolutePath(file.c_str(), absolute, sizeof(absolute)));
  std::string expected = file;
  std::replace(expected.begin(), expected.end(), '\\', '/');
  EXPECT_EQ(expected, absolute);
  EXPECT_NE(0u, Inode::GetInode(file.c_str()));

  char saved[kPathBufferSize];
  ASSERT_TRUE(GetWorkingDirectory(saved, sizeof(saved)));
  ASSERT_TRUE(SetWorkingDirectory(directory.c_str()));
  char current[kPathBufferSize];
  ASSERT_TRUE(GetWorkingDirectory(current, sizeof(current)));
  EXPECT_EQ(directory, current);
  // Has to come before the removal below, since Windows does not remove a directory that is a
  // process's working directory.
  ASSERT_TRUE(SetWorkingDirectory(saved));

  const std::string copy = directory + "\\copy-" + name;
  ASSERT_TRUE(Copy(file.c_str(), copy.c_str()));
  EXPECT_EQ(name, ReadFile(copy));
  const std::string moved = directory + "\\moved-" + name;
  ASSERT_TRUE(Move(copy.c_str(), moved.c_str()));
  // After a move the old name must be gone, which is what sets it apart from the copy above.
  EXPECT_EQ(0u, GetFileType(copy.c_str()));
  ASSERT_TRUE(Delete(moved.c_str()));
  // The directory still contains the first file, so a plain removal of an empty directory would
  // not do.
  ASSERT_TRUE(RemoveDirectoryRecursive(directory.c_str()));
  EXPECT_EQ(0u, GetFileType(directory.c_str()));
}

std::string Repeat(const char* text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// 100 Cyrillic letters: the file's path (folder, this name twice) takes
// about 440 bytes of UTF-8 in under 260 characters.
const std::string kLongName = Repeat("\xD0\x96", 50) + Repeat("\xD0\xAF", 50);  // Ж, Я

// The Latin name is split into several literals because a hex escape swallows every hex digit
// after it: "\xAF" directly followed by "c" would be read as one longer escape. The characters in
// SurrogatePairs take four bytes each in UTF-8 and two units in UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Names, Win32NamesTest,
    ::testing::Values(NameCase{"Latin",
                               "\xC3\x9C"
                               "n\xC3\xAF"
                               "c\xC3\xB6"
                               "d\xC3\xA9"},
                      NameCase{"Cyrillic", "\xD0\x9A\xD0\xB8\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBB"},
                      NameCase{"Cjk", "\xE6\xBC\xA2\xE5\xAD\x97"},
                      NameCase{"SurrogatePairs", "emoji \xF0\x9F\x98\x80 \xF0\x90\x8D\x88"},
                      NameCase{"LongPath", kLongName}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// Guards the premise of the LongPath case. The two long names and the added text make 100 + 6 +
// 100 + 4 = 210 characters, so the folder in front may take at most 49; the same text is already
// 410 bytes of UTF-8.
TEST_F(Win32PathTest, TheLongNameIsOver260BytesButUnder260Characters) {
  const std::string path = PathOf(kLongName) + "\\copy-" + kLongName + ".txt";
  EXPECT_GT(path.size(), 260u);
  std::wstring wide = TestSupport::TempFolder::ToWide(path);
  EXPECT_LT(wide.size(), 260u);
}

// Free space is a platform fact Wine cannot vary: the seam plays the volume.
std::vector<std::wstring> g_queries;
// The error given to the first query; 0 lets that one succeed too.
DWORD g_firstError = 0;
// Counts calls by the length of g_queries, so a test must clear the list before it starts or the
// first-call error is never given.
BOOL WINAPI FakeFreeSpace(LPCWSTR directory, PULARGE_INTEGER available, PULARGE_INTEGER,
                          PULARGE_INTEGER) {
  g_queries.push_back(directory ? directory : L"<null>");
  if (g_queries.size() == 1 && g_firstError) {
    SetLastError(g_firstError);
    return FALSE;
  }
  // Larger than 32 bits can hold, so a result cut to its low half would be noticed.
  available->QuadPart = 123456789012ULL;
  return TRUE;
}

TEST_F(Win32PathTest, FreeSpaceOfAFoldersVolume) {
  // Must run before the fake is installed below.
  EXPECT_GT(GetFreeSpace(PathOf("file.bin").c_str()), 0u);  // the real volume
  g_queries.clear();
  g_firstError = 0;
  GetWin32FilePlatform().getDiskFreeSpaceEx = &FakeFreeSpace;
  EXPECT_EQ(123456789012ULL, GetFreeSpace(PathOf("file.bin").c_str()));
  ASSERT_EQ(1u, g_queries.size());
}

// The first query names the folder with its trailing separator and without the file; when that
// path is not found, the root of the same path is asked instead.
TEST_F(Win32PathTest, FreeSpaceOfAMissingFolderAsksTheRoot) {
  GetWin32FilePlatform().getDiskFreeSpaceEx = &FakeFreeSpace;
  g_queries.clear();
  g_firstError = ERROR_PATH_NOT_FOUND;
  EXPECT_EQ(123456789012ULL, GetFreeSpace("C:\\no\\such\\folder\\file.bin"));
  ASSERT_EQ(2u, g_queries.size());
  EXPECT_EQ(L"C:\\no\\such\\folder\\", g_queries[0]);
  EXPECT_EQ(L"C:\\", g_queries[1]);
}

TEST_F(Win32PathTest, FreeSpaceFailures) {
  GetWin32FilePlatform().getDiskFreeSpaceEx = &FakeFreeSpace;
  g_queries.clear();
  g_firstError = ERROR_DISK_FULL;  // an answer: no retry
  EXPECT_EQ(0u, GetFreeSpace("C:\\folder\\file.bin"));
  EXPECT_EQ(1u, g_queries.size());
  EXPECT_EQ(uint32_t(FILE_ERROR_SYSTEM), State().code);
  // 112 is the value of ERROR_DISK_FULL: the system error is handed on unchanged.
  EXPECT_EQ(112u, State().systemError);
  EXPECT_EQ(0u, GetFreeSpace(""));
  EXPECT_EQ(0u, GetFreeSpace(nullptr));
  // Still one query, so the empty and the null path were refused before the system was asked.
  EXPECT_EQ(1u, g_queries.size());
}

// The same request is sent twice, before and after the attribute is set, so only the file's state
// can change the answer.
TEST_F(Win32PathTest, ReadOnlyQueryAndSparseSupport) {
  const std::string path = PathOf("ro.bin");
  ASSERT_TRUE(MakeFile(path, "x"));
  Request query;
  query.operation = OP_IS_READ_ONLY;
  query.path = path.c_str();
  EXPECT_FALSE(Dispatch(AcquireStack(), &query));
  SetFileAttributesW(TestSupport::TempFolder::ToWide(path).c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(Dispatch(AcquireStack(), &query));
  // Windows refuses to delete a read-only file; clearing the attributes first makes the same call
  // succeed.
  EXPECT_FALSE(Delete(path.c_str()));
  EXPECT_TRUE(ResetAttributes(path.c_str()));
  EXPECT_TRUE(Delete(path.c_str()));
  SupportsSparseFiles("C:\\");  // either answer; the call must not fail oddly
}

}  // namespace
}  // namespace File
}  // namespace Korvath
