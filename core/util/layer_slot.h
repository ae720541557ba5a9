// Slot filling for stacks of handler tables (the allocator layers and the
// archive I/O layers): a layer's handler for an operation is the pointer-sized
// slot at the operation code's byte offset in its record, and `next` points to
// the layer below.
#pragma once

#include <cstdint>
#include <cstring>

namespace Korvath {
namespace Util {

template <typename Layer>
inline void* LayerSlotValue(const Layer* layer, uint32_t slotOffset) {
  void* value;
  std::memcpy(&value, reinterpret_cast<const char*>(layer) + slotOffset, sizeof value);
  return value;
}

template <typename Layer>
inline void SetLayerSlotValue(Layer* layer, uint32_t slotOffset, void* value) {
  std::memcpy(reinterpret_cast<char*>(layer) + slotOffset, &value, sizeof value);
}

// Fills an empty slot of `layer` from below. Nothing happens when the slot is
// set. Otherwise each layer of the chain from `layer` down takes the value of
// the layer directly below it and the bottom layer's slot is cleared: values
// move up one level, so that every implementation below is still reached
// exactly once through the forwarding handlers (a copy would run it twice).
template <typename Layer>
void FillLayerSlot(Layer* layer, uint32_t slotOffset) {
  if (!layer || LayerSlotValue(layer, slotOffset)) return;
  Layer* current = layer;
  while (current->next) {
    SetLayerSlotValue(current, slotOffset, LayerSlotValue(current->next, slotOffset));
    current = current->next;
  }
  SetLayerSlotValue(current, slotOffset, nullptr);
}

}  // namespace Util
}  // namespace Korvath
