/*
 * Tests the registry's counting, shutdown order, cycle reports and capacity limit. The fixture
 * gives each of its tests a fresh registry, and the callbacks and reports are recorded in static
 * lists, which outlive a test and are therefore cleared in SetUp. Two cases run in a child
 * process: one ends in an abort, the other needs static destructors to run at exit.
 */
#include "core/util/module_registry.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/win32.h"
#include "tests/support/child_process.h"

namespace Korvath {
namespace Using {
namespace {

// Callbacks take no arguments, so the names they record come from a table.
std::vector<std::string>& Order() {
  static std::vector<std::string> order;
  return order;
}

// A name's position is the N of the callback that records it. The index list of TableCallbacks
// must cover every entry, since CallbackFor uses the same position for both.
const char* const kTableNames[] = {
    "Korvath::Memory",
    "Korvath::AllocatorStacks",
    "Korvath::Debug",
    "Korvath::Thread",
    "Korvath::ThreadLocalStorage",
    "Korvath::Time",
    "Korvath::Log",
    "Korvath::Inode",
    "Korvath::File",
    "Korvath::Tavrak",
    "System_Tavrak::IOStackManager",
    "Korvath::Using::GlobalUse",
};
constexpr int kTableSize = sizeof kTableNames / sizeof kTableNames[0];

// Each N makes a separate function without parameters, so an index can be carried by a plain
// ShutdownCallback.
template <int N>
void Record() {
  Order().push_back(kTableNames[N]);
}

template <int... N>
struct Callbacks {
  static constexpr ShutdownCallback kAll[] = {&Record<N>...};
};
using TableCallbacks = Callbacks<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11>;

// Gives null for a name outside the table. Declare would store that null, and the registry would
// take the module as already shut down, so declared names have to be in the table.
ShutdownCallback CallbackFor(const char* name) {
  for (int i = 0; i < kTableSize; ++i) {
    if (strcmp(kTableNames[i], name) == 0) return TableCallbacks::kAll[i];
  }
  return nullptr;
}

std::vector<std::string>& Reports() {
  static std::vector<std::string> reports;
  return reports;
}
void RecordReport(const char* text) { Reports().push_back(text); }

class ModuleRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Order().clear();
    Reports().clear();
    // The parentheses matter: they zero the storage, and zeroed storage is what makes an empty
    // registry.
    registry_.reset(new ModuleRegistry());
    registry_->report = &RecordReport;
  }

  ModuleRegistry& r() { return *registry_; }

  // Does to the test's registry what a ModuleDeclaration does to the process's one. It adds no use
  // of the module itself, so a module that nobody depends on stays at count 0.
  void Declare(const char* name, std::initializer_list<const char*> uses) {
    r().GetModule(name)->shutdown = CallbackFor(name);
    for (const char* used : uses) r().AddModuleDependency(name, used);
  }

