// Layer 0x8000: offsets inside an archive count from the archive's start in
// its host file; the archive open sets the host stream's base.
#include "archive/io/io_layers.h"

namespace System_Tavrak {
namespace {

bool Shifted(LayerDescriptor* d, IORequest* r) {
  const int64_t base = static_cast<int64_t>(r->stream->baseOffset);
  const int64_t offset = r->offset;
  if (offset < 0 || offset > INT64_MAX - base) return false;
  r->offset = offset + base;
  bool ok = PassDown(d, r);
  r->offset = offset;
  return ok;
}

bool GetSize(LayerDescriptor* d, IORequest* r) {
  if (!PassDown(d, r)) return false;
  const int64_t base = static_cast<int64_t>(r->stream->baseOffset);
  // A host file shorter than the base holds nothing of the archive.
  r->offset = r->offset > base ? r->offset - base : 0;
  return true;
}

const LayerDescriptor kBaseOffset = {
    LAYER_BASE_OFFSET,
    nullptr,
    {nullptr, nullptr, Shifted, Shifted, nullptr, GetSize, Shifted, nullptr, nullptr, nullptr,
     nullptr},
};

}  // namespace

const LayerDescriptor& BaseOffsetLayerTemplate() { return kBaseOffset; }

}  // namespace System_Tavrak
