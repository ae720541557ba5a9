#include "core/thread/module_uses.h"

// Until the module registry is part of the library these record nothing;
// shutdown callbacks are then run by their callers directly.
namespace Korvath {
namespace ModuleUses {

void Declare(const char*, ShutdownCallback, const char* const*) {}
void Add(const char*) {}
void Release(const char*) {}

}  // namespace ModuleUses
}  // namespace Korvath
