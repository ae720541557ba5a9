/*
 * Forwards to the core heap, turning a zero-byte request into one byte.
 */
#include "archive/base/memory.h"

#include "core/memory/memory.h"

namespace Korvath {
namespace Tavrak {

void* Allocate(size_t size) { return Memory::Allocate(size == 0 ? 1 : size); }

void Free(void* block) { Memory::Free(block); }

}  // namespace Tavrak
}  // namespace Korvath
