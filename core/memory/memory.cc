/*
 * Routes allocation requests to a stack of layers through one atomic top pointer. Submit hands a
 * request to the top; at first that is the boot layer, whose handlers build the default stack
 * once, swap it in and rerun the same request on it. Shutdown swaps in null, after which Execute
 * refuses everything. g_built keeps the list for freeing, since the layer records come from malloc
 * and not from the stack they form.
 */
#include "core/memory/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/lock/lock.h"
#include "core/util/layer_slot.h"
#include "core/util/module_registry.h"

namespace Korvath {
namespace Memory {
namespace {

constexpr uint32_t kOperations[] = {OP_ALLOCATE, OP_GET_SIZE, OP_FREE, OP_REALLOCATE, OP_SHUTDOWN};

Layer g_bootLayer = {0x424F4F54 /* BOOT */, nullptr,          InitializeStacks, InitializeStacks,
                     InitializeStacks,      InitializeStacks, InitializeStacks};

// The top of the global stack: the boot layer until the first request, then
// the default stack, null after Shutdown.
std::atomic<Layer*> g_top{&g_bootLayer};
Layer* g_built = nullptr;
Lock::OnceFlag g_buildOnce;

Using::ModuleDeclaration g_memoryDeclaration("Korvath::Memory", Shutdown, {"Korvath::Debug"});
Using::ModuleDeclaration g_stacksDeclaration("Korvath::AllocatorStacks", nullptr,
                                             {"Korvath::Memory"});
Using::ModuleUse g_allocatorStacksUse("Korvath::AllocatorStacks");

void ReleaseMemoryUse() { Using::ReleaseModuleUse("Korvath::Memory"); }

void BuildStacks(void*) {
  Using::AddModuleUse("Korvath::Memory");
  std::atexit(ReleaseMemoryUse);
  Layer* list = nullptr;
  // Bottom first, because PushLayer fills a layer's slots from the one below it.
  for (const Layer* layer : {&kHeapLayer, &kSizeHeaderLayer, &kDebugFillLayer, &kLockLayer}) {
    if (!PushLayer(&list, *layer)) {
      FreeLayers(&list);
      break;
    }
  }
  g_built = list;
  Layer* expected = &g_bootLayer;
  // A Shutdown before the first request leaves the top null; keep it so.
  if (list && !g_top.compare_exchange_strong(expected, list)) FreeLayers(&g_built);
  // CallOnce does not build again, so a failed build leaves null and not the boot layer: later
  // requests fail at once.
  if (!list) g_top.store(nullptr);
}

}  // namespace

Handler GetHandler(const Layer* layer, uint32_t operation) {
  // Checked against the known codes first, so that an arbitrary number is not used as a slot
  // offset.
  for (uint32_t op : kOperations) {
    if (op == operation) {
      return reinterpret_cast<Handler>(Util::LayerSlotValue(layer, operation));
    }
  }
  return nullptr;
}

bool Execute(Layer* top, Request* request) {
  if (!top || !request) return false;
  Handler handler = GetHandler(top, request->operation);
  return handler && handler(top, request);
}

bool Submit(Request* request) { return Execute(g_top.load(std::memory_order_acquire), request); }

bool InitializeStacks(Layer*, Request* request) {
  Lock::CallOnce(&g_buildOnce, BuildStacks, nullptr);
  Layer* top = g_top.load(std::memory_order_acquire);
  // Running the boot layer's handler again from here would recurse without end.
  if (top == &g_bootLayer) return false;
  return Execute(top, request);
}

void* AllocateEx(uint64_t size, uint32_t flags, const char* name) {
  Request request;
  request.operation = OP_ALLOCATE;
  request.size = size;
  request.flags = flags;
  request.name = name ? name : "";
  return Submit(&request) ? request.pointer : nullptr;
}

void* Allocate(uint64_t size) { return AllocateEx(size, 0, ""); }

void FreeEx(void* block, uint32_t flags, const char* name) {
  // Returning here also keeps the free of a null pointer from building the stack.
  if (!block) return;
  Request request;
  request.operation = OP_FREE;
  request.pointer = block;
  request.flags = flags;
  request.name = name ? name : "";
  Submit(&request);
}

void Free(void* block) { FreeEx(block, 0, ""); }

Layer* PushLayer(Layer** list, const Layer& layerTemplate) {
  Layer* layer = static_cast<Layer*>(std::malloc(sizeof(Layer)));
  if (!layer) return nullptr;
  *layer = layerTemplate;
  layer->next = *list;
  *list = layer;
  for (uint32_t op : kOperations) Util::FillLayerSlot(layer, op);
  return layer;
}

void FreeLayers(Layer** list) {
  Layer* layer = *list;
  while (layer) {
    Layer* below = layer->next;
    std::free(layer);
    layer = below;
  }
  *list = nullptr;
}

void Shutdown() {
  // The exchange comes first, so new requests see null while the layers shut down, and a second
  // call finds nothing to do.
  Layer* top = g_top.exchange(nullptr, std::memory_order_acq_rel);
  if (!top || top == &g_bootLayer) return;
  Request request;
  request.operation = OP_SHUTDOWN;
  Execute(top, &request);
  FreeLayers(&g_built);
}

void Move(void* destination, const void* source, size_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  auto* from = static_cast<const unsigned char*>(source);
  if (to == from || count == 0) return;
  // Copying from the end reads the overlapping source bytes before they are overwritten: with to =
  // from + 2 and count 8, byte 7 goes to 9 first.
  if (to > from && to < from + count) {
    while (count--) to[count] = from[count];
  } else {
    for (size_t i = 0; i < count; ++i) to[i] = from[i];
  }
}

}  // namespace Memory
}  // namespace Korvath
