/*
 * Gives paths numeric ids through two maps guarded by one lock. A lookup tries the caller's exact
 * spelling first; on a miss it builds the canonical key, finds or creates the id under that key
 * and records the spelling, so the same text skips the conversion next time. Once the maps have
 * been freed, lookups return 0.
 */
#include "core/file/inode.h"

#include <new>
#include <string>
#include <unordered_map>

#include "core/file/file.h"
#include "core/string/path.h"
#include "core/string/string.h"
#include "core/lock/lock.h"
#include "core/util/module_registry.h"

namespace Korvath {
namespace Inode {
namespace {

struct Maps {
  Lock::CriticalSection lock;
  std::unordered_map<std::string, uint32_t> exact;
  std::unordered_map<std::string, uint32_t> absolute;  // lower-cased, no trailing separator
  uint32_t lastId = 0;
};

Lock::OnceFlag s_once;
Maps* s_maps = nullptr;

void CreateMaps(void*) { s_maps = new (std::nothrow) Maps; }

Maps* GetMaps() {
  Lock::CallOnce(&s_once, &CreateMaps, nullptr);
  return s_maps;
}

Using::ModuleDeclaration s_declaration("Korvath::Inode", &ShutdownModule, {"Korvath::Memory"});
Using::ModuleUse s_use("Korvath::Inode");

// The absolute, lower-cased key of `path` without a trailing separator.
bool AbsoluteKey(const char* path, std::string* key) {
  char backslashed[File::kPathBufferSize];
  if (!Path::ToBackslashes(path, backslashed, sizeof(backslashed))) return false;
  char absolute[File::kPathBufferSize];
  if (!File::MakeAbsolutePath(backslashed, absolute, sizeof(absolute))) return false;
  size_t length = String::Length(absolute);
  // Drops one trailing separator, so that "C:/Data/" and "c:\data" both end up as "c:\data"; a
  // lone separator is kept.
  if (length > 1 && Path::IsSeparator(absolute[length - 1])) absolute[--length] = 0;
  String::ToLower(absolute);
  key->assign(absolute, length);
  return true;
}

}  // namespace

uint32_t GetInode(const char* path) {
  if (!path) return 0;
  Maps* maps = GetMaps();
  if (!maps) return 0;
  Lock::ScopedSection hold(maps->lock);
  auto found = maps->exact.find(path);
  if (found != maps->exact.end()) return found->second;
  std::string key;
  if (!AbsoluteKey(path, &key)) return 0;
  uint32_t& id = maps->absolute[key];
  // operator[] adds a missing key with the value 0. Ids start at 1, so 0 marks a new entry.
  if (id == 0) id = ++maps->lastId;
  maps->exact[path] = id;
  return id;
}

void Reset() {
  Maps* maps = GetMaps();
  if (!maps) return;
  Lock::ScopedSection hold(maps->lock);
  maps->exact.clear();
  maps->absolute.clear();
}

void ShutdownModule() {
  if (!s_maps) return;
  delete s_maps;
  s_maps = nullptr;
}

}  // namespace Inode
}  // namespace Korvath
