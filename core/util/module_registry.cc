/*
 * Keeps named modules in fixed arrays and runs their shutdown callbacks once nobody uses them. A
 * hash table leads from a name to its node, and each dependency is an entry in the user's list
 * that also raises the used module's count. Raising a count is followed by a cycle check, lowering
 * one by a shutdown pass, which can release further modules in turn. A release looks at the whole
 * registry, so a module still without users at that moment is shut down too.
 */
#include "core/util/module_registry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace Korvath {
namespace Using {
namespace {

constexpr uint32_t kNameHashStart = 16777619u;
constexpr uint32_t kNameHashPrime = 16777619u;
constexpr uint32_t kSlotMask = kNameSlots - 1;
static_assert((kNameSlots & (kNameSlots - 1)) == 0, "probing masks the slot index");
// Reports are formatted with snprintf: the string library, whose allocations
// go through a registered module, sits above the registry.
constexpr size_t kReportSize = 1024;

void DoNothing() {}

// Zero-initialised before any static initialiser runs.
ModuleRegistry g_registry;

}  // namespace

uint32_t HashModuleName(const char* name) {
  uint32_t hash = kNameHashStart;
  if (name) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
      hash ^= *p;
      hash *= kNameHashPrime;
    }
  }
  // Zero marks an empty slot, so no name may hash to it.
  return hash ? hash : 1;
}

void ModuleRegistry::Report(const char* text) {
  if (report) {
    report(text);
  } else {
    fputs(text, stderr);
    fflush(stderr);
  }
}

void ModuleRegistry::Fail(const char* what, const char* name) {
  char text[kReportSize];
  snprintf(text, sizeof text, "Module registry: %s (%s)\n", what, name ? name : "");
  Report(text);
  abort();
}

// Probes linearly from the hash's slot to the match or the first empty slot, which then takes the
// new entry. Slots are never emptied, so an empty one proves that the name is absent. Nodes do not
// move, so the returned pointer stays valid as long as the registry.
ModuleNode* ModuleRegistry::GetModule(const char* name) {
  if (!name) name = "";
  uint32_t hash = HashModuleName(name);
  uint32_t slot = hash & kSlotMask;
  // Names are compared as well as hashes: two names may share a hash.
  for (uint32_t probes = 0; probes < kNameSlots; ++probes, slot = (slot + 1) & kSlotMask) {
    NameSlot& entry = slots[slot];
    if (entry.hash == 0) break;
    if (entry.hash == hash && strcmp(modules[entry.id].name, name) == 0) return &modules[entry.id];
  }
  if (moduleCount >= kMaxModules || slotCount >= kNameSlots) Fail("too many modules", name);
  size_t length = strlen(name);
  if (length + 1 > static_cast<size_t>(kNamePoolSize - namePoolUsed)) Fail("name pool full", name);

  char* stored = namePool + namePoolUsed;
  memcpy(stored, name, length + 1);
  namePoolUsed = static_cast<uint16_t>(namePoolUsed + length + 1);

  uint16_t id = moduleCount++;
  ModuleNode& node = modules[id];
  node.name = stored;
  node.id = id;
  node.useCount = 0;
  // Not null, because null means "already run": a module without a callback of its own must still
  // pass through the shutdown and release what it uses.
  node.shutdown = &DoNothing;
  node.dependencyCount = 0;
  node.uses = nullptr;

  slots[slot].hash = hash;
  slots[slot].id = id;
  ++slotCount;
  return &node;
}

void ModuleRegistry::AddModuleUse(const char* name) {
  ModuleNode* node = GetModule(name);
  ++node->useCount;
  CheckModuleCycles(node);
}

void ModuleRegistry::ReleaseModuleUse(const char* name) {
  ModuleNode* node = GetModule(name);
  --node->useCount;
  RunModuleShutdowns();
}

