/*
 * Builds chains of layer descriptors, one per mask, and keeps them in a process-wide list that
 * lookups walk without a lock. GetStack searches the list; on a miss it copies the terminal into a
 * new node and has AssembleStack push layers on it, each PushLayer moving the old top into a block
 * of its own. The finished node is published under the manager's lock. ShutdownStacks detaches and
 * frees the list, so it must come after the last use of a descriptor. Stream records are allocated
 * here too, apart from the stacks.
 */
#include "archive/io/io_stack.h"

#include <cstring>
#include <new>

#include "archive/base/memory.h"
#include "archive/io/io_layers.h"
#include "core/lock/lock.h"
#include "core/util/layer_slot.h"
#include "core/util/module_registry.h"

namespace System_Tavrak {
namespace {

using Korvath::Tavrak::Allocate;
using Korvath::Tavrak::Free;

bool TerminalFalse(LayerDescriptor*, IORequest*) { return false; }
bool TerminalSpan(LayerDescriptor*, IORequest*) { return true; }

const LayerDescriptor kTerminal = {
    0,
    nullptr,
    {TerminalFalse, TerminalFalse, TerminalFalse, TerminalFalse, TerminalFalse, TerminalFalse,
     TerminalFalse, TerminalFalse, TerminalFalse, TerminalFalse, TerminalSpan},
};

struct StackNode {
  std::atomic<StackNode*> next;
  uint32_t mask;
  LayerDescriptor descriptor;
};

struct Manager {
  CRITICAL_SECTION lock;
  std::atomic<StackNode*> head;
  std::atomic<uint32_t> count;
};

Manager* g_manager = nullptr;
Korvath::Lock::OnceFlag g_managerOnce;

void ShutdownManager() { ShutdownStacks(); }

void CreateManager(void*) {
  static Manager manager;
  InitializeCriticalSection(&manager.lock);
  manager.head.store(nullptr);
  manager.count.store(0);
  // Set last; ShutdownStacks takes null to mean that no manager was made.
  g_manager = &manager;
}

// Registered before the program starts: the stacks are freed once the
// archive library, their one user, has shut down, and before the memory
// they came from.
Korvath::Using::ModuleDeclaration s_declaration("System_Tavrak::IOStackManager", &ShutdownManager,
                                                {"Korvath::Memory"});

Manager* GetManager() {
  Korvath::Lock::CallOnce(&g_managerOnce, &CreateManager, nullptr);
  return g_manager;
}

// Needs no lock: nodes enter at the head, fully built, and leave only at shutdown. The acquire
// loads pair with the release store in GetStack.
StackNode* FindNode(Manager* m, uint32_t mask) {
  for (StackNode* n = m->head.load(std::memory_order_acquire); n;
       n = n->next.load(std::memory_order_acquire))
    if (n->mask == mask) return n;
  return nullptr;
}

// Also serves half-built nodes, whose chain holds just the blocks pushed so far.
void FreeNode(StackNode* node) {
  FreeStackChain(&node->descriptor);
  node->~StackNode();
  Free(node);
}

}  // namespace

const LayerDescriptor& TerminalTemplate() { return kTerminal; }

bool PushLayer(LayerDescriptor* top, const LayerDescriptor& layerTemplate) {
  // Allocating before touching top is what leaves the stack unchanged on failure. The top keeps
  // its address through each push, so the descriptor inside a node stays the entry point.
  auto* copy = static_cast<LayerDescriptor*>(Allocate(sizeof(LayerDescriptor)));
  if (!copy) return false;
  *copy = *top;
  *top = layerTemplate;
  top->next = copy;
  // Bits add up towards the top: a template with 0x10 over a top with 0x1 gives 0x11, while the
  // copy below keeps 0x1.
  top->bits |= copy->bits;
  for (int i = 0; i < kOperationSlots; ++i)
    Korvath::Util::FillLayerSlot(top, SlotOffset(AIO_OPEN + 4 * i));
  return true;
}

void FreeStackChain(LayerDescriptor* top) {
  LayerDescriptor* d = top->next;
  // With the link cut, a second call finds nothing to free.
  top->next = nullptr;
  while (d) {
    LayerDescriptor* below = d->next;
    Free(d);
    d = below;
  }
}

bool AssembleStack(LayerDescriptor* top, uint32_t mask, TemplateSource source) {
  auto push = [&](uint32_t bit) {
    const LayerDescriptor* t = source(bit);
    return !t || PushLayer(top, *t);
  };
  bool ok = true;
  // At most one bottom layer: member wins over memory, and memory over disk.
  if (mask & LAYER_MEMBER)
    ok = push(LAYER_MEMBER);
  else if (mask & LAYER_MEMORY)
    ok = push(LAYER_MEMORY);
  else if (mask & LAYER_DISK)
    ok = push(LAYER_DISK);
  // The bit is inverted here: 0x1 gives disk and base offset, 0x8001 disk alone, and 0 still gets
  // the base-offset layer.
  if (ok && !(mask & LAYER_BASE_OFFSET)) ok = push(LAYER_BASE_OFFSET);
  // Mask 0x111 gives, bottom to top, disk, base offset, unit verify, unit cache, lock. The mask's
  // own LAYER_UNIT_CACHE bit is not consulted.
  static const uint32_t kOrder[] = {LAYER_DELTA,       LAYER_ATTRIBUTES, LAYER_ALIGNED,
                                    LAYER_UNIT_VERIFY, LAYER_METADATA,   LAYER_MD5_CHUNKS,
                                    LAYER_LOCK};
  for (uint32_t bit : kOrder) {
    if (!ok) break;
    if (!(mask & bit)) continue;
    ok = push(bit);
    // The unit cache sits straight above the write verification.
    if (ok && bit == LAYER_UNIT_VERIFY) ok = push(LAYER_UNIT_CACHE);
  }
  return ok;
}

const LayerDescriptor* BuiltInTemplate(uint32_t bit) {
  switch (bit) {
    case LAYER_DISK:
      return &DiskLayerTemplate();
    case LAYER_MEMBER:
      return &MemberLayerTemplate();
    case LAYER_MEMORY:
      return &MemoryLayerTemplate();
    case LAYER_LOCK:
      return &LockLayerTemplate();
    case LAYER_ALIGNED:
      return &AlignedLayerTemplate();
    case LAYER_UNIT_CACHE:
      return &UnitCacheLayerTemplate();
    case LAYER_BASE_OFFSET:
      return &BaseOffsetLayerTemplate();
    case LAYER_ATTRIBUTES:
      return &AttributesLayerTemplate();
    case LAYER_UNIT_VERIFY:
      return &UnitVerifyLayerTemplate();
    case LAYER_METADATA:
      return &MetadataLayerTemplate();
    case LAYER_DELTA:
      return &DeltaLayerTemplate();
    case LAYER_MD5_CHUNKS:
      return &MD5VerifyLayerTemplate();
    default:
      return nullptr;
  }
}

LayerDescriptor* IOStackManager::GetStack(uint32_t mask) {
  Manager* m = GetManager();
  if (StackNode* found = FindNode(m, mask)) return &found->descriptor;

  // Built outside the lock, so two threads may build the same mask at once. When memory runs out
  // the result is null and nothing is cached.
  void* block = Allocate(sizeof(StackNode));
  if (!block) return nullptr;
  auto* node = new (block) StackNode();
  node->next.store(nullptr, std::memory_order_relaxed);
  node->mask = mask;
  node->descriptor = kTerminal;
  if (!AssembleStack(&node->descriptor, mask, &BuiltInTemplate)) {
    FreeNode(node);
    return nullptr;
  }

  EnterCriticalSection(&m->lock);
  // Another thread may have published this mask since the first search.
  StackNode* existing = FindNode(m, mask);
  if (!existing) {
    // Appended at the head; the node is complete before it is published.
    node->next.store(m->head.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m->head.store(node, std::memory_order_release);
    m->count.fetch_add(1);
  }
  LeaveCriticalSection(&m->lock);
  // The losing node was never published, so no other thread can hold it.
  if (existing) {
    FreeNode(node);
    return &existing->descriptor;
  }
  return &node->descriptor;
}

uint32_t IOStackManager::CachedStackCount() { return GetManager()->count.load(); }

void ShutdownStacks() {
  if (!g_manager) return;
  EnterCriticalSection(&g_manager->lock);
  // Detached under the lock, then freed outside it.
  StackNode* n = g_manager->head.exchange(nullptr);
  g_manager->count.store(0);
  LeaveCriticalSection(&g_manager->lock);
  while (n) {
    StackNode* next = n->next.load();
    FreeNode(n);
    n = next;
  }
}

IOStreamRecord* NewStreamRecord(const char* name) {
  if (!name) name = "";
  size_t length = std::strlen(name);
  // For "abc" this is the offset of inlineName plus 4, which may be less than
  // sizeof(IOStreamRecord), so a record must not be copied as a whole struct.
  size_t size = offsetof(IOStreamRecord, inlineName) + length + 1;
  void* block = Allocate(size);
  if (!block) return nullptr;
  std::memset(block, 0, size);
  auto* record = static_cast<IOStreamRecord*>(block);
  std::memcpy(record->inlineName, name, length + 1);
  record->name = record->inlineName;
  record->blockIndex = -2;
  record->patchChainComplete = 1;
  return record;
}

// Runs no destructor and follows no pointer field; the name goes with the block it lies in.
void FreeStreamRecord(IOStreamRecord* record) { Free(record); }

}  // namespace System_Tavrak
