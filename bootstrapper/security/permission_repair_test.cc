/*
 * Tests the permission walk, the decision to restart elevated and the removal of the debugger
 * value. The walk runs over a real folder tree on disk, while access checks and access repairs are
 * answered from a set of denied names, so a test can deny a file without touching its
 * access-control list. The replaced platform functions reach the current fake through one static
 * pointer, record what they were asked, and leave the remaining entries of the table alone. The
 * registry tests redirect the key to one below HKEY_CURRENT_USER and work on it with real registry
 * calls.
 */
#include "bootstrapper/security/permission_repair.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/file/file.h"
#include "core/util/scoped_override.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace Bootstrapper {
namespace {

using TestSupport::TempFolder;

// Access answers by path; everything is accessible unless listed.
struct AccessFake {
  // The platform table holds plain function pointers, so the lambdas below cannot capture the fake
  // and find it through this slot instead.
  static AccessFake*& Current() {
    static AccessFake* current = nullptr;
    return current;
  }
  // Holds names in the form Name() returns, with '/' and relative to the top. A successful repair
  // erases the name, so a second check of the same entry passes.
  std::set<std::string> denied;
  bool repairWorks = true;
  bool streaming = false;
  bool elevationNeeded = true, elevationPossible = true;
  // Compared with an entry's bare name, not its path, so an entry of this name is marked at
  // whatever level it appears.
  std::string reparseName;
  std::vector<std::string> checked, repaired;

  // current_ is declared before platform_, so the pointer is in place before the table that
  // depends on it is swapped in.
  AccessFake() : current_(Current(), this), platform_(GetRepairPlatform(), FakeTable()) {}

  // The path below the tree's top, with '/' ("" for the top).
  static std::string Name(const char* path) {
    std::string p = path;
    for (char& c : p)
      if (c == '\\') c = '/';
    const size_t top = p.find("/tree");
    // Skips the five characters of "/tree" and, when more follows, the separator too:
    // "C:/t/tree/sub/b.txt" gives "sub/b.txt" and "C:/t/tree" gives "". A path without "/tree"
    // comes back whole.
    return top == std::string::npos ? p : p.substr(top + 5 + (p.size() > top + 5 ? 1 : 0));
  }

 private:
  // The current table with the entries this fake answers replaced.
  static RepairPlatform FakeTable() {
    // Starting from the current table keeps the file type, file info and attribute entries, which
    // the read-only test needs to work on real files.
    RepairPlatform p = GetRepairPlatform();
    p.checkFileAccess = [](const char* path) {
      Current()->checked.push_back(Name(path));
      return Current()->denied.count(Name(path)) == 0;
    };
    p.repairFileAccess = [](const char* path) {
      Current()->repaired.push_back(Name(path));
      if (Current()->repairWorks) Current()->denied.erase(Name(path));
      return Current()->repairWorks;
    };
    p.isStreamingInitialised = [] { return Current()->streaming; };
    p.isElevationNeeded = [] { return Current()->elevationNeeded; };
    p.isElevationPossible = [] { return Current()->elevationPossible; };
    p.forEachEntry = [](const char* directory, void* context,
                        Korvath::File::EntryCallback callback) {
      // Marks one chosen folder as a junction.
      struct Relay {
        // The enumerator passes on a single context pointer, so the relay carries both the walk's
        // context and its callback. It lives on this stack frame, which lasts until the
        // enumeration returns.
        void* context;
        Korvath::File::EntryCallback callback;
      } relay = {context, callback};
      return Korvath::File::ForEachEntry(directory, &relay, [](const Korvath::File::EntryVisit& v) {
        const Relay& r = *static_cast<const Relay*>(v.context);
        // The visit is const, so a copy gets the walk's own context back and, for the chosen name,
        // the junction mark.
        Korvath::File::EntryVisit copy = v;
        copy.context = r.context;
        if (Current()->reparseName == v.name) copy.isReparsePoint = 1;
        return r.callback(copy);
      });
    };
    return p;
  }

