// Operations built on the front ends: recursive removal and the walks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file/fault_layer.h"
#include "core/file/file.h"
#include "core/file/tests/file_fixture.h"
#include "core/base/win32.h"
#include "tests/support/host_link.h"

namespace Korvath {
namespace File {
namespace {

// Runs recursive removal and directory listings against real files in the fixture's folder, with
// layers on the global stack to stage what the disk does not offer. FaultLayer makes a chosen
// deletion fail; LinkLayer marks entries as reparse points and records which directories are
// listed and removed. LinkLayer keeps its records in static members, so a test clears them before
// pushing it, and pops it before looking at the files.
class RemoveTreeTest : public CoreTests::FileTest {
 protected:
  void MakeTree() {
    ASSERT_TRUE(CreateDirectory(PathOf("tree\\a\\b").c_str()));
    ASSERT_TRUE(CreateDirectory(PathOf("tree\\empty").c_str()));
    ASSERT_TRUE(MakeFile(PathOf("tree\\top.txt"), "1"));
    ASSERT_TRUE(MakeFile(PathOf("tree\\a\\mid.txt"), "2"));
    ASSERT_TRUE(MakeFile(PathOf("tree\\a\\b\\deep.txt"), "3"));
  }
};

TEST_F(RemoveTreeTest, RemovesANestedTree) {
  MakeTree();
  EXPECT_TRUE(RemoveDirectoryRecursive(PathOf("tree").c_str()));
  EXPECT_EQ(0u, GetFileType(PathOf("tree").c_str()));
  EXPECT_FALSE(RemoveDirectoryRecursive(PathOf("tree").c_str()));  // nothing there
  ASSERT_TRUE(MakeFile(PathOf("file"), "x"));
  EXPECT_FALSE(RemoveDirectoryRecursive(PathOf("file").c_str()));  // not a directory
  EXPECT_EQ(uint32_t(FILE_TYPE_FILE), GetFileType(PathOf("file").c_str()));
}

TEST_F(RemoveTreeTest, TheRecursiveFlagOfTheOperationRemovesATree) {
  MakeTree();
  Request request;
  request.operation = OP_REMOVE_DIRECTORY;
  // Kept in a variable because the request holds only a pointer; a temporary would be gone before
  // Dispatch.
  const std::string path = PathOf("tree");
  request.path = path.c_str();
  EXPECT_FALSE(Dispatch(AcquireStack(), &request));  // not empty
  EXPECT_FALSE(RemoveDirectory(path.c_str()));
  // Only this field changes between the two dispatches, so the flag alone decides the outcome.
  request.recursive = 1;
  EXPECT_TRUE(Dispatch(AcquireStack(), &request));
  EXPECT_EQ(0u, GetFileType(path.c_str()));
}

TEST_F(RemoveTreeTest, AFailedRemovalKeepsGoingAndKeepsTheTop) {
  MakeTree();
  FaultLayer fault;
  ASSERT_TRUE(fault.Push());
  // first 1 with times 0 gives a rule without an end, and the path part limits it to one file.
  fault.FailCalls(OP_DELETE, FILE_ERROR_SYSTEM, 5, 1, 0, "mid.txt");
  EXPECT_FALSE(RemoveDirectoryRecursive(PathOf("tree").c_str()));
  fault.Pop();
  // mid.txt keeps tree\a and so tree from being empty, while the rest of the tree is gone.
  EXPECT_EQ(uint32_t(FILE_TYPE_FILE), GetFileType(PathOf("tree\\a\\mid.txt").c_str()));
  EXPECT_EQ(0u, GetFileType(PathOf("tree\\top.txt").c_str()));
  EXPECT_EQ(0u, GetFileType(PathOf("tree\\a\\b").c_str()));
  EXPECT_EQ(0u, GetFileType(PathOf("tree\\empty").c_str()));
  EXPECT_TRUE(IsDirectory(PathOf("tree").c_str()));
}

// Wine shows host links as plain folders, so a layer plays the links: it
// marks entries named "link" (and the path ending in "linktop") as reparse
// points and records what the walk does with them.
struct LinkLayer {
  static std::vector<std::string> listed, removed;
  // The callback that Mark forwards to. One slot serves nested listings because the removal walk
  // uses the same visitor at each level.
  static EntryCallback inner;

