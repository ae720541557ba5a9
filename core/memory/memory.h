// The allocator stack: every allocation of the core, archive and streaming
// libraries is a Request handed to the top of a stack of layers (runtime heap,
// size header, debug fill, lock). The stack is built once, by the first
// request of the process; after Shutdown every request fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvath {
namespace Memory {

// Operation codes: the byte offset of the operation's handler in a Layer.
enum Operation : uint32_t {
  OP_ALLOCATE = 8,
  OP_GET_SIZE = 12,
  OP_FREE = 16,
  OP_REALLOCATE = 20,
  OP_SHUTDOWN = 24,
};

enum Flags : uint32_t {
  FLAG_ZERO = 1,        // new bytes are zero
  FLAG_DEBUG_FILL = 4,  // new bytes 0xDD, freed bytes 0xBB
};

constexpr uint8_t kFillNew = 0xDD;
constexpr uint8_t kFillFreed = 0xBB;
constexpr uint64_t kUnknownSize = ~uint64_t(0);

struct Request {
  uint32_t operation = 0;
  uint32_t reserved = 0;
  uint64_t size = 0;        // asked for; the block size for OP_GET_SIZE
  void* pointer = nullptr;  // the block (result of allocate and reallocate)
  uint32_t flags = 0;
  const char* file = "";
  uint32_t line = 0;
  const char* name = "";  // allocation tag
  int32_t oldSize = -1;   // size before free or reallocate; -1 unknown
  void* oldPointer = nullptr;
};

struct Layer;
// A handler takes its own layer (only to reach `next`) and the request.
using Handler = bool (*)(Layer* layer, Request* request);

struct Layer {
  uint32_t identity;
  Layer* next;
  Handler allocate;
  Handler getSize;
  Handler free;
  Handler reallocate;
  Handler shutdown;
};

static_assert(sizeof(void*) != 4 || offsetof(Layer, allocate) == OP_ALLOCATE,
              "operation codes are handler offsets on the 32-bit target");
static_assert(sizeof(void*) != 4 || offsetof(Layer, shutdown) == OP_SHUTDOWN,
              "operation codes are handler offsets on the 32-bit target");

// The handler of `layer` for `operation`, or null for an empty slot or an
// unknown operation.
Handler GetHandler(const Layer* layer, uint32_t operation);

// Runs `request` on the stack whose top is `top`: false when the top or its
// handler is missing, else the handler's result.
bool Execute(Layer* top, Request* request);

// Runs `request` on the global stack (building it on first use).
bool Submit(Request* request);

// A block of `size` bytes, or null (also after Shutdown, and for sizes the
// 32-bit heap cannot hold). Any thread.
void* Allocate(uint64_t size);
// As Allocate, with request flags (FLAG_ZERO, FLAG_DEBUG_FILL) and a tag.
void* AllocateEx(uint64_t size, uint32_t flags, const char* name);
// Frees a block of Allocate; null is ignored. Any thread.
void Free(void* block);
void FreeEx(void* block, uint32_t flags, const char* name);

// Copies `layerTemplate` to the heap (malloc), links it on top of `*list`
// and fills its empty slots from below. The new layer, or null when out of
// memory. The caller owns the list.
Layer* PushLayer(Layer** list, const Layer& layerTemplate);
// Frees every layer record of `*list` (as made by PushLayer) and clears it.
void FreeLayers(Layer** list);

// Module shutdown: sends OP_SHUTDOWN to the top, frees the layers and clears
// the top. Later requests fail. Called once, at exit.
void Shutdown();

// Copies `count` bytes; correct for overlapping ranges.
void Move(void* destination, const void* source, size_t count);

// The boot layer's handler for every operation: builds the default stack
// once (CallOnce) and runs the pending request on it.
bool InitializeStacks(Layer* layer, Request* request);

// Layer templates of the default stack, bottom first.
extern const Layer kHeapLayer;
extern const Layer kSizeHeaderLayer;
extern const Layer kDebugFillLayer;
extern const Layer kLockLayer;

}  // namespace Memory
}  // namespace Korvath
