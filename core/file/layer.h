// The file layer stack. A layer is a table of 32 operation handlers; a
// request is dispatched to the first layer from the top whose slot for its
// operation is set. Nodes are reference counted, so a layer that is popped
// while calls run inside it stays alive until they return.
//
// The global stack starts as one boot node; the first request installs the
// Win32 layer over a bottom node whose handlers all fail. Any thread may
// dispatch; pushing and popping the global stack take its lock.
#pragma once

#include <atomic>
#include <stdint.h>

#include "core/file/file_types.h"

namespace Korvath {
namespace File {

struct Layer;

// One counted reference to a layer node (or none). Copying adds a
// reference; destruction releases one. A LayerRef object itself is not
// thread-safe: share the node by copying, not the object.
class LayerRef {
 public:
  constexpr LayerRef() : node_(nullptr) {}
  // Adds a reference to `node` (which may be null).
  explicit LayerRef(Layer* node);
  LayerRef(const LayerRef& other);
  LayerRef(LayerRef&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
  LayerRef& operator=(const LayerRef& other);
  LayerRef& operator=(LayerRef&& other) noexcept;
  ~LayerRef();

  Layer* Get() const { return node_; }
  Layer* operator->() const { return node_; }
  explicit operator bool() const { return node_ != nullptr; }
  void Reset();

  // Takes over a reference the caller already holds, without adding one.
  static LayerRef Adopt(Layer* node);
  // Gives up the reference without releasing it; returns the node.
  Layer* Detach();

 private:
  Layer* node_;
};

// A handler takes a reference to its own layer and the request; to let the
// layers below act it dispatches on `layer->next` (PassDown).
using Handler = bool (*)(const LayerRef& layer, Request* request);

struct LayerTable {
  Handler handlers[kOperationCount];
};

struct Layer {
  LayerRef next;
  LayerTable table;
  const LayerTable* kind;  // the table it was made from
  std::atomic<int32_t> referenceCount;
};

// Releases one reference to `node`; the last one frees it and releases the
// layer below.
void ReleaseStack(Layer* node);

// Runs `request` on `stack`. False when no layer implements the operation
// (the error state is then untouched), else the handler's result.
bool Dispatch(const LayerRef& stack, Request* request);

// Dispatch on the layer below `layer`.
inline bool PassDown(const LayerRef& layer, Request* request) {
  return Dispatch(layer->next, request);
}

// A new node holding a copy of `table`, with no layer below; empty when out
// of memory.
LayerRef CreateLayer(const LayerTable& table);

// Puts a new node made from `table` on top of `stack`, which then designates
// it. False when out of memory (the stack is unchanged). For a stack that one
// thread owns; use the GlobalStack overload for the global one.
bool PushLayer(LayerRef& stack, const LayerTable& table);

// The first node of `stack`, from the top, made from `table`; empty when
// there is none.
LayerRef FindLayer(const LayerRef& stack, const LayerTable& table);

// The process's stack: one reference to its top node, replaced under a lock.
class GlobalStack {
 public:
  constexpr GlobalStack(Layer* boot) : top_(boot), lock_(false) {}

  // A reference to the current top for the duration of one call; empty after
  // shutdown.
  LayerRef Acquire();
  // Pushes a node made from `table` (installing the default layers first).
  // False when out of memory or after shutdown.
  bool Push(const LayerTable& table);
  // When the top node was made from `table`, the node below becomes the top.
  // Returns whether it did. Calls still running in the popped node keep it.
  bool Pop(const LayerTable& table);
  // Makes `top` the top and returns the previous one.
  LayerRef Exchange(LayerRef top);

 private:
  void Lock();
  void Unlock();

  Layer* top_;  // holds one reference
  std::atomic<bool> lock_;
};

// The global stack, starting with the boot node.
GlobalStack& GetGlobalStack();
inline bool PushLayer(GlobalStack& stack, const LayerTable& table) { return stack.Push(table); }
inline bool PopLayer(GlobalStack& stack, const LayerTable& table) { return stack.Pop(table); }

// A reference to the global top for one call.
LayerRef AcquireStack();

// The streaming layer's table, registered by the streaming library when it
// starts (null: none), so that the core can find that layer.
void SetStreamingLayerTable(const LayerTable* table);
// The first node from the top of `stack` made from the streaming table;
// empty when there is none.
LayerRef FindStreamingLayer(const LayerRef& stack);
// The node under the streaming layer when the global stack holds one, else
// the global top: the way to the disk itself.
LayerRef AcquireBelowStreaming();

// The boot node's handler for every operation: installs the default stack
// (once per process) and carries out the pending request on it.
bool InstallDefaultLayers(const LayerRef& layer, Request* request);

// A handler that fails without touching the error state (the bottom node).
bool FailOperation(const LayerRef& layer, Request* request);

// Module shutdown: sends OP_SHUTDOWN down the global stack and releases it;
// later requests fail.
void ShutdownModule();

}  // namespace File
}  // namespace Korvath