  static bool Mark(const EntryVisit& visit) {
    EntryVisit marked = visit;
    if (std::string(visit.name) == "link") marked.isReparsePoint = 1;
    return inner(marked);
  }
  static bool ForEach(const LayerRef& layer, Request* request) {
    listed.push_back(request->path);
    inner = request->callback;
    // The context is left alone, so the visitor still gets its own state through Mark.
    request->callback = &Mark;
    return PassDown(layer, request);
  }
  static bool Info(const LayerRef& layer, Request* request) {
    // Goes down first, since the layers below fill in the attributes that the bit is added to.
    bool ok = PassDown(layer, request);
    const std::string path = request->path ? request->path : "";
    // 7 is the length of linktop; the size test keeps size() - 7 from wrapping around on shorter
    // paths.
    if (ok && path.size() >= 7 && path.compare(path.size() - 7, 7, "linktop") == 0) {
      request->info->attributes |= ATTRIBUTE_REPARSE_POINT;
    }
    return ok;
  }
  static bool Remove(const LayerRef& layer, Request* request) {
    removed.push_back(request->path);
    return PassDown(layer, request);
  }
  static LayerTable Table() {
    LayerTable table = {};
    table.handlers[OperationSlot(OP_FOR_EACH_ENTRY)] = &ForEach;
    table.handlers[OperationSlot(OP_GET_FILE_INFO)] = &Info;
    table.handlers[OperationSlot(OP_REMOVE_DIRECTORY)] = &Remove;
    return table;
  }
};
std::vector<std::string> LinkLayer::listed, LinkLayer::removed;
EntryCallback LinkLayer::inner = nullptr;
const LayerTable kLinkTable = LinkLayer::Table();

bool Contains(const std::vector<std::string>& list, const std::string& part) {
  for (const std::string& s : list) {
    if (s.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST_F(RemoveTreeTest, LinksInsideTheTreeAreRemovedAsLinksAndNeverEntered) {
  ASSERT_TRUE(CreateDirectory(PathOf("tree\\link").c_str()));
  ASSERT_TRUE(MakeFile(PathOf("tree\\link\\precious.txt"), "keep"));
  ASSERT_TRUE(MakeFile(PathOf("tree\\plain.txt"), "go"));
  LinkLayer::listed.clear();
  LinkLayer::removed.clear();
  ASSERT_TRUE(PushLayer(GetGlobalStack(), kLinkTable));
  // The result is ignored: beneath the mark, link is a real folder with a file in it, so its
  // removal fails and the walk returns false.
  RemoveDirectoryRecursive(PathOf("tree").c_str());
  PopLayer(GetGlobalStack(), kLinkTable);
  // Works by substring, so the fixture's folder path must not contain link itself.
  EXPECT_FALSE(Contains(LinkLayer::listed, "link"));
  EXPECT_TRUE(Contains(LinkLayer::removed, "link"));
  EXPECT_EQ("keep", ReadFile(PathOf("tree\\link\\precious.txt")));
  EXPECT_EQ(0u, GetFileType(PathOf("tree\\plain.txt").c_str()));
}

TEST_F(RemoveTreeTest, ALinkInPlaceOfTheTopIsRemovedAsALink) {
  ASSERT_TRUE(CreateDirectory(PathOf("linktop").c_str()));
  ASSERT_TRUE(MakeFile(PathOf("linktop\\precious.txt"), "keep"));
  LinkLayer::listed.clear();
  LinkLayer::removed.clear();
  ASSERT_TRUE(PushLayer(GetGlobalStack(), kLinkTable));
  // Info marks the top itself, so removal takes the link branch before any listing.
  RemoveDirectoryRecursive(PathOf("linktop").c_str());
  PopLayer(GetGlobalStack(), kLinkTable);
  EXPECT_TRUE(LinkLayer::listed.empty());
  ASSERT_EQ(1u, LinkLayer::removed.size());
  EXPECT_EQ("keep", ReadFile(PathOf("linktop\\precious.txt")));
}

TEST_F(RemoveTreeTest, AHostSymbolicLinkIsNeverFollowed) {
  ASSERT_TRUE(CreateDirectory(PathOf("outside").c_str()));
  ASSERT_TRUE(MakeFile(PathOf("outside\\precious.txt"), "keep"));
  ASSERT_TRUE(CreateDirectory(PathOf("tree").c_str()));
  ASSERT_TRUE(MakeFile(PathOf("tree\\plain.txt"), "go"));
  // The target is relative to the link's folder: from tree, ../outside reaches the sibling made
  // above.
  if (!TestSupport::MakeHostLink(PathOf("tree"), "../outside", "link"))
    GTEST_SKIP() << "no host ln";

  bool reparse = false;
  ASSERT_TRUE(ForEachEntry(PathOf("tree").c_str(), &reparse, [](const EntryVisit& visit) {
    if (std::string(visit.name) == "link") {
      *static_cast<bool*>(visit.context) = visit.isDirectory && visit.isReparsePoint;
    }
    return true;
  }));
  EXPECT_TRUE(reparse);
  FileInfo info = {};
  // The walk relies on the listing for entries but on GetFileInfo for the top, so both must show
  // the link.
  ASSERT_TRUE(GetFileInfo(PathOf("tree\\link").c_str(), &info));
  EXPECT_TRUE(info.attributes & ATTRIBUTE_REPARSE_POINT);

  // Windows removes the link itself; Wine 8 cannot remove a host link to a
  // folder at all, and then the walk reports it and keeps the tree.
  const bool removed = RemoveDirectoryRecursive(PathOf("tree").c_str());
  // Holds on either platform: true must mean that tree is gone, false that it is still there.
  EXPECT_EQ(removed, GetFileType(PathOf("tree").c_str()) == FILE_TYPE_MISSING);
  EXPECT_EQ("keep", ReadFile(PathOf("outside\\precious.txt")));
  EXPECT_EQ(0u, GetFileType(PathOf("tree\\plain.txt").c_str()));
}

TEST_F(RemoveTreeTest, EntryVisitsCarryTheRealReparseBit) {
  // Plain entries are not links.
  ASSERT_TRUE(CreateDirectory(PathOf("d").c_str()));
  ASSERT_TRUE(MakeFile(PathOf("f"), ""));
  int links = 0;
  // Adds up the bit over d and f, so one wrongly marked entry makes the sum non-zero.
  ASSERT_TRUE(ForEachEntry(folder_.Utf8().c_str(), &links, [](const EntryVisit& visit) {
    *static_cast<int*>(visit.context) += visit.isReparsePoint;
    return true;
  }));
  EXPECT_EQ(0, links);
}

}  // namespace
}  // namespace File
}  // namespace Korvath
