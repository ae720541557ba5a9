// How the memory, thread, TLS and time modules talk to the module registry:
// their declarations (shutdown callback and the modules they use) and the
// uses held by their static objects. Internal to the core library.
#pragma once

namespace Korvath {
namespace ModuleUses {

using ShutdownCallback = void (*)();

// Sets the module's shutdown callback and records the modules it uses
// (a null-terminated list). Static initialisers only.
void Declare(const char* name, ShutdownCallback callback, const char* const* uses);

// One use of a module; released again by Release.
void Add(const char* name);
void Release(const char* name);

// A static object holding one use of a module for the life of the program.
class StaticUse {
 public:
  explicit StaticUse(const char* name) : name_(name) { Add(name_); }
  ~StaticUse() { Release(name_); }
  StaticUse(const StaticUse&) = delete;
  StaticUse& operator=(const StaticUse&) = delete;

 private:
  const char* name_;
};

}  // namespace ModuleUses
}  // namespace Korvath