  std::unique_ptr<ModuleRegistry> registry_;
};

TEST(HashModuleNameTest, Values) {
  // No character is mixed in, so the start value comes back unchanged.
  EXPECT_EQ(16777619u, HashModuleName(""));
  EXPECT_EQ(0x360A2826u, HashModuleName("Korvath::File"));
  EXPECT_EQ(0x22016FF3u, HashModuleName("Korvath::Memory"));
}

TEST_F(ModuleRegistryTest, GetModuleCreatesOnFirstMention) {
  char name[32] = "Korvath::Time";
  ModuleNode* time = r().GetModule(name);
  strcpy(name, "changed");  // the registry keeps its own copy
  EXPECT_STREQ("Korvath::Time", time->name);
  EXPECT_EQ(0, time->id);
  EXPECT_EQ(0, time->useCount);
  EXPECT_NE(nullptr, time->shutdown);
  EXPECT_EQ(nullptr, time->uses);
  ModuleNode* log = r().GetModule("Korvath::Log");
  EXPECT_EQ(1, log->id);
  // A second mention finds the same node and takes no new id.
  EXPECT_EQ(time, r().GetModule("Korvath::Time"));
  EXPECT_EQ(2, r().moduleCount);
}

TEST_F(ModuleRegistryTest, ADependencyIsCountedOncePerPair) {
  r().AddModuleDependency("Korvath::File", "Korvath::Memory");
  r().AddModuleDependency("Korvath::File", "Korvath::Memory");
  EXPECT_EQ(1, r().GetModule("Korvath::File")->dependencyCount);
  EXPECT_EQ(1, r().GetModule("Korvath::Memory")->useCount);
  EXPECT_EQ(0, r().GetModule("Korvath::File")->useCount);
}

TEST_F(ModuleRegistryTest, UsersShutDownBeforeWhatTheyUse) {
  Declare("Korvath::File", {"Korvath::Memory"});
  Declare("Korvath::Memory", {});
  r().AddModuleUse("Korvath::File");
  r().AddModuleUse("Korvath::Memory");
  // Memory's count is 2, one from File's dependency and one from its own use. This release leaves
  // 1, so nothing runs.
  r().ReleaseModuleUse("Korvath::Memory");
  EXPECT_TRUE(Order().empty());
  // File drops to 0 and runs, then releases Memory, which drops to 0 and runs in turn.
  r().ReleaseModuleUse("Korvath::File");
  EXPECT_EQ((std::vector<std::string>{"Korvath::File", "Korvath::Memory"}), Order());
  // Each callback runs once.
  r().AddModuleUse("Korvath::Time");
  r().ReleaseModuleUse("Korvath::Time");
  r().RunModuleShutdowns();
  // Time was not declared here, so it ran the do-nothing callback and recorded nothing.
  EXPECT_EQ(2u, Order().size());
}

TEST_F(ModuleRegistryTest, AnUnusedModuleShutsDownAtTheNextRelease) {
  r().AddModuleUse("Korvath::File");
  Declare("Korvath::Time", {});
  EXPECT_TRUE(Order().empty());
  // Log only serves to set off a shutdown pass. Time has count 0 and is picked up by it, while
  // File keeps its own use.
  r().AddModuleUse("Korvath::Log");
  r().ReleaseModuleUse("Korvath::Log");
  EXPECT_EQ((std::vector<std::string>{"Korvath::Time"}), Order());
}

// The system's declarations released in the order of their static uses:
// every user shuts down before the modules it uses, Memory and then Debug
// last.
TEST_F(ModuleRegistryTest, DeclaredTableShutsDownInDependencyOrder) {
  Declare("Korvath::Memory", {"Korvath::Debug"});
  Declare("Korvath::AllocatorStacks", {"Korvath::Memory"});
  Declare("Korvath::Debug", {});
  Declare("Korvath::Thread", {"Korvath::Memory"});
  Declare("Korvath::ThreadLocalStorage", {"Korvath::Memory", "Korvath::Thread"});
  Declare("Korvath::Time", {});
  Declare("Korvath::Log", {"Korvath::Time"});
  Declare("Korvath::Inode", {"Korvath::Memory"});
  Declare("Korvath::File", {"Korvath::Memory", "Korvath::ThreadLocalStorage", "Korvath::Inode"});
  Declare("Korvath::Tavrak", {"Korvath::Memory", "Korvath::File", "Korvath::ThreadLocalStorage",
                              "System_Tavrak::IOStackManager"});
  // This module has no use of its own below; it goes down only when Tavrak releases it.
  Declare("System_Tavrak::IOStackManager", {});
  Declare("Korvath::Using::GlobalUse", {"Korvath::File", "Korvath::Memory"});
  EXPECT_TRUE(Reports().empty());

  const char* uses[] = {"Korvath::File",   "Korvath::File",
                        "Korvath::Tavrak", "Korvath::Debug",
                        "Korvath::Inode",  "Korvath::Log",
                        "Korvath::Memory", "Korvath::AllocatorStacks",
                        "Korvath::Thread", "Korvath::ThreadLocalStorage",
                        "Korvath::Time",   "Korvath::Using::GlobalUse"};
  for (const char* name : uses) r().AddModuleUse(name);
  // Releases in reverse, the order in which static objects are destroyed.
  for (int i = static_cast<int>(sizeof uses / sizeof uses[0]) - 1; i >= 0; --i) {
    r().ReleaseModuleUse(uses[i]);
  }

  // Must hold before the positions are compared: an absent name gets the end of the list as its
  // position and would pass as the used side of an edge.
  ASSERT_EQ(static_cast<size_t>(kTableSize), Order().size());
  auto position = [](const char* name) {
    return std::find(Order().begin(), Order().end(), name) - Order().begin();
  };
  struct Edge {
    const char* user;
    const char* used;
  } edges[] = {
      {"Korvath::Memory", "Korvath::Debug"},
      {"Korvath::AllocatorStacks", "Korvath::Memory"},
      {"Korvath::Thread", "Korvath::Memory"},
      {"Korvath::ThreadLocalStorage", "Korvath::Memory"},
      {"Korvath::ThreadLocalStorage", "Korvath::Thread"},
      {"Korvath::Log", "Korvath::Time"},
      {"Korvath::Inode", "Korvath::Memory"},
      {"Korvath::File", "Korvath::Memory"},
      {"Korvath::File", "Korvath::ThreadLocalStorage"},
      {"Korvath::File", "Korvath::Inode"},
      {"Korvath::Tavrak", "Korvath::Memory"},
      {"Korvath::Tavrak", "Korvath::File"},
      {"Korvath::Tavrak", "Korvath::ThreadLocalStorage"},
      {"Korvath::Tavrak", "System_Tavrak::IOStackManager"},
      {"Korvath::Using::GlobalUse", "Korvath::File"},
      {"Korvath::Using::GlobalUse", "Korvath::Memory"},
  };
  for (const Edge& e : edges)
    EXPECT_LT(position(e.user), position(e.used)) << e.user << " " << e.used;
  // The last release, of File, sets off the final chain: File frees ThreadLocalStorage and Inode,
  // and the former frees Thread. Once these are down Memory has no user left, and its shutdown
  // frees Debug.
  EXPECT_EQ("Korvath::Memory", Order()[kTableSize - 2]);
  EXPECT_EQ("Korvath::Debug", Order()[kTableSize - 1]);
  // A null callback shows that the module has run, a zero count that every use and dependency was
  // given back.
  for (int m = 0; m < r().moduleCount; ++m) {
    EXPECT_EQ(nullptr, r().modules[m].shutdown) << r().modules[m].name;
    EXPECT_EQ(0, r().modules[m].useCount) << r().modules[m].name;
  }
}

TEST_F(ModuleRegistryTest, ReportsCycles) {
  r().AddModuleDependency("A", "B");
  EXPECT_TRUE(Reports().empty());
  // The check starts at B, goes on to A and finds A's edge back to B, which is on the path. The
  // text names A, the module that holds the closing edge.
  r().AddModuleDependency("B", "A");
  ASSERT_EQ(1u, Reports().size());
  EXPECT_EQ("Cycle involving A\n", Reports()[0]);
  EXPECT_FALSE(r().CheckModuleCycles(r().GetModule("A")));
  EXPECT_TRUE(r().CheckModuleCycles(nullptr));
}

TEST_F(ModuleRegistryTest, NamesWithTheSameSlotAreKeptApart) {
  // Fill enough names that probing wraps; every name stays its own module.
  char names[kMaxModules][8];
  // Fills the module array exactly. The second loop may only find names, since creating one more
  // would abort.
  for (int i = 0; i < kMaxModules; ++i) {
    snprintf(names[i], sizeof names[i], "m%d", i);
    r().GetModule(names[i]);
  }
  for (int i = 0; i < kMaxModules; ++i) {
    EXPECT_EQ(i, r().GetModule(names[i])->id);
    EXPECT_STREQ(names[i], r().GetModule(names[i])->name);
  }
}

TEST_CHILD(RegistryOverflow) {
  // Static storage is zeroed, so the registry starts empty and its null `report` sends the text to
  // the standard error.
  static ModuleRegistry registry;
  char name[16];
  // The bound is inclusive: m0 to m31 take the 32 places and m32 is refused.
  for (int i = 0; i <= kMaxModules; ++i) {
    snprintf(name, sizeof name, "m%d", i);
    registry.GetModule(name);
  }
  return 0;
}

TEST(ModuleRegistryChildTest, ExceedingTheCapacityAbortsWithAText) {
  std::string output;
  int code = TestSupport::RunChild("RegistryOverflow", {}, &output);
  EXPECT_NE(0, code);
  EXPECT_NE(std::string::npos, output.find("Module registry: too many modules (m32)")) << output;
}

// Writes straight to the handle, without the C library's buffers, so the text appears in call
// order even while static destructors run.
void WriteOut(const char* text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(strlen(text)), &written,
            nullptr);
}
void OuterShutdown() { WriteOut("outer down\n"); }
void InnerShutdown() { WriteOut("inner down\n"); }

// The process's own registry, drained by static destructors after the
// child's main returns.
TEST_CHILD(ShutdownAtExit) {
  static ModuleDeclaration inner("Test::Inner", &InnerShutdown);
  static ModuleDeclaration outer("Test::Outer", &OuterShutdown, {"Test::Inner"});
  // Destruction runs backwards. innerUse goes first and takes Inner from 2 to 1, which is still
  // held by Outer's dependency; then outerUse takes Outer to 0, and its shutdown releases Inner.
  static ModuleUse outerUse("Test::Outer");
  static ModuleUse innerUse("Test::Inner");
  WriteOut("main done\n");
  return 0;
}

TEST(ModuleRegistryChildTest, ShutdownsRunAtExitInDependencyOrder) {
  std::string output;
  ASSERT_EQ(0, TestSupport::RunChild("ShutdownAtExit", {}, &output));
  EXPECT_EQ("main done\nouter down\ninner down\n", output);
}

}  // namespace
}  // namespace Using
}  // namespace Korvath
