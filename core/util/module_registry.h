// The registry of named modules ("Korvath::Memory", "Korvath::File" ...)
// whose shutdown callbacks run in dependency order when the process ends: a
// module shuts down only after every module that uses it.
//
// The registry is fed by static initialisers and drained by static
// destructors, on one thread; it takes no lock and allocates nothing. Its
// storage is constant-initialised, so it may be used from any static
// initialiser. Exceeding a capacity is a programming error: the registry
// reports it and aborts the process.
//
// A module declares itself with a ModuleDeclaration object (its callback and
// the modules it uses); a library object that needs a module for its
// lifetime holds a ModuleUse.
#pragma once

#include <stdint.h>

#include <initializer_list>

namespace Korvath {
namespace Using {

constexpr int kMaxModules = 32;
constexpr int kNameSlots = 64;
constexpr int kNamePoolSize = 1024;
constexpr int kMaxDependencies = 128;

using ShutdownCallback = void (*)();

// One entry of a module's "uses" list.
struct DependencyEntry {
  uint16_t id;  // the used module
  DependencyEntry* next;
};

struct ModuleNode {
  const char* name;  // in the registry's name pool
  uint16_t id;       // index in the module array
  int16_t useCount;
  // Runs once, after the last user released the module. A do-nothing
  // function until the module sets its own; null once it has run.
  ShutdownCallback shutdown;
  uint16_t dependencyCount;
  DependencyEntry* uses;
};

struct NameSlot {
  uint32_t hash;  // 0: empty
  uint16_t id;
};

// The registry itself. The process has one (see the free functions below);
// tests make their own. Zero-initialised storage is an empty registry.
struct ModuleRegistry {
  ModuleNode modules[kMaxModules];
  uint16_t moduleCount;
  NameSlot slots[kNameSlots];
  uint16_t slotCount;
  char namePool[kNamePoolSize];
  uint16_t namePoolUsed;
  DependencyEntry dependencies[kMaxDependencies];
  uint16_t dependencyCount;
  // Where cycle reports and capacity errors go; null: the standard error.
  void (*report)(const char* text);

  // The node of that name, created on first mention (next id, name copied
  // into the pool, use count 0, do-nothing callback, no dependencies).
  ModuleNode* GetModule(const char* name);
  // Raises the module's use count by 1, then checks for cycles from it.
  void AddModuleUse(const char* name);
  // Lowers the use count by 1 and runs RunModuleShutdowns.
  void ReleaseModuleUse(const char* name);
  // Once per pair: `user` uses `used` (the user's dependency count and the
  // used module's use count rise by 1); then checks for cycles from the user.
  void AddModuleDependency(const char* user, const char* used);
  // Passes over the name slots until a pass runs no callback; each module
  // with its callback set and a use count below 1 has its callback cleared
  // and run, and releases the modules it uses.
  void RunModuleShutdowns();
  // Reports "Cycle involving <name>" for each module found on a cycle of
  // the "uses" relation reachable from `module`; returns false when any.
  bool CheckModuleCycles(ModuleNode* module);

 private:
  bool VisitModule(uint16_t id, bool* visited, bool* onPath);
  void Report(const char* text);
  [[noreturn]] void Fail(const char* what, const char* name);
};

// The name hash: FNV-1a started from the FNV prime 16777619 instead of the
// offset basis; a result of 0 becomes 1.
uint32_t HashModuleName(const char* name);

// The process's registry.
ModuleRegistry& GlobalRegistry();

// The same operations on the process's registry.
ModuleNode* GetModule(const char* name);
void AddModuleUse(const char* name);
void ReleaseModuleUse(const char* name);
void AddModuleDependency(const char* user, const char* used);
void RunModuleShutdowns();
bool CheckModuleCycles(ModuleNode* module);

// A use of a module for the object's lifetime: a static object of a library
// registers its use when constructed and releases it when destroyed.
class ModuleUse {
 public:
  explicit ModuleUse(const char* name) : name_(name) { AddModuleUse(name_); }
  ~ModuleUse() { ReleaseModuleUse(name_); }
  ModuleUse(const ModuleUse&) = delete;
  ModuleUse& operator=(const ModuleUse&) = delete;

 private:
  const char* name_;
};

// A module's declaration, as a static object: sets its shutdown callback
// (null keeps the do-nothing one) and the modules it uses:
//   static ModuleDeclaration s_memory("Korvath::Memory", &Shutdown, {"Korvath::Debug"});
struct ModuleDeclaration {
  ModuleDeclaration(const char* name, ShutdownCallback shutdown,
                    std::initializer_list<const char*> uses = {});
};

}  // namespace Using
}  // namespace Korvath