void ModuleRegistry::AddModuleDependency(const char* user, const char* used) {
  ModuleNode* userNode = GetModule(user);
  ModuleNode* usedNode = GetModule(used);
  // `tail` is the link to fill. The search for a duplicate ends at the null link, so an empty list
  // needs no special case.
  DependencyEntry** tail = &userNode->uses;
  for (; *tail; tail = &(*tail)->next) {
    if ((*tail)->id == usedNode->id) return;
  }
  if (dependencyCount >= kMaxDependencies) Fail("too many dependencies", user);
  DependencyEntry* entry = &dependencies[dependencyCount++];
  entry->id = usedNode->id;
  entry->next = nullptr;
  *tail = entry;
  ++userNode->dependencyCount;
  ++usedNode->useCount;
  // The check only reports; the dependency stays. Modules on a cycle hold each other's counts
  // above zero, so balanced releases never shut them down.
  CheckModuleCycles(userNode);
}

// Slots are visited in hash order, not dependency order. A shutdown can bring a module in an
// earlier slot to zero, so passes repeat until one runs nothing.
void ModuleRegistry::RunModuleShutdowns() {
  bool ran = true;
  while (ran) {
    ran = false;
    for (int s = 0; s < kNameSlots; ++s) {
      if (slots[s].hash == 0) continue;
      ModuleNode& node = modules[slots[s].id];
      if (!node.shutdown || node.useCount >= 1) continue;
      ShutdownCallback callback = node.shutdown;
      // Cleared before the call: a callback that releases a module enters this function again and
      // must not find itself still pending.
      node.shutdown = nullptr;
      callback();
      // Released only after the callback, which may still need these modules.
      for (DependencyEntry* e = node.uses; e; e = e->next) --modules[e->id].useCount;
      node.uses = nullptr;
      node.dependencyCount = 0;
      ran = true;
    }
  }
}

// Depth-first walk. `visited` keeps a shared module from being walked twice and bounds the
// recursion by the number of modules; `onPath` holds only the modules between the start and here,
// so an edge to one of them closes a cycle.
bool ModuleRegistry::VisitModule(uint16_t id, bool* visited, bool* onPath) {
  bool clean = true;
  visited[id] = true;
  onPath[id] = true;
  for (DependencyEntry* e = modules[id].uses; e; e = e->next) {
    if (!visited[e->id]) {
      if (!VisitModule(e->id, visited, onPath)) clean = false;
    } else if (onPath[e->id]) {
      char text[kReportSize];
      snprintf(text, sizeof text, "Cycle involving %s\n", modules[id].name);
      Report(text);
      clean = false;
    }
  }
  // Without this, a module reached by two separate routes would be reported as a cycle.
  onPath[id] = false;
  return clean;
}

bool ModuleRegistry::CheckModuleCycles(ModuleNode* module) {
  if (!module) return true;
  bool visited[kMaxModules] = {};
  bool onPath[kMaxModules] = {};
  return VisitModule(module->id, visited, onPath);
}

ModuleRegistry& GlobalRegistry() { return g_registry; }

ModuleNode* GetModule(const char* name) { return g_registry.GetModule(name); }
void AddModuleUse(const char* name) { g_registry.AddModuleUse(name); }
void ReleaseModuleUse(const char* name) { g_registry.ReleaseModuleUse(name); }
void AddModuleDependency(const char* user, const char* used) {
  g_registry.AddModuleDependency(user, used);
}
void RunModuleShutdowns() { g_registry.RunModuleShutdowns(); }
bool CheckModuleCycles(ModuleNode* module) { return g_registry.CheckModuleCycles(module); }

ModuleDeclaration::ModuleDeclaration(const char* name, ShutdownCallback shutdown,
                                     std::initializer_list<const char*> uses) {
  ModuleNode* node = GetModule(name);
  // The node may exist already from an earlier mention; its counts and dependencies are kept.
  if (shutdown) node->shutdown = shutdown;
  for (const char* used : uses) AddModuleDependency(name, used);
}

namespace {

// The library's own declaration and static use: the users of every program
// that links the registry.
ModuleDeclaration s_globalUse("Korvath::Using::GlobalUse", nullptr,
                              {"Korvath::File", "Korvath::Memory"});
// Until its destructor runs at exit, this use keeps GlobalUse up, and through it File and Memory.
ModuleUse s_globalUseUse("Korvath::Using::GlobalUse");

}  // namespace

}  // namespace Using
}  // namespace Korvath
