#include "archive/base/memory.h"

#include <cstdlib>

namespace Korvath {
namespace Tavrak {

// The standard heap stands in until the core's allocator stack is merged.
void* Allocate(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void Free(void* block) { std::free(block); }

}  // namespace Tavrak
}  // namespace Korvath
