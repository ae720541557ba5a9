// The layer templates of the I/O stack: static descriptors with next null
// and empty slots where a layer leaves an operation to the layers below.
#pragma once

#include "archive/io/io_stack.h"

namespace System_Tavrak {

const LayerDescriptor& DiskLayerTemplate();        // 0x1
const LayerDescriptor& MemberLayerTemplate();      // 0x2
const LayerDescriptor& MemoryLayerTemplate();      // 0x4
const LayerDescriptor& LockLayerTemplate();        // 0x10
const LayerDescriptor& AlignedLayerTemplate();     // 0x40
const LayerDescriptor& UnitCacheLayerTemplate();   // 0x80
const LayerDescriptor& BaseOffsetLayerTemplate();  // 0x8000
const LayerDescriptor& AttributesLayerTemplate();  // 0x8
const LayerDescriptor& UnitVerifyLayerTemplate();  // 0x100
const LayerDescriptor& MetadataLayerTemplate();    // 0x200
const LayerDescriptor& DeltaLayerTemplate();       // 0x400
const LayerDescriptor& MD5VerifyLayerTemplate();   // 0x4000

// The archive references a member stream holds while open: its archive's,
// and the handle's archive (a view) when that differs. Take is false, with
// nothing taken, when either handle went stale.
bool TakeMemberArchives(IOStreamRecord* stream);
void ReleaseMemberArchives(IOStreamRecord* stream);

// The template of a layer bit, or null for a layer this build lacks (a
// stack then goes without it).
using TemplateSource = const LayerDescriptor* (*)(uint32_t bit);
const LayerDescriptor* BuiltInTemplate(uint32_t bit);

// Builds the stack of `mask` on `top` (a copy of the terminal) in the fixed
// order of the layers, bottom to top, taking templates from `source`.
// False when out of memory; the blocks pushed so far stay on `top`'s chain.
bool AssembleStack(LayerDescriptor* top, uint32_t mask, TemplateSource source);
// Frees the blocks below `top` that PushLayer allocated.
void FreeStackChain(LayerDescriptor* top);

}  // namespace System_Tavrak
