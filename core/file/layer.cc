/*
 * Implements the counted layer nodes, the walk of a request down a stack, and the global stack
 * with its lazy start. A first request meets the boot node, whose handlers build the Win32 layer
 * over the failing bottom node, swap that stack in and dispatch the same request again. Callers
 * take a counted reference to the top under the lock and run without it, so pushes and pops do not
 * wait for running calls. Shutdown leaves the global stack empty, and requests sent to it then
 * fail.
 */
#include "core/file/layer.h"

#include <new>

#include "core/file/win32_layer.h"
#include "core/base/win32.h"
#include "core/lock/lock.h"
#include "core/util/module_registry.h"

namespace Korvath {
namespace File {

LayerRef::LayerRef(Layer* node) : node_(node) {
  if (node_) node_->referenceCount.fetch_add(1, std::memory_order_relaxed);
}

LayerRef::LayerRef(const LayerRef& other) : LayerRef(other.node_) {}

LayerRef& LayerRef::operator=(const LayerRef& other) {
  if (this != &other) {
    // The new node is referenced before the old one is released. In `node = node->next` the source
    // lives inside the old node, and releasing first could free it.
    Layer* old = node_;
    node_ = other.node_;
    if (node_) node_->referenceCount.fetch_add(1, std::memory_order_relaxed);
    if (old) ReleaseStack(old);
  }
  return *this;
}

LayerRef& LayerRef::operator=(LayerRef&& other) noexcept {
  if (this != &other) {
    Layer* old = node_;
    node_ = other.node_;
    other.node_ = nullptr;
    if (old) ReleaseStack(old);
  }
  return *this;
}

LayerRef::~LayerRef() { Reset(); }

void LayerRef::Reset() {
  Layer* old = node_;
  node_ = nullptr;
  if (old) ReleaseStack(old);
}

LayerRef LayerRef::Adopt(Layer* node) {
  LayerRef ref;
  ref.node_ = node;
  return ref;
}

Layer* LayerRef::Detach() {
  Layer* node = node_;
  node_ = nullptr;
  return node;
}

void ReleaseStack(Layer* node) {
  // Iterative, so that a long chain does not recurse once per node.
  while (node && node->referenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // Detaching `next` leaves the dying node's member empty, so its destructor releases nothing;
    // the loop takes over that reference and drops it in the next round.
    Layer* next = node->next.Detach();
    delete node;
    node = next;
  }
}

bool Dispatch(const LayerRef& stack, Request* request) {
  // Valid codes are multiples of 4 from 0 to 124, giving slots 0 to 31. 13 and 128 are refused
  // before the table is indexed.
  if (!request || request->operation % 4 != 0 || request->operation >= 4u * kOperationCount) {
    return false;
  }
  const int slot = OperationSlot(request->operation);
  // This copy keeps the node alive while its handler runs, even if the node is popped meanwhile.
  LayerRef node = stack;
  while (node) {
    if (Handler handler = node->table.handlers[slot]) return handler(node, request);
    node = node->next;
  }
  return false;
}

LayerRef CreateLayer(const LayerTable& table) {
  Layer* node = new (std::nothrow) Layer;
  if (!node) return LayerRef();
  node->table = table;
  node->kind = &table;
  // The count starts at 0 because the LayerRef returned below adds the first reference.
  node->referenceCount.store(0, std::memory_order_relaxed);
  return LayerRef(node);
}

bool PushLayer(LayerRef& stack, const LayerTable& table) {
  LayerRef node = CreateLayer(table);
  if (!node) return false;
  node->next = std::move(stack);
  stack = std::move(node);
  return true;
}

LayerRef FindLayer(const LayerRef& stack, const LayerTable& table) {
  for (LayerRef node = stack; node; node = node->next) {
    // Layers are identified by the address of their table, not by its contents, so a table must be
    // one lasting object and two equal tables are different kinds.
    if (node->kind == &table) return node;
  }
  return LayerRef();
}

bool FailOperation(const LayerRef&, Request*) { return false; }

namespace {

constexpr LayerTable kBootTable = {{
    InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers,
    InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers,
    InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers,
    InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers,
    InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers,
    InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers,
    InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers,
    InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers, InstallDefaultLayers,
}};

constexpr LayerTable kBottomTable = {{
    FailOperation, FailOperation, FailOperation, FailOperation, FailOperation, FailOperation,
    FailOperation, FailOperation, FailOperation, FailOperation, FailOperation, FailOperation,
    FailOperation, FailOperation, FailOperation, FailOperation, FailOperation, FailOperation,
    FailOperation, FailOperation, FailOperation, FailOperation, FailOperation, FailOperation,
    FailOperation, FailOperation, FailOperation, FailOperation, FailOperation, FailOperation,
    FailOperation, FailOperation,
}};

// Constant-initialised, so that a file call from any static initialiser
// finds it. Its count never falls to 0: the boot node is never freed.
Layer s_bootNode = {LayerRef(), kBootTable, &kBootTable, {1 << 30}};
// The constructor takes the pointer without adding a reference; the boot node's large starting
// count covers the one that the first exchange gives back.
GlobalStack s_globalStack(&s_bootNode);

// The module's shutdown runs after every user of the file API has gone and
// before the allocator's.
Using::ModuleDeclaration s_declaration("Korvath::File", &ShutdownModule,
                                       {"Korvath::Memory", "Korvath::ThreadLocalStorage",
                                        "Korvath::Inode"});
Using::ModuleUse s_use("Korvath::File");

Lock::OnceFlag s_installOnce;
std::atomic<const LayerTable*> s_streamingTable{nullptr};

void InstallOnce(void*) {
  LayerRef stack = CreateLayer(kBottomTable);
  // On failure the boot node stays on top, and InstallDefaultLayers then reports false.
  if (!stack || !PushLayer(stack, Win32LayerTable())) return;
  LayerRef boot = s_globalStack.Exchange(std::move(stack));
  if (boot.Get() != &s_bootNode) {
    // Shut down before the first request: keep it so.
    s_globalStack.Exchange(std::move(boot));
  }
}

void EnsureDefaultStack() { Lock::CallOnce(&s_installOnce, &InstallOnce, nullptr); }

}  // namespace

void GlobalStack::Lock() {
  while (lock_.exchange(true, std::memory_order_acquire)) SwitchToThread();
}

void GlobalStack::Unlock() { lock_.store(false, std::memory_order_release); }

LayerRef GlobalStack::Acquire() {
  Lock();
  // The reference is added while the lock is held. Otherwise a Pop between reading the pointer and
  // counting it could free the node.
  LayerRef top(top_);
  Unlock();
  return top;
}

LayerRef GlobalStack::Exchange(LayerRef top) {
  Layer* incoming = top.Detach();
  Lock();
  Layer* previous = top_;
  top_ = incoming;
  Unlock();
  return LayerRef::Adopt(previous);
}

bool GlobalStack::Push(const LayerTable& table) {
  // The defaults must go in before a push. With another layer above the boot node, InstallOnce
  // would find that layer on top and put it back, and the default layers would be missing.
  if (this == &s_globalStack) EnsureDefaultStack();
  // Allocated before the lock is taken, which keeps the spinning section down to a few pointer
  // moves.
  LayerRef node = CreateLayer(table);
  if (!node) return false;
  Lock();
  if (!top_) {
    Unlock();
    return false;
  }
  // The global reference to the old top moves into the new node.
  node->next = LayerRef::Adopt(top_);
  top_ = node.Detach();
  Unlock();
  return true;
}

bool GlobalStack::Pop(const LayerTable& table) {
  Lock();
  if (!top_ || top_->kind != &table) {
    Unlock();
    return false;
  }
  Layer* popped = top_;
  top_ = popped->next.Get();
  // The popped node keeps its own reference to the layer below, since calls still inside it may
  // pass requests down. The global stack therefore needs one more.
  if (top_) top_->referenceCount.fetch_add(1, std::memory_order_relaxed);
  Unlock();
  // Released outside the lock: the last release frees the node.
  ReleaseStack(popped);
  return true;
}

GlobalStack& GetGlobalStack() { return s_globalStack; }

LayerRef AcquireStack() { return s_globalStack.Acquire(); }

void SetStreamingLayerTable(const LayerTable* table) { s_streamingTable.store(table); }

LayerRef FindStreamingLayer(const LayerRef& stack) {
  const LayerTable* table = s_streamingTable.load();
  if (!table) return LayerRef();
  return FindLayer(stack, *table);
}

LayerRef AcquireBelowStreaming() {
  LayerRef top = AcquireStack();
  LayerRef streaming = FindStreamingLayer(top);
  // The copy returned holds its own reference, so it outlives `top` and `streaming`.
  if (streaming) return streaming->next;
  return top;
}

bool InstallDefaultLayers(const LayerRef& layer, Request* request) {
  EnsureDefaultStack();
  // The top is read again because `layer` is still the boot node that caught the request, while
  // the stack now starts at the newly installed layers.
  LayerRef top = AcquireStack();
  // Only the boot node itself would bring the request back here.
  if (!top || top.Get() == layer.Get()) return false;
  return Dispatch(top, request);
}

void ShutdownModule() {
  // The stack is emptied first, so new calls already fail while OP_SHUTDOWN travels down. The
  // local reference keeps the nodes alive until the dispatch returns.
  LayerRef top = s_globalStack.Exchange(LayerRef());
  if (!top || top.Get() == &s_bootNode) return;
  Request request;
  request.operation = OP_SHUTDOWN;
  Dispatch(top, &request);
}

}  // namespace File
}  // namespace Korvath