  Korvath::Util::ScopedOverride<AccessFake*> current_;
  Korvath::Util::ScopedOverride<RepairPlatform> platform_;
};

// Four folders and seven files, chosen for the filter: "x.LOG" tests case, "y.lock" the streaming
// rule, and "folder.log" is a folder named like a skipped file.
class Repair : public ::testing::Test {
 protected:
  Repair() : top(folder.Utf8() + "\\tree") {
    // Parents are listed before their children because CreateDirectoryW creates only the last
    // folder of a path.
    for (const char* d : {"", "\\sub", "\\sub\\deep", "\\folder.log"})
      CreateDirectoryW(TempFolder::ToWide(top + d).c_str(), nullptr);
    for (const char* f : {"\\a.txt", "\\sub\\b.txt", "\\sub\\deep\\c.txt", "\\x.LOG", "\\.DS_Store",
                          "\\y.lock", "\\folder.log\\inner.txt"})
      std::ofstream(TempFolder::ToWide(top + f).c_str()) << "x";
  }
  bool Checked(const std::string& name) const {
    for (const auto& c : access.checked)
      if (c == name) return true;
    return false;
  }

  // Must stay ahead of top, whose initialiser reads this folder's path.
  TempFolder folder;
  std::string top;
  AccessFake access;
};

TEST_F(Repair, DepthZeroChecksOnlyTheTop) {
  EXPECT_TRUE(RepairPermissions(top, 0, false));
  EXPECT_EQ(std::vector<std::string>{""}, access.checked);
}

// Depth 0 would stop at the top, but its repair lifts the limit. The files below are then checked
// and, being accessible, not repaired.
TEST_F(Repair, RepairedTopIsWalkedWhole) {
  access.denied = {""};
  EXPECT_TRUE(RepairPermissions(top, 0, false));
  EXPECT_TRUE(Checked("sub/deep/c.txt"));
  EXPECT_EQ(std::vector<std::string>{""}, access.repaired);
}

// "sub" is level one, "sub/b.txt" and "sub/deep" are level two, and "sub/deep/c.txt" on level
// three is out of reach.
TEST_F(Repair, DepthTwoWalksTwoLevelsBelowTheTop) {
  EXPECT_TRUE(RepairPermissions(top, 2, false));
  EXPECT_TRUE(Checked("sub/b.txt"));
  EXPECT_TRUE(Checked("sub/deep"));
  EXPECT_FALSE(Checked("sub/deep/c.txt"));
}

TEST_F(Repair, UnlimitedDepthSkipsFilteredFilesButNoFolders) {
  EXPECT_TRUE(RepairPermissions(top, -1, false));
  EXPECT_TRUE(Checked("sub/deep/c.txt"));
  EXPECT_TRUE(Checked("y.lock"));  // streaming is not initialised
  EXPECT_TRUE(Checked("folder.log/inner.txt"));
  EXPECT_FALSE(Checked("x.LOG"));
  EXPECT_FALSE(Checked(".DS_Store"));
  // The record grows across walks, so it is emptied before the second one, which differs only in
  // the streaming flag.
  access.checked.clear();
  access.streaming = true;
  RepairPermissions(top, -1, false);
  EXPECT_FALSE(Checked("y.lock"));
}

TEST_F(Repair, ForceRewritesEveryEntry) {
  EXPECT_TRUE(RepairPermissions(top, -1, true));
  // Nothing is denied, so force alone causes the repairs. "x.LOG" and ".DS_Store" are the two
  // files left out.
  EXPECT_EQ(9u, access.repaired.size());  // 4 folders, 5 files that pass the filter
}

TEST_F(Repair, FailedRepairMakesTheTreeUnusable) {
  access.denied = {"sub/b.txt"};
  access.repairWorks = false;
  TestSupport::LogCapture log;
  EXPECT_FALSE(RepairPermissions(top, -1, false));
  EXPECT_TRUE(
      log.Contains("E [Main] Failed to fix the file permissions of '" + top + "\\sub\\b.txt'"));
}

// A repaired folder is normally walked whole, so denying "sub" shows that the link rule takes
// precedence.
TEST_F(Repair, JunctionsAreRepairedButNotEntered) {
  access.reparseName = "sub";
  access.denied = {"sub"};
  EXPECT_TRUE(RepairPermissions(top, -1, false));
  EXPECT_TRUE(Checked("sub"));
  EXPECT_EQ(std::vector<std::string>{"sub"}, access.repaired);
  EXPECT_FALSE(Checked("sub/b.txt"));
  EXPECT_FALSE(Checked("sub/deep"));
}

TEST_F(Repair, ReadOnlyFilesBecomeWritableHiddenOnesStay) {
  const std::wstring readOnly = TempFolder::ToWide(top + "\\a.txt");
  const std::wstring hidden = TempFolder::ToWide(top + "\\sub\\b.txt");
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);
  TestSupport::LogCapture log;
  EXPECT_TRUE(RepairPermissions(top, -1, false));
  EXPECT_FALSE(GetFileAttributesW(readOnly.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(GetFileAttributesW(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(
      log.Contains("I [Main] Successfully set the file attributes of '" + top + "\\a.txt'"));
}

struct ProblemCase {
  bool usable, elevationNeeded, possible, elevated;
  bool problem;
};
// A stable name in test listings (the struct has padding bytes).
void PrintTo(const ProblemCase&, std::ostream* out) { *out << "ProblemCase"; }

class ProblemTest : public Repair, public ::testing::WithParamInterface<ProblemCase> {};

TEST_P(ProblemTest, NeedsElevationOnlyWhenItCanHelp) {
  if (!GetParam().usable) {
    access.denied = {"a.txt"};
    access.repairWorks = false;
  }
  access.elevationNeeded = GetParam().elevationNeeded;
  access.elevationPossible = GetParam().possible;
  EXPECT_EQ(GetParam().problem, IsPathPermissionProblem(top, -1, GetParam().elevated));
}

// Only the second row is a problem. Each other row changes one of its conditions: the tree is
// usable, elevation is not needed, it is not possible, or the run is already elevated.
INSTANTIATE_TEST_SUITE_P(Cases, ProblemTest,
                         ::testing::Values(ProblemCase{true, true, true, false, false},
                                           ProblemCase{false, true, true, false, true},
                                           ProblemCase{false, false, true, false, false},
                                           ProblemCase{false, true, false, false, false},
                                           ProblemCase{false, true, true, true, false}));

// The process id and tick count keep runs apart. key_ holds a pointer into path_, so path_ must be
// declared first and stay unchanged.
class DebuggerOverride : public ::testing::Test {
 protected:
  DebuggerOverride()
      : path_(L"Software\\VoidmarchTest\\IFEO-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(GetTickCount())),
        key_(GetDebuggerOverrideKey(), {HKEY_CURRENT_USER, path_.c_str()}) {}
  ~DebuggerOverride() override { RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str()); }
  void Create(bool withValue) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    // The size of 4 bytes covers L"x" and its terminator at two bytes per character.
    if (withValue)
      RegSetValueExW(key, L"Debugger", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
    RegCloseKey(key);
  }
  bool HasValue() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    // Null buffers ask only whether the value exists, whatever its type or length.
    const bool has =
        RegQueryValueExW(key, L"Debugger", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return has;
  }
  std::wstring path_;
  Korvath::Util::ScopedOverride<DebuggerOverrideKey> key_;
};

// Covers a missing key first, then a key without the value; Create would spoil the first case if
// it ran earlier.
TEST_F(DebuggerOverride, NothingToRemoveSucceeds) {
  EXPECT_TRUE(RemoveAgentDebuggerOverride());
  Create(false);
  EXPECT_TRUE(RemoveAgentDebuggerOverride());
}

TEST_F(DebuggerOverride, DebuggerValueIsDeleted) {
  Create(true);
  EXPECT_TRUE(RemoveAgentDebuggerOverride());
  EXPECT_FALSE(HasValue());
}

}  // namespace
}  // namespace Bootstrapper
